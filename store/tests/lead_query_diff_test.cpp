// The lead query against the plain statements it replaced: thousands of random filters over a
// generated project (NULLs, empty texts, non-ASCII and mixed-case names, "%" and "_" in texts,
// JSON columns of every shape, rows changed and deleted after they were indexed) must give the
// same rows in the same order and the same total. The reference below is the condition builder
// and the page statement exactly as they were before the indexes and the trigram prefilter.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "store/filter_query.hpp"
#include "store/tests/test_support.hpp"
#include "store/text.hpp"

using store::ColumnFilter;
using store::ColumnOp;
using store::PlaceFilter;

namespace reference {

// Decides which operators a column accepts: Text takes contains, not-contains, empty and
// not-empty, Number takes between, Set takes any-of as one IN list, and Channels takes any-of as
// one test per word. Other pairings add nothing to the condition.
enum class ColClass { Text, Number, Set, Channels };
struct ColumnDef {
  std::string_view key;
  std::string_view expr;
  ColClass cls;
};
// The key a filter names and the column it reads can differ: category reads the categories list
// and score reads lead_score. COALESCE turns a NULL enrich_status into the word unchecked, since
// IN never matches NULL. The channels row has no expression because its tests come from CHANNELS.
constexpr ColumnDef COLUMNS[] = {
    {"name", "name", ColClass::Text},
    {"phone", "phone", ColClass::Text},
    {"email", "email", ColClass::Text},
    {"website", "website", ColClass::Text},
    {"address", "address", ColClass::Text},
    {"category", "categories", ColClass::Text},
    {"rating", "rating", ColClass::Number},
    {"score", "lead_score", ColClass::Number},
    {"reviews", "review_count", ColClass::Number},
    {"status", "status", ColClass::Set},
    {"email_check", "COALESCE(enrich_status, 'unchecked')", ColClass::Set},
    {"channels", "", ColClass::Channels},
};
struct ChannelDef {
  std::string_view word;
  std::string_view test;
};
// The CASE guards json_extract, which raises an error on malformed JSON and would fail the whole
// statement for one bad row. IS NOT NULL then rejects a missing key and a JSON null alike, while
// an empty string or 0 counts as present. The arguments must be string literals, as the macro
// joins them by placing them side by side.
#define CV_HAS_KEY(col, key) \
  "(CASE WHEN json_valid(" col ") THEN json_extract(" col ", '$." key "') END IS NOT NULL)"
// The facebook and instagram tests also accept a matching website, and their OR is in parentheses
// because each test is appended after an AND. whatsapp and ads read plain columns, so a whatsapp
// key inside the JSON has no effect.
constexpr ChannelDef CHANNELS[] = {
    {"facebook", "(" CV_HAS_KEY("socials", "facebook") " OR website LIKE '%facebook.com%')"},
    {"instagram", "(" CV_HAS_KEY("socials", "instagram") " OR website LIKE '%instagram.com%')"},
    {"linkedin", CV_HAS_KEY("socials", "linkedin")},
    {"twitter", CV_HAS_KEY("socials", "twitter")},
    {"youtube", CV_HAS_KEY("socials", "youtube")},
    {"tiktok", CV_HAS_KEY("socials", "tiktok")},
    {"booking", CV_HAS_KEY("signals", "booking")},
    {"live_chat", CV_HAS_KEY("signals", "live_chat")},
    {"whatsapp", "whatsapp <> ''"},
    {"ads", "runs_ads = 1"},
};
#undef CV_HAS_KEY
struct SortDef {
  std::string_view key;
  std::string_view expr;
};
// Sort keys are not the filter keys of COLUMNS: the sort is review_count where the filter is
// reviews. NULLIF makes an empty e-mail NULL, so the IS NULL term in query() puts it last. NOCASE
// folds ASCII letters only.
constexpr SortDef SORTS[] = {
    {"name", "name COLLATE NOCASE"},
    {"email", "NULLIF(email, '') COLLATE NOCASE"},
    {"address", "address COLLATE NOCASE"},
    {"website", "website COLLATE NOCASE"},
    {"category", "category COLLATE NOCASE"},
    {"rating", "rating"},
    {"review_count", "review_count"},
    {"lead_score", "lead_score"},
    {"status", "status"},
    {"created_at", "created_at"},
};

// trim_ws, like_pattern and like_literal are shared with the store, so a change in them moves both
// sides of the comparison together; only the statements built around them are independent.
bool blank(std::string_view s) {
  return store::trim_ws(s).empty();
}

// Appends SQL text and the matching values in the same step, which keeps the values in the order
// of the question marks. Each piece starts with AND, so c.sql must already hold a condition;
// build() begins with the project test. An unknown column leaves the condition as it was.
void append_column_filter(store::PlaceCondition& c, const ColumnFilter& f) {
  const ColumnDef* col = nullptr;
  for (const auto& d : COLUMNS) {
    if (d.key == f.col) col = &d;
  }
  if (col == nullptr) return;
  const std::string_view e = col->expr;
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, ColumnOp::Contains> ||
                      std::is_same_v<T, ColumnOp::NotContains>) {
          // A blank text would become the pattern %%, which matches every non-NULL text: contains
          // would filter out next to nothing and not-contains would remove every lead, so both are
          // dropped.
          if (col->cls != ColClass::Text || blank(op.value)) return;
          // A NULL column passes neither form, because LIKE and NOT LIKE both yield NULL for it.
          c.sql += " AND ";
          c.sql += e;
          c.sql += std::is_same_v<T, ColumnOp::Contains> ? " LIKE ? ESCAPE '\\'"
                                                         : " NOT LIKE ? ESCAPE '\\'";
          c.values.emplace_back(store::like_pattern(op.value));
        } else if constexpr (std::is_same_v<T, ColumnOp::Empty>) {
          if (col->cls != ColClass::Text) return;
          // Without the parentheses the OR would bind looser than the ANDs around it and let in
          // leads that fail the other tests, even those of other projects.
          c.sql += " AND (";
          c.sql += e;
          c.sql += " IS NULL OR ";
          c.sql += e;
          c.sql += " = '')";
        } else if constexpr (std::is_same_v<T, ColumnOp::NotEmpty>) {
          if (col->cls != ColClass::Text) return;
          // NULL <> '' is not true, so this drops NULL as well and is the exact opposite of Empty.
          c.sql += " AND ";
          c.sql += e;
          c.sql += " <> ''";
        } else if constexpr (std::is_same_v<T, ColumnOp::Between>) {
          if (col->cls != ColClass::Number) return;
          // Each bound is optional and inclusive. With at least one of them, leads without a
          // number drop out; with neither, nothing is added and they stay.
          if (op.min) {
            c.sql += " AND ";
            c.sql += e;
            c.sql += " >= ?";
            c.values.emplace_back(*op.min);
          }
          if (op.max) {
            c.sql += " AND ";
            c.sql += e;
            c.sql += " <= ?";
            c.values.emplace_back(*op.max);
          }
        } else if constexpr (std::is_same_v<T, ColumnOp::AnyOf>) {
          if (col->cls == ColClass::Set) {
            // An empty list means no restriction here, whereas SQLite would take IN () and match
            // no lead at all.
            if (op.values.empty()) return;
            c.sql += " AND ";
            c.sql += e;
            c.sql += " IN (";
            for (size_t i = 0; i < op.values.size(); ++i) {
              c.sql += i ? ",?" : "?";
              c.values.emplace_back(op.values[i]);
            }
            c.sql += ")";
          } else if (col->cls == ColClass::Channels) {
            // Each known word adds its own AND, so facebook and whatsapp together require both,
            // unlike the IN list above, where one match is enough. A word without an entry in
            // CHANNELS is passed over.
            for (const auto& word : op.values) {
              for (const auto& ch : CHANNELS) {
                if (ch.word == word) {
                  c.sql += " AND ";
                  c.sql += ch.test;
                }
              }
            }
          }
        }
      },
      f.op.op);
}

// Builds the condition in one fixed order without the trigram prefilter. store::build_place_filter
// orders its pieces differently; as all are joined by AND, the matching rows must agree even
// though the texts do not.
store::PlaceCondition build(int64_t project_id, const PlaceFilter& f) {
  store::PlaceCondition c;
  c.sql = "project_id = ?";
  c.values.emplace_back(project_id);
  if (f.search && !blank(*f.search)) {
    c.sql +=
        " AND (name LIKE ? ESCAPE '\\' OR address LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\'"
        " OR website LIKE ? ESCAPE '\\' OR categories LIKE ? ESCAPE '\\')";
    const std::string pat = store::like_pattern(*f.search);
    // One value for each of the five LIKE marks above; another searched column needs both places
    // changed.
    for (int i = 0; i < 5; ++i) c.values.emplace_back(pat);
  }
  if (f.website == store::WebsiteFilter::Has) c.sql += " AND website <> ''";
  if (f.website == store::WebsiteFilter::Missing) c.sql += " AND website = ''";
  if (f.has_phone) c.sql += " AND phone <> ''";
  if (f.has_email) c.sql += " AND email <> ''";
  if (f.has_whatsapp) c.sql += " AND whatsapp <> ''";
  if (f.runs_ads) c.sql += " AND runs_ads = 1";
  if (f.not_contacted) c.sql += " AND last_contacted_at IS NULL AND do_not_contact = 0";
  if (f.min_lead_score) {
    c.sql += " AND lead_score >= ?";
    c.values.emplace_back(*f.min_lead_score);
  }
  if (f.min_rating) {
    c.sql += " AND rating >= ?";
    c.values.emplace_back(*f.min_rating);
  }
  if (f.min_reviews) {
    c.sql += " AND review_count >= ?";
    c.values.emplace_back(*f.min_reviews);
  }
  // The list and the wanted entry both get a comma and a space at each end, so only a whole entry
  // matches: ', Bakery, cafe, ' fits '%, Cafe, %' with ASCII case folded, while ', Internet Cafe,
  // ' does not. The category is tested for empty only, not for blank.
  if (f.category && !f.category->empty()) {
    c.sql += " AND (', ' || categories || ', ') LIKE ? ESCAPE '\\'";
    c.values.emplace_back("%, " + store::like_literal(*f.category) + ", %");
  }
  // The subquery asks by run alone; the project test at the front keeps the result within the
  // project, even if the run also holds keys of another.
  if (f.run_id) {
    c.sql += " AND key IN (SELECT key FROM run_places WHERE run_id = ?)";
    c.values.emplace_back(*f.run_id);
  }
  if (f.status && !f.status->empty()) {
    c.sql += " AND status = ?";
    c.values.emplace_back(*f.status);
  }
  for (const auto& col : f.columns) append_column_filter(c, col);
  // No list means no restriction, but a list that is present and empty means no lead at all, which
  // AND 0 expresses.
  if (f.keys) {
    if (f.keys->empty()) {
      c.sql += " AND 0";
    } else {
      c.sql += " AND key IN (";
      for (size_t i = 0; i < f.keys->size(); ++i) {
        c.sql += i ? ",?" : "?";
        c.values.emplace_back((*f.keys)[i]);
      }
      c.sql += ")";
    }
  }
  return c;
}

// Returns a literal from SORTS or the fallback, so the caller's own text never goes into the
// statement and the view stays valid after that string is gone.
std::string_view sort_expression(const std::optional<std::string>& sort) {
  if (sort) {
    for (const auto& s : SORTS) {
      if (s.key == *sort) return s.expr;
    }
  }
  return "created_at";
}

struct Page {
  std::vector<std::string> keys;
  int64_t total = 0;
};

// The two statements as they ran: the count, then the page.
Page query(store::db::Db& db, int64_t project_id, const PlaceFilter& f, int64_t offset,
           int64_t limit) {
  const store::PlaceCondition cond = build(project_id, f);
  const std::string_view sort = sort_expression(f.sort);
  Page page;
  auto count = db.prepare("SELECT COUNT(*) FROM places WHERE " + cond.sql).value();
  for (size_t i = 0; i < cond.values.size(); ++i) {
    EXPECT_TRUE(count.bind(static_cast<int>(i) + 1, cond.values[i]));
  }
  if (count.step().value()) page.total = count.int64(0).value();
  // IS NULL gives 0 or 1 and is sorted ascending, so leads without a value come last in both
  // directions. The rowid breaks ties, also ascending either way. Without it, two correct queries
  // could return equal values in different orders and the comparison would fail.
  std::string sql = "SELECT key FROM places WHERE " + cond.sql + "\nORDER BY (";
  sql += sort;
  sql += ") IS NULL, ";
  sql += sort;
  sql += f.desc ? " DESC" : " ASC";
  sql += ", rowid ASC LIMIT ? OFFSET ?";
  auto st = db.prepare(sql).value();
  int i = 1;
  for (const auto& v : cond.values) EXPECT_TRUE(st.bind(i++, v));
  // SQLite reads a negative LIMIT as no limit, so 0 and below return every row left. A negative
  // OFFSET, such as the -3 drawn below, counts as 0.
  EXPECT_TRUE(st.bind(i++, limit >= 1 ? limit : int64_t{-1}));
  EXPECT_TRUE(st.bind(i, offset));
  while (st.step().value()) page.keys.push_back(st.text(0).value());
  return page;
}

}  // namespace reference

namespace {

// Texts that make the search and the column filters interesting: ASCII and non-ASCII case pairs
// (LIKE folds only ASCII, the trigram index folds every letter), LIKE's own characters, quotes,
// white space at the ends, very short texts and texts in no lead at all.
const std::vector<std::string> kWords = {"Bakery",
                                         "bakery",
                                         "BAKERY",
                                         "Bäckerei",
                                         "BÄCKEREI",
                                         "bäckerei",
                                         "Café",
                                         "CAFÉ",
                                         "cafe",
                                         "Zoë",
                                         "ZOË",
                                         "Straße",
                                         "STRASSE",
                                         "İstanbul",
                                         "istanbul",
                                         "Σίσυφος",
                                         "ΣΊΣΥΦΟΣ",
                                         "日本料理",
                                         "さくら",
                                         "🍕 Pizza",
                                         "100%",
                                         "50% off",
                                         "a_b",
                                         "aXb",
                                         "back\\slash",
                                         "O'Brien's",
                                         "say \"hi\"",
                                         "K\xE2\x84\xAA"
                                         "elvin",
                                         "Kelvin",
                                         "ﬁne",
                                         "fine",
                                         "x",
                                         "ab",
                                         "High Street",
                                         "Leeds",
                                         "+44 113",
                                         "0113",
                                         "shop.example",
                                         "facebook.com/p"};

// Terms under three characters, such as x or ab, are too short for a trigram, so that index cannot
// answer them. ZOË against Zoë tells the two foldings apart: the index may propose the lead, but
// LIKE rejects it. The last literal is split because the letters b and a would otherwise be read
// as part of the hex escape; the split in kWords has the same reason.
const std::vector<std::string> kSearches = {"bak",
                                            "BAKERY",
                                            "äck",
                                            "ÄCK",
                                            "café",
                                            "CAF",
                                            "zoë",
                                            "ZOË",
                                            "straße",
                                            "STRASSE",
                                            "ss",
                                            "İst",
                                            "ist",
                                            "σίσ",
                                            "ΣΊΣ",
                                            "日本",
                                            "料理",
                                            "🍕",
                                            "%",
                                            "50%",
                                            "_",
                                            "a_b",
                                            "\\",
                                            "k\\s",
                                            "o'b",
                                            "\"hi\"",
                                            "elvin",
                                            "kelvin",
                                            "ﬁ",
                                            "fin",
                                            "x",
                                            "ab",
                                            " ab ",
                                            "  ",
                                            "",
                                            "high",
                                            "0113",
                                            "+44",
                                            "example",
                                            "zzzz",
                                            "e",
                                            "é",
                                            "É",
                                            "\xC2\xA0"
                                            "bak\xE3\x80\x80"};

const std::vector<std::string> kCategories = {"Cafe", "Internet Cafe", "Bakery", "100% Organic",
                                              "a_b",  "Bäckerei",      "",       "Bar"};

// Dealt out to both socials and signals, so a key may turn up in a column where no channel looks
// for it. The empty text and bad json stop at json_valid; [] and 42 are valid but have no keys. An
// empty youtube and a tiktok of 0 count as present, a facebook of null does not.
const std::vector<std::string> kJson = {"",
                                        "bad json",
                                        "{}",
                                        "[]",
                                        "null",
                                        "42",
                                        "\"text\"",
                                        "{\"facebook\":\"https://fb.example/a\"}",
                                        "{\"facebook\":null}",
                                        "{\"instagram\":\"i\",\"linkedin\":\"l\"}",
                                        "{\"twitter\":\"t\",\"youtube\":\"\",\"tiktok\":0}",
                                        "{\"booking\":\"Calendly\"}",
                                        "{\"live_chat\":\"Chat\",\"analytics\":true}",
                                        "{\"facebook\":{\"nested\":1}}",
                                        "{\"whatsapp\":\"+1\",\"booking\":null}"};

const std::vector<std::string> kStatuses = {"new", "contacted", "ignored", "won", "odd"};

class LeadQueryDiff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fx = new store_test::Fixture();
    // The C++ standard fixes the sequence of mt19937_64, and remainders are used because library
    // distributions may differ between implementations. The data can still vary with the compiler,
    // which may choose the order of random calls within one expression; the comparison is
    // unaffected, as both sides read the same file.
    std::mt19937_64 rng(20260115);
    auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
      return v[rng() % v.size()];
    };
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    auto& s = fx->s;
    other = s.create_project("Other").value().id;
    run2 = s.create_search_run(fx->project, "cafe", "York", 1, 0, store::RunStatus::Done)->id;

    // Leads through the search upsert, so the triggers index them as the program writes them.
    for (int i = 0; i < 1000; ++i) {
      store::Place p;
      p.name = pick(kWords) + (chance(50) ? " " + pick(kWords) : "") +
               (chance(30) ? " " + std::to_string(i % 17) : "");
      p.place_id = chance(90) ? "P" + std::to_string(i) : "";
      p.cid = "C" + std::to_string(i);
      p.address = chance(20) ? "" : std::to_string(i % 40) + " " + pick(kWords);
      p.phone = chance(30) ? "" : (chance(50) ? "0113 496 " : "+44 113 ") + std::to_string(i % 90);
      // About 30 % have no website and 7 % a facebook.com one, which the facebook channel accepts
      // without any socials. substr counts bytes, so the others may hold part of a multi-byte
      // character: Zoë is cut inside its last letter.
      p.website = chance(30) ? ""
                  : chance(10)
                      ? "https://facebook.com/p" + std::to_string(i)
                      : "https://" + pick(kWords).substr(0, 3) + std::to_string(i) + ".example";
      if (chance(85)) p.rating = static_cast<double>(rng() % 11) / 2.0;
      if (chance(85)) p.review_count = static_cast<int64_t>(rng() % 6);
      p.category = pick(kCategories);
      if (!p.category.empty()) p.categories.push_back(p.category);
      if (chance(40)) p.categories.push_back(pick(kCategories));
      // Project and run are drawn separately, so one run can hold leads of both projects. A run
      // filter that lost its project test would then return too many.
      const int64_t project = chance(85) ? fx->project : other;
      const int64_t run = chance(50) ? fx->run : run2;
      ASSERT_TRUE(s.upsert_place(project, run, p));
    }
    // The lead's own columns, set straight in the file in bulk with varied shapes.
    auto db = fx->raw();
    auto keys = db.prepare("SELECT rowid FROM places").value();
    std::vector<int64_t> rowids;
    while (keys.step().value()) rowids.push_back(keys.int64(0).value());
    // Renaming some leads after the upsert gives the update trigger work to do. The upper() built
    // into SQLite changes ASCII letters only, so Zoë becomes ZOë, a spelling found in neither
    // list.
    auto up = db.prepare(
                    "UPDATE places SET email = ?, socials = ?, signals = ?, whatsapp = ?, "
                    "runs_ads = ?, lead_score = ?, status = ?, enrich_status = ?, "
                    "do_not_contact = ?, last_contacted_at = ?, created_at = ?, "
                    "name = CASE WHEN ? THEN upper(name) ELSE name END WHERE rowid = ?")
                  .value();
    for (int64_t rowid : rowids) {
      up.reset();
      // Thirteen values in the order of the question marks above. The empty optionals stand for
      // NULL, and rng() % 7 * 20 multiplies last, giving scores from 0 to 120 in steps of 20.
      ASSERT_TRUE(up.bind_all(
          chance(40) ? std::string("") : pick(kWords) + "@x.example", pick(kJson), pick(kJson),
          chance(70) ? std::string("") : std::string("+44 7700"), static_cast<int64_t>(chance(25)),
          chance(20) ? std::optional<int64_t>() : std::optional<int64_t>(rng() % 7 * 20),
          pick(kStatuses),
          chance(40) ? std::optional<std::string>()
                     : std::optional<std::string>(chance(50) ? "found" : "not_found"),
          static_cast<int64_t>(chance(10)),
          chance(80) ? std::optional<std::string>() : std::optional<std::string>("2024-02-01"),
          // Few distinct times, so the created_at order has ties broken by rowid.
          "2024-01-0" + std::to_string(1 + rng() % 5), static_cast<int64_t>(chance(5)), rowid));
      ASSERT_TRUE(up.run());
    }
    // Some leads go again: their trigram entries must go with them.
    ASSERT_TRUE(db.exec("DELETE FROM places WHERE rowid % 23 = 0"));
  }
  static void TearDownTestSuite() {
    delete fx;
    fx = nullptr;
  }

  static inline store_test::Fixture* fx = nullptr;
  static inline int64_t other = 0;
  static inline int64_t run2 = 0;
};

TEST_F(LeadQueryDiff, RandomFiltersMatchThePlainStatements) {
  std::mt19937_64 rng(7);
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    return v[rng() % v.size()];
  };
  auto db = fx->raw();
  // Holds the keys of both projects, so a keys filter can name a lead of the other project, which
  // must not show.
  std::vector<std::string> all_keys;
  {
    auto st = db.prepare("SELECT key FROM places").value();
    while (st.step().value()) all_keys.push_back(st.text(0).value());
  }
  const std::vector<std::string> sorts = {"name",     "email",      "address",      "website",
                                          "category", "rating",     "review_count", "lead_score",
                                          "status",   "created_at", "bogus"};
  const std::vector<std::string> cols = {"name",        "phone",    "email", "website", "address",
                                         "category",    "rating",   "score", "reviews", "status",
                                         "email_check", "channels", "bogus"};
  const std::vector<std::string> channel_words = {"facebook", "instagram", "linkedin", "twitter",
                                                  "youtube",  "tiktok",    "booking",  "live_chat",
                                                  "whatsapp", "ads",       "fax"};
  const std::vector<std::string> set_words = {"new",   "contacted", "won",       "ignored",
                                              "found", "not_found", "unchecked", "odd"};
  // Column and operator are drawn independently, so pairings that do not fit, such as between on
  // name, come up often and must be ignored by both sides.
  auto random_column = [&]() {
    ColumnFilter c;
    c.col = pick(cols);
    switch (rng() % 6) {
      case 0:
        c.op.op = ColumnOp::Contains{pick(kSearches)};
        break;
      case 1:
        c.op.op = ColumnOp::NotContains{pick(kSearches)};
        break;
      case 2:
        c.op.op = ColumnOp::Empty{};
        break;
      case 3:
        c.op.op = ColumnOp::NotEmpty{};
        break;
      case 4: {
        ColumnOp::Between b;
        // The same bounds serve ratings and reviews up to 5 and scores up to 120, hence the wide
        // maximum. Either may be missing, and the maximum may lie below the minimum, which matches
        // nothing.
        if (chance(70)) b.min = static_cast<double>(rng() % 12) / 2.0;
        if (chance(50)) b.max = static_cast<double>(rng() % 120);
        c.op.op = b;
        break;
      }
      default: {
        ColumnOp::AnyOf a;
        const auto& words = c.col == "channels" ? channel_words : set_words;
        for (int n = static_cast<int>(rng() % 3); n > 0; --n) a.values.push_back(pick(words));
        c.op.op = a;
      }
    }
    return c;
  };

  int compared = 0;
  int64_t matched = 0;
  for (int i = 0; i < 2000; ++i) {
    PlaceFilter f;
    if (chance(35)) f.search = pick(kSearches);
    if (chance(20))
      f.website = chance(50) ? store::WebsiteFilter::Has : store::WebsiteFilter::Missing;
    f.has_phone = chance(10);
    f.has_email = chance(10);
    f.has_whatsapp = chance(8);
    f.runs_ads = chance(8);
    f.not_contacted = chance(10);
    if (chance(15)) f.min_lead_score = static_cast<int64_t>(rng() % 120);
    if (chance(15)) f.min_rating = static_cast<double>(rng() % 11) / 2.0;
    if (chance(10)) f.min_reviews = static_cast<int64_t>(rng() % 6);
    if (chance(12)) f.category = pick(kCategories);
    if (chance(8)) f.run_id = chance(50) ? fx->run : run2;
    if (chance(10)) f.status = pick(set_words);
    // Up to 29 keys, repeats included. Now and then the list is present but empty, the case that
    // must match no lead.
    if (chance(6)) {
      f.keys = std::vector<std::string>{};
      for (int n = static_cast<int>(rng() % 30); n > 0; --n) f.keys->push_back(pick(all_keys));
    }
    for (int n = chance(40) ? static_cast<int>(rng() % 4) : 0; n > 0; --n) {
      f.columns.push_back(random_column());
    }
    if (chance(85)) f.sort = pick(sorts);
    f.desc = chance(50);
    const int64_t project = chance(85) ? fx->project : other;
    // Repeated entries weigh the draw towards the first page. 5000 lies beyond all leads, and the
    // limits 0 and -1 both mean no limit.
    const int64_t offsets[] = {0, 0, 0, 1, 7, 50, 300, 5000, -3};
    const int64_t limits[] = {0, 0, 1, 5, 20, 100, -1};
    const int64_t offset = offsets[rng() % std::size(offsets)];
    const int64_t limit = limits[rng() % std::size(limits)];

    const reference::Page want = reference::query(db, project, f, offset, limit);
    auto got = fx->s.query_places(project, f, offset, limit);
    ASSERT_TRUE(got) << got.error().display();
    std::vector<std::string> got_keys;
    for (const auto& r : got->rows) got_keys.push_back(r.key);
    // A random filter has no name, so the failure message carries its SQL. The bound values are
    // not in it; the loop index and the fixed seed lead back to them.
    const std::string what = "filter " + std::to_string(i) + ": " +
                             store::build_place_filter(project, f).sql + " sort " +
                             f.sort.value_or("-") + (f.desc ? " desc" : " asc") + " offset " +
                             std::to_string(offset) + " limit " + std::to_string(limit);
    ASSERT_EQ(got->total, want.total) << what;
    ASSERT_EQ(got_keys, want.keys) << what;
    ++compared;
    matched += want.total;
  }
  EXPECT_EQ(compared, 2000);
  // The filters are not all empty-handed: on average a good share of the leads match.
  EXPECT_GT(matched / compared, 20);
}

// The full rows, not only their keys, for the whole project in every sort: each row read into
// the one reused record is the row as read on its own.
TEST_F(LeadQueryDiff, WholeRowsInEverySort) {
  auto db = fx->raw();
  // The column list comes from the store itself, so that read_place_row finds the columns it
  // expects. The project is needed beside the key, because two projects can hold the same key.
  auto one = db.prepare("SELECT " + store::rows::place_table().list() +
                        " FROM places WHERE project_id = ? AND key = ?")
                 .value();
  for (const char* sort : {"name", "email", "rating", "lead_score", "status", "created_at"}) {
    for (bool desc : {false, true}) {
      PlaceFilter f;
      f.sort = sort;
      f.desc = desc;
      const auto want = reference::query(db, fx->project, f, 0, 0);
      auto got = fx->s.query_places(fx->project, f, 0, 0);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->rows.size(), want.keys.size());
      for (size_t i = 0; i < want.keys.size(); ++i) {
        ASSERT_EQ(got->rows[i].key, want.keys[i]) << sort << " " << i;
        one.reset();
        ASSERT_TRUE(one.bind_all(fx->project, want.keys[i]));
        ASSERT_TRUE(one.step().value());
        // Compares the whole record, so a field left over from the previous row, for instance a
        // rating where this lead has NULL, would show here.
        EXPECT_EQ(got->rows[i], store::read_place_row(one).value()) << sort << " " << i;
      }
    }
  }
}

}  // namespace

namespace {

// A file an older version wrote has none of the lead query's indexes: the next open adds them
// and fills the trigram index from the rows already there, so a search finds them at once.
TEST(LeadIndexes, AnOlderFileGetsThemFilledAtOpen) {
  store_test::Fixture fx;
  for (const char* name : {"Bäckerei Süd", "Corner Bakery", "Florist"}) {
    ASSERT_TRUE(fx.s.upsert_place(fx.project, fx.run, store_test::place(name, name)));
  }
  // The triggers have to go along with the table: one left behind would fire on the UPDATE below
  // and fail for want of places_fts. The user_version number is not touched.
  fx.exec(
      "DROP TRIGGER places_fts_insert; DROP TRIGGER places_fts_delete; "
      "DROP TRIGGER places_fts_update; DROP TABLE places_fts; DROP INDEX places_filter; "
      "DROP INDEX places_sort_name;");
  // Written while the triggers were gone.
  fx.exec("UPDATE places SET name = 'Bakery Nord' WHERE key = 'Florist'");
  auto again = store::open(fx.dir.file("leads.db"));
  ASSERT_TRUE(again) << again.error().display();
  PlaceFilter f;
  // Should find Corner Bakery and the lead renamed to Bakery Nord, whose key is still Florist, but
  // not Bäckerei Süd. A hit on Bakery Nord shows the index was filled from the current rows. By
  // name it comes first.
  f.search = "BAKERY";
  f.sort = "name";
  auto page = again->query_places(fx.project, f, 0, 0);
  ASSERT_TRUE(page);
  std::vector<std::string> keys;
  for (const auto& r : page->rows) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Florist", "Corner Bakery"}));
  auto db = fx.raw();
  // Counts four of the six dropped objects: the trigram table, both indexes and the update
  // trigger.
  auto st = db.prepare(
                  "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('places_fts', "
                  "'places_filter', 'places_sort_name', 'places_fts_update')")
                .value();
  ASSERT_TRUE(st.step().value());
  EXPECT_EQ(st.int64(0).value(), 4);
  // The number found in the file after open; a change that raises user_version has to raise it
  // here too.
  auto v = db.prepare("PRAGMA user_version").value();
  ASSERT_TRUE(v.step().value());
  EXPECT_EQ(v.int64(0).value(), 9);
}

}  // namespace
