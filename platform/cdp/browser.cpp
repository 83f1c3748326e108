/*
 * Starts a Chromium browser as a child process, or takes over a ready transport, and turns page
 * and browser operations into DevTools commands on one shared connection. launch() joins the
 * process to a socket pair, wraps its own end through connect(), and succeeds only after the
 * browser has answered a first command. new_page() then creates and attaches a tab, and the Page
 * it returns shares the connection but sends under its own session id. Failures come back as Error
 * values. The last part looks for an installed browser through the environment.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/cdp/cdp.hpp"
#include "platform/cdp/connection.hpp"
#include "platform/cdp/process.hpp"

namespace cdp {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers need only
// test for empty.
std::string string_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// The answer of a handle that holds no connection, such as a default-constructed Page or Browser.
Error connection_gone() {
  return Error{Error::Kind::Connection, "browser connection closed"};
}

// Cuts blanks only; readable_reason has already turned tabs and other control characters into
// blanks. The result points into the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// One line of a browser's error output as a reason for the user: control characters become
// blanks, and Chromium's log prefix ("[pid:tid:time:LEVEL:file:line] ") and its closing pointer to
// a bug report (" See https://...") go, as does a final full stop.
std::string readable_reason(std::string line) {
  // The cast matters: where char is signed, the bytes of a UTF-8 character are negative and would
  // all be blanked as control characters.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  std::string_view v = trim(line);
  // The bracket goes only when it holds a colon and no blank, so "[12:34:ERROR:a.cc:5] No display"
  // becomes "No display" while "[error] No display" stays whole.
  if (v.starts_with('[')) {
    const size_t close = v.find(']');
    if (close != std::string_view::npos && v.substr(0, close).find(' ') == std::string_view::npos &&
        v.substr(0, close).find(':') != std::string_view::npos)
      v = trim(v.substr(close + 1));
  }
  // Removed only when the address is the last word; searching from see + 5 starts at the "http"
  // itself. If more text follows, the sentence is kept.
  if (const size_t see = v.rfind(" See http");
      see != std::string_view::npos && v.find(' ', see + 5) == std::string_view::npos)
    v = trim(v.substr(0, see));
  if (v.ends_with('.')) v.remove_suffix(1);
  return std::string(trim(v));
}

// Why a browser that ended before it answered did so, in its own words: the last line of its
// error output that says something; empty when it said nothing.
std::string exit_reason(const std::deque<std::string>& lines) {
  // Goes from the newest line back, skipping lines of which nothing is left after the clean-up.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string reason = readable_reason(*it);
    if (!reason.empty()) return reason;
  }
  return {};
}

}  // namespace

// --- Page ---

Res<json::Value> Page::call(std::string_view method, json::Value params, std::stop_token st,
                            bool* written) const {
  if (!conn_) return fail(connection_gone());
  // Passing nullopt sets no deadline for this call, so the connection's per-command limit applies.
  return conn_->call(session_id_, method, std::move(params), st, std::nullopt, written);
}

Res<Subscription> Page::subscribe(std::vector<std::string> methods) const {
  if (!conn_) return fail(connection_gone());
  return conn_->subscribe(session_id_, std::move(methods));
}

Res<std::optional<json::Value>> Page::evaluate(std::string_view expression, std::stop_token st,
                                               bool* written) const {
  // No contextId: the browser then evaluates in the main frame's current document, which is
  // the page's main execution context even right after a navigation replaced it.
  json::Value params = json::Value::object();
  params.add("expression", std::string(expression));
  params.add("returnByValue", true);
  params.add("awaitPromise", true);
  auto r = call("Runtime.evaluate", std::move(params), st, written);
  if (!r) return fail(r.error());
  // A throwing script still gets a normal reply, so the exception has to be looked for inside it.
  // The description is preferred; a thrown plain value may have none, and then the general text or
  // the fixed sentence stands in.
  if (const json::Value* ex = r->find("exceptionDetails")) {
    std::string text;
    if (const json::Value* e = ex->find("exception")) text = string_at(*e, "description");
    if (text.empty()) text = string_at(*ex, "text");
    if (text.empty()) text = "the script threw an exception";
    return fail(Error{Error::Kind::Script, text});
  }
  const json::Value* result = r->find("result");
  // Success without a value, unlike the failures above. A script that gives null does have a
  // value, a JSON null.
  if (!result) return std::optional<json::Value>();
  const json::Value* value = result->find("value");
  if (!value) return std::optional<json::Value>();
  return std::optional<json::Value>(*value);
}

// --- launch arguments ---

std::vector<std::string> browser_args(const LaunchConfig& cfg) {
  std::vector<std::string> a = {
      "--remote-debugging-pipe",
      // the usual automation set: no background chatter, no throttling of hidden tabs
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-component-extensions-with-background-pages",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-extensions",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--enable-automation",
      "--metrics-recording-only",
      "--no-first-run",
      "--password-store=basic",
      "--use-mock-keychain",
      // lead websites are visited at the address they give, never silently upgraded
      "--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable,TranslateUI",
  };
  if (cfg.headless) {
    a.push_back("--headless");
    a.push_back("--hide-scrollbars");
    a.push_back("--mute-audio");
  }
  // With the default size this gives "--window-size=1280,900".
  a.push_back("--window-size=" + std::to_string(cfg.window_size.width) + "," +
              std::to_string(cfg.window_size.height));
  if (!cfg.user_data_dir.empty()) a.push_back("--user-data-dir=" + cfg.user_data_dir.string());
  // A switch with an empty value is written without "=", so {"mute-audio", ""} gives
  // "--mute-audio". These come after the built-in switches.
  for (const auto& [name, value] : cfg.switches)
    a.push_back("--" + name + (value.empty() ? std::string() : "=" + value));
  a.push_back("about:blank");
  return a;
}

// --- Browser ---

Browser::Browser() = default;
// The moves are defaulted here and not in the header, where Child is only declared: the unique_ptr
// needs the complete type to destroy a child.
Browser::Browser(Browser&&) noexcept = default;
Browser& Browser::operator=(Browser&&) noexcept = default;

Browser::~Browser() {
  // The process goes first, so the connection ends on the browser's side too.
  child_.reset();
  // Gives up only this handle's share; a Page that still holds the connection keeps the object
  // alive.
  conn_.reset();
}

pid_t Browser::pid() const {
  return child_ ? child_->pid() : -1;
}

bool Browser::connected() const {
  return conn_ && !conn_->closed();
}

std::pair<Browser, Handler> Browser::connect(std::unique_ptr<Transport> t,
                                             std::chrono::milliseconds command_timeout,
                                             std::optional<Viewport> viewport) {
  Browser b;
  b.conn_ = std::make_shared<Connection>(std::move(t), command_timeout);
  b.conn_->start();
  b.viewport_ = viewport;
  // Taken before b is moved into the result, which leaves its connection pointer empty.
  Handler h = b.conn_->handler();
  return {std::move(b), std::move(h)};
}

Res<std::pair<Browser, Handler>> Browser::launch(const LaunchConfig& cfg, std::stop_token st) {
  if (cfg.executable.empty())
    return fail(Error{Error::Kind::Launch, "no browser executable given"});
  int sv[2];
  // Close-on-exec keeps both ends out of other programs this process starts. A browser holding a
  // stray copy of an end would keep the stream open.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return fail(Error{Error::Kind::Launch, std::string("socketpair: ") + std::strerror(errno)});
  // Our copy of the browser's end is closed right after the spawn, whether it worked or not; while
  // it stayed open, the browser's exit would not end the stream.
  auto child = Child::spawn(cfg.executable, browser_args(cfg), sv[1]);
  ::close(sv[1]);
  // No transport owns sv[0] yet, so it is closed by hand here. From connect() on, the transport
  // owns it.
  if (!child) {
    ::close(sv[0]);
    return fail(child.error());
  }
  auto [b, h] = connect(socket_transport(sv[0]), cfg.command_timeout, cfg.viewport);
  // Handed over before the first command, so from here on every return without the browser also
  // ends the process, through the destructor of b.
  b.child_ = std::move(*child);

  // The first answer proves the browser is up and speaking the protocol.
  auto deadline = rt::Clock::now() + cfg.launch_timeout;
  auto v = b.conn_->call("", "Browser.getVersion", json::Value::object(), st, deadline);
  if (!v) {
    // The kill comes before the error lines are read below, and its own result is ignored because
    // the first failure is the one to report.
    Error e = v.error();
    (void)b.child_->kill();
    // A stop keeps its kind, so the caller can tell it from a browser that would not start; the
    // other failures become Launch.
    if (e.kind == Error::Kind::Stopped) return fail(e);
    std::string why;
    switch (e.kind) {
      // The limit is shown in whole seconds, rounded down: 1500 ms reads as "1 s".
      case Error::Kind::Timeout:
        why = "the browser did not answer within " +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::seconds>(cfg.launch_timeout).count()) +
              " s";
        break;
      case Error::Kind::Connection:
        why = "the browser exited before it answered";
        if (std::string reason = exit_reason(b.child_->last_error_lines()); !reason.empty())
          why += ": " + reason;
        break;
      default:
        why = e.message;
    }
    return fail(Error{Error::Kind::Launch, cfg.executable.string() + ": " + why});
  }
  // b and h are structured bindings, which a return does not move by itself, and Browser cannot be
  // copied.
  return std::pair<Browser, Handler>(std::move(b), std::move(h));
}

Res<json::Value> Browser::call(std::string_view method, json::Value params,
                               std::stop_token st) const {
  if (!conn_) return fail(connection_gone());
  // The empty session id addresses the browser itself and not a tab.
  return conn_->call("", method, std::move(params), st);
}

Res<Subscription> Browser::subscribe(std::vector<std::string> methods) const {
  if (!conn_) return fail(connection_gone());
  return conn_->subscribe("", std::move(methods));
}

// The steps depend on each other: the target id from the first reply is needed to attach, and the
// session id from the second to send anything to the tab. The first failure ends the sequence.
Res<Page> Browser::new_page(json::Value create_target_params, std::stop_token st) const {
  if (!conn_) return fail(connection_gone());
  auto created = conn_->call("", "Target.createTarget", std::move(create_target_params), st);
  if (!created) return fail(created.error());
  std::string target = string_at(*created, "targetId");
  if (target.empty())
    return fail(Error{Error::Kind::Malformed, "Target.createTarget answered without a targetId"});

  json::Value attach = json::Value::object();
  attach.add("targetId", target);
  // With flatten, the tab's messages travel on this same connection, marked with the session id.
  attach.add("flatten", true);
  auto attached = conn_->call("", "Target.attachToTarget", std::move(attach), st);
  if (!attached) return fail(attached.error());
  std::string session = string_at(*attached, "sessionId");
  if (session.empty())
    return fail(
        Error{Error::Kind::Malformed, "Target.attachToTarget answered without a sessionId"});

  Page page(conn_, target, session);
  // Without these two the tab would send no Page or Runtime events, and subscriptions to them
  // would stay empty.
  for (const char* domain : {"Page.enable", "Runtime.enable"}) {
    auto r = page.call(domain, json::Value::object(), st);
    if (!r) return fail(r.error());
  }
  if (viewport_) {
    json::Value m = json::Value::object();
    m.add("width", viewport_->width);
    m.add("height", viewport_->height);
    // Zero leaves the device scale factor as the browser has it; only the size is overridden.
    m.add("deviceScaleFactor", 0);
    m.add("mobile", false);
    auto r = page.call("Emulation.setDeviceMetricsOverride", std::move(m), st);
    if (!r) return fail(r.error());
  }
  return page;
}

Res<void> Browser::set_cookies(json::Value cookies, std::stop_token st) const {
  json::Value p = json::Value::object();
  p.add("cookies", std::move(cookies));
  auto r = call("Storage.setCookies", std::move(p), st);
  if (!r) return fail(r.error());
  return {};
}

// Success means the browser answered the command, not that its process has gone; wait() tells
// that. The caller's deadline is used here in place of the per-command limit.
Res<void> Browser::close(std::stop_token st, rt::Clock::time_point deadline) const {
  if (!conn_) return fail(connection_gone());
  auto r = conn_->call("", "Browser.close", json::Value::object(), st, deadline);
  if (!r) return fail(r.error());
  return {};
}

Res<std::optional<int>> Browser::wait(std::stop_token st, rt::Clock::time_point deadline) const {
  // No process of ours is a success with nullopt, so callers can tell it from an exit status of 0.
  if (!child_) return std::optional<int>();
  auto r = child_->wait(st, deadline);
  if (!r) return fail(r.error());
  return std::optional<int>(*r);
}

Res<void> Browser::kill() const {
  if (!child_) return {};
  return child_->kill();
}

// --- installed browsers ---

namespace {

// stat follows symbolic links, so a link to a browser counts when its target is a regular file
// that this user may run.
bool is_executable_file(const std::filesystem::path& p) {
  struct stat s;
  return ::stat(p.c_str(), &s) == 0 && S_ISREG(s.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_installed_browser(bool allow_edge) {
  // A folder, a device or a file without the execute bit cannot be the browser: accepting it
  // would only fail the launch later.
  if (const char* env = std::getenv("CHROME"); env && *env) {
    // An unusable CHROME is no error; the search goes on along PATH.
    if (is_executable_file(env)) return std::filesystem::path(env);
  }
  std::vector<const char*> names = {"chrome", "chrome-browser", "google-chrome-stable", "chromium",
                                    "chromium-browser"};
  if (allow_edge) {
    for (const char* n : {"msedge", "microsoft-edge", "microsoft-edge-stable"}) names.push_back(n);
  }
  const char* path_env = std::getenv("PATH");
  if (!path_env) return std::nullopt;
  std::vector<std::string> dirs;
  std::string_view rest(path_env);
  // Splits at each colon: "/a::/b" gives "/a", an empty entry and "/b". The last entry has no
  // colon after it, so the loop ends only once that entry is taken.
  while (true) {
    auto colon = rest.find(':');
    std::string_view d = rest.substr(0, colon);
    // The shell reads an empty entry as the current folder; a browser found there would be
    // whatever file the program was started beside, so empty entries are skipped.
    if (!d.empty()) dirs.emplace_back(d);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // Names are the outer loop, so the order of names outweighs the order of folders: "chrome" in
  // the last folder wins over "chromium" in the first.
  for (const char* name : names) {
    for (const auto& d : dirs) {
      std::filesystem::path candidate = std::filesystem::path(d) / name;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace cdp
