#pragma once
// The process-wide state that every command body receives, built once by the set-up hook.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "app/src/file_lock.hpp"
#include "platform/rt/result.hpp"

namespace store {
class Store;
}
namespace runner {
class RunQueue;
}
namespace flows::contact_form {
struct OutreachSession;
}

namespace lib {

class EventSink;
struct SharedSettings;

// Held shared by every program running on the data folder, for its whole life.
inline constexpr const char* kRunningLockName =
    "running.lock";  // settings.hpp: the Settings value behind its lock

class AppState {
 public:
  AppState() = default;
  ~AppState();  // stops and joins the run worker
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::filesystem::path data_dir;
  // This program's share of the data folder's running lock (kRunningLockName).
  std::optional<FileLock> running;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<runner::RunQueue> runs;
  std::shared_ptr<SharedSettings> settings;
  // Where events go; shared with the run worker.
  std::shared_ptr<EventSink> events;

  // The running outreach session, at most one. Session commands hold `session_mu` for their
  // whole run; they run on threads of their own, so a plain mutex serves.
  std::mutex session_mu;
  std::shared_ptr<flows::contact_form::OutreachSession> session;

  // The stop source of the session step now running; see cancel_session.
  std::mutex session_cancel_mu;
  std::optional<std::stop_source> session_cancel;

  // Takes the stop source out of `session_cancel` (leaving none) and requests the stop, so a
  // running session step ends at once without waiting for `session_mu`.
  void cancel_session();

  // True while session_auto_submit works on the open lead. Read without `session_mu`, so that a
  // mark for that lead is refused at once rather than waiting to overwrite what the send logs.
  std::atomic<bool> session_sending{false};

  // Requested when the window closes: a Chromium download in progress stops at once.
  std::stop_source shutdown;

  // The run worker; started by setup, stopped only when the state goes away.
  std::jthread worker;
};

struct SetupOptions {
  // The data folder; none resolves it from XDG_DATA_HOME (else ~/.local/share).
  std::optional<std::filesystem::path> data_dir;
  // Tests that drive the queue by hand leave the worker off.
  bool start_worker = true;
};

// The set-up hook: data folder, legacy move, running lock, store, stale runs, settings, default
// profile, run queue and worker. The error is the reason as the start-up failure message shows it.
Result<std::shared_ptr<AppState>, std::string> setup(std::shared_ptr<EventSink> events,
                                                     const SetupOptions& opts = {});

// `$XDG_DATA_HOME` (an absolute path), else `$HOME/.local/share`, joined with the identifier.
Result<std::filesystem::path, std::string> resolve_data_dir();

// Carries an older data folder (the sibling `app.harrowvale.desktop`) over once; never fails.
void migrate_legacy_data_dir(const std::filesystem::path& data_dir);

}  // namespace lib
