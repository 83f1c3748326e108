/*
 * Pins the JSON that the store's column types write and the answers they give when they read it
 * back. The writer tests build a value by hand and compare the whole string, so key order,
 * left-out keys and number format are all part of the check. The reader tests run tables of input
 * against either success or an error message, and the last test sends filled values through both
 * directions. No test depends on state left by another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/records.hpp"
#include "tests/records/helpers.hpp"

namespace {

using records_test::outcome;
using store::Health;
using store::Person;
using store::Signals;
using store::Socials;

// An unset field leaves no key, while an empty string counts as set and is written as "". Keys
// come out in the type's own order: whatsapp is assigned first here but written last.
TEST(ColumnWriters, Socials) {
  Socials s;
  EXPECT_EQ(s.to_json(), "{}");
  s.whatsapp = "+4930123456";
  EXPECT_EQ(s.to_json(), R"({"whatsapp":"+4930123456"})");
  s.facebook = "https://facebook.com/a";
  s.youtube = "";
  EXPECT_EQ(s.to_json(),
            R"({"facebook":"https://facebook.com/a","youtube":"","whatsapp":"+4930123456"})");
}

TEST(ColumnWriters, PersonListAndEscapes) {
  std::vector<Person> people;
  EXPECT_EQ(Person::list_to_json(people), "[]");
  people.push_back({"Ana \"Boss\"\nSmith", std::nullopt, std::nullopt});
  people.push_back({"José Müller", "Owner", "jose@a.test"});
  people.push_back({"Tab\tand\x01", std::nullopt, "a/b@c.test"});
  EXPECT_EQ(Person::list_to_json(people),
            "[{\"name\":\"Ana \\\"Boss\\\"\\nSmith\"},"
            "{\"name\":\"José Müller\",\"role\":\"Owner\",\"email\":\"jose@a.test\"},"
            "{\"name\":\"Tab\\tand\\u0001\",\"email\":\"a/b@c.test\"}]");
}

// The three flags are written even when false; the optional texts appear only once they are set.
TEST(ColumnWriters, Signals) {
  Signals s;
  EXPECT_EQ(s.to_json(), R"({"analytics":false,"meta_pixel":false,"google_ads":false})");
  s.meta_pixel = true;
  s.live_chat = "Intercom";
  EXPECT_EQ(s.to_json(),
            R"({"analytics":false,"meta_pixel":true,"google_ads":false,"live_chat":"Intercom"})");
}

// Score, reasons and status are written in each case, with no reasons shown as []. The remaining
// fields appear only when they hold a value, and a false or a negative number is still a value.
TEST(ColumnWriters, Health) {
  Health h;
  h.lead_score = 40;
  h.site_status = "http_404";
  EXPECT_EQ(h.to_json(), R"({"lead_score":40,"lead_reasons":[],"site_status":"http_404"})");

  // The lowest 32-bit integer is built by subtraction because 2147483648 itself does not fit an
  // int. The whole-number time must come out as 2.0, not 2.
  Health full{-3,  {"No HTTPS", "Old site"}, "ok", false, "not_forced", -2147483647 - 1, "Wix", 2.0,
              true};
  EXPECT_EQ(full.to_json(),
            R"({"lead_score":-3,"lead_reasons":["No HTTPS","Old site"],"site_status":"ok",)"
            R"("mobile_friendly":false,"https":"not_forced","copyright_year":-2147483648,)"
            R"("platform":"Wix","response_secs":2.0,"contact_form":true})");

  // A non-finite time keeps its key, written null.
  Health nan = h;
  nan.response_secs = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(nan.to_json(),
            R"({"lead_score":40,"lead_reasons":[],"site_status":"http_404","response_secs":null})");
  // Expects the short form 0.1, not the longer digits of the nearest binary double.
  nan.response_secs = 0.1;
  EXPECT_EQ(nan.to_json(),
            R"({"lead_score":40,"lead_reasons":[],"site_status":"http_404","response_secs":0.1})");
}

// Both an object and a bare array are accepted. In an object, keys may be missing and unknown ones
// are skipped whatever they hold; in an array, position decides the field, so exactly seven
// elements are needed. Too few and too many give different messages.
TEST(ColumnReaders, Socials) {
  struct Case {
    const char* text;
    std::string expect;  // "ok" or a fragment of the message
  };
  const Case cases[] = {
      {"{}", "ok"},
      {" \n\t{\"facebook\":null}\r\n ", "ok"},
      {"{\"Facebook\":\"x\",\"extra\":{\"deep\":[1,2,{}]}}", "ok"},
      {"[null,null,null,null,null,null,\"+1\"]", "ok"},
      {"[null,null,null,null,null,null]",
       "invalid length 6, expected struct Socials with 7 elements"},
      {"[null,null,null,null,null,null,null,null]",
       "invalid length 8, expected fewer elements in array"},
      {"", "?"},
      {"   ", "?"},
      {"null", "invalid type: null, expected struct Socials"},
      {"\"x\"", "invalid type: string \"x\", expected struct Socials"},
      {"{} x", "?"},
      {"{\"tiktok\":\"a\",\"tiktok\":\"b\"}", "duplicate field `tiktok`"},
      {"{\"tiktok\":5}", "invalid type: integer `5`, expected a string"},
      {"{\"a\":[}", "?"},
      {"{\"a\":1,}", "?"},
  };
  // A "?" row demands only that the read fails and leaves its message open; the remaining failure
  // rows compare the full text.
  for (const auto& c : cases) {
    auto r = Socials::from_json(c.text);
    if (c.expect == "ok") {
      // The streamed text is evaluated only if the check fails, so error() is not asked of a
      // successful result.
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else if (c.expect == "?") {
      EXPECT_FALSE(r) << c.text;
    } else {
      // ASSERT rather than EXPECT: the test must stop here on an unexpected success, before
      // error() is read below.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.expect) << c.text;
    }
  }
  // Key names are case-sensitive: "Facebook" is an unknown key, so it neither counts as a
  // duplicate nor fills the field that null left unset. Only youtube remains.
  EXPECT_EQ(Socials::from_json("{\"facebook\":null,\"Facebook\":\"x\",\"youtube\":\"y\"}").value(),
            []() {
              Socials s;
              s.youtube = "y";
              return s;
            }());
  // The seventh array element lands in whatsapp, and the six nulls before it vanish when written
  // again.
  EXPECT_EQ(Socials::from_json("[null,null,null,null,null,null,\"+1\"]")->to_json(),
            R"({"whatsapp":"+1"})");
}

// The outer value must be an array, but each person may be an object or an array of three. One bad
// element fails the whole list, as in the row whose second person has no name. "NAME" is an
// unknown key, so its number is not type-checked.
TEST(ColumnReaders, Person) {
  struct Case {
    const char* text;
    std::string expect;
  };
  const Case cases[] = {
      {"[]", "ok"},
      {"[[\"Ana\",null,null]]", "ok"},
      {"[[\"Ana\",null]]", "invalid length 2, expected struct Person with 3 elements"},
      {"{\"name\":\"Ana\"}", "invalid type: map, expected a sequence"},
      {"[{\"name\":\"Ana\"},{\"role\":\"Owner\"}]", "missing field `name`"},
      {"[{\"name\":null}]", "invalid type: null, expected a string"},
      {"[{\"name\":\"A\",\"NAME\":1,\"email\":null}]", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(Person::list_from_json(c.text)), c.expect) << c.text;
  }
  auto one = Person::list_from_json("[[\"Ana\",null,null]]").value();
  // Stops the test on a wrong size, since one[0] on an empty vector would be undefined.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Person{"Ana", std::nullopt, std::nullopt}));
}

// Required fields are reported by name, the first missing one for {}. Integers are judged by
// notation as well as value: 1e2 is refused though it equals 100. The year 2147483648 is one past
// the 32-bit maximum.
TEST(ColumnReaders, SignalsAndHealth) {
  struct Case {
    const char* text;
    bool health;  // read as Health, else as Signals
    std::string expect;
  };
  const Case cases[] = {
      {"{}", false, "missing field `analytics`"},
      {"{}", true, "missing field `lead_score`"},
      {"{\"analytics\":true,\"meta_pixel\":false,\"booking\":\"Calendly\"}", false,
       "missing field `google_ads`"},
      {"{\"analytics\":1,\"meta_pixel\":false,\"google_ads\":false}", false,
       "invalid type: integer `1`, expected a boolean"},
      {"[true,false,false,null,\"Drift\"]", false, "ok"},
      {"{\"lead_score\":50,\"lead_reasons\":[],\"site_status\":\"ok\"}", true, "ok"},
      {"{\"site_status\":\"ok\",\"lead_reasons\":[\"a\"],\"lead_score\":1.5}", true,
       "invalid type: floating point `1.5`, expected i64"},
      {"{\"site_status\":\"ok\",\"lead_reasons\":[],\"lead_score\":1e2}", true,
       "invalid type: floating point `100.0`, expected i64"},
      {"{\"lead_score\":1,\"lead_reasons\":[],\"site_status\":\"ok\",\"copyright_year\":"
       "2147483648}",
       true, "invalid value: integer `2147483648`, expected i32"},
      {"{\"lead_score\":1,\"lead_reasons\":[1],\"site_status\":\"ok\"}", true,
       "invalid type: integer `1`, expected a string"},
      {"{\"lead_score\":1,\"lead_reasons\":[],\"site_status\":\"ok\",\"response_secs\":\"2\"}",
       true, "invalid type: string \"2\", expected f64"},
      {"[1,[],\"ok\",null,null,null,null,null]", true,
       "invalid length 8, expected struct Health with 9 elements"},
  };
  for (const auto& c : cases) {
    // Turning either result into text lets both types share one table and one comparison.
    std::string got =
        c.health ? outcome(Health::from_json(c.text)) : outcome(Signals::from_json(c.text));
    EXPECT_EQ(got, c.expect) << c.text;
  }
  // An integer is accepted where a double is expected and is written back as 2.0, and the unknown
  // key is dropped, so reading and rewriting may change the text.
  auto h = Health::from_json(
      R"({"lead_score":1,"lead_reasons":[],"site_status":"ok","response_secs":2,"x":null})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->response_secs, 2.0);
  EXPECT_EQ(h->to_json(),
            R"({"lead_score":1,"lead_reasons":[],"site_status":"ok","response_secs":2.0})");
}

TEST(ColumnReaders, NestingLimit) {
  // The object and its nested arrays: 128 levels fail, 127 read.
  auto nested = [](int levels) {
    // The object is itself one level, hence levels - 1 arrays: nested(3) gives {"x":[[]]}. The
    // arrays sit under an unknown key, so the limit must hold for skipped values too.
    return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_FALSE(Socials::from_json(nested(128)));
  EXPECT_TRUE(Socials::from_json(nested(127)));
  EXPECT_FALSE(Health::from_json(nested(128)));
}

TEST(ColumnRoundTrips, EveryFieldSurvives) {
  // Each field gets a different text, so two fields swapped on the way would break the equality.
  Socials s{"f", "i", "l", "t", "tt", "y", "+49"};
  EXPECT_EQ(Socials::from_json(s.to_json()).value(), s);

  std::vector<Person> people{{"A", "CEO", std::nullopt}, {"B\n\"q\"", std::nullopt, "b@x.test"}};
  EXPECT_EQ(Person::list_from_json(Person::list_to_json(people)).value(), people);

  Signals sig{true, false, true, "Calendly", std::nullopt};
  EXPECT_EQ(Signals::from_json(sig.to_json()).value(), sig);

  // The false at the end must come back as a set value, not as unset, and 1.37 must return as
  // exactly the same double.
  Health h{87,   {"No HTTPS", "ünïcode"}, "parked_or_empty", true, "no", 2019, "WordPress", 1.37,
           false};
  EXPECT_EQ(Health::from_json(h.to_json()).value(), h);
}

}  // namespace
