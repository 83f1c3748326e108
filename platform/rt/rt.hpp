#pragma once
// Concurrency primitives. Every wait here is stop-aware: a std::stop_token request wakes it at
// once. Stop callbacks only wake waiters; they never take a lock that a waiter holds for long
// and never do I/O, because request_stop() runs them on the caller's thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <tl/expected.hpp>

namespace rt {

using Clock = std::chrono::steady_clock;

// Why a wait ended without a value.
enum class Wait { Closed, Stopped, TimedOut };

// A wake-up signal that keeps at most one stored permit: a notify before anybody waits is kept,
// and any number of notifies before the next wait amount to one.
class Notify {
 public:
  void notify();
  // True when a permit was taken; false when stopped.
  bool wait(std::stop_token st);
  // True when a permit was taken; false when stopped or the deadline passed.
  bool wait_until(std::stop_token st, Clock::time_point deadline);
  bool wait_for(std::stop_token st, Clock::duration d) { return wait_until(st, Clock::now() + d); }

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  bool permit_ = false;
};

// A closable multi-producer, multi-consumer queue.
template <class T>
class Channel {
 public:
  // False when the channel is closed; the value is dropped.
  bool push(T v) {
    {
      std::lock_guard lk(m_);
      if (closed_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_one();
    return true;
  }
  // After close, pops drain what is queued and then report Wait::Closed.
  void close() {
    {
      std::lock_guard lk(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lk(m_);
    return closed_;
  }
  size_t size() const {
    std::lock_guard lk(m_);
    return q_.size();
  }
  tl::expected<T, Wait> pop(std::stop_token st) {
    std::unique_lock lk(m_);
    cv_.wait(lk, st, [&] { return !q_.empty() || closed_; });
    return take(lk, st);
  }
  tl::expected<T, Wait> pop_until(std::stop_token st, Clock::time_point deadline) {
    std::unique_lock lk(m_);
    if (!cv_.wait_until(lk, st, deadline, [&] { return !q_.empty() || closed_; })) {
      if (st.stop_requested()) return tl::unexpected(Wait::Stopped);
      return tl::unexpected(Wait::TimedOut);
    }
    return take(lk, st);
  }
  tl::expected<T, Wait> pop_for(std::stop_token st, Clock::duration d) {
    return pop_until(st, Clock::now() + d);
  }
  tl::expected<T, Wait> try_pop() {
    std::unique_lock lk(m_);
    if (q_.empty()) return tl::unexpected(closed_ ? Wait::Closed : Wait::TimedOut);
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

 private:
  tl::expected<T, Wait> take(std::unique_lock<std::mutex>&, const std::stop_token& st) {
    if (!q_.empty()) {
      T v = std::move(q_.front());
      q_.pop_front();
      return v;
    }
    if (closed_) return tl::unexpected(Wait::Closed);
    (void)st;
    return tl::unexpected(Wait::Stopped);
  }
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

// A counting semaphore that hands out permits in request order. A permit goes back when its
// Permit object dies, so an exception between acquire and release cannot leak it. Each waiter
// sleeps on a signal of its own and only the one whose turn has come is woken, so a release
// costs the same however many wait.
class Semaphore {
 public:
  explicit Semaphore(size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        s_ = std::exchange(o.s_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (s_) std::exchange(s_, nullptr)->give_back();
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* s) : s_(s) {}
    Semaphore* s_ = nullptr;
  };

  // A place in the line, taken now and redeemed later with wait(); lets a caller fix the order
  // in which several threads will be served before it starts them. A ticket dropped unused
  // gives its place up.
  class Ticket {
   public:
    Ticket(Ticket&& o) noexcept : s_(std::exchange(o.s_, nullptr)), n_(o.n_) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (s_) s_->abandon(n_);
    }

   private:
    friend class Semaphore;
    Ticket(Semaphore* s, uint64_t n) : s_(s), n_(n) {}
    Semaphore* s_;
    uint64_t n_;
  };

  Ticket enqueue();
  // Waits for the ticket's turn and a free permit. Empty when stopped first.
  std::optional<Permit> wait(Ticket ticket, std::stop_token st);
  // enqueue() and wait() in one.
  std::optional<Permit> acquire(std::stop_token st) { return wait(enqueue(), st); }
  std::optional<Permit> try_acquire();
  size_t available() const;
  // How many callers are queued for a permit right now.
  size_t waiting() const;

 private:
  void give_back();
  void abandon(uint64_t ticket);
  // With m_ held: the ticket leaves the line; its turn, if it had come, passes on.
  void leave_line(uint64_t ticket);
  void skip_abandoned();
  // With m_ held: wakes the waiter whose turn it is, when a permit is free for it.
  void wake_next();
  mutable std::mutex m_;
  size_t available_;
  uint64_t next_ticket_ = 0;                // handed to each waiter in arrival order
  uint64_t serving_ = 0;                    // the ticket whose turn it is
  std::unordered_set<uint64_t> abandoned_;  // tickets of waiters that gave up
  // The waiters asleep, by ticket; each entry lives as long as its wait() call.
  std::unordered_map<uint64_t, std::condition_variable_any*> asleep_;
};

// True when the whole time passed; false when stopped first.
bool sleep_until(std::stop_token st, Clock::time_point deadline);
inline bool sleep_for(std::stop_token st, Clock::duration d) {
  return sleep_until(st, Clock::now() + d);
}

// A background task on its own thread. abort() asks it to stop; the task sees the request at
// its next stop-aware wait. The destructor aborts and joins, so a Task never outlives its owner.
class Task {
 public:
  Task() = default;
  template <class F>
  explicit Task(F&& f) : t_(std::forward<F>(f)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      abort();
      join();
      t_ = std::move(o.t_);
    }
    return *this;
  }
  ~Task() {
    abort();
    join();
  }
  void abort() {
    if (t_.joinable()) t_.request_stop();
  }
  // From the task's own thread (its last owner dropped it there) joining would deadlock: the
  // thread is let go instead, and ends by itself once the body returns.
  void join() {
    if (!t_.joinable()) return;
    if (t_.get_id() == std::this_thread::get_id()) {
      t_.detach();
      return;
    }
    t_.join();
  }
  // Lets the thread run on alone; used when the owner must not wait for it.
  void detach() {
    if (t_.joinable()) t_.detach();
  }
  bool joinable() const { return t_.joinable(); }
  std::stop_token token() const { return t_.get_stop_token(); }
  std::stop_source stop_source() { return t_.get_stop_source(); }

 private:
  std::jthread t_;
};

}  // namespace rt
