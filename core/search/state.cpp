/*
 * Gathers what a tab's responses bring and lets the tab sleep until more arrives. ingest updates
 * the results under m_, then raises generation_ under wake_m_ and wakes the waiters; the tab reads
 * generation() before it scrolls and passes that number to wait_past. With two mutexes, a slow
 * place callback holds up the readers of the results but not a waiter's deadline.
 */
#include "core/search/state.hpp"

#include <exception>

#include "platform/log/log.hpp"

namespace search {

bool PlaceSet::insert(const store::Place& p) {
  // The index stored is the slot push_back fills next; a known key changes nothing, so the first
  // record seen stays.
  auto [it, fresh] = index_.try_emplace(p.key(), items_.size());
  if (!fresh) return false;
  items_.push_back(p);
  return true;
}

void SearchState::ingest(ResponseKind kind, std::string_view body) {
  {
    std::lock_guard lk(m_);
    std::vector<store::Place> found;
    auto root = parse::parse_json_body(body);
    if (kind == ResponseKind::Place) {
      if (root && root->is_array() && root->items().size() >= 7 && !root->items()[6].is_null()) {
        if (auto p = parse::place_from_entry(root->items()[6])) found.push_back(std::move(*p));
      }
    } else {
      if (root) {
        found = parse::places_from_root(*root);
        if (!viewport_) viewport_ = parse::viewport_from_root(*root);
      } else {
        logging::debug("tarnwick_core::parse", "Unparseable search response");
      }
      // Tested before the count goes up, so an empty first page does not exhaust the search but an
      // empty second one does. An unparseable body counts as empty; a page of already known places
      // does not.
      exhausted_ = responses_ > 0 && found.empty();
      ++responses_;
    }
    for (store::Place& p : found) {
      if (places_.contains(p.key())) continue;
      try {
        if (on_place_) on_place_(p);
      } catch (const std::exception& e) {
        // The run's callback stores and reports; a failure there must not lose the tab.
        logging::error("tarnwick_core::search", "place callback: {}", e.what());
      }
      // Reached even when the callback threw, so a place is offered once and not retried.
      places_.insert(p);
    }
  }
  {
    std::lock_guard lk(wake_m_);
    // The counter is atomic, but raising it under the waiters' mutex keeps a wake-up from falling
    // between a waiter's check and its sleep.
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  wake_.notify_all();
}

bool SearchState::wait_past(uint64_t since, rt::Clock::time_point deadline, std::stop_token st) {
  std::unique_lock lk(wake_m_);
  return wake_.wait_until(lk, st, deadline, [&] { return generation() > since; });
}

void SearchState::capture_ended() {
  {
    std::lock_guard lk(wake_m_);
    capture_ended_ = true;
  }
  wake_.notify_all();
}

bool SearchState::wait_capture_ended(rt::Clock::time_point deadline, std::stop_token st) {
  std::unique_lock lk(wake_m_);
  return wake_.wait_until(lk, st, deadline, [&] { return capture_ended_; });
}

size_t SearchState::place_count() const {
  std::lock_guard lk(m_);
  return places_.size();
}

bool SearchState::exhausted() const {
  std::lock_guard lk(m_);
  return exhausted_;
}

uint64_t SearchState::responses() const {
  std::lock_guard lk(m_);
  return responses_;
}

std::optional<parse::MapViewport> SearchState::viewport() const {
  std::lock_guard lk(m_);
  return viewport_;
}

SearchState::Snapshot SearchState::snapshot(uint64_t max) const {
  std::lock_guard lk(m_);
  Snapshot s;
  const auto& all = places_.items();
  size_t n = max > 0 && all.size() > max ? size_t(max) : all.size();
  s.places.assign(all.begin(), all.begin() + n);
  s.viewport = viewport_;
  s.responses = responses_;
  return s;
}

}  // namespace search
