#pragma once
// The application's one window: a GTK window holding a WebKit view on the embedded interface,
// the app:// scheme that serves it, the script bridge and the few native operations the page
// may use. GTK and WebKit headers stay inside window.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/rt/result.hpp"
#include "platform/shell/assets.hpp"

namespace shell {

struct WindowOptions {
  std::string label = "main";
  std::string title = "Corvantis";
  int width = 1320, height = 860;
  int min_width = 960, min_height = 600;
  std::string version;
  const InterfaceAssets* assets = nullptr;
  std::span<const std::uint8_t> icon_png;  // the window icon; a bad image only logs a warning
  // Lets WebKitWebDriver drive the window; tests only.
  bool automation = false;
  // Development builds may load the interface from its development server instead.
  std::optional<std::string> dev_url;
};

using ReplyFn = std::function<void(Result<std::string, std::string>)>;
using InvokeFn = std::function<void(std::string command, json::Value args, ReplyFn reply)>;
// An operation without arguments that answers through `reply`, from any thread.
using OperationFn = std::function<void(ReplyFn reply)>;

class Shell {
 public:
  // Initialises GTK; the error says why (no display, for instance).
  static Result<std::unique_ptr<Shell>, std::string> create(WindowOptions opts);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Where the page's commands go. Set before run().
  void set_invoke(InvokeFn fn);
  // The updater's check and download-and-install. They must not block: the page's calls arrive
  // on the main thread. Without them both fail "updates are not configured in this build".
  void set_updater(OperationFn check, OperationFn install);
  // Sends an event to the page. Callable from any thread; never blocks; delivered on the main
  // thread in the order of the calls, interleaved in order with command replies. Dropped when
  // there is no page.
  void emit(std::string_view event, std::string payload_json);
  // Creates the window, loads the page and runs the main loop until the window is closed.
  Result<void, std::string> run();
  // Whether the page asked for a restart before the loop ended.
  bool restart_requested() const;

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
