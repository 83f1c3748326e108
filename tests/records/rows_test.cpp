/*
 * Pins the exact JSON text that the store's row types write for leads, pages, counts, projects,
 * runs and flows. Each test fills a record, calls its writer and compares the result with a
 * literal, either whole or by fragments, so key order, null handling and escaping all count. The
 * lead tests and the flow lead test start from the same fresh_lead() row, so a change there shows
 * up in several expectations. The run test also checks the mapping between status values and their
 * words, in both directions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/json/record.hpp"
#include "store/records_rows.hpp"

namespace {

using namespace store;

// A lead that no website check has visited yet, found without rating or coordinates.
PlaceRow fresh_lead() {
  // The key is set by hand to the same text as place_id, which is what Place::key() picks when a
  // place_id is present. The quotes in the name make every writer that prints this row escape
  // them.
  PlaceRow r;
  r.key = "ChIJ1";
  r.place.name = "Café \"Zur Post\"";
  r.place.place_id = "ChIJ1";
  r.place.url = "https://maps.example/?cid=1";
  r.place.category = "Cafe";
  r.place.categories = {"Cafe", "Bakery"};
  r.status = "new";
  r.created_at = "2024-01-01T00:00:00Z";
  r.updated_at = "2024-01-01T00:00:00Z";
  return r;
}

// Whole-text comparison of a row with almost nothing filled in. Unset optionals such as rating,
// lat and health come out as null, blank strings as "", empty lists as [] and socials as {}, so no
// top-level key disappears. The place's own fields sit flat beside key rather than in a nested
// object.
TEST(LeadRowWriter, UncheckedLeadGolden) {
  EXPECT_EQ(fresh_lead().to_json(),
            R"({"key":"ChIJ1","name":"Café \"Zur Post\"","place_id":"ChIJ1",)"
            R"("url":"https://maps.example/?cid=1","address":"","phone":"","phone_intl":"",)"
            R"("website":"","rating":null,"review_count":null,"category":"Cafe",)"
            R"("categories":["Cafe","Bakery"],"lat":null,"lng":null,"cid":"","reviews":[],)"
            R"("status":"new","note":"","first_run":null,"created_at":"2024-01-01T00:00:00Z",)"
            R"("updated_at":"2024-01-01T00:00:00Z","email":"","emails":[],"socials":{},)"
            R"("email_source":"","enrich_status":null,"enriched_at":null,"lead_score":null,)"
            R"("lead_reasons":[],"health":null,"phones":[],"people":[],)"
            R"("signals":{"analytics":false,"meta_pixel":false,"google_ads":false},)"
            R"("contact_url":"","do_not_contact":false,"last_contacted_at":null})");
}

TEST(LeadRowWriter, CheckedLeadCarriesItsRecords) {
  PlaceRow r = fresh_lead();
  // A review count of 0 must print as 0, since null is the form for an unknown count. The whole
  // number 52.0 keeps its decimal point, and infinity, which JSON cannot express, becomes null.
  r.place.rating = 4.5;
  r.place.review_count = 0;
  r.place.lat = 52.0;
  r.place.lng = std::numeric_limits<double>::infinity();
  r.first_run = 3;
  r.socials.whatsapp = "+49";
  r.enrich_status = "found";
  r.lead_score = 70;
  Health h;
  h.lead_score = 70;
  h.lead_reasons = {"No HTTPS"};
  h.site_status = "ok";
  r.health = h;
  // The third member of the person is left unset, and the expected text has only name and role.
  // Unset members inside people, health and socials are left out, unlike the row's own unset
  // optionals, which print as null.
  r.people = {{"Ana", "Owner", std::nullopt}};
  r.do_not_contact = true;
  std::string s = r.to_json();
  // Several fragments span neighbouring keys or end in a comma, so they check adjacency and order
  // as well as values. The full order is pinned by the golden text of the unchecked lead.
  for (const char* part :
       {R"("rating":4.5,"review_count":0,)", R"("lat":52.0,"lng":null,)", R"("first_run":3,)",
        R"("socials":{"whatsapp":"+49"},)", R"("enrich_status":"found",)",
        R"("health":{"lead_score":70,"lead_reasons":["No HTTPS"],"site_status":"ok"},)",
        R"("people":[{"name":"Ana","role":"Owner"}],)", R"("do_not_contact":true,)"}) {
    EXPECT_NE(s.find(part), std::string::npos) << part << " in " << s;
  }
}

// Fills the sources from weakest to strongest: the name serves only while cid and place_id are
// empty, cid replaces it, and place_id wins over both.
TEST(LeadRowWriter, PlaceKey) {
  Place p;
  p.name = "N";
  EXPECT_EQ(p.key(), "N");
  p.cid = "C";
  EXPECT_EQ(p.key(), "C");
  p.place_id = "P";
  EXPECT_EQ(p.key(), "P");
}

TEST(QueryReplies, PageCountsCategories) {
  EXPECT_EQ(PlacePage{}.to_json(), R"({"rows":[],"total":0})");
  // The initializer is positional, and its eight numbers all differ, so two swapped members would
  // show up in the text: 10 lands in all, 7 in has_website, and 4 in runs_ads.
  FilterCounts c{10, 7, 3, 8, 5, 2, 1, 4};
  EXPECT_EQ(c.to_json(),
            R"({"all":10,"has_website":7,"no_website":3,"has_phone":8,"has_email":5,"hot":2,)"
            R"("has_whatsapp":1,"runs_ads":4})");
  EXPECT_EQ(json::to_json(std::vector<CategoryCount>{}), "[]");
  // A category count is written as a two-element array of name and number, not as an object with
  // keys, so a reader must go by position.
  EXPECT_EQ(json::to_json(std::vector<CategoryCount>{{"Cafe", 3}, {"Bar \"X\"", 1}}),
            R"([["Cafe",3],["Bar \"X\"",1]])");
}

TEST(ProjectRunRows, Writers) {
  EXPECT_EQ((Project{1, "Berlin cafés", "2024-01-01T00:00:00Z", 0, 0}).to_json(),
            R"({"id":1,"name":"Berlin cafés","created_at":"2024-01-01T00:00:00Z",)"
            R"("place_count":0,"run_count":0})");

  // Filled by position, so inserting or reordering a member of Run shifts these values. Here 3 is
  // the grid, the 0 after it is max, and the two zeros after the status are found and new_places.
  // Both unset optionals, error and finished_at, print as null.
  store::Run queued{5,
                    1,
                    "cafe",
                    "Berlin",
                    3,
                    0,
                    RunStatus::Queued,
                    0,
                    0,
                    std::nullopt,
                    "2024-01-01T00:00:00Z",
                    std::nullopt,
                    "search"};
  EXPECT_EQ(queued.to_json(),
            R"({"id":5,"project_id":1,"place_type":"cafe","location":"Berlin","grid":3,"max":0,)"
            R"("status":"queued","found":0,"new_places":0,"error":null,)"
            R"("started_at":"2024-01-01T00:00:00Z","finished_at":null,"kind":"search"})");

  // Starts from the queued run and changes three members. The fragment runs unbroken from status
  // to finished_at, so it also shows that error and finished_at turn from null into strings while
  // started_at stays as it was.
  store::Run failed = queued;
  failed.status = RunStatus::Failed;
  failed.error = "browser error: gone";
  failed.finished_at = "2024-01-01T00:01:00Z";
  EXPECT_NE(failed.to_json().find(R"("status":"failed","found":0,"new_places":0,)"
                                  R"("error":"browser error: gone",)"
                                  R"("started_at":"2024-01-01T00:00:00Z",)"
                                  R"("finished_at":"2024-01-01T00:01:00Z")"),
            std::string::npos);

  // An enrich run goes through the same writer and keeps every key: the empty location prints as
  // "" and the grid as 0, neither of them as null.
  store::Run check{6, 1,  "Find emails", "",  0,   12,      RunStatus::Done,
                   4, 12, std::nullopt,  "t", "u", "enrich"};
  EXPECT_EQ(check.to_json(),
            R"({"id":6,"project_id":1,"place_type":"Find emails","location":"","grid":0,)"
            R"("max":12,"status":"done","found":4,"new_places":12,"error":null,)"
            R"("started_at":"t","finished_at":"u","kind":"enrich"})");
  EXPECT_EQ(store::Run::optional_to_json(std::nullopt), "null");

  // The words and their order: a run is active exactly before Done.
  const std::pair<RunStatus, const char*> words[] = {{RunStatus::Queued, "queued"},
                                                     {RunStatus::Running, "running"},
                                                     {RunStatus::Done, "done"},
                                                     {RunStatus::Stopped, "stopped"},
                                                     {RunStatus::Failed, "failed"}};
  // Each status must survive the trip to its word and back, and only queued and running count as
  // active. A new status needs a row in the table above to be covered here.
  for (const auto& [s, w] : words) {
    EXPECT_EQ(run_status_word(s), w);
    EXPECT_EQ(run_status_from_word(w), s);
    EXPECT_EQ(is_active(s), s == RunStatus::Queued || s == RunStatus::Running);
  }
  // Matching is case-sensitive, and a word outside the table gives an empty optional instead of a
  // default status.
  EXPECT_EQ(run_status_from_word("Queued"), std::nullopt);
}

TEST(FlowRows, Writers) {
  // Template and profile are left unset, so their ids and names print as null. The stats object is
  // still written in full, with zeros.
  Flow f;
  f.id = 2;
  f.project_id = 1;
  f.kind = "contact_form";
  f.name = "Spring";
  f.status = "active";
  f.created_at = "a";
  f.updated_at = "b";
  EXPECT_EQ(f.to_json(),
            R"({"id":2,"project_id":1,"kind":"contact_form","name":"Spring","template_id":null,)"
            R"("template_name":null,"profile_id":null,"profile_name":null,"status":"active",)"
            R"("created_at":"a","updated_at":"b","stats":{"total":0,"pending":0,"sent":0,)"
            R"("skipped":0,"no_form":0,"failed":0}})");
  f.template_id = 4;
  f.template_name = "Intro";
  // Positional again: total 6, then pending 1, sent 2, and one each for skipped, no_form and
  // failed, which add up to the total.
  f.stats = {6, 1, 2, 1, 1, 1};
  EXPECT_NE(f.to_json().find(R"("template_id":4,"template_name":"Intro","profile_id":null,)"),
            std::string::npos);
  EXPECT_NE(f.to_json().find(R"("stats":{"total":6,"pending":1,"sent":2,"skipped":1,)"
                             R"("no_form":1,"failed":1}})"),
            std::string::npos);

  FlowLead l{2, "ChIJ1", "failed", "msg", "https://a.test/contact", "no form", "c", fresh_lead()};
  std::string s = l.to_json();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check. It avoids repeating the full place row, which the golden lead test covers.
  EXPECT_EQ(s.rfind(R"({"flow_id":2,"place_key":"ChIJ1","state":"failed","message":"msg",)"
                    R"("url":"https://a.test/contact","reason":"no form","updated_at":"c",)"
                    R"("place":{"key":"ChIJ1",)",
                    0),
            0u);
  // The two closing braces belong to the nested place row and to the flow lead, so nothing may
  // follow place in the output.
  EXPECT_EQ(s.substr(s.size() - 2), "}}");

  OutreachEntry e{2, "Spring", "contact_form", "sent", "Hi", "u", "t"};
  EXPECT_EQ(json::to_json(e),
            R"({"flow_id":2,"flow_name":"Spring","kind":"contact_form","state":"sent",)"
            R"("message":"Hi","url":"u","updated_at":"t"})");
  EXPECT_EQ((AddToFlowResult{3, 1, 0, 2, 4}).to_json(),
            R"({"added":3,"already_in_flow":1,"do_not_contact":0,"no_website":2,)"
            R"("already_contacted":4})");
}

}  // namespace
