// The browser's last output lines, kept in bounded memory, each cut inside no character however
// the output arrives in pieces.
#include <gtest/gtest.h>

#include <string>

#include "platform/cdp/process.hpp"

namespace {

TEST(LineTail, ALongLineIsCutBeforeACharacterWhereverItsPiecesEnd) {
  const std::size_t limit = cdp::LineTail::kLineBytes;
  const std::string head(limit - 1, 'x');
  // "€" (three bytes) and the emoji (four) begin one byte before the limit.
  for (const std::string ch : {"\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    const std::string out = head + ch + "tail\nnext\n";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, limit - 1,
                                    limit, limit + 1, out.size()}) {
      cdp::LineTail tail;
      for (std::size_t at = 0; at < out.size(); at += piece)
        tail.add(std::string_view(out).substr(at, piece));
      tail.finish();
      ASSERT_EQ(tail.lines().size(), 2u) << piece;
      EXPECT_EQ(tail.lines()[0], head) << "pieces of " << piece << " bytes";
      EXPECT_EQ(tail.lines()[1], "next");
    }
  }
}

}  // namespace
