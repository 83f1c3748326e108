#pragma once
// The single run worker: executes the queued runs one at a time for the life of the process.
#include <filesystem>
#include <memory>
#include <stop_token>

namespace store {
class Store;
}
namespace lib {
class EventSink;
struct SharedSettings;
}  // namespace lib

namespace runner {

class RunQueue;

// The worker's own handles, given to it by the set-up hook.
struct RunnerContext {
  std::shared_ptr<lib::EventSink> events;
  std::filesystem::path data_dir;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<lib::SharedSettings> settings;
  std::shared_ptr<RunQueue> runs;
};

// Waits on the queue and runs each job; returns when `st` asks it to stop.
void run_worker(RunnerContext ctx, std::stop_token st);

}  // namespace runner
