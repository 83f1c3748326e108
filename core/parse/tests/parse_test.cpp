// The Maps response parser: every field's forms and fallbacks, malformed bodies, the search URL,
// and the real captured responses against their expected values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/parse/parse.hpp"
#include "core/search/url.hpp"

using json::Value;

namespace {

// Items are copied out of the braced list, so a test can pass the same Value to several arrays and
// nest calls to build the lists inside lists that the parser reads.
Value arr(std::initializer_list<Value> items) {
  return Value(json::Array(items));
}

// A place array of `n` nulls with the name set at r[11].
Value entry(size_t n = 179, std::string name = "Joe's Cafe") {
  // The round brackets matter: they ask for n default elements, where a braced n would make an
  // array holding that single number.
  Value r{json::Array(n)};
  // With 11 elements or fewer there is no slot for a name, so entry(5) and entry(11) stay nameless
  // and serve as the too-short cases. The smallest array that carries a name is entry(12).
  if (n > 11) r.items()[11] = Value(name);
  return r;
}

// A bad literal in a test table is reported as a failure with its text, and the test goes on with
// a default Value instead of dereferencing an empty optional.
Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// The real captures are kept in the repository's test data, so a clone alone runs these tests.
std::string read(const std::string& name) {
  std::filesystem::path base;
  // The variable wins only when it is set and not empty; an empty one falls through to the path
  // worked out from this source file.
  if (const char* s = std::getenv("CV_SOURCE_DIR"); s && *s)
    base = s;
  else  // built from the source tree: this file sits in core/parse/tests
    base = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
  const std::filesystem::path path = base / "tests/data/maps" / name;
  // Binary mode keeps line endings as stored, so the parser sees the capture's exact bytes.
  std::ifstream f(path, std::ios::binary);
  // Throwing makes a missing capture fail the test by name. An empty string would instead look
  // like a body without places.
  if (!f) throw std::runtime_error("cannot open the capture " + path.string());
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A search body in the current form: guard, root of 65, viewport at root[1][0], places at
// root[64] as [null, place].
std::string search_body(const std::vector<Value>& places, bool viewport = true) {
  // 65 is the smallest size that has an index 64, where the primary list sits.
  Value root{json::Array(65)};
  root.items()[1] =
      viewport ? arr({arr({Value(1000.0), Value(-1.5), Value(53.8)})}) : Value::array();
  Value list = Value::array();
  // The place goes at index 1 of its own wrapper, so a null Value passed in becomes [null, null],
  // an entry without a place.
  for (const Value& p : places) list.push(arr({Value(), p}));
  root.items()[64] = list;
  return ")]}'\n" + json::write(root);
}

}  // namespace

// A literal percent sign becomes %25 before spaces turn into "+", so "a%20b" gives "a%2520b" and
// is not mistaken for an encoded space. A literal "+" becomes %2B, which keeps it apart from the
// "+" that stands for a space.
TEST(EncodeQuery, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"pizza & pasta", "pizza+%26+pasta"},
      {"café", "caf%C3%A9"},
      {"50%", "50%25"},
      {"a%20b", "a%2520b"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b?c#d+e", "a%2Fb%3Fc%23d%2Be"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::encode_query(c.in), c.out) << c.in;
}

TEST(MapsSearchUrl, WithAndWithoutCentre) {
  EXPECT_EQ(search::maps_search_url("dentists in Leeds", std::nullopt),
            "https://www.google.com/maps/search/dentists+in+Leeds/?hl=en");
  EXPECT_EQ(
      search::maps_search_url("dentists in Leeds", search::MapCenter{53.8, -1.55, 13.456}),
      "https://www.google.com/maps/search/dentists+in+Leeds/@53.800000,-1.550000,13.46z?hl=en");
}

// The guard is optional, but a guard with nothing behind it is no value. Text after the value
// fails the whole body, and so does nesting of 200 arrays, although its brackets balance.
TEST(ParseJsonBody, GuardAndWhiteSpace) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {")]}'\n[1,2]", true},
      {"  \n\t)]}'\n[1]", true},
      {"\xC2\xA0\xE3\x80\x80)]}'[1]", true},  // Unicode blanks before the guard
      {"[1]", true},
      {")]}'", false},
      {")]}'\n[1] trailing", false},
      {")]}'\n[1,", false},
      {"", false},
      {"<html>", false},
      {std::string(200, '[') + std::string(200, ']'), false},  // deeper than 128
  };
  for (const auto& c : cases) EXPECT_EQ(parse::parse_json_body(c.body).has_value(), c.ok) << c.body;
}

// Covers each way to be refused: one element too few, an empty name, a name that is not a string,
// and values that are not arrays at all. The number is put in by hand because entry() can only set
// a string.
TEST(PlaceFromEntry, NotAPlace) {
  Value name_number = entry();
  name_number.items()[11] = Value(5);
  Value cases[] = {entry(11), entry(179, ""), name_number, Value("x"), Value(), Value::object()};
  for (const Value& v : cases) EXPECT_FALSE(parse::place_from_entry(v)) << json::write(v);
}

// Twelve elements is the shortest accepted array, so reads at indexes such as 13, 39, 78 and 178
// must cope with being out of range. The url stays empty although the name is known, because there
// is no place id to go with it.
TEST(PlaceFromEntry, ShortEntryGivesEmptyFields) {
  auto p = parse::place_from_entry(entry(12, "Solo"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Solo");
  EXPECT_TRUE(p->categories.empty());
  EXPECT_EQ(p->category, "");
  EXPECT_EQ(p->place_id, "");
  EXPECT_EQ(p->url, "");
  // This tests whether the optionals hold a value, not what the value is, so a rating of 0.0 would
  // fail here too.
  EXPECT_FALSE(p->rating || p->review_count || p->lat || p->lng);
  EXPECT_TRUE(p->reviews.empty());
}

TEST(PlaceFromEntry, EveryField) {
  Value r = entry();
  r.items()[78] = "ChIJabc";
  r.items()[10] = "0x1:0x2";
  // Latitude is at r[9][2] and longitude at r[9][3]. The integer -1 checks that a coordinate sent
  // without a decimal point is still read as a double.
  r.items()[9] = arr({Value(), Value(), Value(53.8), Value(int64_t{-1})});
  // The rating is at index 7 and the review count at index 8 of r[4]; the rating is given as an
  // integer on purpose, and must come out as 4.0.
  r.items()[4] = arr({Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(4),
                      Value(int64_t{68})});
  // The number is dropped but the empty string is kept, giving "Cafe", "", "Bakery". The single
  // category is the first of these.
  r.items()[13] = arr({Value("Cafe"), Value(7), Value(""), Value("Bakery")});
  r.items()[39] = "1 Main Street";
  r.items()[7] = arr({Value("https://joes.example/")});
  r.items()[178] =
      arr({arr({Value("0113 496 0000"), arr({Value(), arr({Value("+44 113 496 0000")})})})});
  r.items()[37] = arr({Value(), Value(int64_t{83})});  // photos, not reviews
  auto p = parse::place_from_entry(r);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->place_id, "ChIJabc");
  EXPECT_EQ(p->url,
            "https://www.google.com/maps/search/?api=1&query=Joe%27s+Cafe&query_place_id=ChIJabc");
  EXPECT_EQ(p->cid, "0x1:0x2");
  EXPECT_EQ(p->lat, 53.8);
  EXPECT_EQ(p->lng, -1.0);
  EXPECT_EQ(p->rating, 4.0);
  EXPECT_EQ(p->review_count, 68);
  EXPECT_EQ(p->categories, (std::vector<std::string>{"Cafe", "", "Bakery"}));
  EXPECT_EQ(p->category, "Cafe");
  EXPECT_EQ(p->address, "1 Main Street");
  EXPECT_EQ(p->website, "https://joes.example/");
  EXPECT_EQ(p->phone, "0113 496 0000");
  EXPECT_EQ(p->phone_intl, "+44 113 496 0000");
}

// The count must be a JSON integer that fits in int64_t: 12.0 and "12" give none, and so does
// 9223372036854775808, one above the maximum. A negative integer passes through unchanged, so
// users of the count have to test for a value above zero themselves.
TEST(PlaceFromEntry, ReviewCountForms) {
  struct Case {
    const char* r4;
    std::optional<int64_t> want;
  } cases[] = {
      {"[null,null,null,null,null,null,null,4.5,12]", 12},
      {"[null,null,null,null,null,null,null,4.5,12.0]", std::nullopt},
      {"[null,null,null,null,null,null,null,4.5,9223372036854775807]", INT64_MAX},
      {"[null,null,null,null,null,null,null,4.5,9223372036854775808]", std::nullopt},
      {"[null,null,null,null,null,null,null,4.5,\"12\"]", std::nullopt},
      {"[null,null,null,null,null,null,null,4.5]", std::nullopt},
      {"[null,null,null,null,null,null,null,4.5,-3]", -3},
  };
  for (const auto& c : cases) {
    Value r = entry();
    r.items()[4] = parsed(c.r4);
    // r[37] holds 12 in every case, so a parser that fell back to it would return 12 in the cases
    // that want none.
    r.items()[37] = parsed("[null, 12]");
    auto p = parse::place_from_entry(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->review_count, c.want) << c.r4;
  }
}

// Sources are tried in order: r[39], then the parts of r[2] joined with ", ", then r[18] with a
// leading name and ", " removed. An empty or wrongly typed source falls through to the next. In
// the second case the empty string and the 5 are dropped from r[2], leaving "1 Main Street,
// Leeds". The fifth case keeps the name, since a comma without a space does not match the prefix.
TEST(PlaceFromEntry, AddressRules) {
  struct Case {
    const char* r39;
    const char* r2;
    const char* r18;
    const char* want;
  } cases[] = {
      {"\"39 Street\"", "[\"2 Street\"]", "\"Joe's Cafe, 18 Street\"", "39 Street"},
      {"\"\"", "[\"1 Main Street\", \"\", 5, \"Leeds\"]", "null", "1 Main Street, Leeds"},
      {"null", "[\"\", null]", "\"Joe's Cafe, 1 Main Street\"", "1 Main Street"},
      {"null", "null", "\"1 Main Street\"", "1 Main Street"},
      {"null", "null", "\"Joe's Cafe,1 Main Street\"", "Joe's Cafe,1 Main Street"},
      {"5", "\"x\"", "null", ""},
  };
  for (const auto& c : cases) {
    // The default name matters here, because the r[18] cases rely on it being the prefix to
    // remove.
    Value r = entry();
    r.items()[39] = parsed(c.r39);
    r.items()[2] = parsed(c.r2);
    r.items()[18] = parsed(c.r18);
    auto p = parse::place_from_entry(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->address, c.want) << c.r39 << " " << c.r2 << " " << c.r18;
  }
}

TEST(PlaceFromEntry, WebsiteRules) {
  struct Case {
    const char* r7;
    const char* want;
  } cases[] = {
      {"[\"https://a.example/\"]", "https://a.example/"},
      {"[\"/url?q=https://b.example/%3Fx%3D1+2&sa=U\"]", "https://b.example/?x=1 2"},
      {"[\"/url?sa=U&q=http%3A%2F%2Fc.example\"]", "http://c.example"},
      {"[\"/url?sa=U\"]", ""},
      {"[\"/url?\"]", ""},
      {"[\"https://www.google.com/maps/place/x\"]", ""},
      {"[\"/url?q=https://google.com/search?q%3Dx\"]", ""},
      {"[\"\"]", ""},
      {"[]", ""},
      {"[5]", ""},
      {"\"https://a.example/\"", ""},
  };
  for (const auto& c : cases) {
    Value r = entry();
    r.items()[7] = parsed(c.r7);
    auto p = parse::place_from_entry(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->website, c.want) << c.r7;
  }
}

// One bad field must not cost the whole place. Here r[9] has text for the latitude and no
// longitude, r[4] ends just before the rating at index 7, r[178][0] is empty, and the numeric
// place id is not turned into text.
TEST(PlaceFromEntry, WrongShapesGiveEmptyFields) {
  Value r = entry();
  r.items()[9] = parsed("[null, null, \"53.8\"]");
  r.items()[4] = parsed("[null,null,null,null,null,null,null]");
  r.items()[13] = parsed("\"Cafe\"");
  r.items()[78] = parsed("42");
  r.items()[10] = parsed("[1]");
  r.items()[178] = parsed("[[]]");
  auto p = parse::place_from_entry(r);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->lat || p->lng || p->rating || p->review_count);
  EXPECT_TRUE(p->categories.empty());
  // Joining the five strings checks them together: the result is empty only if each one is.
  EXPECT_EQ(p->place_id + p->cid + p->phone + p->phone_intl + p->url, "");
}

TEST(ParseSearchResponse, ListsAndFallback) {
  Value a = entry(179, "A"), b = entry(179, "B");
  // The current form, entries without a place skipped.
  auto places = parse::parse_search_response(search_body({a, Value(), entry(5), b}));
  // Four entries went in; the null one and the five-element one are dropped, and the rest keep
  // their order.
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].name, "A");
  EXPECT_EQ(places[1].name, "B");

  // A root of exactly 64 elements has no primary list; the older list at root[0][1] is used.
  Value old{json::Array(64)};
  // In the older list the place sits at index 14 of its entry, so 15 elements is the shortest
  // entry that can hold one. The string beside it in the list must be passed over.
  Value e{json::Array(15)};
  e.items()[14] = a;
  old.items()[0] = arr({Value(), arr({Value("skip"), e})});
  places = parse::parse_search_response(json::write(old));
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].name, "A");

  // A primary list whose entries are all short or null counts as empty.
  Value both{json::Array(65)};
  // The first entry has no index 1 and the second has null there, so neither gives a place and the
  // older list is used even though root[64] exists.
  both.items()[64] = arr({arr({Value()}), arr({Value(), Value()})});
  both.items()[0] = arr({Value(), arr({e})});
  EXPECT_EQ(parse::parse_search_response(json::write(both)).size(), 1u);
}

// The cases mix bodies that do not parse with valid JSON of the wrong shape. The two made from a
// good body contain a viewport and a place near intact, and show that nothing is read until the
// whole body has parsed.
TEST(ParseSearchResponse, MalformedBodiesGiveNothing) {
  std::string good = search_body({entry(179, "A")});
  const std::string cases[] = {
      "",
      "null",
      "{}",
      "[]",
      "[[]]",
      ")]}'\n{\"a\":1}",
      good.substr(0, good.size() / 2),
      good + "x",
      "[1,2,3",
      std::string(5000, '['),
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(parse::parse_search_response(c).empty()) << c.substr(0, 40);
    EXPECT_FALSE(parse::parse_viewport(c)) << c.substr(0, 40);
  }
}

// The array must hold exactly three numbers, in the order span, longitude, latitude; integers
// count as numbers. Extra elements beside the array, such as the 7, do no harm, while a fourth
// element inside it gives none.
TEST(ParseViewport, Forms) {
  struct Case {
    const char* body;
    std::optional<parse::MapViewport> want;
  } cases[] = {
      {"[null,[[100,-1.5,53.8]]]", parse::MapViewport{100, -1.5, 53.8}},
      {"[null,[[100.5,2,3],7]]", parse::MapViewport{100.5, 2, 3}},
      {"[null,[[100,-1.5]]]", std::nullopt},
      {"[null,[[100,-1.5,53.8,1]]]", std::nullopt},
      {"[null,[[100,\"x\",53.8]]]", std::nullopt},
      {"[null,[]]", std::nullopt},
      {"[null]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::parse_viewport(c.body), c.want) << c.body;
}

// The real captures: every place's fields match what was read from the capture by hand.
class RealCaptures : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use expected_ without
  // checking it.
  void SetUp() override {
    auto v = json::parse(read("expected.json"));
    ASSERT_TRUE(v) << "expected.json";
    expected_ = *v;
  }
  // The result of find() is used without a check, so each expected place must have all these keys,
  // with null for a missing count, address, website or phone. Null stands for an empty string in
  // the text fields and for no value in the count.
  void check(const store::Place& p, const Value& e) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.name, e.find("name")->as_string());
    EXPECT_EQ(p.place_id, e.find("place_id")->as_string());
    EXPECT_EQ(p.cid, e.find("cid")->as_string());
    EXPECT_EQ(p.lat, e.find("lat")->as_double());
    EXPECT_EQ(p.lng, e.find("lng")->as_double());
    EXPECT_EQ(p.rating, e.find("rating")->as_double());
    const Value* rc = e.find("review_count");
    EXPECT_EQ(p.review_count, rc->is_null() ? std::nullopt : std::optional<int64_t>(rc->as_int()));
    std::vector<std::string> cats;
    for (const Value& c : e.find("categories")->items()) cats.push_back(c.as_string());
    EXPECT_EQ(p.categories, cats);
    const Value* a39 = e.find("address_39");
    EXPECT_EQ(p.address, a39->is_null() ? "" : a39->as_string());
    const Value* w = e.find("website_7_0");
    EXPECT_EQ(p.website, w->is_null() ? "" : w->as_string());
    const Value* ph = e.find("phone");
    EXPECT_EQ(p.phone, ph->is_null() ? "" : ph->as_string());
    const Value* pi = e.find("phone_intl");
    EXPECT_EQ(p.phone_intl, pi->is_null() ? "" : pi->as_string());
  }
  void check_all(const std::vector<store::Place>& got) {
    const auto& want = expected_.find("places")->items();
    // The sizes must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) check(got[i], want[i]);
  }
  void check_viewport(const std::optional<parse::MapViewport>& v) {
    ASSERT_TRUE(v);
    const auto& w = expected_.find("viewport")->items();
    // The expected array has the order of MapViewport's fields: span, longitude, latitude.
    EXPECT_EQ(*v, (parse::MapViewport{w[0].as_double(), w[1].as_double(), w[2].as_double()}));
  }
  Value expected_;
};

TEST_F(RealCaptures, OlderListForm) {
  std::string body = read("search-root0-2024.json");
  ASSERT_FALSE(body.empty());
  check_all(parse::parse_search_response(body));
  check_viewport(parse::parse_viewport(body));
}

// Both list forms are checked against the same expected places and viewport, so they have to give
// identical results.
TEST_F(RealCaptures, CurrentListForm) {
  std::string body = read("search-root64-derived.txt");
  ASSERT_FALSE(body.empty());
  check_all(parse::parse_search_response(body));
  check_viewport(parse::parse_viewport(body));
}

TEST_F(RealCaptures, PlaceResponse) {
  auto root = parse::parse_json_body(read("place-derived.txt"));
  ASSERT_TRUE(root);
  // A place response carries its single place at root[6], so the root needs at least seven
  // elements before it is indexed.
  ASSERT_GE(root->items().size(), 7u);
  auto p = parse::place_from_entry(root->items()[6]);
  ASSERT_TRUE(p);
  check(*p, expected_.find("places")->items()[0]);
}

// A body cut off anywhere is not JSON: no place at all, never the places before the cut. Bytes
// changed at random never crash the reader.
TEST_F(RealCaptures, DamagedBodiesGiveNoPartialPlaces) {
  const std::string body = read("search-root64-derived.txt");
  // The size check also keeps the loop below finite: a body under 31 bytes would make its step
  // zero.
  ASSERT_GT(body.size(), 1000u);
  for (size_t cut = 1; cut < body.size(); cut += body.size() / 31) {
    EXPECT_TRUE(parse::parse_search_response(body.substr(0, cut)).empty()) << cut;
    EXPECT_FALSE(parse::parse_viewport(body.substr(0, cut))) << cut;
  }
  uint32_t seed = 12345;
  // The fixed seed and wrapping 32-bit arithmetic give the same damage on each run, so a failure
  // can be repeated.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const char noise[] = {'[', ']', '{', '}', '"', ',', '\\', '\0', '9', '\xFF'};
  for (int round = 0; round < 40; ++round) {
    std::string damaged = body;
    for (int k = 0; k < 3; ++k) damaged[next() % damaged.size()] = noise[next() % sizeof noise];
    // Three changed bytes may still leave valid JSON, so places are allowed here; what must hold
    // is that each one has a name.
    for (const auto& p : parse::parse_search_response(damaged)) EXPECT_FALSE(p.name.empty());
  }
}
