/*
 * Checks, inserts and counts a place in one hold of the mutex, so tabs offering at once can
 * neither keep a duplicate nor pass the limit, and calls the sink outside it, so a slow sink holds
 * up no other tab.
 */
#include "core/scraper/collector.hpp"

namespace scraper {

void PlaceCollector::offer(const store::Place& place) {
  uint64_t total = 0;
  {
    std::lock_guard lk(m_);
    if (places_.contains(place.key())) return;
    if (max_ != 0 && places_.size() >= max_) return;
    places_.insert(place);
    total = places_.size();
  }
  if (!sink_) return;
  sink_->on_place(place, total);
  sink_->on_progress(search::SearchStage::Search, total,
                     max_ != 0 ? std::optional<uint64_t>(max_) : std::nullopt, place.name);
}

bool PlaceCollector::is_full() const {
  std::lock_guard lk(m_);
  return max_ != 0 && places_.size() >= max_;
}

std::vector<store::Place> PlaceCollector::places() const {
  std::lock_guard lk(m_);
  return places_.items();
}

size_t PlaceCollector::size() const {
  std::lock_guard lk(m_);
  return places_.size();
}

}  // namespace scraper
