#include "store/text.hpp"

#include <cstdint>

#include "platform/rt/utf8.hpp"

namespace store {
namespace {

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character starting at `i`; returns its length, 0 when the bytes are not valid
// UTF-8 (such bytes are never white space, so trimming stops there).
size_t decode_at(std::string_view s, size_t i, uint32_t& c) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  if (b0 < 0x80) {
    c = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  return len;
}

}  // namespace

std::string_view trim_ws(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    uint32_t c = 0;
    size_t n = decode_at(s, start, c);
    if (n == 0 || !is_white_space(c)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // The first byte of the last character: where a cut before the last byte falls.
    const size_t b = start + utf8::cut(s.substr(start, end - start), end - start - 1);
    uint32_t c = 0;
    size_t n = decode_at(s, b, c);
    if (n == 0 || b + n != end || !is_white_space(c)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::vector<std::string> split_list(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  if (sep.empty()) {
    out.emplace_back(text);
    return out;
  }
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(sep, pos);
    if (hit == std::string_view::npos) {
      out.emplace_back(text.substr(pos));
      return out;
    }
    out.emplace_back(text.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
}

std::string join_list(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace store
