#pragma once
// Cutting UTF-8 text to a byte limit without splitting a character, for texts that are kept or
// shown in bounded space (log lines, page markup, a process's output).
#include <cstddef>
#include <string_view>

namespace utf8 {

constexpr bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of `text` cut to at most `limit` bytes on a character's boundary: the whole text when
// it is no longer, else `limit`, or the first byte of the character the limit falls in. A character
// is at most four bytes, so the cut goes back three bytes at most, also over bytes that are not
// UTF-8.
constexpr std::size_t cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && limit - end < 3 && is_continuation(text[end])) --end;
  return end;
}

}  // namespace utf8
