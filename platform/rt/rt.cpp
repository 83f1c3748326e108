#include "platform/rt/rt.hpp"

#include <algorithm>

namespace rt {

void Notify::notify() {
  {
    std::lock_guard lk(m_);
    permit_ = true;
  }
  cv_.notify_one();
}

bool Notify::wait(std::stop_token st) {
  std::unique_lock lk(m_);
  if (!cv_.wait(lk, st, [&] { return permit_; })) return false;
  permit_ = false;
  return true;
}

bool Notify::wait_until(std::stop_token st, Clock::time_point deadline) {
  std::unique_lock lk(m_);
  if (!cv_.wait_until(lk, st, deadline, [&] { return permit_; })) return false;
  permit_ = false;
  return true;
}

std::optional<Semaphore::Permit> Semaphore::acquire(std::stop_token st) {
  std::unique_lock lk(m_);
  const uint64_t ticket = next_ticket_++;
  auto my_turn = [&] {
    // Skip over tickets whose waiters gave up, so they do not block the line.
    while (!abandoned_.empty() &&
           std::find(abandoned_.begin(), abandoned_.end(), serving_) != abandoned_.end()) {
      abandoned_.erase(std::find(abandoned_.begin(), abandoned_.end(), serving_));
      ++serving_;
    }
    return serving_ == ticket && available_ > 0;
  };
  if (!cv_.wait(lk, st, my_turn)) {
    if (serving_ == ticket) {
      ++serving_;
    } else {
      abandoned_.push_back(ticket);
    }
    lk.unlock();
    cv_.notify_all();
    return std::nullopt;
  }
  --available_;
  ++serving_;
  lk.unlock();
  cv_.notify_all();
  return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lk(m_);
  // Only when nobody is queued ahead, to keep the order fair.
  if (available_ == 0 || serving_ != next_ticket_) return std::nullopt;
  --available_;
  return Permit(this);
}

size_t Semaphore::available() const {
  std::lock_guard lk(m_);
  return available_;
}

size_t Semaphore::waiting() const {
  std::lock_guard lk(m_);
  return static_cast<size_t>(next_ticket_ - serving_) - abandoned_.size();
}

void Semaphore::give_back() {
  {
    std::lock_guard lk(m_);
    ++available_;
  }
  cv_.notify_all();
}

bool sleep_until(std::stop_token st, Clock::time_point deadline) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  // The predicate is never true: only the deadline or a stop request ends the wait.
  cv.wait_until(lk, st, deadline, [] { return false; });
  return !st.stop_requested();
}

}  // namespace rt
