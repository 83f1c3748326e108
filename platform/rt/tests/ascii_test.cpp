// ASCII case folding leaves every byte outside A to Z alone, UTF-8 included.
#include <gtest/gtest.h>

#include "platform/rt/ascii.hpp"

namespace {

TEST(Ascii, FoldsOnlyAToZ) {
  EXPECT_EQ(ascii::lower("ÉA"), "Éa");
  EXPECT_EQ(ascii::lower("Content-TYPE: @[`{"), "content-type: @[`{");
  EXPECT_EQ(ascii::lower(std::string_view("A\0B", 3)), std::string("a\0b", 3));

  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Location", "location", true},
      {"", "", true},
      {"É", "é", false},  // not ASCII: compared as bytes
      {"@", "`", false},  // one below 'A' and one below 'a'
      {"[", "{", false},  // one above 'Z' and one above 'z'
      {"abc", "abcd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii::iequals(c.a, c.b), c.equal) << c.a << " " << c.b;

  EXPECT_TRUE(ascii::istarts_with("HTTPS://x", "https://"));
  EXPECT_FALSE(ascii::istarts_with("http:", "http://"));
}

}  // namespace
