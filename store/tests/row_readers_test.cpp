// Every column of every row table is read back from a row written with a distinct value in each
// column, and the tables name exactly the columns written here.
#include <gtest/gtest.h>

#include <map>

#include "store/row_readers.hpp"
#include "test_support.hpp"

using store_test::Fixture;
using Values = std::vector<std::pair<std::string, store::db::SqlValue>>;

namespace {

// Lists the column names in the table's own order, so that a comparison with the written values
// catches a missing, added or moved column.
template <class T>
std::vector<std::string> names(const store::rows::Table<T>& t) {
  std::vector<std::string> out;
  for (const auto& c : t.columns()) out.emplace_back(c.name);
  return out;
}

// The same for the written values. Names are returned as given, with no prefix removed, so they
// must match the table's names exactly.
std::vector<std::string> names(const Values& v) {
  std::vector<std::string> out;
  for (const auto& [n, _] : v) out.push_back(n);
  return out;
}

// INSERT INTO `table` the `values` (column name without a table prefix) plus `extra`.
void insert(Fixture& f, const std::string& table, const Values& values, const Values& extra = {}) {
  std::string cols, marks;
  // Columns that the row table does not read but the insert needs, such as project_id for places,
  // come in through extra and so stay out of the name comparison.
  Values all = values;
  all.insert(all.end(), extra.begin(), extra.end());
  for (const auto& [n, _] : all) {
    // A name such as t.key is cut after its first dot to key, as INSERT takes bare column names; a
    // name without a dot is used whole.
    const auto dot = n.find('.');
    if (!cols.empty()) cols += ", ", marks += ", ";
    cols += dot == std::string::npos ? n : n.substr(dot + 1);
    marks += "?";
  }
  auto db = f.raw();
  auto st = db.prepare("INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")");
  // A fatal assertion leaves only this helper, and the calling test goes on to its own checks.
  // Such assertions also require the function to return void.
  ASSERT_TRUE(st) << st.error().message;
  // SQL parameters are numbered from 1, and the loop follows the order in which the columns were
  // listed above.
  int i = 1;
  for (const auto& [_, v] : all) ASSERT_TRUE(st->bind(i++, v));
  auto r = st->run();
  ASSERT_TRUE(r) << r.error().message;
}

using S = std::string;
using I = int64_t;

}  // namespace

// Writes a place with plain SQL and reads it back through the store, so that a mistake in the
// reader cannot be hidden by a matching one in the store's own writing code.
TEST(RowReaders, PlaceRowEveryColumn) {
  Fixture f;
  store::Socials so;
  so.facebook = "https://facebook.com/a";
  so.whatsapp = "+441134960000";
  // The score and reasons inside the health JSON differ from those in the lead_score and
  // lead_reasons columns (61 against 28), so a mix-up between the two would show.
  store::Health he;
  he.lead_score = 61;
  he.lead_reasons = {"Slow site"};
  he.site_status = "ok";
  store::Person pe;
  pe.name = "Ann Lee";
  pe.role = "Owner";
  store::Signals si;
  si.analytics = true;
  si.booking = "Calendly";

  // The entries must stand in the table's column order. Many values carry their column's position,
  // which makes a swap easy to spot: rating is the 9th and holds 4.9, note is the 18th, and
  // last_contacted_at is the 36th, with 5 February being day 36 of the year.
  const Values v = {
      {"key", S("k1")},
      {"name", S("Name 2")},
      {"place_id", S("pid3")},
      {"url", S("https://maps.example/4")},
      {"address", S("5 Road")},
      {"phone", S("0113 496 0006")},
      {"phone_intl", S("+44 113 496 0007")},
      {"website", S("https://site8.example")},
      {"rating", 4.9},
      {"review_count", I(10)},
      {"category", S("Cat 11")},
      {"categories", S("Cat 11, Cat 12")},
      {"lat", 53.13},
      {"lng", -1.14},
      {"cid", S("cid15")},
      {"reviews", S("Good 16 | Bad 16")},
      {"status", S("won")},
      {"note", S("note 18")},
      {"first_run", I(f.run)},
      {"created_at", S("2024-01-20T00:00:00Z")},
      {"updated_at", S("2024-01-21T00:00:00Z")},
      {"email", S("a22@site.example")},
      {"emails", S("a22@site.example, b23@site.example")},
      {"socials", S(so.to_json())},
      {"email_source", S("contact page 25")},
      {"enrich_status", S("found")},
      {"enriched_at", S("2024-01-27T00:00:00Z")},
      {"lead_score", I(28)},
      {"lead_reasons", S("Reason 29; Reason 30")},
      {"health", S(he.to_json())},
      {"phones", S("0113 496 0031, 0113 496 0032")},
      {"people", S(store::Person::list_to_json({pe}))},
      {"signals", S(si.to_json())},
      {"contact_url", S("https://site8.example/contact")},
      {"do_not_contact", I(1)},
      {"last_contacted_at", S("2024-02-05T00:00:00Z")},
  };
  // Fails as soon as a column is added to the table, until a value for it is written above and
  // expected below.
  ASSERT_EQ(names(store::rows::place_table()), names(v));
  insert(f, "places", v, {{"project_id", f.project}});

  store::PlaceRow want;
  want.key = "k1";
  want.place.name = "Name 2";
  want.place.place_id = "pid3";
  want.place.url = "https://maps.example/4";
  want.place.address = "5 Road";
  want.place.phone = "0113 496 0006";
  want.place.phone_intl = "+44 113 496 0007";
  want.place.website = "https://site8.example";
  want.place.rating = 4.9;
  want.place.review_count = 10;
  want.place.category = "Cat 11";
  // List columns come back as vectors, and their separators differ: a comma and space here and for
  // emails and phones, a bar between spaces for reviews, and a semicolon and space for
  // lead_reasons.
  want.place.categories = {"Cat 11", "Cat 12"};
  want.place.lat = 53.13;
  want.place.lng = -1.14;
  want.place.cid = "cid15";
  want.place.reviews = {"Good 16", "Bad 16"};
  want.status = "won";
  want.note = "note 18";
  want.first_run = f.run;
  want.created_at = "2024-01-20T00:00:00Z";
  want.updated_at = "2024-01-21T00:00:00Z";
  want.email = "a22@site.example";
  want.emails = {"a22@site.example", "b23@site.example"};
  want.socials = so;
  want.email_source = "contact page 25";
  want.enrich_status = "found";
  want.enriched_at = "2024-01-27T00:00:00Z";
  want.lead_score = 28;
  want.lead_reasons = {"Reason 29", "Reason 30"};
  want.health = he;
  want.phones = {"0113 496 0031", "0113 496 0032"};
  want.people = {pe};
  want.signals = si;
  want.contact_url = "https://site8.example/contact";
  // The column holds the integer 1, which the reader turns into a bool.
  want.do_not_contact = true;
  want.last_contacted_at = "2024-02-05T00:00:00Z";
  // row() asks query_places for this one key and throws unless exactly one row comes back. The
  // comparison then covers the whole struct, nested JSON values included.
  EXPECT_EQ(f.row("k1"), want);
}

// Does the same for four smaller tables. The ids 41, 51 and 61 are set by hand, so each row can be
// fetched directly by its id.
TEST(RowReaders, RunProjectTemplateProfileEveryColumn) {
  Fixture f;
  const Values run = {
      {"id", I(41)},
      {"project_id", f.project},
      {"place_type", S("bakery")},
      {"location", S("York")},
      {"grid", I(3)},
      {"max", I(250)},
      {"status", S("failed")},
      {"found", I(17)},
      {"new_places", I(9)},
      {"error", S("navigate: timed out")},
      {"started_at", S("2024-02-01T10:00:00Z")},
      {"finished_at", S("2024-02-01T10:05:00Z")},
      {"kind", S("enrich")},
  };
  ASSERT_EQ(names(store::rows::run_table()), names(run));
  insert(f, "runs", run);
  // Filled by position, so the values must follow the order of the struct's fields. The status
  // text failed is expected back as the enum value.
  store::Run want_run{41,
                      f.project,
                      "bakery",
                      "York",
                      3,
                      250,
                      store::RunStatus::Failed,
                      17,
                      9,
                      std::optional<std::string>("navigate: timed out"),
                      "2024-02-01T10:00:00Z",
                      std::optional<std::string>("2024-02-01T10:05:00Z"),
                      "enrich"};
  EXPECT_EQ(f.s.get_run(41).value(), want_run);

  // Project counts come from the places and runs of the project (two runs now).
  auto projects = f.s.list_projects().value();
  ASSERT_EQ(projects.size(), 1u);
  // The counts are worked out when reading and not stored, so there is no inserted row to compare
  // names with, and just the number of columns is checked.
  EXPECT_EQ(names(store::rows::project_table()).size(), 5u);
  EXPECT_EQ(projects[0].id, f.project);
  EXPECT_EQ(projects[0].name, "Test");
  EXPECT_EQ(projects[0].run_count, 2);
  EXPECT_EQ(projects[0].place_count, 0);

  store::FormAnswers form;
  form.name = "Ann";
  form.email = "ann@x.example";
  // The bar inside the answer is ordinary text and has to survive the trip through JSON.
  form.custom = {store::CustomAnswer{"budget", "100|200"}};
  const Values tpl = {
      {"id", I(51)},
      {"channel", S("contact_form")},
      {"name", S("Intro")},
      {"subject", S("Hello {business}")},
      {"body", S("Body text")},
      {"created_at", S("2024-03-01T00:00:00Z")},
      {"updated_at", S("2024-03-02T00:00:00Z")},
      {"form", S(form.to_json())},
  };
  ASSERT_EQ(names(store::rows::template_table()), names(tpl));
  insert(f, "templates", tpl);
  store::Template want_tpl;
  want_tpl.id = 51;
  want_tpl.channel = "contact_form";
  want_tpl.name = "Intro";
  // The placeholder comes back as written: reading a template does not fill it in.
  want_tpl.subject = "Hello {business}";
  want_tpl.body = "Body text";
  want_tpl.created_at = "2024-03-01T00:00:00Z";
  want_tpl.updated_at = "2024-03-02T00:00:00Z";
  want_tpl.form = form;
  EXPECT_EQ(f.s.get_template(51).value(), want_tpl);

  store::SenderProfile sender{"Bo", "Bo Ltd", "bo@x.example", "0113", "https://bo.example", "SEO"};
  // All the sender's fields share one JSON column, so the profile table has only five columns.
  const Values prof = {
      {"id", I(61)},
      {"name", S("Bo Ltd")},
      {"sender", S(sender.to_json())},
      {"created_at", S("2024-04-01T00:00:00Z")},
      {"updated_at", S("2024-04-02T00:00:00Z")},
  };
  ASSERT_EQ(names(store::rows::profile_table()), names(prof));
  insert(f, "profiles", prof);
  store::Profile want_prof{61, "Bo Ltd", sender, "2024-04-01T00:00:00Z", "2024-04-02T00:00:00Z"};
  EXPECT_EQ(f.s.get_profile(61).value(), want_prof);
}

// Covers the three readers that draw on flows and their leads. Their rows combine several tables,
// so column counts are checked in place of the names.
TEST(RowReaders, FlowFlowLeadAndOutreachEveryColumn) {
  Fixture f;
  // The flow below refers to template 7 and profile 8, and their names T7 and P8 must appear in
  // the flow that is read back.
  f.exec(
      "INSERT INTO templates (id, channel, name, body, created_at, updated_at) "
      "VALUES (7, 'contact_form', 'T7', 'b', 'x', 'x')");
  f.exec("INSERT INTO profiles (id, name, created_at, updated_at) VALUES (8, 'P8', 'x', 'x')");
  insert(f, "flows",
         {{"id", I(71)},
          {"project_id", f.project},
          {"kind", S("contact_form")},
          {"name", S("Flow 71")},
          {"template_id", I(7)},
          {"status", S("paused")},
          {"created_at", S("2024-05-01T00:00:00Z")},
          {"updated_at", S("2024-05-02T00:00:00Z")},
          {"profile_id", I(8)}});
  // One lead in each state, two pending: every count differs.
  const char* states[] = {"pending", "pending", "sent",   "skipped",
                          "no_form", "failed",  "failed", "failed"};
  // Keys run from k0 to k7 in the order of the states, so k2 is the sent lead that the later
  // checks use.
  int n = 0;
  for (const char* st : states) {
    const std::string key = "k" + std::to_string(n++);
    // The place is stored before the lead that refers to it by key.
    ASSERT_TRUE(f.s.upsert_place(f.project, f.run, store_test::place(key, key, "https://w")));
    f.exec(
        "INSERT INTO flow_leads (flow_id, place_key, state, added_at, updated_at) VALUES (71, '" +
        key + "', '" + st + "', 'x', 'x')");
  }
  // Nine columns are written above; the template name, the profile name and six lead counts make
  // up the 17.
  EXPECT_EQ(names(store::rows::flow_table()).size(), 17u);
  store::Flow want{71,
                   f.project,
                   "contact_form",
                   "Flow 71",
                   7,
                   std::optional<std::string>("T7"),
                   8,
                   std::optional<std::string>("P8"),
                   "paused",
                   "2024-05-01T00:00:00Z",
                   "2024-05-02T00:00:00Z",
                   store::FlowStats{8, 2, 1, 1, 1, 3}};
  EXPECT_EQ(f.s.get_flow(71).value(), want);

  // Only k2 gets a message, address, reason and its own time, so these values can come from no
  // other lead.
  f.exec(
      "UPDATE flow_leads SET message = 'msg', url = 'https://w/contact', reason = 'why', "
      "updated_at = '2024-05-03T00:00:00Z' WHERE place_key = 'k2'");
  // The result holds an optional, so a successful read can still find no lead; that is checked
  // before it is used.
  auto lead = f.s.get_flow_lead(71, "k2").value();
  ASSERT_TRUE(lead);
  // The seven columns are the lead's own fields, set one by one below. The place inside it is
  // extra and is compared with the row read by key.
  EXPECT_EQ(names(store::rows::flow_lead_table()).size(), 7u);
  store::FlowLead want_lead;
  want_lead.flow_id = 71;
  want_lead.place_key = "k2";
  want_lead.state = "sent";
  want_lead.message = "msg";
  want_lead.url = "https://w/contact";
  want_lead.reason = "why";
  want_lead.updated_at = "2024-05-03T00:00:00Z";
  want_lead.place = f.row("k2");
  EXPECT_EQ(*lead, want_lead);

  auto log = f.s.place_outreach(f.project, "k2").value();
  // k2 belongs to one flow, so its log has a single entry.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(names(store::rows::outreach_table()).size(), 7u);
  // The entry combines the flow's id, name and kind with the lead's state, message, address and
  // time of update; the reason is not part of it.
  EXPECT_EQ(log[0], (store::OutreachEntry{71, "Flow 71", "contact_form", "sent", "msg",
                                          "https://w/contact", "2024-05-03T00:00:00Z"}));
}
