/*
 * Holds the rules for traffic between the page and the native side, as functions that keep no
 * state between calls. A message's text goes through parse_request and comes out as a Request
 * naming one Operation, or as an error text; the two envelope functions wrap an answer as JSON.
 * caller_allowed judges a page by its origin, while open_externally judges the click first and
 * then leaves the address to opener_allows. page_error_line turns a page's error text into one log
 * line, with the character helpers at the top picking out what must be escaped.
 */
#include "platform/shell/bridge.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/rt/ascii.hpp"
#include "platform/rt/utf8.hpp"

namespace shell {
namespace {

// substr stops at the end of `s`, so a text shorter than the prefix compares unequal and nothing
// is read past it.
bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// "app://localhost" followed by the end, a path, a query or a fragment; never a longer host
// such as "app://localhost.evil".
bool has_origin(std::string_view uri, std::string_view origin) {
  if (!starts_with(uri, origin)) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

// Characters a log viewer may show as a line break (the C1 controls, U+0085 among them, and
// the line and paragraph separators) or that show the text after them in another order than it
// was written (the bidirectional controls).
bool hidden_control(std::uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

struct Decoded {
  std::uint32_t cp;
  std::size_t len;  // 0: no character of two or three bytes starts here
};

// The character at `i` when it is two or three bytes long, as every one hidden_control names is.
Decoded decode_two_or_three(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The length is tested before each following byte is read, so a character cut off by the end of
  // the text gives length 0.
  if ((b(0) & 0xE0) == 0xC0 && i + 1 < s.size() && utf8::is_continuation(s[i + 1]))
    return {static_cast<std::uint32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  if ((b(0) & 0xF0) == 0xE0 && i + 2 < s.size() && utf8::is_continuation(s[i + 1]) &&
      utf8::is_continuation(s[i + 2]))
    return {
        // The bytes E2 80 A8 give 0x2000, 0 and 0x28, which join to U+2028.
        static_cast<std::uint32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)),
        3};
  return {0, 0};
}

}  // namespace

Result<Request, std::string> parse_request(std::string_view text) {
  auto doc = json::parse(text, json::ParseOptions{128, false});
  if (!doc || !doc->is_object()) return fail(std::string("malformed bridge message"));
  const json::Value* kind = doc->find("kind");
  const json::Value* args = doc->find("args");
  // Missing or null "args" leave this empty object in place, so callers find an object in a parsed
  // Request whatever the page sent; an array, string or number is refused below.
  Request r{Operation::Invoke, "", json::Value::object()};
  if (args && args->is_object()) r.args = *args;
  if (args && !args->is_object() && !args->is_null()) {
    return fail(std::string("malformed bridge message"));
  }
  if (!kind || !kind->is_string()) return fail(std::string("malformed bridge message"));
  if (kind->as_string() == "invoke") {
    const json::Value* cmd = doc->find("cmd");
    if (!cmd || !cmd->is_string()) return fail(std::string("malformed bridge message"));
    r.command = cmd->as_string();
    return r;
  }
  if (kind->as_string() != "op") return fail(std::string("malformed bridge message"));
  const json::Value* op = doc->find("op");
  if (!op || !op->is_string()) return fail(std::string("malformed bridge message"));
  struct Name {
    std::string_view name;
    Operation op;
  };
  // "invoke" has no entry here, so {"kind":"op","op":"invoke"} is refused like an unknown name and
  // cannot yield an Invoke request with an empty command.
  static constexpr Name kOps[] = {
      {"save_dialog", Operation::SaveDialog},
      {"open_url", Operation::OpenUrl},
      {"reveal", Operation::Reveal},
      {"version", Operation::Version},
      {"restart", Operation::Restart},
      {"clipboard_write", Operation::ClipboardWrite},
      {"update_check", Operation::UpdateCheck},
      {"update_install", Operation::UpdateInstall},
      {"log_error", Operation::LogError},
  };
  for (const auto& n : kOps) {
    if (op->as_string() == n.name) {
      r.op = n.op;
      return r;
    }
  }
  return fail("operation " + op->as_string() + " not allowed");
}

bool caller_allowed(std::string_view uri, bool allow_dev_server) {
  if (has_origin(uri, kAppOrigin)) return true;
  return allow_dev_server && has_origin(uri, kDevServerOrigin);
}

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit; callers test for that before
// computing with the result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query parameter's name as a mail client reads it: escapes decoded, ASCII letters lowered.
std::string parameter_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // An escape needs both digits inside the name; a broken one such as "%4" or "%zz" stays as
    // written.
    if (c == '%' && i + 2 < name.size() && hex_value(name[i + 1]) >= 0 &&
        hex_value(name[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2]));
      i += 2;
    }
    // Lowering comes after decoding, so "%41TTACH" becomes 'A' and then "attach".
    out += ascii::lower(c);
  }
  // Surrounding blanks are dropped by some clients.
  const auto first = out.find_first_not_of(" \t");
  // A name that is empty or all blanks must return here, since substr throws when its start is
  // npos.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

// Walks the query's pairs, split at '&', and compares only the names, so "subject=attach" passes.
// A '?' is needed for there to be any query, and a fragment is cut off first so that it does not
// count as part of the last pair.
bool mail_asks_for_attachment(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = url.substr(q + 1);
  if (const auto hash = query.find('#'); hash != std::string_view::npos) {
    query = query.substr(0, hash);
  }
  while (true) {
    const auto amp = query.find('&');
    // With no '&' left, amp is npos and the pair is the whole rest; likewise a pair without '=' is
    // all name, which is how "mailto:?attach" is caught.
    std::string_view pair = query.substr(0, amp);
    const std::string name = parameter_name(pair.substr(0, pair.find('=')));
    if (name == "attach" || name == "attachment") return true;
    // Tested after the name, so the last pair is judged too.
    if (amp == std::string_view::npos) return false;
    query = query.substr(amp + 1);
  }
}

}  // namespace

bool opener_allows(std::string_view url) {
  if (starts_with(url, "mailto:")) return !mail_asks_for_attachment(url);
  return starts_with(url, "tel:") || starts_with(url, "http://") || starts_with(url, "https://");
}

bool open_externally(const Click& click, std::string_view url) {
  if (click.button != 1 || click.alt || click.meta) return false;
  if (!click.target_blank && !click.ctrl && !click.shift) return false;
  return opener_allows(url);
}

// The value is pasted in unparsed, so the caller must pass complete, valid JSON; an empty text
// would leave the envelope malformed.
std::string envelope_ok(std::string_view value_json) {
  constexpr std::string_view kHead = "{\"ok\":true,\"value\":";
  std::string out;
  out.reserve(kHead.size() + value_json.size() + 1);
  out += kHead;
  out += value_json;
  out += "}";
  return out;
}

std::string envelope_error(std::string_view message) {
  std::string out = "{\"ok\":false,\"error\":";
  // write_string adds the quotes as well as the escapes, which is why the opening literal ends at
  // the colon.
  json::write_string(out, message);
  out += "}";
  return out;
}

std::string page_error_line(std::string_view message) {
  // The limit counts bytes of the message, not of the line: escapes make the result longer, as a
  // newline turns one byte into two.
  const std::size_t end = utf8::cut(message, kMaxPageErrorBytes);
  const std::string_view text = message.substr(0, end);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(end + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (const auto [cp, len] = decode_two_or_three(text, i); len && hidden_control(cp)) {
      out += "\\u";
      // Four hex digits, highest first: U+0085 gives 0, 0, 8, 5. They suffice because a three-byte
      // character never exceeds 0xFFFF.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
      // The loop's own step adds the last byte.
      i += len - 1;
    } else {
      out += text[i];
    }
  }
  if (end < message.size()) out += " [cut]";
  return out;
}

}  // namespace shell
