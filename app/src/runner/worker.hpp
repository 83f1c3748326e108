#pragma once
// The single run worker: executes the queued runs one at a time for the life of the process.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error.hpp"

namespace store {
class Store;
}
namespace lib {
class EventSink;
struct SharedSettings;
struct Settings;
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

// Waits on the queue and runs each job; returns when `st` asks it to stop. A run that throws
// ends "failed" with the exception's text; the worker itself never dies of a run.
void run_worker(RunnerContext ctx, std::stop_token st);

// The error text a failed run keeps: the display text, then ": " and each cause's display text
// that the text does not already hold (a step label's text already holds its source's).
std::string failure_text(const CoreError& e);

// The browser a search run uses: the `browser_path` setting when it names an existing file,
// else an installed Chrome or Chromium, else the downloaded Chromium; none when there is none.
std::optional<std::filesystem::path> run_browser_path(const lib::Settings& settings,
                                                      const std::filesystem::path& data_dir);

inline constexpr const char* NO_BROWSER =
    "No browser found. Install Google Chrome, or download Chromium in Settings.";
// A browser whose connection ended while its run was still searching.
inline constexpr const char* BROWSER_GONE = "the browser closed while the search was running";

}  // namespace runner
