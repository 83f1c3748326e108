// Launching and shutting down the browser.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/browser/browser.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"

namespace browser {

namespace fs = std::filesystem;

namespace {

// Makes the names of one process's temporary profile folders unique.
std::atomic<uint64_t> g_launch_counter{0};

// A stored "consent answered" value for Google, so Maps opens without the consent screen.
constexpr const char* kConsentCookieValue =
    "CAESHAgBEhJnd3NfMjAyMzA4MTAtMF9SQzIaAmRlIAEaBgiAo_CmBg";
// The leading dot makes the cookie valid for the subdomains too.
constexpr const char* kConsentCookieDomain = ".google.com";

constexpr int kRemovalAttempts = 10;
constexpr auto kRemovalPause = std::chrono::milliseconds(300);

json::Value consent_cookies() {
  json::Value c = json::Value::object();
  c.add("name", "SOCS");
  c.add("value", kConsentCookieValue);
  c.add("domain", kConsentCookieDomain);
  c.add("path", "/");
  json::Value list = json::Value::array();
  list.push(std::move(c));
  return list;
}

// Creates missing parents as well and accepts a folder that already exists. Errors carry the path,
// since the caller passes them on unchanged.
Result<void, CoreError> make_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(CoreError::config(dir.string() + ": " + ec.message()));
  if (!fs::is_directory(dir, ec))
    return fail(CoreError::config(dir.string() + ": " + std::generic_category().message(ENOTDIR)));
  return {};
}

// TempProfile::make writes this prefix and profile_owner_pid looks for it. A change to the name's
// layout must reach both, or leftovers are no longer recognised.
constexpr std::string_view kProfilePrefix = "tarnwick-chrome-";

// Shared by make and remove_leftover_profiles, so that the cleanup looks where the folders were
// made.
fs::path temp_root() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

// The pid in a profile folder's name, "tarnwick-chrome-<pid>-...".
std::optional<pid_t> profile_owner_pid(std::string_view name) {
  if (name.substr(0, kProfilePrefix.size()) != kProfilePrefix) return std::nullopt;
  name.remove_prefix(kProfilePrefix.size());
  uint64_t pid = 0;
  size_t i = 0;
  // Ten digits at most keep the sum far inside 64 bits. An eleventh digit then stands where the
  // dash must be, and the name is refused.
  for (; i < name.size() && i < 10 && name[i] >= '0' && name[i] <= '9'; ++i)
    pid = pid * 10 + uint64_t(name[i] - '0');
  // "tarnwick-chrome-4321-0-Ab3dEf" gives 4321. Zero is refused because kill would take it as our
  // own process group, and a larger value than INT32_MAX would not fit pid_t.
  if (i == 0 || i >= name.size() || name[i] != '-' || pid == 0 || pid > INT32_MAX)
    return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

Result<TempProfile, CoreError> TempProfile::make() {
  // mkdtemp picks a name nobody holds and makes the folder 0700 in one step, so another local
  // user can neither predict the name nor plant a folder or link under it.
  const uint64_t n = g_launch_counter.fetch_add(1);
  fs::path tmpl = temp_root() / (std::string(kProfilePrefix) + std::to_string(::getpid()) + "-" +
                                 std::to_string(n) + "-XXXXXX");
  // mkdtemp writes the chosen letters over the X's, so it needs a buffer of its own; tmpl keeps
  // the pattern for the error text.
  std::string buf = tmpl.string();
  if (::mkdtemp(buf.data()) == nullptr)
    return fail(CoreError::config(tmpl.string() + ": " + std::generic_category().message(errno)));
  return TempProfile(fs::path(buf));
}

TempProfile& TempProfile::operator=(TempProfile&& o) noexcept {
  if (this != &o) {
    // The folder held so far would have no owner after the assignment, so it goes first. This can
    // block for as long as remove retries.
    remove();
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

void TempProfile::remove() {
  if (path_.empty()) return;
  // The path is given up before the first attempt, so a later call, the destructor's included,
  // does nothing even when the removal failed.
  const fs::path dir = std::exchange(path_, {});
  for (int attempt = 1; attempt <= kRemovalAttempts; ++attempt) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ec) return;
    std::error_code exists_ec;
    (void)fs::symlink_status(dir, exists_ec);
    if (exists_ec) return;  // gone meanwhile
    if (attempt < kRemovalAttempts) std::this_thread::sleep_for(kRemovalPause);
  }
  // The destructor comes through here too, so a failure can only be logged.
  logging::warn(kLogTarget, "could not remove the browser profile {}", dir.string());
}

void remove_leftover_profiles() {
  std::error_code ec;
  fs::directory_iterator it(temp_root(), ec);
  if (ec) return;
  const uid_t me = ::getuid();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path p = it->path();
    auto pid = profile_owner_pid(p.filename().string());
    // Folders under our own pid may belong to sessions now open in this process.
    if (!pid || *pid == ::getpid()) continue;
    struct stat st {};
    // A real folder of ours only: never a link, never another user's.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    // Signal 0 sends nothing and only asks whether the pid exists. Only ESRCH proves it gone:
    // EPERM means a process of another user has it, and the folder stays. A pid that has since
    // been reused keeps its folder too.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;  // its process still runs
    std::error_code rm;
    fs::remove_all(p, rm);
    if (rm)
      logging::debug(kLogTarget, "leftover profile {}: {}", p.string(), rm.message());
    else
      logging::debug(kLogTarget, "removed the leftover profile {}", p.string());
  }
}

// Only the message survives the conversion. Code that must tell a timeout from other failures has
// to look at the cdp::Error itself, as close_and_wait does.
CoreError cdp_error(const cdp::Error& e) {
  return CoreError::cdp(InnerError(e.message));
}

Result<BrowserSession, CoreError> launch(const LaunchOptions& opts, std::stop_token st) {
  const rt::Timeouts limits = rt::timeouts();
  cdp::LaunchConfig cfg;
  cfg.window_size = {kViewportWidth, kViewportHeight};
  cfg.viewport = cdp::Viewport{kViewportWidth, kViewportHeight};
  cfg.switches = {{"lang", "en-US"}, {"accept-lang", "en-US"}};
  cfg.launch_timeout = limits.browser_launch;
  cfg.command_timeout = limits.browser_command;
  cfg.headless = !opts.visible;

  // Held in a local until the browser runs, so an early return before that removes the folder
  // through the destructor.
  std::optional<TempProfile> temp_profile;
  fs::path dir;
  if (!opts.profile_dir) {
    auto made = TempProfile::make();
    if (!made) return fail(made.error());
    temp_profile.emplace(std::move(*made));
    dir = temp_profile->path();
  } else {
    dir = *opts.profile_dir;
    // A given folder gets no TempProfile, and so nothing here ever deletes it.
    if (auto made = make_folder(dir); !made) return fail(made.error());
  }
  {
    std::error_code ec;
    // An absolute path means the same folder whatever the browser's working directory is.
    fs::path abs = fs::absolute(dir, ec);
    cfg.user_data_dir = ec ? dir : abs;
  }

  if (opts.chrome_path) {
    cfg.executable = *opts.chrome_path;
  } else if (auto found = cdp::find_installed_browser()) {
    cfg.executable = *found;
  } else {
    return fail(CoreError::config("no browser executable given and none installed"));
  }

  auto started = cdp::Browser::launch(cfg, st);
  if (!started) return fail(cdp_error(started.error()));

  BrowserSession s;
  s.browser = std::move(started->first);
  s.temp_profile = std::move(temp_profile);
  s.block_resources = opts.block_resources;
  // Copies of a stop_source share one state, so the task's copy still fires closed_signal after
  // the session has been moved to the caller.
  s.handler =
      rt::Task([h = std::move(started->second), closed = s.closed](std::stop_token token) mutable {
        handler_loop(std::move(h), std::move(closed), token);
      });

  if (auto set = s.browser.set_cookies(consent_cookies(), st); !set) {
    // Nobody will close this session: end the browser here and take its folder with it.
    (void)s.browser.kill();
    s.handler.abort();
    return fail(cdp_error(set.error()));
  }
  return s;
}

void handler_loop(cdp::Handler handler, std::stop_source closed, std::stop_token st) {
  for (;;) {
    auto item = handler.next(st);
    if (!item) {
      // A stop is our own doing and must not look like a lost browser. Other ways out of the loop
      // reach request_stop below.
      if (item.error() == rt::Wait::Stopped) return;  // aborted by close: the signal stays
      break;
    }
    if (item->kind == cdp::Error::Kind::Connection) {
      logging::debug(kLogTarget, "browser connection closed: {}", item->message);
      break;
    }
    logging::debug(kLogTarget, "CDP handler: {}", item->message);
  }
  closed.request_stop();
}

// Both steps share one deadline: with a limit of 1000 ms, a close that takes 300 ms leaves 700 ms
// for the process to end.
bool close_and_wait(const cdp::Browser& browser, rt::Clock::time_point deadline) {
  auto closed = browser.close({}, deadline);
  if (rt::Clock::now() >= deadline) return false;
  // A failed close does not end the attempt, since the browser may already be gone; the wait below
  // decides.
  if (!closed) logging::debug(kLogTarget, "browser close: {}", closed.error().message);
  auto waited = browser.wait({}, deadline);
  if (!waited) {
    // Only a timeout means the process may still run. After another error there is nothing left to
    // wait for, so the result is true.
    if (waited.error().kind == cdp::Error::Kind::Timeout) return false;
    logging::debug(kLogTarget, "browser wait: {}", waited.error().message);
  }
  return true;
}

void close(BrowserSession session) {
  const auto deadline = rt::Clock::now() + rt::timeouts().browser_close;
  if (!close_and_wait(session.browser, deadline)) {
    logging::debug(kLogTarget, "browser didn't close in time; killing it");
    if (session.browser.owns_process()) {
      if (auto k = session.browser.kill(); !k)
        logging::debug(kLogTarget, "browser kill: {}", k.error().message);
    }
  }
  // The folder is removed last, when the browser no longer writes to it. The destructor's later
  // remove then finds an empty path.
  session.handler.abort();
  if (session.temp_profile) session.temp_profile->remove();
}

}  // namespace browser
