#include "app/src/runner/worker.hpp"

#include <exception>

#include "app/src/run_queue.hpp"
#include "store/store.hpp"

namespace runner {

// Until the search and the website check are wired in, every job is taken off the queue and
// its run ends "failed" with a text that says why, so the interface never waits on a run
// that nothing will execute.
void run_worker(RunnerContext ctx, std::stop_token st) {
  while (auto job = ctx.runs->wait_next(st)) {
    const int64_t id = job->run_id;
    (void)ctx.runs->begin_active(id);
    try {
      const bool search = std::holds_alternative<SearchJob>(job->kind);
      (void)ctx.store->finish_run(id, store::RunStatus::Failed,
                                  search ? "search runs are not available in this build yet"
                                         : "website checks are not available in this build yet");
    } catch (const std::exception&) {
      // The worker must outlive any one job.
    }
    ctx.runs->end_active(id);
  }
}

}  // namespace runner
