/*
 * Measures JSON tokens at the front of a text and accepts only the one spelling the writer uses,
 * so valid JSON written another way is turned down as well. Each scanner returns the bytes its
 * token takes, or 0 for a refusal, and leaves what follows to the caller. Decoding a string is a
 * second step: unescape relies on the checks string has made.
 */
#include "platform/json/canonical.hpp"

#include <charconv>
#include <cmath>

#include "platform/json/json.hpp"
#include "platform/json/utf8.hpp"

namespace json::canonical {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is never written
}

// The control characters write_string gives a short escape of their own.
bool has_short_escape(int c) {
  return c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

// The length counts both quotes; a string that never closes gives 0.
size_t string(std::string_view s) {
  if (s.empty() || s[0] != '"') return 0;
  size_t i = 1;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c >= 0x20 && c < 0x80 && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t bad = 0;
      const size_t len = detail::utf8_sequence(s, i, bad);
      if (len == 0) return 0;
      i += len;
      continue;
    }
    // Past this test the byte is a backslash with another byte after it, so the switch can read
    // s[i + 1].
    if (c < 0x20 || i + 1 >= s.size()) return 0;
    switch (s[i + 1]) {
      case '"':
      case '\\':
      case 'b':
      case 't':
      case 'n':
      case 'f':
      case 'r':
        i += 2;
        continue;
      case 'u': {
        if (i + 6 > s.size() || s[i + 2] != '0' || s[i + 3] != '0') return 0;
        const int hi = hex_value(s[i + 4]);
        const int lo = hex_value(s[i + 5]);
        if (hi < 0 || hi > 1 || lo < 0) return 0;
        if (has_short_escape(hi * 16 + lo)) return 0;
        i += 6;
        continue;
      }
      default:
        return 0;
    }
  }
  return 0;
}

// The token must be one string accepted, quotes included, since the bytes after a backslash are
// read without bounds checks. It must not view out, which is cleared first.
void unescape(std::string_view token, std::string& out) {
  out.clear();
  const std::string_view body = token.substr(1, token.size() - 2);
  // Start of the text not yet copied. Searching from here keeps the second backslash of an escaped
  // pair from opening a new escape.
  size_t from = 0;
  for (size_t i = body.find('\\'); i != std::string_view::npos; i = body.find('\\', from)) {
    out.append(body, from, i - from);
    const char e = body[i + 1];
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'u':
        out.push_back(static_cast<char>(hex_value(body[i + 4]) * 16 + hex_value(body[i + 5])));
        from = i + 6;
        continue;
      default:  // '"' and '\\'
        out.push_back(e);
    }
    from = i + 2;
  }
  out.append(body, from);
}

size_t integer(std::string_view s, int64_t lo, int64_t hi, int64_t& value) {
  size_t digits_at = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (digits_at >= s.size() || s[digits_at] < '0' || s[digits_at] > '9') return 0;
  size_t end = digits_at;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  if (s[digits_at] == '0' && (end - digits_at > 1 || digits_at == 1)) return 0;  // "01", "-0"
  // Refuses "1.5" whole instead of reading it as 1.
  if (end < s.size() && (s[end] == '.' || s[end] == 'e' || s[end] == 'E')) return 0;
  int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + end, v);
  // A value too big for int64_t fails through r.ec; value is written only on success.
  if (r.ec != std::errc() || r.ptr != s.data() + end || v < lo || v > hi) return 0;
  value = v;
  return end;
}

size_t number(std::string_view s, double& value) {
  size_t end = 0;
  while (end < s.size() &&
         (std::string_view("0123456789-+.eE").find(s[end]) != std::string_view::npos))
    ++end;
  if (end == 0 || end > 32) return 0;
  double d = 0;
  const auto r = std::from_chars(s.data(), s.data() + end, d);
  if (r.ec != std::errc() || r.ptr != s.data() + end || !std::isfinite(d)) return 0;
  char buf[40];
  // Formatting the number again and comparing bytes means that of 1.5 and 1.50 at most one can
  // pass.
  const size_t n = format_double_to(d, buf);
  if (std::string_view(buf, n) != s.substr(0, end)) return 0;
  value = d;
  return end;
}

// Only the prefix is compared: "true," gives 4.
size_t boolean(std::string_view s, bool& value) {
  if (s.substr(0, 4) == "true") {
    value = true;
    return 4;
  }
  if (s.substr(0, 5) == "false") {
    value = false;
    return 5;
  }
  return 0;
}

size_t string_array(std::string_view s) {
  return array(s, [](std::string_view rest) { return string(rest); });
}

}  // namespace json::canonical
