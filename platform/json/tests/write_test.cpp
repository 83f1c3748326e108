// The writer's golden texts: escaping, doubles, invalid UTF-8 from outside, compact and pretty.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "platform/json/json.hpp"
#include "platform/json/writer.hpp"

namespace {

// write_string appends to its target, so starting from an empty string leaves exactly one quoted
// literal to compare.
std::string as_json_string(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

TEST(WriteString, EscapesOnlyQuoteBackslashAndControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The slash, 0x7F and well-formed UTF-8 must come through unescaped. The control-byte case
  // passes its length of 4 because it starts with a NUL: without the length the string would be
  // built empty and would test nothing.
  const Case cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // line separator: raw UTF-8 like any other character
  };
  for (const auto& c : cases) EXPECT_EQ(as_json_string(c.in), c.out) << c.in;
}

TEST(WriteString, InvalidUtf8BecomesReplacementCharacter) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in;
    std::string out;
  };
  // The number of replacements follows the maximal invalid prefix. E2 82 is a correct start that
  // was cut off, so the two bytes become one U+FFFD. C0 can never start a sequence, so C0 and AF
  // are replaced one by one. A0 is out of range after ED, and 90 after F4, so those texts yield
  // three and four replacements.
  const Case cases[] = {
      {"\xff", "\"" + R + "\""},
      {"a\xC3", "\"a" + R + "\""},    // cut off after the lead byte
      {"\xE2\x82", "\"" + R + "\""},  // one replacement for the cut sequence
      {"\xE2\x82x", "\"" + R + "x\""},
      {"\xC0\xAF", "\"" + R + R + "\""},                  // overlong form
      {"\xED\xA0\x80", "\"" + R + R + R + "\""},          // UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\"" + R + R + R + R + "\""},  // above U+10FFFF
      {"\xF0\x9F\x98", "\"" + R + "\""},
      {"\x80\"", "\"" + R + "\\\"\""},  // a lone continuation byte
      {"ok\xC3\xA9\xff\xC3\xA9", "\"ok\xC3\xA9" + R + "\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    std::string out = as_json_string(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // Parsing the output shows that replacing a bad byte does not swallow what follows it: after
    // 0x80 the quote must still be escaped, or the literal would end early.
    EXPECT_TRUE(json::parse(out)) << "the result is valid JSON";
  }
}

// Plain text is taken eight bytes at a time: every kind of byte that is not copied as it stands
// must be found wherever it falls in or across those words, in texts of every length around it.
TEST(WriteString, EscapesAndReplacementsAtEveryPositionOfALongText) {
  const std::string R = "\xEF\xBF\xBD";
  struct Special {
    std::string in;
    std::string out;
  };
  // 0x7F, the two valid sequences and the space are the counterpart of the escapes: they must be
  // copied as they stand, even where a sequence straddles two words.
  const Special specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xff", R},
      {"\xE2\x82", R},
      {" ", " "},
  };
  for (const auto& sp : specials) {
    // Prefixes of 0 to 17 bytes reach every offset in the first two words and the start of the
    // third. With 7 bytes before it, C3 A9 has its first byte at the end of one word and its
    // second at the start of the next.
    for (size_t before = 0; before <= 17; ++before) {
      // The suffix lengths put the end of the text right at the special bytes, or leave a tail
      // shorter than a word, exactly a word, or longer. With 0 the sequence E2 82 is cut by the
      // end of the text, otherwise by a 'b'; both give one replacement.
      for (size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{23}}) {
        const std::string a(before, 'a'), b(after, 'b');
        const std::string want = "\"" + a + sp.out + b + "\"";
        EXPECT_EQ(as_json_string(a + sp.in + b), want)
            << testing::PrintToString(sp.in) << " after " << before << ", before " << after;
        // The appender's cursor writes the same, after text already there.
        std::string out = "[";
        {
          json::Appender app(out);
          app.string(a + sp.in + b);
          app.raw(']');
        }
        // The comparison comes after the inner block so that the appender has been destroyed, and
        // its work on the string is finished, before the string is read.
        EXPECT_EQ(out, "[" + want + "]");
      }
    }
  }
}

TEST(FormatDouble, ShortestRoundTripWithPointOrExponent) {
  struct Case {
    double d;
    const char* text;
  };
  // A whole number keeps ".0" so that it still reads as a float, and negative zero keeps its sign.
  // The cases pin both switches of layout: 1e15 is written out while 1e16 takes an exponent, and
  // 1e-5 is written out while 1e-6 takes one. The last two are the smallest subnormal and the
  // largest finite double.
  const Case cases[] = {
      {2.0, "2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-3.25, "-3.25"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_double(c.d), c.text) << c.text;
}

// Short decimals take a quicker road than other doubles: both must give the shortest digits that
// read back (those of std::to_chars), laid out alike.
TEST(FormatDouble, ShortDecimalsAndOtherDoublesGiveTheShortestDigits) {
  // Reduces a number's text to its significant digits, so that layouts can differ while digits are
  // compared. Sign, point, exponent and outer zeros are dropped: "0.00001" and "1e-05" both give
  // "1", and "-1.5e-7" gives "15".
  auto digits_of = [](std::string_view text) {
    std::string d;
    for (char c : text.substr(0, text.find('e'))) {
      if (c >= '0' && c <= '9') d += c;
    }
    const size_t first = d.find_first_not_of('0');
    // For a zero there is no first nonzero digit and the search returns npos; the min then erases
    // the whole string. "0.0" and "0e+00" therefore both become empty and compare equal.
    d.erase(0, std::min(first, d.size()));
    while (d.size() > 1 && d.back() == '0') d.pop_back();
    return d;
  };
  // The fixed seed repeats the same sequence of random numbers on each run, so a failing value can
  // be reproduced.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200000; ++i) {
    double d;
    if (i % 2) {
      // Random bit patterns spread over the whole exponent range, subnormals included. Infinities
      // and NaNs, about one pattern in 2048, have no digits to compare and are skipped.
      d = std::bit_cast<double>(rng());
      if (!std::isfinite(d)) continue;
    } else {
      // m / 10^k: coordinates, ratings, prices, and values at the edges of the quick road.
      const uint64_t m = rng() % (uint64_t(1) << (1 + rng() % 52));
      d = static_cast<double>(m) / std::pow(10.0, static_cast<double>(rng() % 20));
      if (rng() % 2) d = -d;
    }
    const std::string text = json::format_double(d);
    char sci[64];
    const auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    // to_chars writes no terminating NUL, so the view's length comes from r.ptr. The longest
    // shortest-form text, such as that of the negative maximum, has 24 characters and fits easily
    // in the buffer.
    ASSERT_EQ(digits_of(text), digits_of(std::string_view(sci, r.ptr - sci))) << text;
    // Bits are compared instead of values because -0.0 == 0.0 holds: a lost sign, possible when m
    // is 0 and negated, would otherwise go unnoticed.
    ASSERT_EQ(std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)),
              std::bit_cast<uint64_t>(d))
        << text;
  }
}

TEST(FormatDouble, ReadsBackToTheSameValue) {
  // Besides everyday values, the list holds the limits of the type: the smallest normal, the
  // largest finite and the smallest subnormal double.
  double values[] = {0.1,
                     1.0 / 3,
                     2.0 / 3,
                     1e-300,
                     6.02214076e23,
                     4.35,
                     51.5074,
                     -0.1278,
                     std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::denorm_min()};
  for (double d : values) {
    auto v = json::parse(json::format_double(d));
    ASSERT_TRUE(v) << d;
    // Exact equality is intended here, since shortest round-trip text must restore the double
    // without any tolerance.
    EXPECT_EQ(v->as_double(), d);
    EXPECT_EQ(v->kind(), json::Kind::Float) << "always a float, never an integer text";
  }
}

TEST(Write, NonFiniteDoublesAreNull) {
  auto v = json::Value::array()
               .push(std::nan(""))
               .push(std::numeric_limits<double>::infinity())
               .push(-std::numeric_limits<double>::infinity())
               .push(2.0);
  // The final 2.0 shows that an element written as null still counts for the commas.
  EXPECT_EQ(json::write(v), "[null,null,null,2.0]");
}

TEST(Write, CompactGolden) {
  // UINT64_MAX does not fit a signed 64-bit integer, so this member proves that unsigned values
  // keep their own path to the text. Members must come out in the order they were added.
  auto v = json::Value::object()
               .add("name", "Caf\xC3\xA9 \"Nord\"")
               .add("n", -7)
               .add("u", UINT64_MAX)
               .add("ok", true)
               .add("none", nullptr)
               .add("list", json::Value::array().push(1.5).push(json::Value::object()))
               .add("empty", json::Value::array());
  EXPECT_EQ(json::write(v),
            "{\"name\":\"Caf\xC3\xA9 \\\"Nord\\\"\",\"n\":-7,\"u\":18446744073709551615,"
            "\"ok\":true,\"none\":null,\"list\":[1.5,{}],\"empty\":[]}");
}

TEST(Write, PrettyGolden) {
  auto v = json::Value::object()
               .add("workers", 4)
               .add("browser_path", nullptr)
               .add("sender", json::Value::object().add("name", "A").add("company", ""))
               .add("list", json::Value::array().push(1).push(json::Value::array()))
               .add("empty", json::Value::object());
  // Empty containers stay closed on one line at any depth, and no newline follows the last brace.
  EXPECT_EQ(json::write_pretty(v),
            "{\n"
            "  \"workers\": 4,\n"
            "  \"browser_path\": null,\n"
            "  \"sender\": {\n"
            "    \"name\": \"A\",\n"
            "    \"company\": \"\"\n"
            "  },\n"
            "  \"list\": [\n"
            "    1,\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");
  // A scalar at the top level has no enclosing container, so it gets neither newline nor indent.
  EXPECT_EQ(json::write_pretty(json::Value(3)), "3");
  EXPECT_EQ(*json::parse(json::write_pretty(v)), v);
}

TEST(Write, ParsedTextWritesBackUnchanged) {
  // The key "c" occurs twice on purpose: both members must survive parsing and be written in their
  // order. 0 and -0.0 check that an integer and a float stay distinct.
  const char* texts[] = {
      R"({"a":[1,-2,3.5,"x\ny"],"b":{"c":null,"c":false},"d":18446744073709551615})",
      R"([[],{},"",0,-0.0,1e21])",
  };
  for (const char* t : texts) {
    auto v = json::parse(t);
    ASSERT_TRUE(v) << t;
    EXPECT_EQ(json::write(*v), t);
  }
}

TEST(Writer, StreamsWithCommasAndRawValues) {
  // The text starts non-empty to show that the writer appends. The raw value directly follows its
  // key's colon, and the second key still gets its comma.
  std::string out = "x=";
  json::Writer w(out);
  w.begin_object().key("a").raw(R"({"pre":1})").key("b").begin_array();
  w.integer(1).uinteger(2).number(0.5).string("s").boolean(false).null();
  w.end_array().end_object();
  EXPECT_EQ(out, R"(x={"a":{"pre":1},"b":[1,2,0.5,"s",false,null]})");
}

}  // namespace
