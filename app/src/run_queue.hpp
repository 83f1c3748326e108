#pragma once
// The queue of waiting runs and the one active run. Commands put jobs in; the single run worker
// takes them out front first. The queue is never stored: jobs still waiting when the process
// ends are lost, and the next start marks their rows "stopped".
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "core/search/options.hpp"
#include "platform/rt/rt.hpp"

namespace runner {

struct SearchJob {
  search::SearchOptions options;
};

// A website check: `keys` none means every eligible place of the project; `force` also checks
// places that were checked before.
struct EnrichJob {
  std::optional<std::vector<std::string>> keys;
  bool force = false;
};

struct RunJob {
  std::variant<SearchJob, EnrichJob> kind;
  int64_t run_id = 0;
  int64_t project_id = 0;
};

class RunQueue {
 public:
  // Appends the job and wakes the worker (after the lock is released).
  void push(RunJob job);
  // Puts the job at the front; the worker uses it for the automatic website check.
  void push_front(RunJob job);

  // Worker side: the next waiting job, waiting on the wake-up signal while there is none; the
  // job taken is the active run from that moment. None once `st` asks to stop.
  std::optional<RunJob> wait_next(std::stop_token st);
  // The next waiting job without waiting.
  std::optional<RunJob> try_take();

  // Marks `run_id` as the active run (when wait_next has not already) and returns the token that
  // `stop` cancels.
  std::stop_token begin_active(int64_t run_id);
  // Clears the active run when it is still `run_id`.
  void end_active(int64_t run_id);

  enum class StopOutcome { StoppedActive, RemovedQueued, NotFound };
  // Cancels the active run when it is `run_id`; else removes every waiting job of that run.
  StopOutcome stop(int64_t run_id);

  std::vector<int64_t> waiting_ids() const;
  std::optional<int64_t> active_id() const;

 private:
  mutable std::mutex mu_;
  std::deque<RunJob> jobs_;
  struct Active {
    std::stop_source stop;
    int64_t run_id = 0;
  };
  std::optional<Active> active_;
  // One stored permit: a job pushed while the worker is busy is picked up without a new wake-up.
  rt::Notify notify_;
};

}  // namespace runner
