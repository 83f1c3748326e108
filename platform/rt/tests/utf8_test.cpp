// A UTF-8 text cut to a byte limit ends on a character's boundary.
#include <gtest/gtest.h>

#include <string>

#include "platform/rt/utf8.hpp"

namespace {

TEST(Utf8, ACutNeverFallsInsideACharacter) {
  const std::string emoji =
      "a\xF0\x9F\x98\x80"
      "b";  // "a😀b": the emoji's four bytes at 1 to 4
  const struct {
    std::string text;
    std::size_t limit, cut;
  } cases[] = {
      {"abc", 5, 3},  // shorter than the limit: whole
      {"abc", 3, 3},
      {"abc", 0, 0},
      {"ab\xC3\xA9", 3, 2},  // "abé": the limit falls in "é"
      {"ab\xC3\xA9", 4, 4},
      {"\xC3\xA9", 1, 0},
      {"a\xE2\x82\xAC", 2, 1},  // "a€"
      {"a\xE2\x82\xAC", 3, 1},
      {emoji, 1, 1},
      {emoji, 2, 1},
      {emoji, 3, 1},
      {emoji, 4, 1},
      {emoji, 5, 5},
      // Bytes that are not UTF-8: no character is longer than four bytes, so the cut goes back
      // three at most rather than through all of them.
      {std::string(10, '\x80'), 8, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8::cut(c.text, c.limit), c.cut) << c.text << " " << c.limit;
}

}  // namespace
