#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/regex/regex.hpp"

namespace regex {

namespace {

struct Range {
  std::uint32_t lo, hi;
};

// The White_Space property: what `\s` means in Unicode text (the no-break space between the
// digit groups of a phone number included).
constexpr std::array<Range, 10> kWhiteSpace = {{
    {0x09, 0x0D},
    {0x20, 0x20},
    {0x85, 0x85},
    {0xA0, 0xA0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

// Word characters: letters (and letter numbers), marks, decimal digits, connector punctuation
// and the two joiners.
constexpr std::string_view kWordItems = R"(\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";

void append_range(std::string& out, Range r) {
  char buf[32];
  if (r.lo == r.hi) {
    std::snprintf(buf, sizeof buf, "\\x{%X}", r.lo);
  } else {
    std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", r.lo, r.hi);
  }
  out += buf;
}

std::string white_space_items() {
  std::string out;
  for (Range r : kWhiteSpace) append_range(out, r);
  return out;
}

// Everything but white space, as ranges, so that it can sit inside another class.
std::string non_white_space_items() {
  std::string out;
  std::uint32_t next = 0;
  for (Range r : kWhiteSpace) {
    if (r.lo > next) append_range(out, {next, r.lo - 1});
    next = r.hi + 1;
  }
  append_range(out, {next, 0x10FFFF});
  return out;
}

}  // namespace

Result<std::string, std::string> unicode_classes(std::string_view p) {
  static const std::string ws = white_space_items();
  static const std::string non_ws = non_white_space_items();

  std::string out;
  out.reserve(p.size() + 32);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) {
        out += c;  // a trailing backslash: let the engine report it
        continue;
      }
      const char n = p[++i];
      switch (n) {
        case 'd':
          out += R"(\p{Nd})";
          break;
        case 'D':
          out += R"(\P{Nd})";
          break;
        case 's':
          if (in_class) {
            out += ws;
          } else {
            out += "[" + ws + "]";
          }
          break;
        case 'S':
          if (in_class) {
            out += non_ws;
          } else {
            out += "[^" + ws + "]";
          }
          break;
        case 'w':
          if (in_class) {
            out += kWordItems;
          } else {
            out += "[" + std::string(kWordItems) + "]";
          }
          break;
        case 'W':
          if (in_class) return fail(std::string("\\W inside a character class is not supported"));
          out += "[^" + std::string(kWordItems) + "]";
          break;
        case 'Q': {
          // Quoted text is literal: copy it up to \E untouched.
          std::size_t end = p.find("\\E", i + 1);
          std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
          out += "\\Q";
          out.append(p.substr(i + 1, stop - (i + 1)));
          i = stop - 1;
          break;
        }
        default:
          // Any other escape, including an escaped backslash, passes through as a pair so the
          // character after it is never read as the start of a class escape.
          out += '\\';
          out += n;
          break;
      }
      // A "-" right after a class escape is a literal hyphen, but after the ranges the escape
      // became it would read as the start of a new range.
      if (in_class && (n == 's' || n == 'S' || n == 'w') && i + 1 < p.size() && p[i + 1] == '-') {
        out += "\\-";
        ++i;
      }
      continue;
    }
    if (!in_class) {
      out += c;
      if (c == '[') {
        in_class = true;
        // "^" and a "]" right at the start belong to the class, they do not end it.
        if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
        if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      }
      continue;
    }
    if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      std::size_t end = p.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(p.substr(i, end + 2 - i));
        i = end + 1;
        continue;
      }
    }
    if (c == ']') in_class = false;
    out += c;
  }
  return out;
}

}  // namespace regex
