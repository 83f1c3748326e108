// The lead rows read straight from the statement against the rows read into records: over a table
// of rows with every column empty, NULL, extreme and hostile (quotes, control characters, invalid
// UTF-8, JSON columns in every form the reader takes and many it refuses, columns of the wrong
// type) in a real store file, the query_places reply must be the same bytes as the PlacePage's
// JSON, the export cells the same cells, and a row that cannot be read the same error.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/src/export.hpp"
#include "platform/json/record.hpp"
#include "store/json_columns.hpp"
#include "store/place_cells.hpp"
#include "store/row_readers.hpp"
#include "store/tests/test_support.hpp"

namespace {

using store::db::SqlValue;
using Values = std::map<std::string, SqlValue>;
using S = std::string;
using I = int64_t;

// Texts that break naive writers: quotes, backslashes, every kind of control character, a NUL,
// line and paragraph separators, a script end, and invalid UTF-8 of each kind (a stray
// continuation byte, a cut sequence, an overlong form, a UTF-16 surrogate, above U+10FFFF).
const S kHostile = S("a\"b\\c/d\b\t\n\f\r\x01\x1f\x7f") + S(1, '\0') +
                   "\xE2\x80\xA8\xE2\x80\xA9</script>\xC3\xA9\xF0\x9F\x98\x80";
// Each broken sequence is followed by a plain letter or the end, so a writer that swallows one
// byte too many loses a visible character. The letters must lie outside a to f, because a C++ hex
// escape takes in as many hex digits as follow it.
const S kBadUtf8 = "x\x80y\xC3z\xE2\x82w\xC0\xAFv\xED\xA0\x80u\xF4\x90\x80\x80t\xFF";

// Goes through store::Socials and its to_json, so the column holds the form the store itself
// writes. The argument lands in two members, once after a prefix and once alone.
std::string socials_json(const S& v) {
  store::Socials so;
  so.facebook = "https://facebook.com/" + v;
  so.instagram = v;
  so.whatsapp = "+441134960000";
  so.youtube = "";
  return so.to_json();
}

// The other members are fixed, several at awkward values: a negative score, the lowest 32-bit
// year, and a reason list with a hostile and an empty text. Callers vary secs, from -0.0 and 1e-9
// up to 1.7976931348623157e308, to compare how a double is written.
std::string health_json(double secs) {
  store::Health h;
  h.lead_score = -7;
  h.lead_reasons = {"Slow site", kHostile, ""};
  h.site_status = "http_503";
  h.mobile_friendly = false;
  h.https = "not_forced";
  h.copyright_year = std::numeric_limits<int32_t>::min();
  h.platform = kHostile;
  h.response_secs = secs;
  h.contact_form = true;
  return h.to_json();
}

// Three people cover the states of the optional members: a role without an email, an email without
// a role, and both present but empty, which is not the same as absent.
std::string people_json() {
  return store::Person::list_to_json({{"Ann \"Boss\" Lee", std::string("Owner"), std::nullopt},
                                      {kHostile, std::nullopt, std::string("a@b.example")},
                                      {"", std::string(""), std::string("")}});
}

std::string signals_json() {
  store::Signals si;
  si.analytics = true;
  si.google_ads = true;
  si.booking = kHostile;
  si.live_chat = "Intercom";
  return si.to_json();
}

// A lead with a distinct ordinary value in every column; each case changes some of them.
Values base_row(const std::string& key) {
  // insert looks up the place_cols columns in this map with at(), so a column added to the store
  // needs an entry here; without one the lookup throws std::out_of_range.
  return {
      {"key", S(key)},
      {"name", S("Name")},
      {"place_id", S(key)},
      {"url", S("https://maps.example/1")},
      {"address", S("5 Road")},
      {"phone", S("0113 496 0006")},
      {"phone_intl", S("+44 113 496 0007")},
      {"website", S("https://site.example")},
      {"rating", 4.9},
      {"review_count", I(10)},
      {"category", S("Cafe")},
      {"categories", S("Cafe, Bakery")},
      {"lat", 53.13},
      {"lng", -1.14},
      {"cid", S("cid15")},
      {"reviews", S("Good | Bad")},
      {"status", S("won")},
      {"note", S("note")},
      {"first_run", std::monostate{}},
      {"created_at", S("2024-01-20T00:00:00Z")},
      {"updated_at", S("2024-01-21T00:00:00Z")},
      {"email", S("a@site.example")},
      {"emails", S("a@site.example, b@site.example")},
      {"socials", S(socials_json("x"))},
      {"email_source", S("https://site.example/contact")},
      {"enrich_status", S("found")},
      {"enriched_at", S("2024-01-27T00:00:00Z")},
      {"lead_score", I(28)},
      {"lead_reasons", S("Reason 1; Reason 2")},
      {"health", S(health_json(0.25))},
      {"phones", S("0113 496 0031, 0113 496 0032")},
      {"people", S(people_json())},
      {"signals", S(signals_json())},
      {"contact_url", S("https://site.example/contact")},
      {"do_not_contact", I(1)},
      {"last_contacted_at", S("2024-02-05T00:00:00Z")},
  };
}

struct Case {
  const char* what;
  Values set;                      // columns changed from the base row
  std::vector<std::string> blobs;  // columns that hold a BLOB (x'4142'), which none may
};

const double kInf = std::numeric_limits<double>::infinity();

// Every JSON column at once gets one text.
Values json_texts(const S& socials, const S& health, const S& people, const S& signals) {
  return {{"socials", socials}, {"health", health}, {"people", people}, {"signals", signals}};
}

// The first sets are built from store::place_cols by column kind, so a new column of a matching
// kind joins them without an edit here. The remaining cases name their columns.
std::vector<Case> cases() {
  Values empty;
  for (const auto& def : store::place_cols()) {
    // Number and flag columns are left out because a text in them is a read error, which later
    // cases cover. `key` keeps its k0, k1 and so on, since that tells the rows apart once they
    // share a project.
    if (def.kind != store::PlaceColKind::OptReal && def.kind != store::PlaceColKind::OptInt &&
        def.kind != store::PlaceColKind::Flag && def.name != "key") {
      empty[std::string(def.name)] = S();
    }
  }
  Values nulls;
  for (const auto& def : store::place_cols()) {
    if (def.kind == store::PlaceColKind::OptReal || def.kind == store::PlaceColKind::OptInt ||
        def.kind == store::PlaceColKind::OptText) {
      nulls[std::string(def.name)] = std::monostate{};
    }
  }
  Values hostile;
  for (const auto& def : store::place_cols()) {
    if (def.kind == store::PlaceColKind::Text || def.kind == store::PlaceColKind::OptText ||
        def.kind == store::PlaceColKind::List) {
      if (def.name != "key") hostile[std::string(def.name)] = kHostile;
    }
  }
  Values bad_utf8 = hostile;
  // The copy has the same columns as the hostile set, so the two cases differ in their text alone.
  for (auto& [name, v] : bad_utf8) v = kBadUtf8;

  // Several numbers sit just past a limit: 2147483648 is one above the largest 32-bit year,
  // 9223372036854775808 one above the largest int64, and 1e400 exceeds a double. A name of 70,000
  // quotes grows to 140,000 bytes once the quotes are escaped in JSON. Malformed JSON is not
  // expected to fail the query. The nine entries at the end, with a column of the wrong type, are,
  // and the test counts them, so a new failing entry changes that number.
  return {
      {"ordinary", {}, {}},
      {"every text empty", empty, {}},
      {"every nullable column NULL", nulls, {}},
      {"hostile texts", hostile, {}},
      {"invalid UTF-8", bad_utf8, {}},
      {"a text of 200,000 characters", {{"note", S(200000, 'n')}, {"name", S(70000, '"')}}, {}},
      {"extreme numbers",
       {{"rating", std::numeric_limits<double>::max()},
        {"review_count", std::numeric_limits<int64_t>::max()},
        {"lat", std::numeric_limits<double>::denorm_min()},
        {"lng", -0.0},
        {"first_run", std::numeric_limits<int64_t>::min()},
        {"lead_score", I(-1)},
        {"do_not_contact", I(-9)}},
       {}},
      {"numbers as the other type", {{"rating", I(4)}, {"lat", 1e16}, {"lng", 1.5e-7}}, {}},
      {"infinite and NaN reals", {{"rating", kInf}, {"lat", -kInf}, {"lng", std::nan("")}}, {}},
      {"do_not_contact 0", {{"do_not_contact", I(0)}}, {}},
      {"list separators at the ends and doubled",
       {{"categories", S(", a, , b, ")},
        {"reviews", S(" |  | x |")},
        {"emails", S(",")},
        {"lead_reasons", S("; ")},
        {"phones", S(", , ")}},
       {}},
      {"JSON written by the store with hostile values",
       json_texts(socials_json(kHostile), health_json(1e-9), people_json(), signals_json()),
       {}},
      {"JSON written by the store, edge values",
       json_texts("{}", health_json(-0.0), "[]",
                  R"({"analytics":false,"meta_pixel":false,"google_ads":false})"),
       {}},
      {"JSON a large number and a year at its limit",
       json_texts(socials_json(""), health_json(1.7976931348623157e308), people_json(),
                  signals_json()),
       {}},
      {"JSON not in the written form: white space, order, nulls, unknown keys",
       json_texts(R"( {"facebook": "x"})",
                  R"({"site_status":"ok","lead_score":1,"lead_reasons":[]})",
                  R"([{"name":"a","role":null}])",
                  R"({"analytics":true,"meta_pixel":false,"google_ads":false,"extra":1})"),
       {}},
      {"JSON in the array form",
       json_texts(R"(["f",null,null,null,null,null,"+1"])", R"([5,["a"],"ok"])",
                  R"([["Ann","Owner"]])", R"([true,true,false])"),
       {}},
      {"JSON escapes the writer never makes",
       json_texts(R"({"facebook":"a\/b"})",
                  R"({"lead_score":1,"lead_reasons":["\u00e9"],"site_status":"\u001F"})",
                  R"([{"name":"\ud83d\ude00"}])",
                  R"({"analytics":true,"meta_pixel":false,"google_ads":false,"booking":"\u0041"})"),
       {}},
      {"JSON numbers in other forms",
       json_texts(
           R"({"whatsapp":"1"})", R"({"lead_score":40.0,"lead_reasons":[],"site_status":"ok"})",
           R"([{"name":"a"}])", R"({"analytics":true,"meta_pixel":false,"google_ads":false})"),
       {}},
      {"JSON numbers out of range",
       json_texts(R"({"linkedin":"l","tiktok":"t","twitter":"w"})",
                  R"({"lead_score":9223372036854775808,"lead_reasons":[],"site_status":"ok"})",
                  R"([{"name":"a","email":"e"}])",
                  R"({"analytics":true,"meta_pixel":false,"google_ads":false,"live_chat":"c"})"),
       {}},
      {"JSON health score -0",
       {{"health", S(R"({"lead_score":-0,"lead_reasons":[],"site_status":"ok"})")}},
       {}},
      {"JSON health seconds as an integer",
       {{"health",
         S(R"({"lead_score":1,"lead_reasons":[],"site_status":"ok","response_secs":3})")}},
       {}},
      {"JSON health seconds with a trailing zero",
       {{"health",
         S(R"({"lead_score":1,"lead_reasons":[],"site_status":"ok","response_secs":0.50})")}},
       {}},
      {"JSON health year beyond 32 bits",
       {{"health",
         S(R"({"lead_score":1,"lead_reasons":[],"site_status":"ok","copyright_year":2147483648})")}},
       {}},
      {"JSON health seconds too large and null",
       {{"health",
         S(R"({"lead_score":1,"lead_reasons":[],"site_status":"ok","response_secs":1e400})")},
        {"people", S("null")},
        {"socials", S("null")},
        {"signals", S("null")}},
       {}},
      {"JSON health seconds written null",
       {{"health",
         S(R"({"lead_score":1,"lead_reasons":[],"site_status":"ok","response_secs":null})")}},
       {}},
      {"JSON duplicate keys",
       json_texts(R"({"facebook":"a","facebook":"b"})",
                  R"({"lead_score":1,"lead_score":1,"lead_reasons":[],"site_status":"ok"})",
                  R"([{"name":"a","name":"b"}])",
                  R"({"analytics":true,"analytics":true,"meta_pixel":false,"google_ads":false})"),
       {}},
      {"JSON missing required members and wrong types",
       json_texts(R"({"facebook":1})", R"({"lead_score":1,"site_status":"ok"})",
                  R"([{"role":"x"}])", R"({"analytics":1,"meta_pixel":false,"google_ads":false})"),
       {}},
      {"JSON that does not parse",
       json_texts("{", "not json", "[{\"name\":\"a\"}", "{\"analytics\":true,}"),
       {}},
      {"JSON with a byte-order mark and trailing space",
       json_texts("\xEF\xBB\xBF{}", health_json(2.5) + " ", people_json() + "\n",
                  " " + signals_json()),
       {}},
      {"JSON with invalid UTF-8 inside a string",
       json_texts("{\"facebook\":\"\xFF\"}",
                  "{\"lead_score\":1,\"lead_reasons\":[\"\xC0\xAF\"],\"site_status\":\"ok\"}",
                  "[{\"name\":\"\xED\xA0\x80\"}]",
                  "{\"analytics\":true,\"meta_pixel\":false,\"google_ads\":false,\"booking\":"
                  "\"\xE2\x82\"}"),
       {}},
      {"JSON nested too deep", {{"people", S(200, '[') + S(200, ']')}}, {}},
      {"JSON with a raw control character", {{"socials", S("{\"facebook\":\"a\tb\"}")}}, {}},
      {"JSON scalars and the wrong container", json_texts("[]", "{}", "{}", "true"), {}},
      // Columns of the wrong type fail the query with the reader's error.
      {"a rating that is text", {{"rating", S("many")}}, {}},
      {"a review count that is a real", {{"review_count", 4.5}}, {}},
      {"a first run that is text", {{"first_run", S("x")}}, {}},
      {"a name that is a BLOB", {}, {"name"}},
      {"a list column that is a BLOB", {}, {"emails"}},
      {"a JSON column that is a BLOB", {}, {"signals"}},
      {"an optional text that is a BLOB", {}, {"enriched_at"}},
      {"a flag that is text", {{"do_not_contact", S("yes")}}, {}},
      {"a coordinate that is a BLOB, after a rating that is text", {{"rating", S("x")}}, {"lat"}},
  };
}

// Inserts one lead into `project` through a second connection, as a damaged or foreign file
// would hold it.
void insert(store_test::Fixture& f, int64_t project, const Values& values,
            const std::vector<std::string>& blobs) {
  // Names and markers come from one pass over place_cols and the values from a second pass in the
  // same order, which keeps them aligned. project_id takes marker 1, so the other columns are
  // bound from 2 on.
  std::string cols = "project_id", marks = "?";
  for (const auto& def : store::place_cols()) {
    cols += ", ";
    cols += def.name;
    marks += ", ?";
  }
  auto db = f.raw();
  auto st = db.prepare("INSERT INTO places (" + cols + ") VALUES (" + marks + ")");
  // An ASSERT leaves insert alone, not the test that called it: the failure is recorded and the
  // caller goes on with its comparisons.
  ASSERT_TRUE(st) << st.error().message;
  ASSERT_TRUE(st->bind(1, project));
  int i = 2;
  for (const auto& def : store::place_cols()) ASSERT_TRUE(st->bind(i++, values.at(S(def.name))));
  auto r = st->run();
  ASSERT_TRUE(r) << r.error().message;
  // A BLOB keeps its storage class whatever the column's affinity.
  for (const auto& b : blobs) {
    // Column names cannot be bound, so they are joined into the SQL. The WHERE takes in the whole
    // project, which suits a case's own project with its single row. The combined project gets the
    // readable cases, and those list no BLOB columns.
    ASSERT_TRUE(db.exec("UPDATE places SET " + b +
                        " = x'4142' WHERE project_id = " + std::to_string(project)));
  }
}

// The reply as it was written before: every row read into a PlaceRow, then the page written.
std::string reply_through_records(store::Store& s, int64_t project, const store::PlaceFilter& f,
                                  int64_t offset, int64_t limit) {
  auto page = s.query_places(project, f, offset, limit);
  // The "error: " prefix lets one string stand for both outcomes, so the display text of the error
  // takes part in the comparison.
  if (!page) return "error: " + page.error().display();
  return page->to_json();
}

std::string reply_through_cells(store::Store& s, int64_t project, const store::PlaceFilter& f,
                                int64_t offset, int64_t limit) {
  std::string out;
  auto r = s.query_places_json(project, f, offset, limit, out);
  // On failure, whatever was already written to out is dropped, so the comparison sees the error
  // alone.
  if (!r) return "error: " + r.error().display();
  return out;
}

// The export cells of every row both ways, as comparable texts (a double by its bits).
std::string cell_text(const lib::exporter::ExportCell& c) {
  // The tag keeps kinds apart: the text 1 gives "s:1" and true gives "b:1". The bits of a double
  // separate -0.0, which prints as 9223372036854775808, from 0.0, which prints as 0, and they let
  // a NaN match an identical NaN. Comparing with == would do the opposite in both cases.
  if (auto* s = std::get_if<std::string>(&c)) return "s:" + *s;
  if (auto* d = std::get_if<double>(&c)) return "d:" + std::to_string(std::bit_cast<uint64_t>(*d));
  if (auto* b = std::get_if<bool>(&c)) return *b ? "b:1" : "b:0";
  return "-";
}

std::vector<std::string> export_through_records(store::Store& s, int64_t project) {
  std::vector<std::string> out;
  lib::exporter::ExportRow cells;
  // The row buffer is reused, so its cells are turned into text before the next row is filled in.
  auto n = s.each_place(project, {}, 0, 0, [&](const store::PlaceRow& r) {
    lib::exporter::fill_place_row(r, cells);
    for (const auto& c : cells) out.push_back(cell_text(c));
    return true;
  });
  // The error goes after the cells gathered so far, so both ways must also agree on the rows that
  // came before it.
  if (!n) out.push_back("error: " + n.error().display());
  return out;
}

std::vector<std::string> export_through_cells(store::Store& s, int64_t project) {
  std::vector<std::string> out;
  lib::exporter::ExportRow cells;
  // Kept across rows like the cell buffer. A member left over from one row would show in the next,
  // which the combined project with its many different rows can reveal.
  lib::exporter::JsonRecords records;
  auto n = s.each_place_cells(project, {}, 0, 0, [&](const store::PlaceCells& r) {
    lib::exporter::fill_place_row(r, records, cells);
    for (const auto& c : cells) out.push_back(cell_text(c));
    return true;
  });
  if (!n) out.push_back("error: " + n.error().display());
  return out;
}

// A case first gets a project of its own, so a failing row spoils no other comparison. If its
// reference reply is readable, the same row also joins one combined project. Reading through
// records is the reference; the other way must give the same bytes, cells and error.
TEST(LeadRowsFromTheStatement, SameReplyCellsAndErrorsAsThroughRecords) {
  store_test::Fixture f;
  const int64_t together = f.s.create_project("All readable cases").value().id;
  int n = 0;
  int errors = 0;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    const int64_t project = f.s.create_project(c.what).value().id;
    // n numbers the keys across all cases, so no two rows of the combined project share one.
    Values row = base_row("k" + std::to_string(n++));
    for (const auto& [k, v] : c.set) row[k] = v;
    insert(f, project, row, c.blobs);

    const std::string want = reply_through_records(f.s, project, {}, 0, 0);
    EXPECT_EQ(reply_through_cells(f.s, project, {}, 0, 0), want);
    EXPECT_EQ(export_through_cells(f.s, project), export_through_records(f.s, project));
    // rfind from position 0 tests for a prefix. A JSON page cannot start with this text, so it
    // marks a failed read.
    if (want.rfind("error: ", 0) == 0) {
      ++errors;
    } else {
      // Unreadable rows stay out, because one of them would fail a query over the whole combined
      // project.
      insert(f, together, row, c.blobs);
    }
  }
  EXPECT_EQ(errors, 9);  // every wrong-type case fails, and only those

  // All readable rows in one list, whole and in pages, in orders that read the statement in
  // one part and in two (NULLs last).
  store::PlaceFilter by_rating;
  // Many rows keep the base rating of 4.9, so both ways must also order ties alike, and the case
  // with NULL columns gives the NULLs-last part a row to read.
  by_rating.sort = "rating";
  by_rating.desc = true;
  for (const auto& filter : {store::PlaceFilter{}, by_rating}) {
    // The pairs are offset and limit: the whole list, three rows after skipping two, and the first
    // row alone.
    for (const auto& [offset, limit] : {std::pair<int64_t, int64_t>{0, 0}, {2, 3}, {0, 1}}) {
      EXPECT_EQ(reply_through_cells(f.s, together, filter, offset, limit),
                reply_through_records(f.s, together, filter, offset, limit))
          << offset << " " << limit;
    }
  }
  EXPECT_EQ(export_through_cells(f.s, together), export_through_records(f.s, together));
}

// The quick reads of the JSON columns know the members of the records they stand in for.
TEST(LeadRowsFromTheStatement, JsonColumnMembersFollowTheRecords) {
  // Turns a member list into pairs of key and omitted-when-none, in list order. The vectors are
  // compared element by element, so a renamed, moved, added or differently omitted member fails.
  auto keys = [](std::span<const json::canonical::Member> members) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& m : members) out.emplace_back(m.key, m.omitted_when_none);
    return out;
  };
  auto record_keys = [](const auto& record) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& field : record.fields) {
      out.emplace_back(field.key, field.opts.emit == json::Emit::Omit);
    }
    return out;
  };
  namespace jc = store::json_columns;
  // A member added to one of these records must be added to its list in json_columns as well, at
  // the same place and with the same rule for leaving it out.
  EXPECT_EQ(keys(jc::socials_members()), record_keys(json_record(json::tag<store::Socials>{})));
  EXPECT_EQ(keys(jc::health_members()), record_keys(json_record(json::tag<store::Health>{})));
  EXPECT_EQ(keys(jc::person_members()), record_keys(json_record(json::tag<store::Person>{})));
  EXPECT_EQ(keys(jc::signals_members()), record_keys(json_record(json::tag<store::Signals>{})));

  std::vector<std::string> names;
  // The record table must have the columns of place_cols in the same order, so two swapped columns
  // fail as surely as a missing one.
  for (const auto& c : store::rows::place_table().columns()) names.emplace_back(c.name);
  std::vector<std::string> cols;
  for (const auto& def : store::place_cols()) cols.emplace_back(def.name);
  EXPECT_EQ(cols, names);
}

}  // namespace
