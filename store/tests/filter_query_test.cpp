// The lead filter query: a table of filters and sorts against one small project, checking the
// rows, their order and the total; the whitelists of column and sort keys; the SQL pieces.
#include "store/filter_query.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/tests/test_support.hpp"

using store::ColumnFilter;
using store::ColumnOp;
using store::PlaceFilter;
using V = std::vector<std::string>;

namespace {

// Five leads of one project, plus one lead of another project that must never show.
// Default order (created_at): k2, k4, k1, k5, k3.
class FilterQuery : public ::testing::Test {
 protected:
  // Runs once for the whole suite, and the tests built on it only read, so they can run in any
  // order. The store writes the rows first, then plain SQL gives them known values. The UPDATE for
  // k1 also names project_id = 1, which fx->project has to be, because k1 exists in both projects;
  // k2 to k5 exist in one only.
  static void SetUpTestSuite() {
    fx = new store_test::Fixture();
    auto& s = fx->s;
    const int64_t p = fx->project;
    const int64_t other = s.create_project("Other").value().id;
    const int64_t run2 = s.create_search_run(p, "cafe", "York", 1, 0, store::RunStatus::Queued)->id;
    for (auto k : {"k1", "k2", "k3", "k4", "k5"}) {
      ASSERT_TRUE(s.upsert_place(p, fx->run, store_test::place(k, k)));
    }
    ASSERT_TRUE(s.upsert_place(other, fx->run, store_test::place("k1", "k1")));
    // Upserting k1 and k3 again under run2 ties them to that run without making second leads: the
    // run_id case expects just these two, while the unfiltered total stays five.
    ASSERT_TRUE(s.upsert_place(p, run2, store_test::place("k1", "k1")));
    ASSERT_TRUE(s.upsert_place(p, run2, store_test::place("k3", "k3")));
    run2_id = run2;
    // The values form near pairs: a_b in k2 beside aXb in k4 tells a literal underscore from a
    // wildcard, and 4.5 in both k1 and k5 makes a tie. NULL, empty text, JSON null and malformed
    // JSON occur as well. Changing one value can shift the expected lists of several cases.
    fx->exec(R"sql(
UPDATE places SET name = 'Alpha Cafe', website = 'https://alpha.example', phone = '0111',
  category = 'Bakery', categories = 'Bakery, cafe', rating = 4.5, review_count = 10,
  email = 'a@alpha.example', lead_score = 80, lead_reasons = '', status = 'new',
  whatsapp = '+1', runs_ads = 1, socials = '{"facebook":"fb"}', enrich_status = 'found',
  created_at = '2024-01-03T00:00:00Z'
  WHERE key = 'k1' AND project_id = 1;
UPDATE places SET name = 'beta a_b', website = '', phone = '', category = 'Internet Cafe',
  categories = 'Internet Cafe', rating = NULL, review_count = NULL, email = '',
  lead_score = 100, status = 'contacted', last_contacted_at = '2024-02-01T00:00:00Z',
  socials = '{"instagram":"i","linkedin":"l","twitter":"t","youtube":"y","tiktok":"tt"}',
  signals = '{"analytics":false,"meta_pixel":false,"google_ads":false,"live_chat":"Chat"}',
  created_at = '2024-01-01T00:00:00Z'
  WHERE key = 'k2';
UPDATE places SET name = 'Gamma 50%_off', website = 'https://facebook.com/gamma', phone = '0333',
  category = 'Cafe', categories = 'Cafe', rating = 3.0, review_count = 5, email = 'g@x',
  lead_score = 49, status = 'won', do_not_contact = 1, enrich_status = 'not_found',
  signals = '{"analytics":false,"meta_pixel":false,"google_ads":false,"booking":"Calendly"}',
  created_at = '2024-01-05T00:00:00Z'
  WHERE key = 'k3';
UPDATE places SET name = 'delta aXb', website = 'https://d.example', phone = '0444',
  category = '', categories = '', rating = 5, review_count = 100, email = '', lead_score = NULL,
  lead_reasons = '', status = 'new', socials = 'bad json', whatsapp = '+4',
  created_at = '2024-01-02T00:00:00Z'
  WHERE key = 'k4';
UPDATE places SET name = 'Epsilon back\slash', address = '1 High St',
  website = 'https://e.example', phone = '', category = 'Bar', categories = 'Bar', rating = 4.5,
  review_count = 10, lead_score = 50, lead_reasons = '', status = 'new',
  socials = '{"facebook":null}', created_at = '2024-01-04T00:00:00Z'
  WHERE key = 'k5';
)sql");
  }
  static void TearDownTestSuite() {
    delete fx;
    fx = nullptr;
  }

  // Reduces one page to its keys. A failed query is recorded by EXPECT_TRUE and gives an empty
  // list with total left untouched, so a caller that presets total can tell it from a query with
  // no matches. The default limit of 0 asks for all rows.
  static V keys_of(const PlaceFilter& f, int64_t offset = 0, int64_t limit = 0,
                   int64_t* total = nullptr) {
    auto page = fx->s.query_places(fx->project, f, offset, limit);
    EXPECT_TRUE(page) << page.error().display();
    if (!page) return {};
    if (total) *total = page->total;
    V out;
    for (const auto& r : page->rows) out.push_back(r.key);
    return out;
  }

  static inline store_test::Fixture* fx = nullptr;
  static inline int64_t run2_id = 0;
};

// Wraps a single column test in an otherwise empty filter. Op is one of the ColumnOp alternatives,
// so a case can pass ColumnOp::Empty{} without building the nested structs.
template <class Op>
PlaceFilter col(std::string c, Op op) {
  PlaceFilter f;
  f.columns.push_back(ColumnFilter{std::move(c), ColumnOp{std::move(op)}});
  return f;
}

}  // namespace

TEST_F(FilterQuery, FiltersSelectRowsInOrderWithTotals) {
  auto with = [](auto set) {
    PlaceFilter f;
    set(f);
    return f;
  };
  struct Case {
    const char* what;
    PlaceFilter filter;
    V keys;
  };
  const V all = {"k2", "k4", "k1", "k5", "k3"};
  // Category Cafe finds k1 (Bakery, cafe) and k3, but not k2, whose entry Internet Cafe merely
  // ends in the word. not_contacted drops k2 for its last_contacted_at and k3 for do_not_contact.
  // The facebook channel takes k1 from socials and k3 from its website; k5 fails because JSON null
  // counts as absent, k4 because its socials cannot be parsed. The words of a channels filter must
  // all hold, whereas the values of a status filter are alternatives.
  const Case cases[] = {
      {"no filter", {}, all},
      {"blank search", with([](auto& f) { f.search = " \t "; }), all},
      {"search with _ is literal", with([](auto& f) { f.search = " a_b "; }), {"k2"}},
      {"search with % is literal", with([](auto& f) { f.search = "50%_"; }), {"k3"}},
      {"search with backslash", with([](auto& f) { f.search = "back\\slash"; }), {"k5"}},
      {"search folds ASCII case", with([](auto& f) { f.search = "ALPHA"; }), {"k1"}},
      {"search reads address", with([](auto& f) { f.search = "high st"; }), {"k5"}},
      {"search reads categories", with([](auto& f) { f.search = "internet"; }), {"k2"}},
      {"website has",
       with([](auto& f) { f.website = store::WebsiteFilter::Has; }),
       {"k4", "k1", "k5", "k3"}},
      {"website missing", with([](auto& f) { f.website = store::WebsiteFilter::Missing; }), {"k2"}},
      {"has_phone", with([](auto& f) { f.has_phone = true; }), {"k4", "k1", "k3"}},
      {"has_email", with([](auto& f) { f.has_email = true; }), {"k1", "k3"}},
      {"has_whatsapp", with([](auto& f) { f.has_whatsapp = true; }), {"k4", "k1"}},
      {"runs_ads", with([](auto& f) { f.runs_ads = true; }), {"k1"}},
      {"not_contacted", with([](auto& f) { f.not_contacted = true; }), {"k4", "k1", "k5"}},
      {"min_lead_score skips NULL",
       with([](auto& f) { f.min_lead_score = 50; }),
       {"k2", "k1", "k5"}},
      {"min_rating skips NULL", with([](auto& f) { f.min_rating = 4.5; }), {"k4", "k1", "k5"}},
      {"min_reviews", with([](auto& f) { f.min_reviews = 10; }), {"k4", "k1", "k5"}},
      {"category is a whole entry", with([](auto& f) { f.category = "Cafe"; }), {"k1", "k3"}},
      {"empty category adds nothing", with([](auto& f) { f.category = ""; }), all},
      {"run_id", with([](auto& f) { f.run_id = run2_id; }), {"k1", "k3"}},
      {"status", with([](auto& f) { f.status = "won"; }), {"k3"}},
      {"status is case-sensitive", with([](auto& f) { f.status = "Won"; }), {}},
      {"empty status adds nothing", with([](auto& f) { f.status = ""; }), all},
      {"empty keys match nothing", with([](auto& f) { f.keys = V{}; }), {}},
      {"keys keep sort order",
       with([](auto& f) {
         // The list puts k3 first and names a key that no lead has. The result is still k1, k3:
         // keys only restrict the rows, and created_at orders them.
         f.keys = V{"k3", "k1", "zz"};
       }),
       {"k1", "k3"}},
      {"flags combine",
       with([](auto& f) {
         // has_phone leaves k4, k1 and k3, the website test keeps all three, and the rating test
         // then drops k3 with its 3.0.
         f.has_phone = true;
         f.website = store::WebsiteFilter::Has;
         f.min_rating = 4.0;
       }),
       {"k4", "k1"}},
      // Column filters, every key of the whitelist.
      {"name contains", col("name", ColumnOp::Contains{"A_B"}), {"k2"}},
      {"name not_contains", col("name", ColumnOp::NotContains{"alpha"}), {"k2", "k4", "k5", "k3"}},
      {"blank contains is ignored", col("name", ColumnOp::Contains{"  "}), all},
      {"phone contains", col("phone", ColumnOp::Contains{"0333"}), {"k3"}},
      {"email empty", col("email", ColumnOp::Empty{}), {"k2", "k4", "k5"}},
      {"email not_empty", col("email", ColumnOp::NotEmpty{}), {"k1", "k3"}},
      {"website contains", col("website", ColumnOp::Contains{"facebook"}), {"k3"}},
      {"address empty", col("address", ColumnOp::Empty{}), {"k2", "k4", "k1", "k3"}},
      {"category column reads the list",
       col("category", ColumnOp::Contains{"cafe"}),
       {"k2", "k1", "k3"}},
      {"rating between", col("rating", ColumnOp::Between{4.0, 4.6}), {"k1", "k5"}},
      {"score between min only",
       col("score", ColumnOp::Between{50.0, std::nullopt}),
       {"k2", "k1", "k5"}},
      {"reviews between max only", col("reviews", ColumnOp::Between{std::nullopt, 9.0}), {"k3"}},
      {"between without bounds", col("rating", ColumnOp::Between{}), all},
      {"status any_of", col("status", ColumnOp::AnyOf{{"won", "contacted"}}), {"k2", "k3"}},
      {"empty any_of", col("status", ColumnOp::AnyOf{{}}), all},
      {"email_check unchecked",
       col("email_check", ColumnOp::AnyOf{{"unchecked"}}),
       {"k2", "k4", "k5"}},
      {"channels need every word",
       col("channels", ColumnOp::AnyOf{{"facebook", "whatsapp"}}),
       {"k1"}},
      {"facebook from socials or website",
       col("channels", ColumnOp::AnyOf{{"facebook"}}),
       {"k1", "k3"}},
      {"instagram to tiktok and live chat",
       col("channels",
           ColumnOp::AnyOf{{"instagram", "linkedin", "twitter", "youtube", "tiktok", "live_chat"}}),
       {"k2"}},
      {"booking", col("channels", ColumnOp::AnyOf{{"booking"}}), {"k3"}},
      {"ads", col("channels", ColumnOp::AnyOf{{"ads"}}), {"k1"}},
      {"unknown channel word", col("channels", ColumnOp::AnyOf{{"fax"}}), all},
      // Pairings that do not suit the column add nothing.
      {"between on text", col("name", ColumnOp::Between{1.0, 2.0}), all},
      {"contains on number", col("rating", ColumnOp::Contains{"4"}), all},
      {"any_of on text", col("name", ColumnOp::AnyOf{{"x"}}), all},
      {"empty on set", col("status", ColumnOp::Empty{}), all},
      {"unknown column", col("Name", ColumnOp::Empty{}), all},
  };
  for (const auto& c : cases) {
    // Starts at -1, which no count can be, so a case that expects no rows cannot pass on a failed
    // query.
    int64_t total = -1;
    EXPECT_EQ(keys_of(c.filter, 0, 0, &total), c.keys) << c.what;
    EXPECT_EQ(total, static_cast<int64_t>(c.keys.size())) << c.what;
  }
}

TEST_F(FilterQuery, SortKeysBothDirections) {
  struct Case {
    std::optional<std::string> sort;
    V asc, desc;
  };
  const V by_created = {"k2", "k4", "k1", "k5", "k3"};
  const V by_created_desc = {"k3", "k5", "k1", "k4", "k2"};
  // Names sort without regard to case; byte order would put Epsilon and Gamma before beta. An
  // empty website is an ordinary value, first ascending and last descending, unlike an empty
  // e-mail. For status, the three leads with new stay k1, k4, k5 whichever way the outer values
  // run.
  const Case cases[] = {
      {"name", {"k1", "k2", "k4", "k5", "k3"}, {"k3", "k5", "k4", "k2", "k1"}},
      // Leads without an e-mail come last either way, in insertion order.
      {"email", {"k1", "k3", "k2", "k4", "k5"}, {"k3", "k1", "k2", "k4", "k5"}},
      {"address", {"k1", "k2", "k3", "k4", "k5"}, {"k5", "k1", "k2", "k3", "k4"}},
      {"website", {"k2", "k1", "k4", "k5", "k3"}, {"k3", "k5", "k4", "k1", "k2"}},
      {"category", {"k4", "k1", "k5", "k3", "k2"}, {"k2", "k3", "k5", "k1", "k4"}},
      // Equal values keep insertion order in both directions; NULL comes last.
      {"rating", {"k3", "k1", "k5", "k4", "k2"}, {"k4", "k1", "k5", "k3", "k2"}},
      {"review_count", {"k3", "k1", "k5", "k4", "k2"}, {"k4", "k1", "k5", "k3", "k2"}},
      {"lead_score", {"k3", "k5", "k1", "k2", "k4"}, {"k2", "k1", "k5", "k3", "k4"}},
      {"status", {"k2", "k1", "k4", "k5", "k3"}, {"k3", "k1", "k4", "k5", "k2"}},
      {"created_at", by_created, by_created_desc},
      {std::nullopt, by_created, by_created_desc},
      {"reviews", by_created, by_created_desc},  // a column-filter key, not a sort key
      {"name; DROP TABLE places", by_created, by_created_desc},
  };
  for (const auto& c : cases) {
    PlaceFilter f;
    f.sort = c.sort;
    EXPECT_EQ(keys_of(f), c.asc) << c.sort.value_or("(none)");
    f.desc = true;
    EXPECT_EQ(keys_of(f), c.desc) << c.sort.value_or("(none)") << " desc";
  }
}

TEST_F(FilterQuery, Paging) {
  int64_t total = 0;
  // Offset 1 skips k2 and limit 2 takes k4 and k1. The total still counts all five matches, not
  // the page.
  EXPECT_EQ(keys_of({}, 1, 2, &total), (V{"k4", "k1"}));
  EXPECT_EQ(total, 5);
  // A limit of zero or below means no limit, so both calls return what is left after three rows.
  EXPECT_EQ(keys_of({}, 3, 0, &total), (V{"k5", "k3"}));
  EXPECT_EQ(keys_of({}, 3, -5, &total), (V{"k5", "k3"}));
  // An offset past the last row gives an empty page, yet the total stays five, which tells it from
  // a filter without matches.
  EXPECT_EQ(keys_of({}, 10, 2, &total), V{});
  EXPECT_EQ(total, 5);
}

// Compares the built text and values without a database. As the pieces are joined by AND, their
// order cannot change which rows match, so the row tests above would not notice a change in it.
TEST(FilterSql, PiecesInFixedOrderWithBoundValues) {
  PlaceFilter f;
  // Set in an order unlike the piece order; the pieces still come out in theirs.
  f.keys = V{"a", "b"};
  f.columns.push_back(ColumnFilter{"rating", ColumnOp{ColumnOp::Between{1.0, 2.0}}});
  f.status = "new";
  f.run_id = 7;
  f.category = "Cafe";
  f.min_reviews = 3;
  f.min_rating = 4.0;
  f.min_lead_score = 50;
  f.not_contacted = true;
  f.runs_ads = true;
  f.has_whatsapp = true;
  f.has_email = true;
  f.has_phone = true;
  f.website = store::WebsiteFilter::Has;
  f.search = " 5%_\\ ";
  // The two words part ways in the result: ads becomes the plain test runs_ads = 1 ahead of the
  // key list, while linkedin has to parse JSON and goes to the end.
  f.columns.push_back(ColumnFilter{"channels", ColumnOp{ColumnOp::AnyOf{{"linkedin", "ads"}}}});
  const auto c = store::build_place_filter(42, f);
  // Cheap tests first, the trigram prefilter before the exact LIKE tests, JSON tests last.
  EXPECT_EQ(c.sql,
            "project_id = ? AND website <> '' AND phone <> '' AND email <> '' AND whatsapp <> ''"
            " AND runs_ads = 1 AND last_contacted_at IS NULL AND do_not_contact = 0"
            " AND lead_score >= ? AND rating >= ? AND review_count >= ? AND status = ?"
            " AND (', ' || categories || ', ') LIKE ? ESCAPE '\\'"
            " AND rowid IN (SELECT rowid FROM places_fts WHERE places_fts MATCH ?)"
            " AND (name LIKE ? ESCAPE '\\' OR address LIKE ? ESCAPE '\\' OR phone "
            "LIKE ? ESCAPE '\\' OR website LIKE ? ESCAPE '\\' OR categories LIKE ? ESCAPE '\\')"
            " AND key IN (SELECT key FROM run_places WHERE run_id = ?)"
            " AND rating >= ? AND rating <= ? AND runs_ads = 1 AND key IN (?,?)"
            " AND (CASE WHEN json_valid(socials) THEN json_extract(socials, '$.linkedin') END IS "
            "NOT NULL)");
  EXPECT_FALSE(c.covered);
  using store::db::SqlValue;
  // Seventeen values for seventeen question marks, in the order of the marks. SQLite accepts a
  // value bound to the wrong mark without complaint, so this comparison is what catches a piece
  // whose text and values were added at different places.
  const std::vector<SqlValue> want = {SqlValue(int64_t{42}),
                                      SqlValue(int64_t{50}),
                                      SqlValue(4.0),
                                      SqlValue(int64_t{3}),
                                      SqlValue("new"),
                                      SqlValue("%, Cafe, %"),
                                      SqlValue("\"5%_\\\""),
                                      SqlValue("%5\\%\\_\\\\%"),
                                      SqlValue("%5\\%\\_\\\\%"),
                                      SqlValue("%5\\%\\_\\\\%"),
                                      SqlValue("%5\\%\\_\\\\%"),
                                      SqlValue("%5\\%\\_\\\\%"),
                                      SqlValue(int64_t{7}),
                                      SqlValue(1.0),
                                      SqlValue(2.0),
                                      SqlValue("a"),
                                      SqlValue("b")};
  EXPECT_EQ(c.values, want);
}

TEST(CategoryFilter, PercentAndUnderscoreAreLetters) {
  store_test::Fixture fx;
  // As wildcards, the % in 100% Organic would also match p2 and the _ in a_b would match p4. p3
  // has the longer entry 100% Organic Farm, so it must not answer to 100% Organic.
  const std::pair<const char*, const char*> places[] = {
      {"p1", "100% Organic"}, {"p2", "1000 Organic"}, {"p3", "100% Organic Farm, a_b"},
      {"p4", "aXb"},          {"p5", "a\\b"},
  };
  for (const auto& [key, cats] : places) {
    ASSERT_TRUE(fx.s.upsert_place(fx.project, fx.run, store_test::place(key, key)));
    // The texts are pasted between single quotes, so a new row in the table above must not contain
    // one. SQLite gives a backslash in a literal no special meaning, so p5 stores a\b.
    fx.exec(std::string("UPDATE places SET categories = '") + cats + "' WHERE key = '" + key + "'");
  }
  const std::pair<const char*, V> cases[] = {
      {"100% Organic", {"p1"}},
      {"a_b", {"p3"}},
      {"a\\b", {"p5"}},
      {"100_ Organic", {}},
  };
  for (const auto& [category, want] : cases) {
    PlaceFilter f;
    f.category = category;
    auto page = fx.s.query_places(fx.project, f, 0, 0);
    ASSERT_TRUE(page);
    V got;
    for (const auto& r : page->rows) got.push_back(r.key);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << category;
  }
}

// Column keys, channel words and sort keys are only looked up, and an unknown one contributes no
// text. A status is free text, so it is kept but travels as a bound value, next to the project id.
TEST(FilterSql, OnlyWhitelistedTextsReachTheSql) {
  PlaceFilter f;
  f.columns.push_back(ColumnFilter{"name) OR 1=1 --", ColumnOp{ColumnOp::Empty{}}});
  f.columns.push_back(ColumnFilter{"channels", ColumnOp{ColumnOp::AnyOf{{"x') OR 1=1 --"}}}});
  f.columns.push_back(ColumnFilter{"status", ColumnOp{ColumnOp::AnyOf{{"new' OR '1'='1"}}}});
  f.sort = "name; DROP TABLE places";
  const auto c = store::build_place_filter(1, f);
  EXPECT_EQ(c.sql, "project_id = ? AND status IN (?)");
  EXPECT_TRUE(c.covered);
  EXPECT_EQ(c.values.size(), 2u);
  EXPECT_EQ(store::sort_expression(f.sort), "created_at");
  // like_pattern trims, puts a backslash before % and _, then adds the outer % signs that make it
  // a substring match.
  EXPECT_EQ(store::like_pattern(" 50%_off "), "%50\\%\\_off%");
  // White space outside ASCII is trimmed as well, so the multi-byte characters around x do not
  // reach the pattern.
  EXPECT_EQ(store::like_pattern("\xC2\xA0x\xE3\x80\x80"), "%x%");
}
