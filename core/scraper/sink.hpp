#pragma once
// The search's progress interface. A run's implementation stores each place and sends the
// "scrape://" events; every operation may be called from several threads at once and none of
// them fails.
#include <cstdint>
#include <optional>
#include <string>

#include "core/records.hpp"
#include "store/records_rows.hpp"

namespace scraper {

class ScrapeSink {
 public:
  virtual ~ScrapeSink() = default;
  // A place new to the run; `total` counts the run's places, this one included.
  virtual void on_place(const store::Place& place, uint64_t total) = 0;
  virtual void on_progress(search::SearchStage stage, uint64_t done, std::optional<uint64_t> total,
                           const std::string& name) = 0;
  virtual void on_warning(const std::string& message) = 0;
  virtual void on_cell(const search::MapCenter& center, uint64_t depth,
                       const search::CellStatus& status) = 0;
};

}  // namespace scraper
