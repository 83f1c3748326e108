/*
 * Runs JSON fragments through the argument readers of PlaceFilter and SearchParams and compares
 * either the outcome text or the fields that were filled. Two small wrappers put a fragment under
 * its argument key, parse it and reduce the result to "ok" or the error message, so the wording
 * can be kept in tables. Those tables drop the value that was read; separate tests look at the
 * values. The full text matters, because it carries the argument name, the command name and the
 * problem the reader reports.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/src/records.hpp"
#include "store/records_filter.hpp"
#include "tests/records/helpers.hpp"

namespace {

using records_test::J;
using records_test::outcome;
using store::ColumnOp;
using store::PlaceFilter;

// The fragment is pasted in as raw JSON, so a JSON string needs its own quotes: the case "x", with
// quotes, becomes {"filter":"x"}, while a bare x would not parse as a fixture.
std::string read_filter(const char* filter_json) {
  auto args = J(std::string(R"({"filter":)") + filter_json + "}");
  return outcome(PlaceFilter::from_value("query_places", "filter", args));
}

// Also fixes which problem wins when there are several. For {"op":"bogus","col":7} the message is
// about the type of `col`, although `op` comes first in the text and names no known variant.
TEST(PlaceFilterReader, Messages) {
  const std::string wrap = "invalid args `filter` for command `query_places`: ";
  struct Case {
    const char* json;
    std::string reason;  // "ok" or the reader's message inside the argument message
  };
  // 9223372036854775808 is one above the largest int64 and is still reported as an integer;
  // 18446744073709551616 is one above the largest uint64 and is reported as floating point. An
  // exponent has that effect too, so 1e2 is refused for an i64 as `100.0`. An `op` may be a
  // position in the variant list, 0 to 5, so 2 passes and 6 does not. In the array form members go
  // by position: a short array is accepted, an 18th element is refused.
  const Case cases[] = {
      {"{}", "ok"},
      {R"({"not_contacted":true})", "ok"},
      {"null", "invalid type: null, expected struct PlaceFilter"},
      {"\"x\"", "invalid type: string \"x\", expected struct PlaceFilter"},
      {R"({"has_phone":null})", "invalid type: null, expected a boolean"},
      {R"({"search":null,"category":null,"status":null,"sort":null})", "ok"},
      {R"({"search":5})", "invalid type: integer `5`, expected a string"},
      {R"({"min_rating":4,"min_lead_score":-3})", "ok"},
      {R"({"min_rating":"4"})", "invalid type: string \"4\", expected f64"},
      {R"({"min_lead_score":4.5})", "invalid type: floating point `4.5`, expected i64"},
      {R"({"min_lead_score":1e2})", "invalid type: floating point `100.0`, expected i64"},
      {R"({"run_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"min_reviews":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"keys":[]})", "ok"},
      {R"({"keys":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"keys":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"columns":null})", "invalid type: null, expected a sequence"},
      {R"({"columns":[]})", "ok"},
      {R"({"columns":[{}]})", "missing field `col`"},
      {R"({"columns":[{"col":"name"}]})", "missing field `op`"},
      {R"({"columns":[{"op":"bogus","col":7}]})", "invalid type: integer `7`, expected a string"},
      {R"({"columns":[["name","empty"]]})", "invalid type: sequence, expected struct ColumnFilter"},
      {R"({"columns":[{"col":"name","op":"Contains","value":"a"}]})",
       "unknown variant `Contains`, expected one of `contains`, `not_contains`, `empty`, "
       "`not_empty`, `between`, `any_of`"},
      {R"({"columns":[{"col":"name","op":2}]})", "ok"},
      {R"({"columns":[{"col":"name","op":6}]})",
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"columns":[{"col":"name","op":-1}]})",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"columns":[{"col":"name","op":null}]})",
       "invalid type: null, expected variant identifier"},
      {R"({"columns":[{"col":"name","op":"contains","value":null}]})",
       "invalid type: null, expected a string"},
      {R"({"columns":[{"col":"name","op":"contains"}]})", "missing field `value`"},
      {R"({"columns":[{"col":"name","op":"contains","value":""}]})", "ok"},
      {R"({"columns":[{"col":"rating","op":"between"}]})", "ok"},
      {R"({"columns":[{"col":"rating","op":"between","min":"5"}]})",
       "invalid type: string \"5\", expected f64"},
      {R"({"columns":[{"col":"status","op":"any_of","values":[]}]})", "ok"},
      {R"({"columns":[{"col":"status","op":"any_of"}]})", "missing field `values`"},
      {R"({"columns":[{"col":"status","op":"any_of","values":[1]}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"columns":[{"col":"x","op":"empty","value":5,"values":{}}]})", "ok"},
      {"[null,null,true]", "ok"},
      {"[null,null,false,false,false,false,false,null,null,null,null,null,null,null,[],null,false,"
       "1]",
       "invalid length 18, expected fewer elements in array"},
      {R"({"website":"has"})", "ok"},
      {R"({"website":{"missing":null}})", "ok"},
      {R"({"website":"Has"})", "unknown variant `Has`, expected `has` or `missing`"},
      {R"({"website":{"has":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"website":{}})", "invalid value: map, expected map with a single key"},
      {R"({"website":{"has":null,"missing":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"website":true})", "invalid type: boolean `true`, expected string or map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_filter(c.json), c.reason == "ok" ? "ok" : wrap + c.reason) << c.json;
  }
}

TEST(PlaceFilterReader, Values) {
  // One fixture mixes accepted spellings: `website` as a map with a single null member, `op` as a
  // word and as the number 4, a repeated `sort`, and `hasPhone`, which no member is called.
  auto args = J(R"({"filter":{"search":"  Café ","website":{"has":null},"min_rating":4,
    "min_lead_score":-3,"keys":[],"sort":"name","sort":"rating","desc":true,
    "hasPhone":true,"columns":[
      {"col":"name","op":"not_contains","value":"x"},
      {"op":4,"col":"rating","min":5,"max":1},
      {"col":"channels","op":"any_of","values":["whatsapp","ads"]}]}})");
  auto f = PlaceFilter::from_value("query_places", "filter", args).value();
  // Surrounding spaces survive the read; nothing is trimmed here.
  EXPECT_EQ(f.search, "  Café ");
  EXPECT_EQ(f.website, store::WebsiteFilter::Has);
  EXPECT_EQ(f.min_rating, 4.0);
  EXPECT_EQ(f.min_lead_score, -3);
  // An empty list counts as given, which is not the same as absent. The ASSERT also keeps the next
  // line from looking into an absent list.
  ASSERT_TRUE(f.keys);
  EXPECT_TRUE(f.keys->empty());
  EXPECT_EQ(f.sort, "rating");  // a repeated argument key counts once, with its last value
  EXPECT_TRUE(f.desc);
  // `hasPhone` is skipped as an unknown key, so the member keeps its default.
  EXPECT_FALSE(f.has_phone);
  ASSERT_EQ(f.columns.size(), 3u);
  EXPECT_EQ(f.columns[0].op, (ColumnOp{ColumnOp::NotContains{"x"}}));
  EXPECT_EQ(f.columns[1].col, "rating");
  // Position 4 is `between`, counting `contains` as 0. The bounds arrive as 5 and 1 although the
  // lower exceeds the upper: the reader neither swaps nor refuses them.
  EXPECT_EQ(f.columns[1].op, (ColumnOp{ColumnOp::Between{5.0, 1.0}}));
  EXPECT_EQ(f.columns[2].op, (ColumnOp{ColumnOp::AnyOf{{"whatsapp", "ads"}}}));

  EXPECT_EQ(PlaceFilter::from_value("q", "filter", J(R"({"filter":{}})")).value(), PlaceFilter{});
  // By position the first three members are search, website and has_phone. The others keep their
  // defaults, so keys is absent here and not empty.
  auto three = PlaceFilter::from_value("q", "filter", J(R"({"filter":["a","missing",true]})"));
  EXPECT_EQ(three->search, "a");
  EXPECT_EQ(three->website, store::WebsiteFilter::Missing);
  EXPECT_TRUE(three->has_phone);
  EXPECT_FALSE(three->keys);
}

// from_value needs the argument key, while from_optional_value takes a missing key and an explicit
// null alike as no filter given.
TEST(PlaceFilterReader, RequiredAndOptionalArgument) {
  EXPECT_EQ(outcome(PlaceFilter::from_value("export_places", "filter", J("{}"))),
            "invalid args `filter` for command `export_places`: command export_places missing "
            "required key filter");
  for (const char* args : {"{}", R"({"filter":null})"}) {
    auto r = PlaceFilter::from_optional_value("add_to_flow", "filter", J(args));
    ASSERT_TRUE(r) << args;
    EXPECT_FALSE(r->has_value()) << args;
  }
  auto some = PlaceFilter::from_optional_value("add_to_flow", "filter",
                                               J(R"({"filter":{"not_contacted":true}})"));
  ASSERT_TRUE(some && *some);
  EXPECT_TRUE((*some)->not_contacted);
  // Being optional does not soften the check: a number for `desc` fails with the same prefix that
  // a required argument gets.
  EXPECT_EQ(outcome(PlaceFilter::from_optional_value("add_to_flow", "filter",
                                                     J(R"({"filter":{"desc":1}})"))),
            "invalid args `filter` for command `add_to_flow`: invalid type: integer `1`, expected "
            "a boolean");
}

std::string read_params(const char* params_json) {
  auto args = J(std::string(R"({"params":)") + params_json + "}");
  return outcome(lib::SearchParams::from_value("start_search", "params", args));
}

TEST(SearchParamsReader, Messages) {
  const std::string wrap = "invalid args `params` for command `start_search`: ";
  struct Case {
    const char* json;
    std::string reason;
  };
  // Blank texts, a grid of 100 and a max of 18446744073709551615, the largest uint64, pass: the
  // reader does not judge whether they make sense. `place_type` is skipped as unknown, so
  // `placeType` counts as missing. A wrong type is reported before an absent member, as with the
  // text grid where max is absent too. Unlike PlaceFilter, the array form needs all six positions,
  // even for the two that may be null.
  const Case cases[] = {
      {R"({"placeType":"cafe","location":"Oslo","grid":3,"max":0})", "ok"},
      {R"({"placeType":" ","location":"","grid":100,"max":18446744073709551615,"workers":null})",
       "ok"},
      {R"({"placeType":"a","location":"b","grid":3,"max":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":"10"})",
       "invalid type: string \"10\", expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":1,"workers":-2})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"place_type":"a","location":"b","grid":3,"max":1})", "missing field `placeType`"},
      {R"({"placeType":"a","max":1})", "missing field `location`"},
      {R"({"grid":"3","placeType":"a","location":"b"})",
       "invalid type: string \"3\", expected u64"},
      {R"({"placeType":null,"location":"b","grid":3,"max":1})",
       "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct SearchParams"},
      {R"(["a","b",3,0,null,null])", "ok"},
      {R"(["a","b",3,0,null])", "invalid length 5, expected struct SearchParams with 6 elements"},
      {R"(["a","b",3,0,null,null,1])", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_params(c.json), c.reason == "ok" ? "ok" : wrap + c.reason) << c.json;
  }
  EXPECT_EQ(outcome(lib::SearchParams::from_value("start_search", "params", J("{}"))),
            wrap + "command start_search missing required key params");
}

TEST(SearchParamsReader, ValuesArriveUnchanged) {
  auto p = lib::SearchParams::from_value(
               "start_search", "params",
               J(R"({"params":{"placeType":"  Dentist ","location":"Köln","grid":0,"max":7,
                 "splitDepth":2,"extra":{}}})"))
               .value();
  // The initializer follows the member order, so nullopt is the absent `workers` and 2 is
  // `splitDepth`. The spaces and the zero grid stay as sent, and `extra` is ignored.
  EXPECT_EQ(p, (lib::SearchParams{"  Dentist ", "Köln", 0, 7, std::nullopt, 2}));
}

}  // namespace
