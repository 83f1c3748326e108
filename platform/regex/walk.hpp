#pragma once
// Shared by both engines: stepping over matches the same way, and stopping on a fixed pattern
// that does not compile.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/regex/regex.hpp"

namespace regex::detail {

// Length of the UTF-8 character that starts at text[i] (1 for a stray byte), so that stepping
// past an empty match never splits a character.
inline std::size_t char_len(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  std::size_t k = 1;
  while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80)
    ++k;
  return k;
}

[[noreturn]] inline void stop_program(std::string_view pattern, const std::string& why) {
  std::fprintf(stderr, "static regex: %.*s: %s\n", static_cast<int>(pattern.size()), pattern.data(),
               why.c_str());
  std::fflush(stderr);
  std::abort();
}

// Walks the non-overlapping matches of one engine. `find(pos, first_call)` returns the next match
// at or after `pos`; an empty match right where the previous match ended is skipped, so a match
// never overlaps or touches the one before it with nothing in between.
template <class Find, class Visit>
auto each_match(std::string_view text, Find find, Visit visit) -> decltype(find(0, true)) {
  std::size_t pos = 0;
  bool have_last = false;
  std::size_t last_end = 0;
  bool first_call = true;
  while (pos <= text.size()) {
    auto m = find(pos, first_call);
    first_call = false;
    if (!m) return m;  // an error (only the short-text engine has them)
    if (!*m) break;
    const Captures& caps = **m;
    const std::size_t s = static_cast<std::size_t>(caps.whole().data() - text.data());
    const std::size_t e = s + caps.whole().size();
    if (s == e && have_last && e == last_end) {
      if (pos >= text.size()) break;
      pos += char_len(text, pos);
      continue;
    }
    visit(caps);
    have_last = true;
    last_end = e;
    if (s == e) {
      if (e >= text.size()) break;
      pos = e + char_len(text, e);
    } else {
      pos = e;
    }
  }
  return decltype(find(0, true))(std::nullopt);
}

// A non-null pointer for the empty text, so that the engines can tell an empty group that took
// part from one that did not.
inline std::string_view anchored_view(std::string_view text) {
  return text.data() ? text : std::string_view("", 0);
}

}  // namespace regex::detail
