#pragma once
// A search run's progress sink: each new place is stored in the run's project first, then every
// report goes to the interface as a "scrape://" event.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/events.hpp"
#include "core/scraper/collector.hpp"
#include "core/scraper/sink.hpp"
#include "core/search/state.hpp"

namespace store {
class Store;
}

namespace runner {

class RunEvents final : public scraper::ScrapeSink {
 public:
  // `on_save_failure` is called once, at the first place that cannot be stored: a run whose
  // places cannot be kept must not go on searching.
  RunEvents(std::shared_ptr<lib::EventSink> events, std::shared_ptr<store::Store> store,
            int64_t run_id, int64_t project_id, std::function<void()> on_save_failure = {})
      : events_(std::move(events)),
        store_(std::move(store)),
        run_id_(run_id),
        project_id_(project_id),
        on_save_failure_(std::move(on_save_failure)) {}

  // Stores the place (upsert by key, linked to the run); a store failure is logged, kept as the
  // run's failure and the place counts as not new. Then "scrape://place", whatever the store did.
  void on_place(const store::Place& place, uint64_t total) override;
  // The store's error text of the first place that could not be stored; none while all were.
  std::optional<std::string> save_failure() const;
  void on_progress(search::SearchStage stage, uint64_t done, std::optional<uint64_t> total,
                   const std::string& name) override;
  void on_warning(const std::string& message) override;
  void on_cell(const search::MapCenter& center, uint64_t depth,
               const search::CellStatus& status) override;

 private:
  void emit(std::string_view event, std::string payload) noexcept;
  std::shared_ptr<lib::EventSink> events_;
  std::shared_ptr<store::Store> store_;
  int64_t run_id_;
  int64_t project_id_;
  std::function<void()> on_save_failure_;
  mutable std::mutex mu_;
  std::optional<std::string> save_failure_;
};

}  // namespace runner
