// The locale-free Unicode helper.
#include <gtest/gtest.h>

#include "core/enrich/unicode.hpp"

namespace {

using namespace enrich::uni;

TEST(Unicode, CaseMappingAndClasses) {
  EXPECT_EQ(to_lower("ÉMILE ÇA Σ İ"), "émile ça σ i̇");
  EXPECT_EQ(to_upper("straße émile"), "STRASSE ÉMILE");
  EXPECT_TRUE(is_upper(0xC9));     // É
  EXPECT_FALSE(is_upper(0xE9));    // é
  EXPECT_TRUE(is_lower(0xDF));     // ß
  EXPECT_TRUE(is_letter(0xAA));    // ª, code point 170
  EXPECT_FALSE(is_letter(0xA9));   // ©
  EXPECT_TRUE(is_letter(0x4E2D));  // 中
  EXPECT_TRUE(is_word(0x0663));    // Arabic-Indic three
  EXPECT_TRUE(is_word(0x0301));    // a combining accent
  EXPECT_FALSE(is_word(0x2013));   // en dash
  EXPECT_FALSE(is_word(0xB2));     // superscript two: a number, but no decimal digit
  EXPECT_TRUE(is_word(0x200D));    // zero width joiner
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not White_Space
}

TEST(Unicode, TrimSplitAndCuts) {
  EXPECT_EQ(trim("\xc2\xa0 a b\xe3\x80\x80\n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(split_white_space(" a\xc2\xa0 b  c "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(first_chars("héllo", 2), "hé");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("\xe4\xb8\xad\xe6\x96\x87", 1), "\xe4\xb8\xad");
  EXPECT_TRUE(is_valid_utf8("héllo"));
  EXPECT_FALSE(is_valid_utf8("h\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  // Stray bytes stay single characters and never read past the end.
  EXPECT_EQ(decode("\xe4\xb8", 0).len, 1u);
  EXPECT_EQ(prev_start("a\xe4\xb8\xad", 4), 1u);
  EXPECT_EQ(prev_start("a\xb8\xad", 3), 2u);
}

}  // namespace
