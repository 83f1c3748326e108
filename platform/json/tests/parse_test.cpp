// The document reader: what it keeps (member order, duplicates, number kinds and text) and what
// it refuses (anything that is not exactly one JSON value with white space around it).
#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.hpp"

namespace {

TEST(Parse, KeepsMembersInTextOrderWithDuplicates) {
  // A reader that merged duplicates would give two members here, and one that sorted keys would
  // put "a" first.
  auto v = json::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  const auto& m = v->members();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[1].first, "a");
  EXPECT_EQ(m[2].first, "b");
  // find() is the command-argument rule: the last one wins.
  EXPECT_EQ(v->find("b")->as_int(), 3);
  // An absent key gives a null pointer, so callers must test the result before following it.
  EXPECT_EQ(v->find("c"), nullptr);
  EXPECT_EQ(json::write(*v), R"({"b":1,"a":2,"b":3})");
}

TEST(Parse, NumbersKeepKindAndText) {
  struct Case {
    const char* text;
    json::Kind kind;
    const char* raw;
  };
  // The integer rows sit on the edges of the 64-bit ranges: 18446744073709551615 is 2^64 - 1 and
  // stays Uint, one more turns Float; -2^63 stays Int, one less turns Float.
  const Case cases[] = {
      {"5", json::Kind::Uint, "5"},
      {"-5", json::Kind::Int, "-5"},
      {"18446744073709551615", json::Kind::Uint, "18446744073709551615"},
      {"-9223372036854775808", json::Kind::Int, "-9223372036854775808"},
      // Beyond 64 bits an integer is a float, as are fractions and exponents.
      {"18446744073709551616", json::Kind::Float, "18446744073709551616"},
      {"-9223372036854775809", json::Kind::Float, "-9223372036854775809"},
      {"4.0", json::Kind::Float, "4.0"},
      {"1e3", json::Kind::Float, "1e3"},
      {"1E+3", json::Kind::Float, "1E+3"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    // The source spelling survives, so "1E+3" keeps its capital and its plus sign, and an integer
    // too long for a double keeps its digits.
    EXPECT_EQ(v->raw_number(), c.raw) << c.text;
  }
  EXPECT_EQ(json::parse("1e3")->as_double(), 1000.0);
}

TEST(Parse, AcceptsOnlyJsonWhiteSpaceAroundTheValue) {
  auto v = json::parse(" \t\r\n{\"a\" : [ 1 , true ] }\n\t \r");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::write(*v), R"({"a":[1,true]})");
  EXPECT_TRUE(json::parse("\"\\u0000\"")) << "an escaped NUL is a valid text";
  // The length is given explicitly because a plain "\0" literal would convert to an empty string.
  EXPECT_EQ(json::parse("\"\\u0000\"")->as_string(), std::string(1, '\0'));
}

TEST(Parse, Refuses) {
  struct Case {
    std::string text;
    std::string message;  // the start of the message is enough where nlohmann words the detail
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"null x", "trailing characters at line 1 column 6"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\"a\":1}\n,", "trailing characters at line 2 column 1"},
      {"01", "trailing characters"},
      {"[1,]", "syntax error"},
      {"{\"a\":1,}", "syntax error"},
      {"{\"a\" 1}", "syntax error"},
      {"{1:2}", "syntax error"},
      {"\"abc", "syntax error"},
      {"\"a\\x\"", "syntax error"},
      {"\"\\ud800\"", "syntax error"},
      {"\"a\nb\"", "syntax error"},
      {"\f1", "syntax error"},
      {"\v1", "syntax error"},
      {"+1", "syntax error"},
      {".5", "syntax error"},
      {"1.", "syntax error"},
      {"1e", "syntax error"},
      {"NaN", "syntax error"},
      {"/*c*/1", "syntax error"},
      {"\"\xff\"", "syntax error"},
      {"1e400", "number overflow"},
      {"\xEF\xBB\xBF{}", "byte-order mark before the value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_FALSE(v) << c.text;
    // Only the prefix is compared, so rows that give a position check it and the shorter ones
    // leave it open.
    EXPECT_EQ(v.error().message.substr(0, c.message.size()), c.message) << c.text;
  }
}

TEST(Parse, ErrorCarriesLineAndColumn) {
  // The third line is "2 x]", where a comma or bracket was due, so the error falls on the x in
  // column 3.
  auto v = json::parse("[\n1,\n2 x]");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().line, 3u);
  EXPECT_EQ(v.error().column, 3u);
}

TEST(Parse, ByteOrderMarkOnlyWhenAllowed) {
  // The default options refuse the mark, as the last row of the Refuses table shows.
  json::ParseOptions lenient;
  lenient.refuse_bom = false;
  auto v = json::parse("\xEF\xBB\xBF[1]", lenient);
  ASSERT_TRUE(v);
  EXPECT_EQ(json::write(*v), "[1]");
}

// Wraps inner, or the number 1 when inner is empty, in depth levels; an object level needs a key,
// so nested(2, '{', '}') gives {"k":{"k":1}}.
std::string nested(int depth, char open, char close, const std::string& inner = "") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += (open == '{' ? "{\"k\":" : std::string(1, open));
  s += inner.empty() ? "1" : inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(Parse, DepthLimit) {
  // 127 levels of nesting read; 128 or more fail, for arrays, objects and a mix.
  EXPECT_TRUE(json::parse(nested(127, '[', ']')));
  EXPECT_TRUE(json::parse(nested(127, '{', '}')));
  auto arrays = json::parse(nested(128, '[', ']'));
  ASSERT_FALSE(arrays);
  // Column 128 is the 128th opening bracket, so the limit strikes on opening a level, before any
  // value is reached.
  EXPECT_EQ(arrays.error().message, "recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(json::parse(nested(128, '{', '}')));
  // Arrays and objects share one count: 64 + 64 makes 128 and fails, while 63 + 64 makes 127 and
  // reads.
  EXPECT_FALSE(json::parse(nested(64, '[', ']', nested(64, '{', '}'))));
  EXPECT_TRUE(json::parse(nested(63, '[', ']', nested(64, '{', '}'))));
  // A text far deeper than the limit fails without exhausting the stack.
  EXPECT_FALSE(json::parse(std::string(100000, '[')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(json::parse("[\"" + std::string(500, '[') + "\"]"));

  json::ParseOptions shallow;
  // The limit itself is already too deep: with 3, two levels read and the third fails.
  shallow.max_depth = 3;
  EXPECT_TRUE(json::parse("[[1]]", shallow));
  EXPECT_FALSE(json::parse("[[[1]]]", shallow));
}

TEST(Value, AccessorsAndEquality) {
  EXPECT_EQ(json::Value(uint64_t{5}).as_int(), 5);
  EXPECT_EQ(json::Value(int64_t{5}).as_uint(), 5u);
  // Signed and unsigned convert into each other only when the value fits; otherwise the accessor
  // throws and does not wrap.
  EXPECT_THROW(json::Value(int64_t{-1}).as_uint(), std::logic_error);
  EXPECT_THROW(json::Value(UINT64_MAX).as_int(), std::logic_error);
  EXPECT_THROW(json::Value("x").as_bool(), std::logic_error);
  EXPECT_THROW(json::Value().items(), std::logic_error);
  EXPECT_EQ(json::Value(5), json::Value(uint64_t{5}));
  EXPECT_FALSE(json::Value(5) == json::Value(5.0));
  // Both have the same 64 bits, so equality across integer kinds must look at the sign and not
  // just the bits.
  EXPECT_FALSE(json::Value(-1) == json::Value(UINT64_MAX));
  EXPECT_EQ(*json::parse(R"({"a":[1,"x",null]})"),
            json::Value::object().add("a", json::Value::array().push(1).push("x").push(nullptr)));
  // Member order counts in equality, in line with the reader keeping text order.
  EXPECT_FALSE(*json::parse(R"({"a":1,"b":2})") == *json::parse(R"({"b":2,"a":1})"));
}

}  // namespace
