/*
 * Checks the template variables and rendering through the public functions, mostly with tables of
 * input and expected output. Most tests fill a LeadFacts, turn it into a map with vars_for and
 * compare single values. LeadFacts only points at its lists and records, so these are locals that
 * stay alive until the map has been built. Several rows pin down edge behaviour that a change to
 * the parsing could alter unnoticed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/flows/template/template.hpp"

namespace {

using tmpl::LeadFacts;
using tmpl::render;
using tmpl::Variables;

// The default sender is empty, so tests that concern only the lead can leave it out.
Variables vars_for(const LeadFacts& f, const store::SenderProfile& s = {}) {
  return tmpl::variables(f, s);
}

TEST(TemplateVariables, TableHas27NamesAndEveryNameGetsAValue) {
  ASSERT_EQ(tmpl::variable_table().size(), 27u);
  EXPECT_EQ(tmpl::variable_table().front().name, "business");
  EXPECT_EQ(tmpl::variable_table().back().name, "linkedin");
  // The editor shows these texts as they are; the chat example is the first chat tool the
  // website check recognises, and inner quotes survive the JSON reply.
  const std::pair<std::string_view, std::string_view> shown[] = {
      {"live_chat", "Optional: their live chat tool, e.g. Tawk.to"},
      {"tracking_gap", "Optional: missing tracking, e.g. \"no Meta Pixel or Google Analytics\""},
  };
  for (auto [name, description] : shown) {
    const auto& table = tmpl::variable_table();
    auto it =
        std::find_if(table.begin(), table.end(), [&](const auto& t) { return t.name == name; });
    // Stops the test before the iterator is dereferenced on the next line.
    ASSERT_NE(it, table.end()) << name;
    EXPECT_EQ(it->description, description);
  }
  // In the raw string the backslash is literal, so this looks for the escaped quote in the JSON
  // text itself.
  EXPECT_NE(tmpl::variable_table_json().find(
                R"("description":"Optional: missing tracking, e.g. \"no Meta Pixel)"),
            std::string::npos);
  LeadFacts f;
  auto v = vars_for(f);
  // The size check catches a key that the table lacks; the loop catches a table name without a
  // value. An empty lead is enough, since unknown facts must still produce keys.
  EXPECT_EQ(v.size(), 27u);
  for (const auto& t : tmpl::variable_table()) EXPECT_TRUE(v.count(t.name)) << t.name;
}

TEST(TemplateRender, PlaceholdersFallbacksAndMissing) {
  // A list that exists but is empty, as opposed to a null pointer, must also leave the contact
  // names without a value.
  std::vector<store::Person> none;
  LeadFacts f;
  f.name = "  Acme Dental ";
  f.people = &none;
  auto v = vars_for(f);
  struct Case {
    const char* text;
    const char* out;
    std::vector<std::string> missing;
  };
  // The sender is empty, so {offer} has no value and its rows show the fallback rules: one may
  // contain "|", may be empty, and is broken by an inner brace. The {city} row shows that a
  // repeated name is reported once and in order of first use. Capitals and inner spaces are not
  // placeholders.
  const Case cases[] = {
      {"Quick question for {business}", "Quick question for Acme Dental", {}},
      {"Hi {contact_first_name|there},", "Hi there,", {}},
      {"Hi {contact_first_name},", "Hi ,", {"contact_first_name"}},
      {"{nope} and {nope|x}", "{nope} and x", {"nope"}},
      {"{city}{city}{rating}{city}", "", {"city", "rating"}},
      {"{Business} { business } {} {", "{Business} { business } {} {", {}},
      {"{offer|a|b}", "a|b", {}},
      {"{offer|}", "", {}},
      {"{offer|a{b}", "{offer|a{b}", {"b"}},
      {"no placeholders", "no placeholders", {}},
  };
  for (const auto& c : cases) {
    auto r = render(c.text, v);
    EXPECT_EQ(r.text, c.out) << c.text;
    EXPECT_EQ(r.missing, c.missing) << c.text;
  }
  // A value that holds a placeholder is inserted as it is, never rendered again.
  f.name = "{business}";
  // Rendering the value again would give the same text here, but treating it as unresolved would
  // add to the missing list; only the text is compared.
  EXPECT_EQ(render("{business}!", vars_for(f)).text, "{business}!");
}

TEST(TemplateVariables, ContactFirstName) {
  // Titles match with or without a dot only where both spellings are listed, so "Mr." counts as
  // the name here. "MRS" shows that case is ignored, and "Ådne" that a non-ASCII first letter
  // survives.
  const std::pair<const char*, const char*> cases[] = {
      {"Dr. Anna Example", "Anna"}, {"Prof Dr Jan Example", "Jan"},
      {"Mr. John Example", "Mr."},  {"Dr", ""},
      {"MRS  Jane", "Jane"},        {"Ådne Berg", "Ådne"},
  };
  for (auto [full, first] : cases) {
    std::vector<store::Person> people{{full, std::string("Owner"), std::nullopt}};
    LeadFacts f;
    f.people = &people;
    auto v = vars_for(f);
    EXPECT_EQ(v["contact_first_name"], first) << full;
    EXPECT_EQ(v["contact_name"], full);
    EXPECT_EQ(v["contact_role"], "Owner");
  }
}

TEST(TemplateVariables, DomainRatingAndIssue) {
  const std::pair<const char*, const char*> domains[] = {
      {"https://WWW.Example.CO.uk/path?q=1", "example.co.uk"},
      {"example.com/about", "example.com"},
      {"http://www.www.shop.test:8080/", "shop.test"},
      {"", ""},
      {"http://user:pw@Host.test", "host.test"},
      {"https://Bücher.example/", "xn--bcher-kva.example"},
      {"http://[", ""},
  };
  for (auto [site, dom] : domains) {
    LeadFacts f;
    f.website = site;
    auto v = vars_for(f);
    EXPECT_EQ(v["domain"], dom) << site;
    EXPECT_EQ(v["website"], site);
  }
  LeadFacts f;
  f.rating = 4.0;
  f.review_count = 120;
  // The first three reasons are skipped, the fourth is used with a small first letter, and "Other"
  // is not reached.
  std::vector<std::string> reasons{"", "No website", "Looks modern", "Site times out", "Other"};
  f.lead_reasons = &reasons;
  auto v = vars_for(f);
  EXPECT_EQ(v["rating"], "4.0");
  EXPECT_EQ(v["review_count"], "120");
  EXPECT_EQ(v["website_issue"], "site times out");
  // When nothing but skipped reasons remains, the issue is empty rather than the last one seen.
  std::vector<std::string> only{"No website"};
  f.lead_reasons = &only;
  f.rating.reset();
  v = vars_for(f);
  EXPECT_EQ(v["website_issue"], "");
  EXPECT_EQ(v["rating"], "");
}

// One tag is enough for runs_ads: the pixel is absent here and the Google Ads tag alone gives
// "yes".
TEST(TemplateVariables, SignalsOnlyWhenTheSiteWasRead) {
  store::Signals s;
  s.analytics = true;
  s.meta_pixel = false;
  s.google_ads = true;
  s.booking = "Calendly";
  LeadFacts f;
  f.signals = &s;
  auto v = vars_for(f);
  EXPECT_EQ(v["meta_pixel"], "no");
  EXPECT_EQ(v["google_analytics"], "yes");
  EXPECT_EQ(v["runs_ads"], "yes");
  EXPECT_EQ(v["tracking_gap"], "no Meta Pixel");
  EXPECT_EQ(v["booking_tool"], "Calendly");
  // f still points at s, so the change shows in the next map built, while the existing v keeps its
  // old values.
  s.analytics = false;
  EXPECT_EQ(vars_for(f)["tracking_gap"], "no Meta Pixel or Google Analytics");
  // Without signals the answers must be empty, not "no", although the same lead had values a
  // moment ago.
  f.signals = nullptr;
  v = vars_for(f);
  for (auto k : {"google_analytics", "meta_pixel", "google_ads", "runs_ads", "tracking_gap",
                 "booking_tool", "live_chat"})
    EXPECT_EQ(v[k], "") << k;
}

TEST(TemplateVariables, CityFromAddress) {
  // The last piece left after the country is dropped is tried first, so "IL 62704" gives "IL" and
  // not the town before it. "Germany" is not among the recognised countries and is returned as it
  // stands. "75001 Paris" keeps its number because a street precedes it, while "42 Baker Street"
  // stands alone and gives nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"1 High St, London NW1 8AB, UK", "London"},
      {"12 Long St, Cape Town, 8001, South Africa", "Cape Town"},
      {"123 Main St, Springfield, IL 62704, USA", "IL"},
      {"42 Baker Street", ""},
      {"Springfield", "Springfield"},
      {"", ""},
      {" , ,UK", ""},
      {"5 Rue X, 75001 Paris", "75001 Paris"},
      {"Hauptstr. 5, 10115 Berlin, Germany", "Germany"},
  };
  for (auto [addr, city] : cases) EXPECT_EQ(tmpl::city_from_address(addr), city) << addr;
}

TEST(TemplateRender, FormAnswers) {
  store::SenderProfile sender;
  sender.name = "Sam";
  LeadFacts f;
  auto v = vars_for(f, sender);
  // With neither sender nor lead data the name and email render empty, yet two custom answers must
  // still have text, because empty ones are dropped.
  auto defaults = tmpl::render_answers(store::FormAnswers::defaults(), vars_for(f));
  EXPECT_EQ(defaults.name, "");
  EXPECT_EQ(defaults.email, "");
  EXPECT_EQ(defaults.custom.size(), 2u);

  store::FormAnswers a;
  a.name = " {my_name} ";
  // The first entry is dropped for its blank field and the second because {offer} is empty. The
  // third survives through its fallback and keeps the trailing space in its field.
  a.custom = {{"  ", "x"}, {"budget", "{offer}"}, {"topic ", "{offer|General}"}};
  auto r = tmpl::render_answers(a, v);
  EXPECT_EQ(r.name, "Sam");
  // Must hold before element 0 is read below.
  ASSERT_EQ(r.custom.size(), 1u);
  EXPECT_EQ(r.custom[0].field, "topic ");
  EXPECT_EQ(r.custom[0].answer, "General");
}

}  // namespace
