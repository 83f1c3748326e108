#include "platform/url/url.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/rt/ascii.hpp"
#include "platform/url/host.hpp"
#include "platform/url/text.hpp"

namespace url {

std::string_view to_string(UrlError e) {
  switch (e) {
    case UrlError::kNoScheme:
      return "relative URL without a base";
    case UrlError::kInvalidHost:
      return "invalid host";
    case UrlError::kInvalidPort:
      return "invalid port";
    case UrlError::kMissingHost:
      return "missing host";
  }
  return "invalid URL";
}

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool single_dot(std::string_view s) {
  return s == "." || ascii::iequals(s, "%2e");
}
bool double_dot(std::string_view s) {
  return s == ".." || ascii::iequals(s, ".%2e") || ascii::iequals(s, "%2e.") ||
         ascii::iequals(s, "%2e%2e");
}

// "C:" or "c|" (the second form only before normalisation).
bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The rest of the input begins with a drive letter followed by the end or a path delimiter.
bool starts_with_windows_drive_letter(std::string_view rest) {
  if (rest.size() < 2 || !windows_drive_letter(rest.substr(0, 2))) return false;
  if (rest.size() == 2) return true;
  char c = rest[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

constexpr int kEof = -1;

}  // namespace

bool Url::is_special() const {
  return special_scheme(scheme_);
}

std::string Url::host_port() const {
  std::string out = host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& s : segments_) {
    out += '/';
    out += s;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_;
  out += ':';
  if (host_kind_ != HostKind::kNone) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_port();
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Without this a path starting with "//" would read back as a host.
    out += "/.";
  }
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

// The browser's state machine, run over the bytes of valid UTF-8 input. Every delimiter is
// ASCII, and a non-ASCII code point is always percent-encoded byte by byte, so working on bytes
// gives the same result as working on code points.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  Result<Url, UrlError> run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  std::string_view remaining() const {
    return pointer_ + 1 < in_.size() ? in_.substr(pointer_ + 1) : std::string_view{};
  }
  std::string_view from_pointer() const {
    return pointer_ < in_.size() ? in_.substr(pointer_) : std::string_view{};
  }
  bool special() const { return special_scheme(url_.scheme_); }

  void shorten_path() {
    auto& p = url_.segments_;
    if (url_.scheme_ == "file" && p.size() == 1 && normalized_windows_drive_letter(p[0])) return;
    if (!p.empty()) p.pop_back();
  }

  void copy_base_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  bool set_host(std::string_view raw) {
    auto h = detail::parse_host(raw, !special());
    if (!h) return false;
    url_.host_kind_ = h->kind;
    url_.host_ = std::move(h->text);
    return true;
  }

  std::string_view in_;
  const Url* base_;
  Url url_;
  std::size_t pointer_ = 0;
};

Result<Url, UrlError> Parser::run() {
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  unsigned port = 0;
  bool port_digits = false;

  // pointer_ walks one past the end so that each state sees the end of input (kEof) once.
  // Going "back one" is done by decrementing before the loop's increment; size_t wraps on
  // purpose when that happens at position 0.
  for (pointer_ = 0;; ++pointer_) {
    const int c = at(pointer_);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += ascii::lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --pointer_;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii::lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer);
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::kFile;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::kPathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path_ = true;
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          pointer_ = static_cast<std::size_t>(-1);  // start over from the first byte
        }
        break;

      case State::kNoScheme:
        if (!base_ || (base_->opaque_path_ && c != '#')) return fail(UrlError::kNoScheme);
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.opaque_ = base_->opaque_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state = State::kFragment;
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
          --pointer_;
        } else {
          state = State::kFile;
          --pointer_;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::kRelative;
          --pointer_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kRelative:
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_base_authority();
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::kPath;
            --pointer_;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_base_authority();
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer_;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            detail::percent_encode_byte(password_token_seen ? url_.password_ : url_.username_, b,
                                        detail::EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(UrlError::kMissingHost);
          pointer_ -= buffer.size() + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(UrlError::kMissingHost);
          if (!set_host(buffer)) return fail(UrlError::kInvalidHost);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer.empty()) return fail(UrlError::kMissingHost);
          if (!set_host(buffer)) return fail(UrlError::kInvalidHost);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          // Leading zeros are allowed, so cap the value rather than the number of digits.
          port = port * 10 + static_cast<unsigned>(c - '0');
          if (port > 65535) return fail(UrlError::kInvalidPort);
          port_digits = true;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (port_digits) {
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
          }
          state = State::kPathStart;
          --pointer_;
        } else {
          return fail(UrlError::kInvalidPort);
        }
        break;

      case State::kFile:
        url_.scheme_ = "file";
        url_.host_kind_ = HostKind::kEmpty;
        url_.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_kind_ = base_->host_kind_;
          url_.host_ = base_->host_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.segments_.clear();
            }
            state = State::kPath;
            --pointer_;
          }
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_kind_ = base_->host_kind_;
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->segments_.empty() &&
                normalized_windows_drive_letter(base_->segments_[0])) {
              url_.segments_.push_back(base_->segments_[0]);
            }
          }
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (windows_drive_letter(buffer)) {
            // A drive letter is not a host: the path state takes the buffer as it is.
            state = State::kPath;
          } else if (buffer.empty()) {
            url_.host_kind_ = HostKind::kEmpty;
            url_.host_.clear();
            state = State::kPathStart;
          } else {
            if (!set_host(buffer)) return fail(UrlError::kInvalidHost);
            if (url_.host_ == "localhost") {
              url_.host_kind_ = HostKind::kEmpty;
              url_.host_.clear();
            }
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.query_ = "";
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer_;
        }
        break;

      case State::kPath: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (double_dot(buffer)) {
            shorten_path();
            if (!slash) url_.segments_.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url_.segments_.emplace_back();
          } else if (!single_dot(buffer)) {
            if (url_.scheme_ == "file" && url_.segments_.empty() && windows_drive_letter(buffer))
              buffer[1] = ':';
            url_.segments_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::kFragment;
          }
        } else {
          detail::percent_encode_byte(buffer, static_cast<char>(c), detail::EncodeSet::kPath);
        }
        break;
      }

      case State::kOpaquePath:
        if (c == '?') {
          url_.query_ = "";
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::kFragment;
        } else if (c == ' ') {
          // A trailing blank would be trimmed when the text is parsed again, so keep it
          // encoded where a query or fragment follows.
          int next = at(pointer_ + 1);
          url_.opaque_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          detail::percent_encode_byte(url_.opaque_, static_cast<char>(c),
                                      detail::EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url_.fragment_ = "";
          state = State::kFragment;
        } else if (c != kEof) {
          detail::percent_encode_byte(
              *url_.query_, static_cast<char>(c),
              special() ? detail::EncodeSet::kSpecialQuery : detail::EncodeSet::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          detail::percent_encode_byte(*url_.fragment_, static_cast<char>(c),
                                      detail::EncodeSet::kFragment);
        }
        break;
    }
    if (pointer_ == in_.size()) break;
  }

  return std::move(url_);
}

Result<Url, UrlError> parse(std::string_view input, const Url* base) {
  std::string clean = detail::clean_input(input);
  return Parser(clean, base).run();
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi, lo;
    if (text[i] == '%' && i + 2 < text.size() && (hi = detail::hex_value(text[i + 1])) >= 0 &&
        (lo = detail::hex_value(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string decode_form_value(std::string_view text) {
  std::string plus;
  plus.reserve(text.size());
  for (char c : text) plus += c == '+' ? ' ' : c;
  return detail::valid_utf8(percent_decode(plus));
}

std::optional<std::string> query_param(const Url& u, std::string_view name) {
  if (!u.query()) return std::nullopt;
  std::string_view q = *u.query();
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view raw_name = pair.substr(0, eq);
    std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (decode_form_value(raw_name) == name) return decode_form_value(raw_value);
  }
  return std::nullopt;
}

}  // namespace url
