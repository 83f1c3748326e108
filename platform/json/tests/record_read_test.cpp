// The typed reader: one table of (input, expected reader message) per rule. An empty message
// means the read succeeds.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/record.hpp"
#include "record_fixtures.hpp"

namespace {

struct Case {
  const char* input;
  const char* message;
};

// Reads `text` as T: as a command argument (parsed, then read in Args mode) or as a column text.
template <class T>
Result<T> read_as(std::string_view text, json::Mode mode) {
  // Column text goes in raw, so a syntax error comes back as a reader message. In Args mode
  // parsing is a separate step before the read.
  if (mode == json::Mode::Column) return json::from_text<T>(text);
  auto v = json::parse(text);
  // The prefix keeps a malformed row apart from a real reader message, so it cannot match an
  // expected text by chance.
  if (!v) return fail("test input does not parse: " + v.error().message);
  return json::from_value<T>(*v, json::Mode::Args);
}

template <class T>
void check_table(const std::vector<Case>& cases, json::Mode mode = json::Mode::Args) {
  for (const Case& c : cases) {
    auto r = read_as<T>(c.input, mode);
    // Success becomes the empty text, so one comparison works both ways: a row with a message
    // fails when the read succeeds, and a row with "" fails on an error and shows it.
    std::string got = r ? "" : r.error();
    EXPECT_EQ(got, c.message) << "input: " << c.input;
  }
}

TEST(ValueMet, Texts) {
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"4.0", "floating point `4.0`"},
      {"1e3", "floating point `1000.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"2.5e-7", "floating point `2.5e-7`"},
      {R"("abc")", R"(string "abc")"},
      {R"("")", R"(string "")"},
      {R"("a\"b\\c\nd\t\u0001é")", R"(string "a\"b\\c\nd\t\u{1}é")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::unexpected(*json::parse(c.input)), c.message);
}

TEST(Messages, Forms) {
  EXPECT_EQ(json::missing_field("placeType"), "missing field `placeType`");
  EXPECT_EQ(json::duplicate_field("email"), "duplicate field `email`");
  EXPECT_EQ(json::invalid_length(5, json::struct_with("SearchParams", 6)),
            "invalid length 5, expected struct SearchParams with 6 elements");
  EXPECT_EQ(json::invalid_length(18, json::kFewerElements),
            "invalid length 18, expected fewer elements in array");
  // The number of known words picks the phrase: one stands alone, two are joined by "or", three
  // follow "one of", and an empty span says there are no variants.
  std::string_view none[] = {"x"};
  std::string_view two[] = {"has", "missing"};
  std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(json::unknown_variant("Has", std::span(two, 2)),
            "unknown variant `Has`, expected `has` or `missing`");
  EXPECT_EQ(json::unknown_variant("d", three),
            "unknown variant `d`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(json::unknown_variant("y", none), "unknown variant `y`, expected `x`");
  EXPECT_EQ(json::unknown_variant("y", std::span<const std::string_view>()),
            "unknown variant `y`, there are no variants");
  EXPECT_EQ(json::arg_error("query_places", "filter", "missing field `col`"),
            "invalid args `filter` for command `query_places`: missing field `col`");
  EXPECT_EQ(json::missing_arg("start_search", "params"),
            "command start_search missing required key params");
  EXPECT_EQ(json::bytes_payload("query_places", "filter"),
            "command query_places expected a value for key filter but the IPC call used a bytes "
            "payload");
}

// Required keys, optional keys that the array form must still reach, u64 rules, member order.
TEST(ReadRecord, RequiredAndOptionalKeys) {
  // The braces are left off so that the read below the table can add one more key before closing
  // the object.
  const std::string ok = R"("placeType":"a","location":"b","grid":3,"max":0)";
  // Values are checked in the order of the text, missing keys after the whole object:
  // {"grid":"x","placeType":5} complains about grid, and {"placeType":"a"} names location, the
  // first absent field as declared. The unknown key place_type is skipped, so placeType still
  // counts as missing. A negative integer is a wrong value, a floating point number a wrong type,
  // even 1e3. 18446744073709551616 is one above the u64 maximum, so it is already floating point
  // when the reader sees it. The array form needs six elements, optional ones included: five give
  // length 5.
  check_table<fx::Params>({
      {R"({"placeType":"a","location":"b","grid":3,"max":0})", ""},
      {R"({"placeType":"a","location":"b","grid":3})", "missing field `max`"},
      {R"({"placeType":"a"})", "missing field `location`"},
      {R"({"place_type":"a","location":"b","grid":3,"max":0})", "missing field `placeType`"},
      {R"({"placeType":"a","location":"b","grid":"3"})",
       R"(invalid type: string "3", expected u64)"},
      {R"({"grid":"x","placeType":5})", R"(invalid type: string "x", expected u64)"},
      {R"({"placeType":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"placeType":[]})", "invalid type: sequence, expected a string"},
      {R"({"placeType":{}})", "invalid type: map, expected a string"},
      {R"({"placeType":null})", "invalid type: null, expected a string"},
      {R"({"placeType":"a","location":"b","grid":3,"max":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":18446744073709551615})", ""},
      {R"({"placeType":"a","location":"b","grid":3,"max":null})",
       "invalid type: null, expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":0,"workers":null})", ""},
      {R"({"placeType":"a","location":"b","grid":3,"max":0,"workers":-2})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"placeType":"a","location":"b","grid":3,"max":0,"extra":[1,{"x":null}]})", ""},
      {"null", "invalid type: null, expected struct Params"},
      {"true", "invalid type: boolean `true`, expected struct Params"},
      {R"("x")", R"(invalid type: string "x", expected struct Params)"},
      {"5", "invalid type: integer `5`, expected struct Params"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Params"},
      {R"(["a","b",3,0,null,null])", ""},
      {R"(["a","b",3,0,2,1])", ""},
      {R"(["a","b",3,0,null])", "invalid length 5, expected struct Params with 6 elements"},
      {"[]", "invalid length 0, expected struct Params with 6 elements"},
      {R"(["a","b",3,0,null,null,7])", "invalid length 7, expected fewer elements in array"},
      {R"(["a",1])", "invalid type: integer `1`, expected a string"},
  });
  auto p = json::from_value<fx::Params>(*json::parse("{" + ok + R"(,"splitDepth":2})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->place_type, "a");
  EXPECT_EQ(p->grid, 3u);
  EXPECT_FALSE(p->workers.has_value());
  EXPECT_EQ(p->split_depth, 2u);
}

TEST(ReadRecord, IntegerKinds) {
  // An integer too big for its field is an invalid value, but a number outside both 64-bit ranges
  // has already become floating point and is an invalid type. So 9223372036854775808, which is
  // 2^63 and fits u64, is still shown as an integer to the i64 field, while -9223372036854775809,
  // one below the i64 minimum, shows up as -9.223372036854776e18. Neither 4.0 nor "2" is converted
  // to an integer.
  check_table<fx::Prefs>({
      {R"({"max_sends_per_day":4294967295})", ""},
      {R"({"max_sends_per_day":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"max_sends_per_day":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"workers":4.0})", "invalid type: floating point `4.0`, expected u64"},
      {R"({"workers":"2"})", R"(invalid type: string "2", expected u64)"},
      {R"({"workers":0})", ""},
      {R"({"last_project":9223372036854775807})", ""},
      {R"({"last_project":-9223372036854775808})", ""},
      {R"({"last_project":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"last_project":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {R"({"last_project":true})", "invalid type: boolean `true`, expected i64"},
  });
  // The i32 field takes its minimum, -2147483648, and refuses one step beyond either end. A bad
  // list element is reported without its key or position.
  check_table<fx::Audit>({
      {R"({"lead_score":1,"lead_reasons":[],"copyright_year":-2147483648})", ""},
      {R"({"lead_score":1,"lead_reasons":[],"copyright_year":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"lead_score":1,"lead_reasons":[],"copyright_year":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"lead_score":4.5,"lead_reasons":[]})",
       "invalid type: floating point `4.5`, expected i64"},
      {R"({"lead_score":1,"lead_reasons":[],"response_secs":"2"})",
       R"(invalid type: string "2", expected f64)"},
      {R"({"lead_score":1,"lead_reasons":[],"response_secs":{}})",
       "invalid type: map, expected f64"},
      {R"({"lead_score":1,"lead_reasons":["a",2]})",
       "invalid type: integer `2`, expected a string"},
      {R"({"lead_score":1,"lead_reasons":null})", "invalid type: null, expected a sequence"},
      {"{}", "missing field `lead_score`"},
  });
  // The integer 2 is accepted by the f64 field and becomes 2.0. The reverse, 4.5 for an i64 field,
  // is refused in the table above.
  auto a = json::from_value<fx::Audit>(
      *json::parse(R"({"lead_score":-3,"lead_reasons":["x"],"response_secs":2})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->lead_score, -3);
  EXPECT_EQ(a->response_secs, 2.0);
}

// Defaults everywhere: absent keys and a cut-off array form take them; null is refused where
// the field is not optional.
TEST(ReadRecord, Defaults) {
  // A default covers an absent key, not a bad value: workers and sender have one and still refuse
  // null, while browser_path and last_project are optional and take it. The array may stop early,
  // even at [], but a ninth element goes past the eight fields.
  check_table<fx::Prefs>({
      {"{}", ""},
      {"[]", ""},
      {"[3,null]", ""},
      {R"({"browser_path":null,"last_project":null})", ""},
      {R"({"workers":null})", "invalid type: null, expected u64"},
      {R"({"auto_find_emails":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"sender":null})", "invalid type: null, expected struct Sender"},
      {R"({"sender":{"phone":5}})", "invalid type: integer `5`, expected a string"},
      {"[4,null,null,\"system\",true,{},25,60,1]",
       "invalid length 9, expected fewer elements in array"},
  });
  auto p = json::from_value<fx::Prefs>(*json::parse("[3,null]"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->workers, 3u);
  EXPECT_EQ(p->theme, "system");
  EXPECT_TRUE(p->auto_find_emails);
  EXPECT_EQ(p->max_sends_per_day, 25u);
  EXPECT_EQ(p->min_seconds_between, 60u);

  // Key matching is case sensitive: "Name" is as unknown as "title" and leaves "A" in place.
  auto s = json::from_value<fx::Sender>(*json::parse(R"({"name":"A","title":"x","Name":"B"})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "A");
  EXPECT_EQ(s->company, "");
  auto two = json::from_value<fx::Sender>(*json::parse(R"(["A","B"])"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->company, "B");
  EXPECT_EQ(two->offer, "");
}

// Array forms that need some leading elements and default the rest: the number in the message
// is the position of the first field that has no default.
TEST(ReadRecord, ShortArrayForms) {
  // The optional id may be null or absent in an object but still takes a place in the array: []
  // fails at position 0, its own, and [7] reads id and fails at position 1, where name has no
  // default. sender has one, so two elements are enough. In {"sender":null} the bad value ends the
  // read before the missing name is noticed.
  check_table<fx::ProfileIn>({
      {R"([null,"Main"])", ""},
      {"[7]", "invalid length 1, expected struct ProfileIn with 3 elements"},
      {"[]", "invalid length 0, expected struct ProfileIn with 3 elements"},
      {R"({"sender":{}})", "missing field `name`"},
      {R"({"name":"x","sender":null})", "invalid type: null, expected struct Sender"},
      {R"({"id":"1","name":"x"})", R"(invalid type: string "1", expected i64)"},
      {R"({"id":null,"name":"x"})", ""},
      {R"({"sender":null})", "invalid type: null, expected struct Sender"},
  });
  // The fourth field has a default and the fifth, body, has none, so the reported length can
  // exceed the number of elements. [null,"c","n"] has three: position 3 takes its default,
  // position 4 cannot, and the message says 4, as it does for the row with four elements.
  // [null,"c"] stops at position 2, name, and says 2.
  check_table<fx::TemplateIn>({
      {R"([null,"c","n","s","b"])", ""},
      {R"([null,"c","n","s"])", "invalid length 4, expected struct TemplateIn with 6 elements"},
      {R"([null,"c","n"])", "invalid length 4, expected struct TemplateIn with 6 elements"},
      {R"([null,"c"])", "invalid length 2, expected struct TemplateIn with 6 elements"},
      {R"([null,"c","n","s","b",{},1])", "invalid length 7, expected fewer elements in array"},
      {R"({"name":"n","body":"b"})", "missing field `channel`"},
      {R"({"channel":"c","name":"n","body":"b","form":null})",
       "invalid type: null, expected struct Form"},
      {R"({"id":1.5,"channel":"c","name":"n","body":"b"})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"channel":"c","name":"n","body":"b","created_at":5})", ""},
  });
  auto t = json::from_value<fx::TemplateIn>(*json::parse(R"([null,"c","n","s","b"])"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->form.custom.size(), 2u) << "the default form, whole";
}

TEST(ReadRecord, NestedRecordsStartFromTheirOwnDefaults) {
  check_table<fx::Form>({
      {"{}", ""},
      {R"({"custom":null})", "invalid type: null, expected a sequence"},
      {R"({"custom":["x"]})", R"(invalid type: string "x", expected struct Custom)"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"(["a","b",[],4])", "invalid length 4, expected fewer elements in array"},
  });
  // A list in the text replaces the default list instead of adding to it, so the two default
  // entries give way to this one. The empty name is kept as given, while email falls back to the
  // form's default and answer to that of the element's own record.
  auto f = json::from_value<fx::Form>(*json::parse(R"({"name":"","custom":[{"field":"f"}]})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "");
  EXPECT_EQ(f->email, "{my_email}");
  ASSERT_EQ(f->custom.size(), 1u);
  EXPECT_EQ(f->custom[0].field, "f");
  EXPECT_EQ(f->custom[0].answer, "");
  // As the value of custom, [] means no entries. As the whole form, further down, it means no
  // fields were given, which brings back the two default entries.
  auto empty = json::from_value<fx::Form>(*json::parse(R"({"custom":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->custom.empty());
  auto whole = json::from_value<fx::Form>(*json::parse("[]"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->custom.size(), 2u);
}

// Optional texts and numbers, a word enum taken as a word or a one-key map, lists.
TEST(ReadRecord, FilterValues) {
  // The word enum takes "missing" and {"missing":null} alike. As a map it needs exactly one key
  // with a null value, so {"has":1} fails on the 1. has_phone and columns are not optional and
  // refuse null. The i64 field refuses 1e2 although it is whole, because it was written as
  // floating point. The array form has eight places, so a ninth element is too many.
  check_table<fx::Filter>({
      {"{}", ""},
      {R"({"search":null,"website":null,"keys":null,"min_rating":null})", ""},
      {R"({"has_phone":null})", "invalid type: null, expected a boolean"},
      {R"({"min_rating":4})", ""},
      {R"({"min_rating":"4"})", R"(invalid type: string "4", expected f64)"},
      {R"({"min_lead_score":-3})", ""},
      {R"({"min_lead_score":4.5})", "invalid type: floating point `4.5`, expected i64"},
      {R"({"min_lead_score":1e2})", "invalid type: floating point `100.0`, expected i64"},
      {R"({"keys":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"({"keys":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"columns":null})", "invalid type: null, expected a sequence"},
      {R"({"columns":[]})", ""},
      {R"({"website":"has"})", ""},
      {R"({"website":{"missing":null}})", ""},
      {R"({"website":"Has"})", "unknown variant `Has`, expected `has` or `missing`"},
      {R"({"website":{"nope":null}})", "unknown variant `nope`, expected `has` or `missing`"},
      {R"({"website":{"has":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"website":{}})", "invalid value: map, expected map with a single key"},
      {R"({"website":{"has":null,"missing":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"website":true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"website":["has"]})", "invalid type: sequence, expected string or map"},
      {R"(["x","has",true])", ""},
      {R"([null,null,false,null,null,null,[],false,1])",
       "invalid length 9, expected fewer elements in array"},
  });
  auto f = json::from_value<fx::Filter>(*json::parse(R"({"min_rating":4,"keys":[]})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->min_rating, 4.0);
  ASSERT_TRUE(f->keys.has_value());
  EXPECT_TRUE(f->keys->empty()) << "an empty list is not the absent list";
  // The map form of the enum also works inside an array. desc lies past the end of the three
  // elements and keeps its default.
  auto a = json::from_value<fx::Filter>(*json::parse(R"(["x",{"missing":null},true])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->search, "x");
  EXPECT_EQ(a->website, fx::Site::Missing);
  EXPECT_TRUE(a->has_phone);
  EXPECT_FALSE(a->desc);
}

// A record read by a custom reader, whose operation is a variant tagged by a word or an index.
TEST(ReadRecord, TaggedVariants) {
  auto cols = [](const char* column) { return std::string(R"({"columns":[)") + column + "]}"; };
  // The inputs are built at run time by cols, so a row owns its text. A plain pointer, as in Case,
  // would outlive the temporary string.
  struct Row {
    std::string input;
    const char* message;
  };
  // The tag is settled after the rest of the object has been seen. So {"op":"bogus","col":5} fails
  // on col, a value placed before op is still checked against it, and "empty" ignores a value it
  // does not use. A tag may also be an index counted from 0: 2 means empty, 5 is out of range, and
  // -1 is not taken as an index but as a wrong type. between needs neither min nor max, nor min
  // below max. Unlike fx::Params, Column has no array form.
  const Row rows[] = {
      {cols("{}"), "missing field `col`"},
      {cols(R"({"col":"name"})"), "missing field `op`"},
      {cols(R"({"op":"empty"})"), "missing field `col`"},
      {cols(R"({"op":"bogus","col":5})"), "invalid type: integer `5`, expected a string"},
      {cols(R"({"op":"bogus","col":"n"})"),
       "unknown variant `bogus`, expected one of `contains`, `not_contains`, `empty`, `between`, "
       "`any_of`"},
      {cols(R"({"col":"n","op":"Contains","value":"x"})"),
       "unknown variant `Contains`, expected one of `contains`, `not_contains`, `empty`, "
       "`between`, `any_of`"},
      {cols(R"({"col":"n","op":2})"), ""},
      {cols(R"({"col":"n","op":5})"),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {cols(R"({"col":"n","op":-1})"), "invalid type: integer `-1`, expected variant identifier"},
      {cols(R"({"col":"n","op":1.0})"),
       "invalid type: floating point `1.0`, expected variant identifier"},
      {cols(R"({"col":"n","op":null})"), "invalid type: null, expected variant identifier"},
      {cols(R"({"col":"n","op":"contains"})"), "missing field `value`"},
      {cols(R"({"col":"n","op":"contains","value":null})"),
       "invalid type: null, expected a string"},
      {cols(R"({"value":7,"col":"n","op":"contains"})"),
       "invalid type: integer `7`, expected a string"},
      {cols(R"({"col":"n","op":"contains","value":""})"), ""},
      {cols(R"({"col":"n","op":"between"})"), ""},
      {cols(R"({"col":"n","op":"between","min":5,"max":1})"), ""},
      {cols(R"({"col":"n","op":"between","min":"5"})"),
       R"(invalid type: string "5", expected f64)"},
      {cols(R"({"col":"n","op":"any_of","values":[]})"), ""},
      {cols(R"({"col":"n","op":"any_of"})"), "missing field `values`"},
      {cols(R"({"col":"n","op":"any_of","values":"x"})"),
       R"(invalid type: string "x", expected a sequence)"},
      {cols(R"({"col":"n","op":"empty","value":5})"), ""},
      {cols(R"(["n","empty"])"), "invalid type: sequence, expected struct Column"},
      {cols(R"({"col":"n","op":"empty"},{"col":1})"),
       "invalid type: integer `1`, expected a string"},
  };
  for (const Row& r : rows) {
    auto f = read_as<fx::Filter>(r.input, json::Mode::Args);
    EXPECT_EQ(f ? "" : f.error(), r.message) << r.input;
  }
  auto f = json::from_value<fx::Filter>(
      *json::parse(cols(R"({"col":"a","op":"between","min":5},{"col":"b","op":3,"max":1.5})")));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->columns.size(), 2u);
  EXPECT_EQ(f->columns[0].col, "a");
  // std::get throws when another alternative is held, so the index is asserted first. It equals
  // the tag's index, which means the variant's alternatives must stay in the order of the words.
  ASSERT_EQ(f->columns[0].op.index(), 3u);
  EXPECT_EQ(std::get<fx::Between>(f->columns[0].op).min, 5.0);
  EXPECT_FALSE(std::get<fx::Between>(f->columns[0].op).max.has_value());
  EXPECT_EQ(std::get<fx::Between>(f->columns[1].op).max, 1.5);

  // A tagged variant read on its own must be an object.
  auto op = json::from_value<fx::Op>(*json::parse("[]"));
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error(), "invalid type: sequence, expected internally tagged enum Op");
}

TEST(ReadRecord, Pairs) {
  using P = std::pair<std::string, int64_t>;
  // Both places are required, so a short list is refused with the number of elements it has: 1 for
  // ["a"].
  check_table<P>({
      {R"(["a",3])", ""},
      {R"(["a"])", "invalid length 1, expected a tuple of size 2"},
      {"[]", "invalid length 0, expected a tuple of size 2"},
      {R"(["a",3,4])", "invalid length 3, expected fewer elements in array"},
      {R"(["a","b"])", R"(invalid type: string "b", expected i64)"},
      {R"("x")", R"(invalid type: string "x", expected a tuple of size 2)"},
  });
}

// The two modes: a command argument keeps the last of a repeated key (at the place of the
// first); a column text refuses a repeated record key, but not a repeated unknown one.
TEST(ReadModes, RepeatedKeys) {
  struct Row {
    const char* input;
    const char* args;
    const char* column;
  };
  // Args mode drops the earlier value before it is checked: {"name":5,"name":"a"} succeeds, and
  // for id "x" then "y" the message is about "y". Column mode checks values as they come, so the 5
  // and the "x" are reported before the repeat is reached. A null counts as a first appearance,
  // which makes "id":null,"id":2 a duplicate. The rule also holds in nested records, as for email
  // inside sender.
  const Row rows[] = {
      {R"({"name":"a","name":"b"})", "", "duplicate field `name`"},
      {R"({"x":1,"x":2,"name":"a"})", "", ""},
      {R"({"name":"a","id":null,"id":2})", "", "duplicate field `id`"},
      {R"({"name":5,"name":"a"})", "", "invalid type: integer `5`, expected a string"},
      {R"({"id":"x","name":"a","id":"y"})", R"(invalid type: string "y", expected i64)",
       R"(invalid type: string "x", expected i64)"},
      {R"({"name":"a","sender":{"email":"a","email":"b"}})", "", "duplicate field `email`"},
  };
  for (const Row& r : rows) {
    auto a = read_as<fx::ProfileIn>(r.input, json::Mode::Args);
    EXPECT_EQ(a ? "" : a.error(), r.args) << "args: " << r.input;
    auto c = read_as<fx::ProfileIn>(r.input, json::Mode::Column);
    EXPECT_EQ(c ? "" : c.error(), r.column) << "column: " << r.input;
  }
  auto last = json::from_value<fx::ProfileIn>(
      *json::parse(R"({"name":"a","sender":{"email":"a","email":"b"},"name":"c"})"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->name, "c");
  EXPECT_EQ(last->sender.email, "b");

  // op belongs to a custom reader, which has to follow the two modes as well: in Args mode the
  // last tag wins, between at index 3, and Column mode refuses the second op.
  const char* tagged = R"({"columns":[{"col":"a","op":"empty","op":"between"}]})";
  auto args = read_as<fx::Filter>(tagged, json::Mode::Args);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->columns[0].col, "a");
  EXPECT_EQ(args->columns[0].op.index(), 3u);
  auto column = read_as<fx::Filter>(tagged, json::Mode::Column);
  ASSERT_FALSE(column);
  EXPECT_EQ(column.error(), "duplicate field `op`");
  // The last value, null, is the one that counts. Keeping the 1 would fail as not being unit, and
  // counting both keys would fail as not being a single key.
  auto website = read_as<fx::Filter>(R"({"website":{"has":1,"has":null}})", json::Mode::Args);
  EXPECT_TRUE(website) << "a repeated key inside a one-key map counts once";
}

TEST(ReadModes, ColumnTextIsStrict) {
  // Whitespace around the value is allowed, other text after it is not. The column of a trailing
  // character counts from 1, so the x in "{} x" is at 4 and the second pair in "{}{}" starts at 3.
  // When the text ends too soon, the column is the number of characters read: 0 for "" and 3 for
  // three spaces.
  check_table<fx::Sender>(
      {
          {"{}", ""},
          {" \r\n\t{\"name\":\"A\"}\n  ", ""},
          {"", "EOF while parsing a value at line 1 column 0"},
          {"   ", "EOF while parsing a value at line 1 column 3"},
          {"null", "invalid type: null, expected struct Sender"},
          {"{} x", "trailing characters at line 1 column 4"},
          {"{}{}", "trailing characters at line 1 column 3"},
          {"\xEF\xBB\xBF{}", "byte-order mark before the value at line 1 column 1"},
      },
      json::Mode::Column);
  // The outer object is one level, so 126 arrays make 127 levels and pass, while 127 arrays make
  // 128 and fail. The key x is unknown to Sender, so the limit also holds for values that are
  // skipped.
  std::string deep_ok = R"({"x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  std::string deep_bad = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(json::from_text<fx::Sender>(deep_ok));
  auto bad = json::from_text<fx::Sender>(deep_bad);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().substr(0, 24), "recursion limit exceeded");
}

TEST(Arguments, RequiredAndOptional) {
  auto args = *json::parse(
      R"({"params":{"placeType":"a","location":"b","grid":1,"max":0},"bad":null,"f":{"has_phone":1}})");
  auto p = json::arg<fx::Params>(args, "start_search", "params");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->location, "b");
  // An absent required argument is reported as missing, while the null under "bad" reaches the
  // record reader and fails there as a wrong type.
  auto missing = json::arg<fx::Params>(args, "start_search", "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `nope` for command `start_search`: command start_search missing "
            "required key nope");
  auto null_value = json::arg<fx::Params>(args, "start_search", "bad");
  ASSERT_FALSE(null_value);
  EXPECT_EQ(null_value.error(),
            "invalid args `bad` for command `start_search`: invalid type: null, expected struct "
            "Params");

  // For an optional argument, absent and null mean the same: the read succeeds and the inner
  // optional is empty. A value that is present but wrong, such as "f", is still an error.
  auto absent = json::opt_arg<fx::Filter>(args, "add_to_flow", "filter");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto null_filter = json::opt_arg<fx::Filter>(args, "add_to_flow", "bad");
  ASSERT_TRUE(null_filter);
  EXPECT_FALSE(null_filter->has_value());
  auto bad = json::opt_arg<fx::Filter>(args, "add_to_flow", "f");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `f` for command `add_to_flow`: invalid type: integer `1`, expected a "
            "boolean");

  // A repeated argument counts once, with its last value.
  auto twice = *json::parse(R"({"id":"x","id":7})");
  // The first value, "x", could not be read as an integer, so success shows that it is dropped
  // before the type check.
  auto id = json::arg<int64_t>(twice, "delete_project", "id");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 7);
}

}  // namespace
