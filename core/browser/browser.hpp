#pragma once
// Browser control: launch a Chromium for a run or an outreach session, open tabs on it, drive
// them (navigate, evaluate, wait, mouse) and shut it down. Every operation blocks its calling
// thread and takes a stop token: a stop request ends any wait at once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/cdp/cdp.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/result.hpp"
#include "platform/rt/rt.hpp"

namespace browser {

inline constexpr std::string_view kLogTarget = "tarnwick_core::browser";

// The page size the map-grid arithmetic of the search assumes.
inline constexpr int kViewportWidth = 1280;
inline constexpr int kViewportHeight = 900;

struct LaunchOptions {
  std::optional<std::filesystem::path> profile_dir;  // absent: a new temporary folder
  std::optional<std::filesystem::path> chrome_path;  // absent: the installed-browser lookup
  bool visible = false;                              // false: headless
  bool block_resources = false;                      // tabs fail image, media and font requests
};

// The temporary profile folder of one launch: "<tmp>/tarnwick-chrome-<pid>-<n>-<random>", made
// by mkdtemp for our user alone. Its owner removes it on every way out (close, a failed launch,
// an exception, a session dropped unclosed); what a killed process left behind is removed by
// remove_leftover_profiles at the next start.
class TempProfile {
 public:
  static Result<TempProfile, CoreError> make();
  TempProfile(TempProfile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempProfile& operator=(TempProfile&& o) noexcept;
  ~TempProfile() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now (a browser that just exited may still be letting go of it, so it is
  // tried a few times). Later calls do nothing.
  void remove();

 private:
  explicit TempProfile(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// Removes the temporary profile folders of this user whose process is gone (their names carry
// the pid). Folders of live processes and of other users are left alone.
void remove_leftover_profiles();

// A running browser, owned by its launcher until browser::close consumes it. Tabs are opened on
// it by reference from any number of threads.
struct BrowserSession {
  // First, so that it goes last: the browser's process is gone before its folder is removed.
  std::optional<TempProfile> temp_profile;
  cdp::Browser browser;
  rt::Task handler;         // runs handler_loop for as long as the browser is used
  std::stop_source closed;  // stopped once the connection to the browser has ended
  bool block_resources = false;

  // Fires when the browser has gone (window closed by the user, process died).
  std::stop_token closed_signal() const { return closed.get_token(); }
};

// Starts the browser, its handler task, and sets the consent cookie.
Result<BrowserSession, CoreError> launch(const LaunchOptions& opts, std::stop_token st = {});

// The handler task's body: logs what the connection reports and fires `closed` when the
// connection ends by itself. A stop request (abort) leaves `closed` untouched.
void handler_loop(cdp::Handler handler, std::stop_source closed, std::stop_token st);

// One open tab. Destroying it aborts (and joins) its tasks and leaves the browser tab open until
// the browser closes; close_tab also closes the browser tab.
struct Tab {
  std::vector<rt::Task> tasks;  // background work of the tab; callers may add their own
  cdp::Page page;

  Tab() = default;
  Tab(Tab&&) noexcept = default;
  Tab& operator=(Tab&&) noexcept = default;
  ~Tab() { tasks.clear(); }  // the tasks go before the page handle
};

// A new about:blank page in a new window, with focus emulation and the Network domain on; when
// the session blocks resources, images, media and fonts are failed before they load.
Result<Tab, CoreError> open_tab(const BrowserSession& session, std::stop_token st = {});
// Adds a task to the tab that fires `gone` as soon as the tab can no longer answer: its renderer
// crashed (Inspector.targetCrashed), its target went away (Target.detachedFromTarget) or the
// connection to the browser ended. Waits that take a token from `gone` then end at once instead
// of running to their limits.
Result<void, CoreError> watch_tab(Tab& tab, std::stop_source gone);
// Aborts the tab's tasks, then Page.close. Never fails.
void close_tab(Tab tab, std::stop_token st = {});
// The request-blocking task of a tab: fails every paused request until `events` ends.
void fail_paused_requests(cdp::Page page, cdp::Subscription events, std::stop_token st);

// Navigates and waits for DOMContentLoaded (the page_load limit, counted from the navigation
// reply). A page that closes while we wait counts as loaded. (`goto` is a C++ keyword.)
Result<void, CoreError> go_to(const cdp::Page& page, std::string_view url, std::stop_token st = {});
// location.href; the empty text when it cannot be read.
std::string current_url(const cdp::Page& page, std::stop_token st = {});

// The document's markup (document.documentElement.outerHTML), at most `limit` of the page's
// characters, cut in the page before it crosses: a page's scripts can build any amount, and a
// reply larger than the protocol's message limit would end the connection for every tab.
Result<std::string, CoreError> read_markup(const cdp::Page& page, size_t limit,
                                           std::stop_token st = {});

// How eval reads a script's JSON result as T. Add a specialisation for a type of your own with
// `static Result<T, std::string> read(const json::Value&)`; the error text becomes the Json
// error's text.
template <class T>
struct FromJs;

template <>
struct FromJs<bool> {
  static Result<bool, std::string> read(const json::Value& v);
};
template <>
struct FromJs<std::string> {
  static Result<std::string, std::string> read(const json::Value& v);
};
template <>
struct FromJs<std::optional<std::string>> {
  static Result<std::optional<std::string>, std::string> read(const json::Value& v);
};
template <>
struct FromJs<uint64_t> {
  static Result<uint64_t, std::string> read(const json::Value& v);
};
template <>
struct FromJs<double> {
  static Result<double, std::string> read(const json::Value& v);
};
template <>
struct FromJs<std::pair<double, double>> {
  static Result<std::pair<double, double>, std::string> read(const json::Value& v);
};
template <>
struct FromJs<std::vector<std::string>> {
  static Result<std::vector<std::string>, std::string> read(const json::Value& v);
};
template <>
struct FromJs<json::Value> {
  static Result<json::Value, std::string> read(const json::Value& v) { return v; }
};

// The CoreError of a protocol client failure.
CoreError cdp_error(const cdp::Error& e);

namespace detail {
// The script's value; a result without one fails with the Json error "No value found".
Result<json::Value, CoreError> eval_value(const cdp::Page& page, std::string_view expression,
                                          std::stop_token st);
}  // namespace detail

// Evaluates `expression` unchanged (promises awaited) and reads its value as T. A script
// exception or a protocol failure is a Cdp error; a missing or mistyped value a Json error.
template <class T>
Result<T, CoreError> eval(const cdp::Page& page, std::string_view expression,
                          std::stop_token st = {}) {
  auto v = detail::eval_value(page, expression, st);
  if (!v) return fail(std::move(v.error()));
  auto r = FromJs<T>::read(*v);
  if (!r) return fail(CoreError::json(InnerError(std::move(r.error()))));
  return std::move(*r);
}

// Polls "!!(condition)" every 100 ms until it is true (true) or `limit` has passed (false).
// Evaluates at least once; evaluation failures count as false. Never fails; a stop request
// gives false.
bool wait_for(const cdp::Page& page, std::string_view condition, std::chrono::milliseconds limit,
              std::stop_token st = {});

// Input.dispatchMouseEvent: "mousePressed", "mouseReleased", "mouseMoved" or "mouseWheel" at
// (x, y) in CSS pixels; a wheel delta other than 0 scrolls vertically by it.
Result<void, CoreError> mouse(const cdp::Page& page, std::string_view type, double x, double y,
                              double delta, std::stop_token st = {});

// Asks the browser to close and waits for its process, at most until `deadline`. True when
// both finished in time. Never fails: problems are logged at debug level.
bool close_and_wait(const cdp::Browser& browser, rt::Clock::time_point deadline);
// Shuts the browser down: Browser.close, after the browser_close limit a SIGKILL to its process
// group; stops the handler task and removes the temporary profile folder. Never fails.
void close(BrowserSession session);

}  // namespace browser
