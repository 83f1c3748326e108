#include "platform/rt/rt.hpp"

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

Semaphore::Ticket Semaphore::enqueue() {
  std::lock_guard lk(m_);
  return Ticket(this, next_ticket_++);
}

void Semaphore::skip_abandoned() {
  // Tickets whose holders gave up must not block the line.
  while (abandoned_.erase(serving_) > 0) ++serving_;
}

void Semaphore::wake_next() {
  if (available_ == 0) return;
  // Notified with m_ held: the waiter cannot leave, and take its signal with it, in between.
  if (auto it = asleep_.find(serving_); it != asleep_.end()) it->second->notify_one();
}

void Semaphore::leave_line(uint64_t ticket) {
  if (serving_ == ticket) {
    ++serving_;
  } else {
    abandoned_.insert(ticket);
  }
  skip_abandoned();
  wake_next();
}

void Semaphore::abandon(uint64_t ticket) {
  std::lock_guard lk(m_);
  leave_line(ticket);
}

std::optional<Semaphore::Permit> Semaphore::wait(Ticket t, std::stop_token st) {
  const uint64_t ticket = t.n_;
  t.s_ = nullptr;  // redeemed here; no longer abandoned when it goes out of scope
  std::condition_variable_any turn;
  std::unique_lock lk(m_);
  asleep_.emplace(ticket, &turn);
  // A stop wakes this waiter alone, through its own signal.
  const bool served = turn.wait(lk, st, [&] { return serving_ == ticket && available_ > 0; });
  asleep_.erase(ticket);
  if (!served) {
    leave_line(ticket);
    return std::nullopt;
  }
  --available_;
  ++serving_;
  skip_abandoned();
  // With permits to spare, the next in line goes too.
  wake_next();
  return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lk(m_);
  skip_abandoned();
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
  std::lock_guard lk(m_);
  ++available_;
  wake_next();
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
