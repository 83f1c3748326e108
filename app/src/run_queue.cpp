#include "app/src/run_queue.hpp"

#include <algorithm>

namespace runner {

void RunQueue::push(RunJob job) {
  {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
  }
  notify_.notify();
}

void RunQueue::push_front(RunJob job) {
  {
    std::lock_guard lk(mu_);
    jobs_.push_front(std::move(job));
  }
  notify_.notify();
}

std::optional<RunJob> RunQueue::try_take() {
  std::lock_guard lk(mu_);
  if (jobs_.empty()) return std::nullopt;
  RunJob j = std::move(jobs_.front());
  jobs_.pop_front();
  return j;
}

std::optional<RunJob> RunQueue::wait_next(std::stop_token st) {
  for (;;) {
    if (st.stop_requested()) return std::nullopt;
    {
      // The job leaves the queue and becomes the active run under one hold of the lock, so a
      // stop_search arriving in between finds it in one place or the other, never in neither.
      std::lock_guard lk(mu_);
      if (!jobs_.empty()) {
        RunJob j = std::move(jobs_.front());
        jobs_.pop_front();
        active_.emplace();
        active_->run_id = j.run_id;
        return j;
      }
    }
    if (!notify_.wait(st)) return std::nullopt;
  }
}

std::stop_token RunQueue::begin_active(int64_t run_id) {
  std::lock_guard lk(mu_);
  // wait_next already made the job active; keep its stop source, which may have been used.
  if (!active_ || active_->run_id != run_id) {
    active_.emplace();
    active_->run_id = run_id;
  }
  return active_->stop.get_token();
}

void RunQueue::end_active(int64_t run_id) {
  std::lock_guard lk(mu_);
  if (active_ && active_->run_id == run_id) active_.reset();
}

RunQueue::StopOutcome RunQueue::stop(int64_t run_id) {
  std::lock_guard lk(mu_);
  if (active_ && active_->run_id == run_id) {
    // Only signals: the stop callbacks wake waiters and never take this lock.
    active_->stop.request_stop();
    return StopOutcome::StoppedActive;
  }
  auto before = jobs_.size();
  std::erase_if(jobs_, [&](const RunJob& j) { return j.run_id == run_id; });
  return jobs_.size() != before ? StopOutcome::RemovedQueued : StopOutcome::NotFound;
}

std::vector<int64_t> RunQueue::waiting_ids() const {
  std::lock_guard lk(mu_);
  std::vector<int64_t> ids;
  for (const auto& j : jobs_) ids.push_back(j.run_id);
  return ids;
}

std::optional<int64_t> RunQueue::active_id() const {
  std::lock_guard lk(mu_);
  if (!active_) return std::nullopt;
  return active_->run_id;
}

}  // namespace runner
