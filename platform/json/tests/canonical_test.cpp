// The canonical-form checks: a token they accept must be exactly what the writer makes of the
// value the reader reads from it (else a stored text would reach a reply changed), and what the
// writer makes must be accepted (else the quick road is never taken).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "platform/json/canonical.hpp"
#include "platform/json/json.hpp"

namespace {

namespace canonical = json::canonical;

// The reader's value written again, or "" when the token does not read as one value.
std::string round_trip(std::string_view token) {
  auto v = json::parse(token);
  return v ? json::write(*v) : std::string();
}

// Whether a scan took the whole token.
bool whole(std::string_view token, size_t scanned) {
  return scanned != 0 && scanned == token.size();
}

// A token accepted whole must read back as itself; a string's unescaped text is the reader's.
void expect_sound(std::string_view token) {
  SCOPED_TRACE(testing::PrintToString(std::string(token)));
  if (whole(token, canonical::string(token))) {
    EXPECT_EQ(round_trip(token), token);
    std::string text;
    canonical::unescape(token, text);
    auto v = json::parse(token);
    ASSERT_TRUE(v && v->is_string());
    EXPECT_EQ(text, v->as_string());
  }
  int64_t i = 0;
  if (whole(token, canonical::integer(token, INT64_MIN, INT64_MAX, i))) {
    EXPECT_EQ(round_trip(token), token);
    EXPECT_EQ(std::to_string(i), token);
  }
  double d = 0;
  if (whole(token, canonical::number(token, d))) {
    auto v = json::parse(token);
    ASSERT_TRUE(v && v->is_number());
    EXPECT_EQ(std::bit_cast<uint64_t>(v->as_double()), std::bit_cast<uint64_t>(d));
    EXPECT_EQ(json::format_double(d), token);
  }
}

TEST(Canonical, TokensOfTheWritersOwnFormOnly) {
  struct Case {
    std::string token;
    bool string, integer, number;
  };
  const Case cases[] = {
      {R"("")", true, false, false},
      {R"("a/b")", true, false, false},
      {R"("a\/b")", false, false, false},  // the writer leaves "/" alone
      {R"("\"\\\b\t\n\f\r")", true, false, false},
      {R"("\u0000\u001f\u007f")", false, false, false},  // 0x7f is written raw
      {R"("\u0000\u001f")", true, false, false},
      {R"("\u001F")", false, false, false},  // upper-case hex
      {R"("\u0008")", false, false, false},  // \b has its own escape
      {R"("\u00e9")", false, false, false},
      {R"("\ud83d\ude00")", false, false, false},
      {"\"\xF0\x9F\x98\x80\xE2\x80\xA8\"", true, false, false},
      {"\"\t\"", false, false, false},                // a raw control character
      {"\"\xC0\xAF\"", false, false, false},          // overlong
      {"\"\xED\xA0\x80\"", false, false, false},      // a surrogate
      {"\"\xF4\x90\x80\x80\"", false, false, false},  // above U+10FFFF
      {"\"\xE2\x82\"", false, false, false},          // cut short
      {R"("abc)", false, false, false},
      {R"("a\)", false, false, false},
      {"0", false, true, false},
      {"-0", false, false, false},
      {"007", false, false, false},
      {"-9223372036854775808", false, true, false},
      {"9223372036854775808", false, false, false},
      {"1e2", false, false, false},
      {"4.0", false, false, true},
      {"4.00", false, false, false},
      {"4", false, true, false},
      {"-0.0", false, false, true},
      {"0.001", false, false, true},
      {"0.00001", false, false, true},
      {"1e-5", false, false, false},
      {"1e-6", false, false, true},
      {"0.000001", false, false, false},
      {"1e16", false, false, true},
      {"1e+16", false, false, false},
      {"1E16", false, false, false},
      {"10000000000000000.0", false, false, false},
      {"1.7976931348623157e308", false, false, true},
      {"1e400", false, false, false},
      {"5e-324", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    int64_t i = 0;
    double d = 0;
    EXPECT_EQ(whole(c.token, canonical::string(c.token)), c.string);
    EXPECT_EQ(whole(c.token, canonical::integer(c.token, INT64_MIN, INT64_MAX, i)), c.integer);
    EXPECT_EQ(whole(c.token, canonical::number(c.token, d)), c.number);
    expect_sound(c.token);
  }
}

TEST(Canonical, WrittenTextsAreAcceptedAndMutationsStaySound) {
  std::mt19937_64 rng(7);
  const std::string alphabet = std::string("ab\"\\/\b\t\n\f\r\x01\x1f\x7f u0123456789AaFf") +
                               std::string(1, '\0') +
                               "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\xED\xA0\x80\xFF";
  auto random_text = [&](size_t max) {
    std::string s;
    const size_t n = rng() % max;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(12);
    std::string token;
    json::write_string(token, text);
    ASSERT_EQ(canonical::string(token), token.size()) << testing::PrintToString(token);
    expect_sound(token);
    // The same token with a byte changed, cut short or grown.
    std::string changed = token;
    changed[rng() % changed.size()] = alphabet[rng() % alphabet.size()];
    expect_sound(changed);
    expect_sound(token.substr(0, rng() % token.size()));
    expect_sound(token.substr(0, token.size() - 1) + random_text(4) + "\"");

    const double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) {
      const std::string num = json::format_double(d);
      double back = 0;
      ASSERT_EQ(canonical::number(num, back), num.size()) << num;
      expect_sound(num);
      std::string other = num;
      other[rng() % other.size()] = "0123456789.-e+"[rng() % 14];
      expect_sound(other);
    }
    const auto i = static_cast<int64_t>(rng() >> (1 + rng() % 63));
    const std::string integer = std::to_string(rng() % 2 ? i : -i);
    int64_t got = 0;
    ASSERT_EQ(canonical::integer(integer, INT64_MIN, INT64_MAX, got), integer.size()) << integer;
    expect_sound(integer);
  }
}

TEST(Canonical, ObjectsInTheRecordsOrder) {
  using canonical::Kind;
  const canonical::Member members[] = {
      {"a", Kind::Bool, false},
      {"b", Kind::String, true},
      {"c", Kind::Integer, true, 0, 9},
      {"d", Kind::StringArray, false},
  };
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":true,"d":[]})", true},
      {R"({"a":false,"b":"x","c":9,"d":["p","q"]})", true},
      {R"({"a":true,"c":10,"d":[]})", false},  // out of the field's range
      {R"({"a":true})", false},                // a member that must stand is missing
      {R"({"d":[],"a":true})", false},         // out of order
      {R"({"a":true,"a":true,"d":[]})", false},
      {R"({"a":true,"b":null,"d":[]})", false},  // none is left out, never null
      {R"({"a":true,"e":1,"d":[]})", false},
      {R"({"a":true,"d":[],})", false},
      {R"({"a":true,"d":[] })", false},
      {R"({"a":true,"d":["p",]})", false},
      {R"({"a":true,"d":[])", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    const size_t n = canonical::object(c.text, members, [](size_t, std::string_view) {});
    EXPECT_EQ(whole(c.text, n), c.ok) << c.text;
  }
}

}  // namespace
