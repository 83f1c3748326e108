#pragma once
// The run-wide place collector: every tab of a run hands its places here; each business is kept
// once, the run's maximum is enforced, and each new place is reported at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/scraper/sink.hpp"
#include "core/search/state.hpp"

namespace scraper {

class PlaceCollector {
 public:
  // `max` 0: no limit.
  PlaceCollector(std::shared_ptr<ScrapeSink> sink, uint64_t max)
      : sink_(std::move(sink)), max_(max) {}

  // Keeps the place unless its key is already held or the collector is full; a kept place is
  // reported (on_place, then on_progress) after the lock is released.
  void offer(const store::Place& place);
  bool is_full() const;
  std::vector<store::Place> places() const;
  size_t size() const;
  uint64_t max() const { return max_; }

 private:
  std::shared_ptr<ScrapeSink> sink_;
  uint64_t max_;
  mutable std::mutex m_;
  search::PlaceSet places_;
};

}  // namespace scraper
