#pragma once
// What one search tab has learned so far. The tab's capture task feeds it the Maps data
// responses; the tab watches it to decide when to stop scrolling.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/parse/parse.hpp"
#include "platform/rt/rt.hpp"
#include "store/records_rows.hpp"

namespace search {

// Called once for every place new to a tab, while the tab's state lock is held; in a run it
// offers the place to the run's collector. Must be thread-safe: all tabs of a run share it.
using PlaceCallback = std::function<void(const store::Place&)>;

enum class ResponseKind : uint8_t {
  Search = 0,  // a results page: its URL holds "tbm=map"
  Place = 1,   // one place page: its URL holds "/maps/preview/place"
};

// An insertion-ordered set of places by place key.
class PlaceSet {
 public:
  // False when a place with the same key is already held.
  bool insert(const store::Place& p);
  bool contains(const std::string& key) const { return index_.count(key) != 0; }
  size_t size() const { return items_.size(); }
  const std::vector<store::Place>& items() const { return items_; }

 private:
  std::vector<store::Place> items_;
  std::unordered_map<std::string, size_t> index_;
};

class SearchState {
 public:
  explicit SearchState(PlaceCallback on_place) : on_place_(std::move(on_place)) {}
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  // Takes one captured body in: new places go to the callback, a search response also counts
  // as a page and may set the viewport and the exhausted flag. Never fails.
  void ingest(ResponseKind kind, std::string_view body);

  // Bodies taken in so far (either kind); read without the lock.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Waits until generation() > since, at most until `deadline`; true when it moved. Wakes on a
  // stop request too (false).
  bool wait_past(uint64_t since, rt::Clock::time_point deadline, std::stop_token st = {});

  // The capture task says it has ended, however it ended; the tab waits for that before it closes,
  // at most until `deadline` (true when it ended). Wakes on a stop request too (false).
  void capture_ended();
  bool wait_capture_ended(rt::Clock::time_point deadline, std::stop_token st = {});

  struct Snapshot {
    std::vector<store::Place> places;
    std::optional<parse::MapViewport> viewport;
    uint64_t responses = 0;
  };
  size_t place_count() const;
  bool exhausted() const;
  uint64_t responses() const;
  std::optional<parse::MapViewport> viewport() const;
  // The places in first-seen order (the first `max` when max > 0), the viewport and the pages.
  Snapshot snapshot(uint64_t max) const;

 private:
  PlaceCallback on_place_;
  mutable std::mutex m_;  // held for one whole ingest, callbacks included
  std::optional<parse::MapViewport> viewport_;
  PlaceSet places_;
  uint64_t responses_ = 0;
  bool exhausted_ = false;

  std::atomic<uint64_t> generation_{0};
  bool capture_ended_ = false;  // under wake_m_
  std::mutex wake_m_;
  std::condition_variable_any wake_;
};

}  // namespace search
