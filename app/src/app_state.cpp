#include "app/src/app_state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/src/browser_install/download.hpp"
#include "app/src/events.hpp"
#include "app/src/file_lock.hpp"
#include "app/src/run_queue.hpp"
#include "app/src/runner/worker.hpp"
#include "app/src/settings.hpp"
#include "core/browser/browser.hpp"
#include "corvantis_version.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"
#include "store/store.hpp"

namespace fs = std::filesystem;

namespace lib {

constexpr std::string_view kLogTarget = "corvantis_lib";

namespace {

// "30 s", or "500 ms" for a limit that is not whole seconds.
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

AppState::~AppState() {
  if (worker.joinable()) {
    worker.request_stop();
    worker.join();
  }
}

void AppState::cancel_session() {
  std::lock_guard lk(session_cancel_mu);
  if (auto src = std::exchange(session_cancel, std::nullopt)) src->request_stop();
}

Result<fs::path, std::string> resolve_data_dir() {
  fs::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The XDG rules ignore a relative value.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail(std::string("could not find the user's data folder"));
    base = fs::path(home) / ".local" / "share";
  }
  return base / corvantis::kIdentifier;
}

void migrate_legacy_data_dir(const fs::path& d) {
  if (!d.has_parent_path() || d.parent_path() == d) return;
  const fs::path old = d.parent_path() / "app.harrowvale.desktop";
  std::error_code ec;
  auto exists = [](const fs::path& p) {
    std::error_code e;
    (void)fs::symlink_status(p, e);
    return !e;
  };
  if (exists(d / "leads.db")) return;
  if (!exists(old / "leads.db")) return;
  auto warn = [&](const std::error_code& e) {
    logging::warn(kLogTarget, "couldn't move old data from {}: {}", old.string(), e.message());
  };
  fs::create_directories(d, ec);
  if (ec) return warn(ec);
  ::chmod(d.c_str(), 0700);
  fs::directory_iterator it(old, ec);
  if (ec) return warn(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return warn(ec);
    const auto name = it->path().filename();
    if (exists(d / name)) continue;
    fs::rename(it->path(), d / name, ec);
    if (ec) return warn(ec);
  }
  if (ec) return warn(ec);
  fs::remove(old, ec);  // fails while entries were left behind; that is expected
  logging::info(kLogTarget, "moved Harrowvale data to {}", d.string());
}

Result<std::shared_ptr<AppState>, std::string> setup(std::shared_ptr<EventSink> events,
                                                     const SetupOptions& opts) {
  fs::path dir;
  if (opts.data_dir) {
    dir = *opts.data_dir;
  } else {
    auto r = resolve_data_dir();
    if (!r) return fail(r.error());
    dir = *r;
  }
  migrate_legacy_data_dir(dir);

  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return fail(std::error_code(errno, std::generic_category()).message());
    // A folder made by an older version (or by hand) may be open to other users; it holds the
    // leads, the settings and the browser's outreach profile.
    if (::chmod(dir.c_str(), 0700) != 0)
      logging::warn(kLogTarget, "couldn't make {} private: {}", dir.string(),
                    std::error_code(errno, std::generic_category()).message());
  }

  // Browser profiles that a killed process left in the temporary folder hold its searches'
  // cookies and history.
  browser::remove_leftover_profiles();
  // A Chromium download that ended halfway through its swap may have left the build aside.
  browser_install::restore_interrupted_install(dir);

  // Every program on the folder (windows, the headless host) holds the running lock shared for
  // its life, taken before anything that could start a run. A start that can take it exclusively
  // is alone on the folder: runs still marked running or queued were left by a program that
  // crashed or was killed, and are stopped. With another program alive they may be its searches,
  // and are left alone. A lock that cannot be used at all (a link in its place, a folder without
  // locks) tells nothing about other programs; the start then stops them as it did before there
  // was a lock, since otherwise a killed program's runs would read "running" for good.
  auto lock_unusable = [&](const FileLockError& e) {
    logging::warn(kLogTarget, "{}: {}; runs left running are stopped", e.what, e.cause);
  };
  std::optional<FileLock> running;
  bool stop_left_runs = false;
  if (auto lock = FileLock::open(dir / kRunningLockName); !lock) {
    lock_unusable(lock.error());
    stop_left_runs = true;
  } else if (auto taken = lock->try_lock(FileLock::Kind::Exclusive); !taken) {
    lock_unusable(taken.error());
    stop_left_runs = true;
  } else {
    stop_left_runs = *taken;  // alone on the folder
    running.emplace(std::move(*lock));
  }

  auto opened = store::open((dir / "leads.db").string());
  if (!opened) return fail(opened.error().display());
  auto st = std::make_shared<AppState>();
  st->data_dir = dir;
  st->events = events ? std::move(events) : std::make_shared<NullEventSink>();
  st->store = std::make_shared<store::Store>(std::move(*opened));

  if (stop_left_runs) {
    if (auto r = st->store->stop_stale_runs(); !r) return fail(r.error().display());
  }
  // Turning the exclusive lock into a shared one lets go of it for a moment; a program starting
  // then finds itself alone, but no run of this one exists yet. While another program starting
  // holds the lock exclusively, this waits for it to look at the runs, though not for ever: a
  // program stopped or hung in the middle of its start would hold this one back for good.
  if (running) {
    const auto limit = rt::timeouts().running_lock_wait;
    auto r = running->lock(FileLock::Kind::Shared, limit);
    if (!r) {
      logging::warn(kLogTarget, "{}: {}", r.error().what, r.error().cause);
      running.reset();
    } else if (!*r) {
      return fail("another program starting on this data folder has held " +
                  (dir / kRunningLockName).string() + " for " + duration_text(limit) +
                  "; wait for it to finish starting, or end it if it hangs, and start again");
    }
  }
  if (running) st->running.emplace(std::move(*running));

  st->settings = std::make_shared<SharedSettings>();
  st->settings->value = load_settings_at_start(dir);
  {
    // Settings first, store second: the lock order everywhere both are held.
    std::lock_guard lk(st->settings->mu);
    auto r = st->store->ensure_default_profile(st->settings->value.sender);
    if (!r) return fail(r.error().display());
  }

  st->runs = std::make_shared<runner::RunQueue>();
  if (opts.start_worker) {
    runner::RunnerContext ctx{st->events, st->data_dir, st->store, st->settings, st->runs};
    st->worker = std::jthread([ctx = std::move(ctx)](std::stop_token stop) mutable {
      runner::run_worker(std::move(ctx), stop);
    });
  }
  return st;
}

}  // namespace lib
