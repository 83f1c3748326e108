/*
 * Decodes UTF-8 and answers questions about single code points without using the locale.
 * Everything above ASCII goes through decode, which turns a malformed byte into U+FFFD of length
 * 1, so the loops built on it advance past bad input and never read beyond the text. Classes and
 * case mappings come from sorted tables found by binary search, with a shortcut for ASCII.
 * Trimming, splitting and cutting return views into the caller's text, which must outlive them.
 */
#include "core/enrich/unicode.hpp"

#include <algorithm>

#include "core/enrich/unicode_tables.hpp"

namespace enrich::uni {
namespace {

// The ranges must be sorted and must not overlap. The search finds the first range that starts
// after cp, so only the one before it can hold cp: with 5-9 and 20-30, 12 leads back to 5-9 and
// fails its upper end.
bool in(const tables::Range* rs, std::size_t n, std::uint32_t cp) {
  const tables::Range* end = rs + n;
  const auto* it = std::upper_bound(
      rs, end, cp, [](std::uint32_t c, const tables::Range& r) { return c < r.first; });
  // Here cp lies below the first range or the table is empty, and stepping back would leave the
  // array.
  if (it == rs) return false;
  --it;
  return cp >= it->first && cp <= it->last;
}

const char* mapped(const tables::Mapping* ms, std::size_t n, std::uint32_t cp) {
  const tables::Mapping* end = ms + n;
  const auto* it = std::lower_bound(
      ms, end, cp, [](const tables::Mapping& m, std::uint32_t c) { return m.cp < c; });
  // The end test comes first because the search may stop past the last entry.
  return it != end && it->cp == cp ? it->to : nullptr;
}

template <class Map>
std::string map_text(std::string_view text, Map map_one) {
  std::string out;
  // This is only a starting size, as a mapping can be longer than its source.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and pass as ASCII.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(map_one.ascii(static_cast<char>(b)));
      ++i;
      continue;
    }
    const Char c = decode(text, i);
    // U+FFFD with length 1 marks a malformed byte, which is copied unchanged. A real U+FFFD is 3
    // bytes long.
    const char* to = c.cp == 0xFFFD && c.len == 1 ? nullptr : map_one.other(c.cp);
    if (to) {
      out += to;
    } else {
      out.append(text.substr(i, c.len));
    }
    i += c.len;
  }
  return out;
}

struct Lower {
  static char ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
  static const char* other(std::uint32_t cp) {
    return mapped(tables::to_lower, tables::to_lower_size, cp);
  }
};
struct Upper {
  static char ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
  static const char* other(std::uint32_t cp) {
    return mapped(tables::to_upper, tables::to_upper_size, cp);
  }
};

}  // namespace

// Requires i to be inside the text. For C3 A9 the lead byte gives 3, and 3 * 64 + 0x29 is 0xE9.
Char decode(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  // Checked before the following bytes are read, so a sequence cut off at the end counts as
  // malformed.
  if (i + n > text.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, n};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Char c = decode(text, i);
    if (c.len == 1) return false;  // a multi-byte character is never 1 byte long
    i += c.len;
  }
  return true;
}

// Requires i to be at least 1. It steps back over at most three continuation bytes, since a
// character has at most four.
std::size_t prev_start(std::string_view text, std::size_t i) {
  std::size_t j = i - 1;
  std::size_t k = 0;
  while (j > 0 && k < 3 && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) --j, ++k;
  // Only a well-formed sequence that ends exactly at i counts as one character.
  if (decode(text, j).len == i - j) return j;
  return i - 1;
}

bool is_upper(std::uint32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return in(tables::upper, tables::upper_size, cp);
}
bool is_lower(std::uint32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return in(tables::lower, tables::lower_size, cp);
}
bool is_letter(std::uint32_t cp) {
  // Setting bit 0x20 folds capitals onto small letters, and no other ASCII character lands in that
  // range: '@' becomes 0x60 and '[' becomes 0x7B.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return in(tables::letter, tables::letter_size, cp);
}
bool is_word(std::uint32_t cp) {
  if (cp < 0x80) {
    return ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') || (cp >= '0' && cp <= '9') || cp == '_';
  }
  return in(tables::word, tables::word_size, cp);
}
bool is_white_space(std::uint32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string to_lower(std::string_view text) {
  return map_text(text, Lower{});
}
std::string to_upper(std::string_view text) {
  return map_text(text, Upper{});
}

std::string_view trim(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size()) {
    const Char c = decode(text, b);
    if (!is_white_space(c.cp)) break;
    b += c.len;
  }
  std::size_t e = text.size();
  // The bound keeps prev_start from being called at 0, and text that is all white space ends up
  // empty.
  while (e > b) {
    const std::size_t s = prev_start(text, e);
    if (!is_white_space(decode(text, s).cp)) break;
    e = s;
  }
  return text.substr(b, e - b);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const Char c = decode(text, i);
    const bool ws = is_white_space(c.cp);
    if (ws && in_word) {
      out.push_back(text.substr(start, i - start));
      in_word = false;
    } else if (!ws && !in_word) {
      start = i;
      in_word = true;
    }
    i += c.len;
  }
  // A word that runs to the end has no white space after it to close it.
  if (in_word) out.push_back(text.substr(start));
  return out;
}

// Counts code points and not bytes, so a character is never cut: two of "héllo" take 3 bytes.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) i += decode(text, i).len;
  return text.substr(0, i);
}

}  // namespace enrich::uni
