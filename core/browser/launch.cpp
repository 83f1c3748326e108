// Launching and shutting down the browser.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// The temporary profile folder is made by us alone: on a shared /tmp another user could have
// planted a folder (or a link) under the predictable name, so an existing one is refused, and
// only our user may enter the new one.
Result<void, CoreError> make_private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0)
    return fail(CoreError::config(dir.string() + ": " + std::generic_category().message(errno)));
  return {};
}

Result<void, CoreError> make_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(CoreError::config(dir.string() + ": " + ec.message()));
  if (!fs::is_directory(dir, ec))
    return fail(CoreError::config(dir.string() + ": " + std::generic_category().message(ENOTDIR)));
  return {};
}

void remove_once(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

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

  std::optional<fs::path> temp_profile;
  fs::path dir;
  if (!opts.profile_dir) {
    uint64_t n = g_launch_counter.fetch_add(1);
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    dir = tmp / ("tarnwick-chrome-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    if (auto made = make_private_folder(dir); !made) return fail(made.error());
    temp_profile = dir;
  } else {
    dir = *opts.profile_dir;
    if (auto made = make_folder(dir); !made) return fail(made.error());
  }
  {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    cfg.user_data_dir = ec ? dir : abs;
  }

  if (opts.chrome_path) {
    cfg.executable = *opts.chrome_path;
  } else if (auto found = cdp::find_installed_browser()) {
    cfg.executable = *found;
  } else {
    if (temp_profile) remove_once(*temp_profile);
    return fail(CoreError::config("no browser executable given and none installed"));
  }

  auto started = cdp::Browser::launch(cfg, st);
  if (!started) {
    if (temp_profile) remove_once(*temp_profile);
    return fail(cdp_error(started.error()));
  }

  BrowserSession s;
  s.browser = std::move(started->first);
  s.temp_profile = temp_profile;
  s.block_resources = opts.block_resources;
  s.handler =
      rt::Task([h = std::move(started->second), closed = s.closed](std::stop_token token) mutable {
        handler_loop(std::move(h), std::move(closed), token);
      });

  if (auto set = s.browser.set_cookies(consent_cookies(), st); !set) {
    // Nobody will close this session: end the browser here and take its folder with it.
    (void)s.browser.kill();
    s.handler.abort();
    if (temp_profile) remove_once(*temp_profile);
    return fail(cdp_error(set.error()));
  }
  return s;
}

void handler_loop(cdp::Handler handler, std::stop_source closed, std::stop_token st) {
  for (;;) {
    auto item = handler.next(st);
    if (!item) {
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

bool close_and_wait(const cdp::Browser& browser, rt::Clock::time_point deadline) {
  auto closed = browser.close({}, deadline);
  if (rt::Clock::now() >= deadline) return false;
  if (!closed) logging::debug(kLogTarget, "browser close: {}", closed.error().message);
  auto waited = browser.wait({}, deadline);
  if (!waited) {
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
  session.handler.abort();

  if (session.temp_profile) {
    const fs::path& dir = *session.temp_profile;
    for (int attempt = 1; attempt <= kRemovalAttempts; ++attempt) {
      std::error_code ec;
      fs::remove_all(dir, ec);
      if (!ec) break;
      std::error_code exists_ec;
      (void)fs::symlink_status(dir, exists_ec);
      if (exists_ec) break;  // gone meanwhile
      if (attempt < kRemovalAttempts) std::this_thread::sleep_for(kRemovalPause);
    }
  }
}

}  // namespace browser
