/*
 * Pins the JSON text of events, session replies and contact form records, mostly by comparing a
 * filled struct with a golden string byte for byte, so that a changed key, order or null shows at
 * once. Records that are also read get tables that parse a text, run from_value and compare "ok"
 * or the error message. The last tests leave JSON aside: they check how phone numbers are matched,
 * the words for a website status, and the copy of an enrichment into the store's own type.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/src/records_replies.hpp"
#include "core/enrich/enrichment.hpp"
#include "core/flows/records.hpp"
#include "platform/json/record.hpp"
#include "tests/records/helpers.hpp"

namespace {

using records_test::J;
using records_test::outcome;

// Absent optionals are written as null and not left out, as `total`, `email` and `lead_score`
// show, so the keys of an event stay the same whether or not they have a value.
TEST(EventPayloads, Goldens) {
  // The name holds a real tab, since that literal is not raw. In the raw golden text \t is a
  // backslash and a t, so the tab must come out escaped.
  EXPECT_EQ(json::to_json(lib::PlaceEvent{4, 1, 12, false, "A\tB", "Cafe", "Main St 1"}),
            R"({"run_id":4,"project_id":1,"total":12,"is_new":false,"name":"A\tB",)"
            R"("category":"Cafe","address":"Main St 1"})");
  EXPECT_EQ(json::to_json(lib::WarningEvent{4, "cell failed"}),
            R"({"run_id":4,"message":"cell failed"})");
  EXPECT_EQ(
      json::to_json(lib::SearchProgress{4, search::SearchStage::Search, 3, std::nullopt, "X"}),
      R"({"run_id":4,"stage":"search","done":3,"total":null,"name":"X"})");
  EXPECT_EQ(json::to_json(lib::SearchProgress{4, search::SearchStage::Reviews, 3, 50, "X"}),
            R"({"run_id":4,"stage":"reviews","done":3,"total":50,"name":"X"})");
  EXPECT_EQ(
      json::to_json(lib::EnrichProgress{7, 1, 2, 9, 0, "Shop", std::nullopt, std::nullopt, "http"}),
      R"({"run_id":7,"project_id":1,"done":2,"total":9,"found":0,"name":"Shop",)"
      R"("email":null,"lead_score":null,"phase":"http"})");
  EXPECT_EQ(json::to_json(lib::EnrichProgress{7, 1, 2, 9, 1, "Shop", "a@b.test", 55, "browser"}),
            R"({"run_id":7,"project_id":1,"done":2,"total":9,"found":1,"name":"Shop",)"
            R"("email":"a@b.test","lead_score":55,"phase":"browser"})");
  EXPECT_EQ(json::to_json(lib::SubmittedEvent{3, "k", "Shop"}),
            R"({"flow_id":3,"place_key":"k","name":"Shop"})");
}

TEST(EventPayloads, CellEventIsFlat) {
  using search::CellStatus;
  struct Case {
    CellStatus status;
    const char* tail;
  };
  // A tail is the rest of the object after `depth`, with its closing brace: the status is spread
  // into the event and not nested under a key of its own. `found` appears for Done and Split;
  // Started and Failed add just the word.
  const Case cases[] = {
      {{CellStatus::Started{}}, R"("status":"started"})"},
      {{CellStatus::Done{20}}, R"("status":"done","found":20})"},
      {{CellStatus::Split{120}}, R"("status":"split","found":120})"},
      {{CellStatus::Failed{}}, R"("status":"failed"})"},
  };
  for (const auto& c : cases) {
    lib::CellEvent e{4, {52.5, 13.4, 14.0}, 1, c.status};
    EXPECT_EQ(
        json::to_json(e),
        std::string(R"({"run_id":4,"center":{"lat":52.5,"lng":13.4,"zoom":14.0},"depth":1,)") +
            c.tail);
  }
  // JSON has no NaN, so the latitude becomes null. The whole numbers 0 and 12 are still written
  // with a decimal point, as 0.0 and 12.0, and an empty status initializer means Started.
  lib::CellEvent odd{1, {std::numeric_limits<double>::quiet_NaN(), 0, 12}, 0, {}};
  EXPECT_EQ(json::to_json(odd),
            R"({"run_id":1,"center":{"lat":null,"lng":0.0,"zoom":12.0},"depth":0,)"
            R"("status":"started"})");
}

lib::OutreachLimits limits(uint32_t wait) {
  return {3, 25, wait};
}

TEST(SessionReplies, SessionEventVariants) {
  EXPECT_EQ(json::to_json(lib::SessionEvent{lib::SessionEvent::Done{}}), R"({"kind":"done"})");
  EXPECT_EQ(json::to_json(lib::SessionEvent{lib::SessionEvent::Wait{37, limits(37)}}),
            R"({"kind":"wait","seconds":37,"limits":{"sent_today":3,"max_per_day":25,)"
            R"("wait_seconds":37}})");
  EXPECT_EQ(json::to_json(lib::SessionEvent{lib::SessionEvent::LimitReached{limits(0)}}),
            R"({"kind":"limit_reached","limits":{"sent_today":3,"max_per_day":25,)"
            R"("wait_seconds":0}})");

  lib::SessionEvent::Lead lead;
  lead.lead.flow_id = 2;
  lead.lead.place_key = "k";
  lead.lead.state = "pending";
  lead.lead.place.key = "k";
  lead.subject = "S";
  lead.message = "M";
  lead.report.url = "https://a.test/contact";
  lead.limits = limits(0);
  std::string s = json::to_json(lib::SessionEvent{lead});
  // rfind at position 0 tests the start. The place that follows is not compared; the next check
  // picks up from the brace that closes the lead.
  EXPECT_EQ(s.rfind(R"({"kind":"lead","lead":{"flow_id":2,"place_key":"k","state":"pending",)", 0),
            0u);
  EXPECT_NE(s.find(R"(},"subject":"S","message":"M","missing_vars":[],"report":{"found":false,)"
                   R"("filled":[],"missing":[],"fields":[],"captcha":false,)"
                   R"("captcha_visible":false,"consent_checkbox":false,"embedded":null,)"
                   R"("url":"https://a.test/contact"},"blocker":null,"limits":{"sent_today":3,)"
                   R"("max_per_day":25,"wait_seconds":0}})"),
            std::string::npos)
      << s;
}

TEST(SessionReplies, OtherReplies) {
  EXPECT_EQ(json::to_json(lib::SubmitOutcome{"sent", ""}), R"({"outcome":"sent","reason":""})");
  EXPECT_EQ(json::to_json(std::vector<lib::TemplateVariable>{{"business_name", "The lead's name"}}),
            R"([{"name":"business_name","description":"The lead's name"}])");
  // 4294967295 is the largest uint32 and must not come out negative, while sent_today is signed
  // and keeps its -1.
  EXPECT_EQ(json::to_json(lib::OutreachLimits{-1, 4294967295u, 0}),
            R"({"sent_today":-1,"max_per_day":4294967295,"wait_seconds":0})");

  // Without a lead, form and lead_name are both null; the second preview fills them and leaves the
  // subject and body empty.
  lib::TemplatePreview sample{{"Hi ", {"first_name"}}, {"Body", {}}, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_json(sample),
            R"({"subject":{"text":"Hi ","missing":["first_name"]},)"
            R"("body":{"text":"Body","missing":[]},"form":null,"lead_name":null})");
  lib::TemplatePreview lead{{}, {}, store::FormAnswers{"a", "", "", "", "", {}}, "Shop"};
  EXPECT_EQ(json::to_json(lead),
            R"({"subject":{"text":"","missing":[]},"body":{"text":"","missing":[]},)"
            R"("form":{"name":"a","email":"","phone":"","company":"","website":"","custom":[]},)"
            R"("lead_name":"Shop"})");
}

TEST(ContactFormRecords, Writers) {
  // The message has a real line break and real quotes, which the raw golden text shows escaped;
  // the ü passes through unescaped.
  flows::FillValues v{"N", "E", "P", "C", "W", "S", "Line\n\"q\" ü", {}, false};
  EXPECT_EQ(v.to_json(),
            R"({"name":"N","email":"E","phone":"P","company":"C","website":"W","subject":"S",)"
            R"("message":"Line\n\"q\" ü","custom":[],"agree_required":false})");

  flows::FillReport r;
  r.found = true;
  r.filled = {"name", "message"};
  r.fields = {{"Your name", "text", "name", true, true, {}},
              {"Topic", "select", std::nullopt, false, false, {"A", "B"}}};
  r.embedded = "hubspot";
  r.url = "u";
  const char* golden =
      R"({"found":true,"filled":["name","message"],"missing":[],"fields":[)"
      R"({"label":"Your name","input":"text","kind":"name","required":true,"filled":true,)"
      R"("options":[]},{"label":"Topic","input":"select","kind":null,"required":false,)"
      R"("filled":false,"options":["A","B"]}],"captcha":false,"captcha_visible":false,)"
      R"("consent_checkbox":false,"embedded":"hubspot","url":"u"})";
  EXPECT_EQ(r.to_json(), golden);
  // The same golden text must come from the direct writer and from the value tree, and reading
  // that tree back must give an equal record, so the three paths cannot drift apart.
  EXPECT_EQ(json::write(r.to_value()), golden);
  EXPECT_EQ(flows::FillReport::from_value(r.to_value()).value(), r);
}

TEST(ContactFormRecords, Readers) {
  struct Case {
    const char* json;
    std::string expect;
  };
  // Where found and url are both missing, found is the one named. A wrong type is reported before
  // absent members, as {"found":"yes"} shows. A repeated key is an error here, unlike in the
  // filter argument, where the last value counts. The array form takes exactly nine elements, so
  // eight and ten both fail.
  const Case report_cases[] = {
      {R"({"url":"u","captcha":false,"extra":{"a":[1]},"consent_checkbox":true,"missing":[],)"
       R"("filled":["email"],"found":true})",
       "ok"},
      {R"({"found":true,"filled":[],"missing":[],"captcha":false,"consent_checkbox":false,)"
       R"("embedded":null,"url":"u"})",
       "ok"},
      {R"({"found":true,"filled":[],"missing":[],"captcha":false,"consent_checkbox":false})",
       "missing field `url`"},
      {R"({"filled":[],"missing":[],"captcha":false,"consent_checkbox":false})",
       "missing field `found`"},
      {R"({"found":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"fields":[5]})", "invalid type: integer `5`, expected struct FormField"},
      {R"({"found":true,"found":false})", "duplicate field `found`"},
      {"null", "invalid type: null, expected struct FillReport"},
      {"\"x\"", "invalid type: string \"x\", expected struct FillReport"},
      {R"([true,[],[],[],false,false,false,null])",
       "invalid length 8, expected struct FillReport with 9 elements"},
      {R"([true,[],[],[],false,false,false,null,"u"])", "ok"},
      {R"([true,[],[],[],false,false,false,null,"u",1])",
       "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& c : report_cases) {
    EXPECT_EQ(outcome(flows::FillReport::from_value(J(c.json))), c.expect) << c.json;
  }
  // Reuses the first table entry, which leaves out fields, captcha_visible and embedded. That
  // entry has to stay first for these checks to be about defaults.
  auto min = flows::FillReport::from_value(J(report_cases[0].json)).value();
  EXPECT_TRUE(min.fields.empty());
  EXPECT_FALSE(min.captcha_visible);
  EXPECT_EQ(min.embedded, std::nullopt);

  // In the array form position decides: with `kind` left out, false lands in its place and is
  // refused as not a string. The last member, options, may be left off, so five elements pass but
  // four do not, though the message speaks of six.
  const Case field_cases[] = {
      {R"({"label":"L","input":"text","required":false,"filled":true})", "ok"},
      {R"({"label":"L","input":"text","kind":null,"required":false,"filled":true})", "ok"},
      {R"({"label":"L","input":"text","required":"true","filled":true})",
       "invalid type: string \"true\", expected a boolean"},
      {R"(["L","text",null,false,true])", "ok"},
      {R"(["L","text",false,true])", "invalid type: boolean `false`, expected a string"},
      {R"(["L","text",null,false])", "invalid length 4, expected struct FormField with 6 elements"},
  };
  for (const auto& c : field_cases) {
    EXPECT_EQ(outcome(flows::FormField::from_value(J(c.json))), c.expect) << c.json;
  }

  // A missing success_text is an error and not a silent false; in the array form [true] fails by
  // its length.
  EXPECT_EQ(outcome(flows::SubmitState::from_value(J(R"({"submitted":true,"clicked":false})"))),
            "missing field `success_text`");
  EXPECT_EQ(flows::SubmitState::from_value(J("[true,false,true]")).value(),
            (flows::SubmitState{true, false, true}));
  EXPECT_EQ(outcome(flows::SubmitState::from_value(J("[true]"))),
            "invalid length 1, expected struct SubmitState with 3 elements");
}

TEST(WebsiteCheck, SamePhone) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // In the pairs expected to match, the last nine digits agree once other characters are dropped:
  // 493012345678 and 03012345678 both end in 012345678.
  const Case cases[] = {
      {"+49 30 1234 5678", "030 12345678", true},
      {"(555) 123-4567", "+1 555 123 4567", true},
      {"12345678", "12345678", false},  // eight digits are too few to tell
      {"123456789", "0123456789", true},
      {"+44 20 7946 0000", "+44 20 7946 0001", false},
      {"", "", false},
      {"١٢٣٤٥٦٧٨٩", "123456789", false},  // only ASCII digits count
      {"tel:+33-1-23-45-67-89", "0123456789", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enrich::same_phone(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The answer must not depend on which number comes first.
    EXPECT_EQ(enrich::same_phone(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
  const std::pair<enrich::EnrichStatus, const char*> words[] = {
      {enrich::EnrichStatus::Found, "found"},
      {enrich::EnrichStatus::NotFound, "not_found"},
      {enrich::EnrichStatus::NoWebsite, "no_website"},
      {enrich::EnrichStatus::SocialOnly, "social_only"},
      {enrich::EnrichStatus::Unreachable, "unreachable"},
      {enrich::EnrichStatus::Blocked, "blocked"}};
  for (const auto& [s, w] : words) EXPECT_EQ(enrich::status_word(s), w);
}

// The fields are filled before the copy, so one that to_store forgets would differ from its
// source.
TEST(WebsiteCheck, StoreSeesTheFieldsItRecords) {
  enrich::Enrichment e;
  e.health = store::Health{};
  e.phones = {"+1 555 0100"};
  e.people = {{"Ana", std::nullopt, std::nullopt}};
  e.emails = {"a@b.test", "c@b.test"};
  e.email = "a@b.test";
  e.email_source = "https://b.test/contact";
  e.socials.whatsapp = "+15550100";
  e.signals.google_ads = true;
  e.contact_url = "https://b.test/contact";
  e.site_url = "https://b.test/";
  e.needs_browser = true;
  e.status = enrich::EnrichStatus::Found;
  store::Enrichment s = e.to_store();
  EXPECT_EQ(s.health, e.health);
  EXPECT_EQ(s.phones, e.phones);
  EXPECT_EQ(s.people, e.people);
  EXPECT_EQ(s.emails, e.emails);
  EXPECT_EQ(s.email, e.email);
  EXPECT_EQ(s.email_source, e.email_source);
  EXPECT_EQ(s.socials, e.socials);
  EXPECT_EQ(s.signals, e.signals);
  EXPECT_EQ(s.contact_url, e.contact_url);
  // The site address changes its name on the way: site_url arrives as home_url. The status below
  // crosses between two enum types, so it is compared with the store's own value.
  EXPECT_EQ(s.home_url, e.site_url);
  EXPECT_EQ(s.status, store::EnrichStatus::Found);
}

}  // namespace
