#pragma once
// Our DevTools protocol client. It talks to Chromium over --remote-debugging-pipe: the browser
// reads commands on its fd 3 and writes on its fd 4, one JSON message per NUL-terminated chunk.
// No debugging port is opened, so no other local process can drive the browser.
//
// One reader thread per connection routes replies to their callers by id and events to the
// subscriptions whose session and method match. Every call is bounded by the per-command time
// limit and wakes at once on a stop request. When the connection ends, every pending call fails,
// every subscription ends, and the handler stream reports the end.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/rt/result.hpp"
#include "platform/rt/rt.hpp"

namespace cdp {

struct Error {
  enum class Kind {
    Protocol,    // the browser answered the command with an error
    Script,      // an evaluated script threw
    Timeout,     // no answer within the time limit
    Connection,  // the connection to the browser is gone or broke
    Stopped,     // the caller's stop token was triggered
    Launch,      // the browser could not be started or did not answer
    Io,          // waiting for or killing the process failed
    Malformed,   // the browser sent something that is not a protocol message
  };
  Kind kind = Kind::Protocol;
  std::string message;

  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Res = Result<T, Error>;

// A protocol event. `session_id` is empty for events of the browser target itself.
struct Event {
  std::string method;
  std::string session_id;
  json::Value params;
};

// Moves whole messages to and from the browser. The connection's reader thread is the only
// caller of receive(); send() is called under the connection's write lock.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one whole message; fails when the peer is gone, the deadline passed or `st` fired.
  virtual Res<void> send(std::string_view message, std::stop_token st,
                         rt::Clock::time_point deadline) = 0;
  // Blocks for the next whole message; nullopt at the end of the stream (or after shutdown()).
  virtual Res<std::optional<std::string>> receive() = 0;
  // Wakes a blocked receive(), which then reports the end of the stream.
  virtual void shutdown() = 0;
};

// The NUL-separated framing over one connected stream socket, used for both directions (the
// browser gets the other end of a socketpair as its fds 3 and 4). Takes ownership of `fd`.
// A message longer than `max_message` bytes ends the stream with an error.
inline constexpr size_t kMaxMessage = size_t(256) << 20;
std::unique_ptr<Transport> socket_transport(int fd, size_t max_message = kMaxMessage);

class Connection;
struct SubState;

// Events of one session for a set of methods, buffered from the moment of subscribing, in
// arrival order. Ends (Wait::Closed once drained) when its target or the connection goes.
// Destroying it unsubscribes.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) noexcept;
  ~Subscription();

  tl::expected<Event, rt::Wait> next(std::stop_token st);
  tl::expected<Event, rt::Wait> next_until(std::stop_token st, rt::Clock::time_point deadline);
  tl::expected<Event, rt::Wait> try_next();

 private:
  friend class Connection;
  Subscription(std::weak_ptr<Connection> c, std::shared_ptr<SubState> s)
      : conn_(std::move(c)), state_(std::move(s)) {}
  void release();
  std::weak_ptr<Connection> conn_;
  std::shared_ptr<SubState> state_;
};

// What the connection reports beside replies and events: errors that belong to no call. The
// stream ends (Wait::Closed) once the connection is gone; an error of kind Connection, when the
// connection broke rather than closed, comes just before the end.
class Handler {
 public:
  Handler() = default;
  tl::expected<Error, rt::Wait> next(std::stop_token st);

 private:
  friend class Connection;
  explicit Handler(std::shared_ptr<rt::Channel<Error>> ch) : ch_(std::move(ch)) {}
  std::shared_ptr<rt::Channel<Error>> ch_;
};

// A page handle: one attached target session. Cheap to copy; every copy talks to the same tab,
// and all of them may be used from several threads at once.
class Page {
 public:
  Page() = default;

  // Sends a command on this page and waits for its reply (the per-command time limit).
  // `written`, when given, becomes true once the whole command has gone to the browser: from
  // then on the browser may carry it out even when the call fails (a stop, the time limit, the
  // connection's end) before its reply arrives.
  Res<json::Value> call(std::string_view method, json::Value params = json::Value::object(),
                        std::stop_token st = {}, bool* written = nullptr) const;
  // Subscribes to one or more event methods of this page.
  Res<Subscription> subscribe(std::vector<std::string> methods) const;
  // Runtime.evaluate with the result by value and promises awaited. A script exception fails
  // with Error::Kind::Script; a result without a value (undefined, a function) gives nullopt.
  // `written` as for call.
  Res<std::optional<json::Value>> evaluate(std::string_view expression, std::stop_token st = {},
                                           bool* written = nullptr) const;

  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_id_; }
  explicit operator bool() const { return conn_ != nullptr; }

 private:
  friend class Browser;
  Page(std::shared_ptr<Connection> c, std::string target, std::string session)
      : conn_(std::move(c)), target_id_(std::move(target)), session_id_(std::move(session)) {}
  std::shared_ptr<Connection> conn_;
  std::string target_id_;
  std::string session_id_;
};

struct Viewport {
  int width = 1280;
  int height = 900;
};

struct LaunchConfig {
  std::filesystem::path executable;
  std::filesystem::path user_data_dir;
  bool headless = true;  // headless also hides scroll bars and mutes audio
  Viewport window_size;
  std::optional<Viewport> viewport;  // emulated on every page the client opens
  // Extra switches in order, as name and value: {"lang", "en-US"} gives --lang=en-US.
  std::vector<std::pair<std::string, std::string>> switches;
  std::chrono::milliseconds launch_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds command_timeout = std::chrono::seconds(30);
};

// The whole command line (without the executable) that launch() passes.
std::vector<std::string> browser_args(const LaunchConfig& cfg);

class Child;

// The browser handle: the connection and, when we started it, the browser's process (in a
// process group of its own). Move-only. Destroying a handle whose browser still runs kills the
// process group.
class Browser {
 public:
  Browser();
  Browser(Browser&&) noexcept;
  Browser& operator=(Browser&&) noexcept;
  ~Browser();

  // Starts the browser and waits (at most cfg.launch_timeout) for its first answer.
  static Res<std::pair<Browser, Handler>> launch(const LaunchConfig& cfg, std::stop_token st = {});
  // A browser we did not start, over any transport (tests script a fake browser with it).
  static std::pair<Browser, Handler> connect(std::unique_ptr<Transport> t,
                                             std::chrono::milliseconds command_timeout,
                                             std::optional<Viewport> viewport = std::nullopt);

  // A command to the browser target itself.
  Res<json::Value> call(std::string_view method, json::Value params = json::Value::object(),
                        std::stop_token st = {}) const;
  Res<Subscription> subscribe(std::vector<std::string> methods) const;
  // Target.createTarget with `params`, then attaches (flatten) and enables what the page
  // handle relies on: Page and Runtime events, and the viewport when one is configured.
  Res<Page> new_page(json::Value create_target_params, std::stop_token st = {}) const;
  // Storage.setCookies with a JSON array of cookies.
  Res<void> set_cookies(json::Value cookies, std::stop_token st = {}) const;
  // Browser.close, answered at the latest by `deadline`.
  Res<void> close(std::stop_token st, rt::Clock::time_point deadline) const;
  // Waits for the process to exit: its wait status, nullopt at once when we own no process.
  Res<std::optional<int>> wait(std::stop_token st, rt::Clock::time_point deadline) const;
  // SIGKILL to the process group, then waits for the process; nothing without a process.
  Res<void> kill() const;

  bool owns_process() const { return child_ != nullptr; }
  pid_t pid() const;  // -1 without a process; also the process group id
  bool connected() const;

 private:
  std::shared_ptr<Connection> conn_;
  std::unique_ptr<Child> child_;
  std::optional<Viewport> viewport_;
};

// The installed-browser lookup: the CHROME variable when it names a regular executable file,
// then these names along PATH (empty entries skipped): chrome, chrome-browser,
// google-chrome-stable, chromium, chromium-browser, and, when Edge is allowed, msedge,
// microsoft-edge, microsoft-edge-stable.
std::optional<std::filesystem::path> find_installed_browser(bool allow_edge = true);

}  // namespace cdp
