/*
 * Passes a search run's reports on as events, each stamped with the run id and serialized to JSON.
 * Places take a longer path, through the store first, and the first failure there is remembered
 * under the mutex for save_failure to return.
 */
#include "app/src/runner/run_events.hpp"

#include <exception>

#include "app/src/records_replies.hpp"
#include "platform/json/record.hpp"
#include "platform/log/log.hpp"
#include "store/store.hpp"

namespace runner {
namespace {
constexpr std::string_view kTarget = "corvantis_lib::runner";
}

// Without a sink the event is dropped. An exception from the sink would end the process, because
// of noexcept.
void RunEvents::emit(std::string_view event, std::string payload) noexcept {
  if (events_) events_->emit(event, std::move(payload));
}

void RunEvents::on_place(const store::Place& place, uint64_t total) {
  bool is_new = false;
  std::optional<std::string> failure;
  try {
    auto r = store_->upsert_place(project_id_, run_id_, place);
    if (r) {
      is_new = *r;
    } else {
      failure = r.error().display();
    }
  } catch (const std::exception& e) {
    // A thrown exception is handled like a returned store error.
    failure = e.what();
  }
  if (failure) {
    logging::error(kTarget, "saving {}: {}", place.name, *failure);
    bool first = false;
    {
      // When several calls fail, only the one that fills the empty slot sees first as true.
      std::lock_guard lk(mu_);
      if (!save_failure_) {
        save_failure_ = *failure;
        first = true;
      }
    }
    // Runs after the lock is released, so the callback may call save_failure without deadlocking.
    if (first && on_save_failure_) on_save_failure_();
  }
  // Filled by position: the two ids share a type, so their order matters.
  lib::PlaceEvent ev{run_id_,    project_id_,    total,        is_new,
                     place.name, place.category, place.address};
  emit("scrape://place", json::to_json(ev));
}

std::optional<std::string> RunEvents::save_failure() const {
  std::lock_guard lk(mu_);
  return save_failure_;
}

void RunEvents::on_progress(search::SearchStage stage, uint64_t done, std::optional<uint64_t> total,
                            const std::string& name) {
  lib::SearchProgress ev{run_id_, stage, done, total, name};
  emit("scrape://progress", json::to_json(ev));
}

void RunEvents::on_warning(const std::string& message) {
  lib::WarningEvent ev{run_id_, message};
  emit("scrape://warning", json::to_json(ev));
}

void RunEvents::on_cell(const search::MapCenter& center, uint64_t depth,
                        const search::CellStatus& status) {
  lib::CellEvent ev{run_id_, center, depth, status};
  emit("scrape://cell", json::to_json(ev));
}

}  // namespace runner
