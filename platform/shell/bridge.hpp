#pragma once
// What the page may ask of the native side, and how answers travel back. Pure rules, kept
// apart from GTK so they can be tested without a display.
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/rt/result.hpp"

namespace shell {

// The only operations the page can reach. Everything else of the platform stays closed.
enum class Operation {
  Invoke,          // a back-end command
  SaveDialog,      // ask for a file to save
  OpenUrl,         // open a web, mail or phone address with the system's handler
  Reveal,          // show a file in the file manager
  Version,         // the application's version
  Restart,         // restart the application
  ClipboardWrite,  // write a text to the clipboard
  UpdateCheck,     // the updater's check
  UpdateInstall,   // the updater's download and install
  LogError,        // write one of the page's uncaught errors to the program's log
};

struct Request {
  Operation op;
  std::string command;  // for Invoke
  json::Value args;     // an object
};

// Reads a page message: {"kind":"invoke","cmd":"...","args":{...}} or
// {"kind":"op","op":"save_dialog","args":{...}}. The error text is what the page receives.
Result<Request, std::string> parse_request(std::string_view text);

// Whether a page at `uri` may use the bridge: the application's own pages only, and the
// development server only in development builds.
bool caller_allowed(std::string_view uri, bool allow_dev_server);
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";

// Addresses the system opener may receive: mail, telephone, plain and secure web. A mail address
// that asks the mail client to attach a file ("attach" or "attachment", in any case or escaped)
// is refused: the page could otherwise have a local file sent away.
bool opener_allows(std::string_view url);

struct Click {
  int button = 1;  // 1 is the primary button
  bool alt = false, meta = false, ctrl = false, shift = false;
  bool target_blank = false;
};
// A primary click without Alt or Meta, on a link that opens a new window (or with Ctrl or
// Shift held), whose address the opener allows, goes to the system's handler.
bool open_externally(const Click& click, std::string_view url);

// The envelope the page reads its answer from, whatever the reply's size: written as text so the
// reply's key order is kept byte for byte, and handed over in the one script message, so a list of
// a hundred thousand leads reaches the page in one piece rather than in thousands of small ones.
std::string envelope_ok(std::string_view value_json);
std::string envelope_error(std::string_view message);

// A page error as the log writes it: one line (control characters, the line and paragraph
// separators and the bidirectional controls escaped, so the page cannot make its text look like
// other log lines or read in another order) of at most kMaxPageErrorBytes of its text, cut at a
// character's boundary and marked when cut.
inline constexpr std::size_t kMaxPageErrorBytes = 4096;
std::string page_error_line(std::string_view message);

}  // namespace shell
