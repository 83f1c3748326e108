// How a site's pages add up in its record: the page merge, the finishing step with the people's
// guessed addresses, the needs-browser test and the textarea test.
#include <gtest/gtest.h>

#include <string>

#include "core/enrich/enrichment.hpp"

namespace {

using enrich::Enrichment;
using enrich::EnrichStatus;

// The blank after the link keeps several of them apart when a test joins them into one page.
std::string mailto(const std::string& a) { return "<a href=\"mailto:" + a + "\">write</a> "; }
std::string tel(const std::string& n) { return "<a href=\"tel:" + n + "\">call</a> "; }
// Name and role are pasted into the JSON unescaped, so a quote or backslash in either would break
// the block.
std::string person(const std::string& name, const std::string& role) {
  return R"(<script type="application/ld+json">{"@type":"Person","name":")" + name +
         R"(","jobTitle":")" + role + R"("}</script>)";
}

// One record takes several pages in turn, and every step relies on what the earlier ones left in
// it. The return value tells whether the page brought a new address.
TEST(MergePage, AddressesAndTheirSource) {
  Enrichment r;
  EXPECT_TRUE(enrich::merge_page(r, mailto("a@shop.example"), "http://shop.example/"));
  EXPECT_EQ(r.email_source, "http://shop.example/");
  // The same address again adds nothing and keeps the source.
  EXPECT_FALSE(enrich::merge_page(r, mailto("a@shop.example"), "http://shop.example/contact"));
  EXPECT_EQ(r.email_source, "http://shop.example/");
  // A later page adds its new address after the first, the source stays the first page's.
  EXPECT_TRUE(enrich::merge_page(r, mailto("b@shop.example") + mailto("a@shop.example"),
                                 "http://shop.example/about"));
  // The page named b before a, but a was already in the record and keeps its place.
  EXPECT_EQ(r.emails, (std::vector<std::string>{"a@shop.example", "b@shop.example"}));
  EXPECT_EQ(r.email_source, "http://shop.example/");
  // Exact comparison: a text differing only in case would be a second entry, but pages never
  // give one, since extraction lower-cases every address.
  r.emails.push_back("A@shop.example");
  EXPECT_FALSE(enrich::merge_page(r, mailto("A@SHOP.EXAMPLE"), "http://shop.example/x"));
  EXPECT_EQ(r.emails.size(), 3u);
}

// The record holds at most five phones and ten people. Separate records keep the limit checks
// apart from the duplicate checks.
TEST(MergePage, PhonesPeopleAndTheirLimits) {
  Enrichment r;
  std::string page;
  // The numbers run from 0110 to 0115 and differ in their last digit, so only the limit can drop
  // the sixth.
  for (int i = 0; i < 6; ++i) page += tel("+44 20 7946 01" + std::to_string(10 + i));
  enrich::merge_page(r, page, "http://s.example/");
  ASSERT_EQ(r.phones.size(), 5u);
  // The same number in its last nine digits is skipped even below the limit.
  Enrichment q;
  // Both end in 079460110, so the national form is taken for the same number as the international
  // one.
  enrich::merge_page(q, tel("+44 20 7946 0110") + tel("020 7946 0110"), "http://s.example/");
  EXPECT_EQ(q.phones.size(), 1u);

  Enrichment p;
  std::string people;
  // The letter changes from A to J, which gives ten different names. The cast to char matters,
  // since 'A' + i is an int.
  for (int i = 0; i < 10; ++i)
    people += person(std::string("Anna ") + char('A' + i) + "mith", "Director");
  enrich::merge_page(p, people, "http://s.example/");
  ASSERT_EQ(p.people.size(), 10u);
  // The limit counts for the whole record and not for each page, so an eleventh person from a
  // later page is left out.
  enrich::merge_page(p, person("Zoe Eleventh", "Owner"), "http://s.example/team");
  EXPECT_EQ(p.people.size(), 10u);

  Enrichment c;
  enrich::merge_page(c, person("Jane Doe", "Owner"), "http://s.example/");
  // Names are compared without regard to case, and the entry already there keeps its role.
  enrich::merge_page(c, person("JANE DOE", "Manager"), "http://s.example/team");
  // This has to stop the test on failure, because the next line reads the first element.
  ASSERT_EQ(c.people.size(), 1u);
  EXPECT_EQ(c.people[0].role, "Owner");
}

TEST(MergePage, FirstProfileAndToolWinFlagsOnlyTurnOn) {
  Enrichment r;
  enrich::merge_page(r,
                     R"(<a href="https://www.facebook.com/homepage">fb</a>
                        <script src="https://www.googleadservices.com/pagead/conversion.js"></script>)",
                     "http://s.example/");
  // This page has no ads script, a different Facebook profile and the first booking tool, so one
  // merge tests all three rules.
  enrich::merge_page(r,
                     R"(<a href="https://www.facebook.com/other">fb</a>
                        <a href="https://calendly.com/s">book</a>)",
                     "http://s.example/contact");
  EXPECT_EQ(r.socials.facebook, "https://www.facebook.com/homepage");
  // A page without the signal must not switch it off again.
  EXPECT_TRUE(r.signals.google_ads);
  // The first page had no booking tool, so the field was still free for the second page to fill.
  EXPECT_EQ(r.signals.booking, "Calendly");
  enrich::merge_page(r, R"(<a href="https://acuityscheduling.com/x">book</a>)", "http://s.example/b");
  EXPECT_EQ(r.signals.booking, "Calendly");
}

// A form can only be noted in facts that exist already, since merging a page never creates them.
TEST(MergePage, ContactFormOnlyWithFacts) {
  const std::string form = "<form action=/send><textarea name=msg></textarea></form>";
  Enrichment without;
  enrich::merge_page(without, form, "http://s.example/");
  EXPECT_FALSE(without.facts.has_value());

  Enrichment with;
  with.facts = audit::SiteFacts::with_status("ok");
  with.facts->contact_form = false;
  // The health is built while contact_form is still false, so that it carries the reason which
  // must later disappear.
  with.health = audit::build_health(*with.facts);
  // The lambda reads health without testing it, so it may only be called on a record that has one.
  auto has_reason = [](const Enrichment& e) {
    for (const auto& r : e.health->lead_reasons)
      if (r == "No contact form") return true;
    return false;
  };
  // Without this check the last one could pass on a reason that was never there.
  EXPECT_TRUE(has_reason(with));
  enrich::merge_page(with, form, "http://s.example/contact");
  EXPECT_EQ(with.facts->contact_form, true);
  // This step brings the lead reasons into line with the facts changed by the merge.
  enrich::finalize(with, "s.example");
  EXPECT_FALSE(has_reason(with));
}

// Both records start with a status that contradicts their addresses, to show that finalize works
// out status and email from the list and does not trust the old values.
TEST(Finalize, StatusFollowsTheAddress) {
  Enrichment none;
  none.status = EnrichStatus::Found;
  none.email = "stale@x.example";
  enrich::finalize(none, "x.example");
  EXPECT_EQ(none.status, EnrichStatus::NotFound);
  EXPECT_FALSE(none.email.has_value());

  Enrichment some;
  some.status = EnrichStatus::Unreachable;
  // The address on the site's own domain is chosen although the gmail.com one comes first.
  some.emails = {"someone@gmail.com", "info@x.example"};
  enrich::finalize(some, "x.example");
  EXPECT_EQ(some.status, EnrichStatus::Found);
  EXPECT_EQ(some.email, "info@x.example");
  // Without facts the health is left as it was.
  EXPECT_FALSE(some.health.has_value());
}

// A guess needs an address whose whole local part equals one of the name's candidates. For jane
// and doe, jdoe2 fails because of its digit, and doe fails because the last name alone is no
// candidate.
TEST(Finalize, PeopleGetTheirAddresses) {
  struct Case {
    const char* name;
    std::vector<std::string> emails;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // Honorific dropped, particles take no part: first "jan", last "berg".
      {"Dr. Jan van der Berg", {"info@s.example", "jberg@s.example"}, "jberg@s.example"},
      {"Mr. John Smith", {"msmith@s.example", "john.smith@s.example"}, "john.smith@s.example"},
      {"Jane Doe", {"jane_doe@s.example"}, "jane_doe@s.example"},
      {"Jane Doe", {"janedoe@s.example"}, "janedoe@s.example"},
      {"Jane Doe", {"j.doe@s.example"}, "j.doe@s.example"},
      {"Jane Doe", {"jane@s.example"}, "jane@s.example"},
      // The earlier address wins, whichever candidate it matches.
      {"Jane Doe", {"jane@s.example", "jane.doe@s.example"}, "jane@s.example"},
      {"Jane Doe", {"doe@s.example", "jdoe2@s.example"}, std::nullopt},
      // Letters only; the initial is a character, not a byte.
      {"Élodie O'Brien", {"éobrien@s.example"}, "éobrien@s.example"},
      {"Dr. Prof.", {"dr@s.example", "prof@s.example"}, std::nullopt},
      {"Madonna", {"madonna@s.example"}, "madonna@s.example"},
  };
  // Each case gets a fresh record, since finalize writes into it.
  for (const Case& c : cases) {
    Enrichment r;
    r.emails = c.emails;
    r.people.push_back(store::Person{c.name, std::nullopt, std::nullopt});
    enrich::finalize(r, "s.example");
    EXPECT_EQ(r.people[0].email, c.want) << c.name;
  }
  // An address the page gave the person is kept.
  Enrichment kept;
  kept.emails = {"jane.doe@s.example"};
  kept.people.push_back(store::Person{"Jane Doe", std::nullopt, "boss@s.example"});
  enrich::finalize(kept, "s.example");
  EXPECT_EQ(kept.people[0].email, "boss@s.example");
}

// The order of the candidates is checked as well as their content. The middle initial and the
// double blank leave no trace: the first name is jane and the last is doe.
TEST(Finalize, LocalParts) {
  EXPECT_EQ(enrich::name_local_parts("Mrs Jane  Q. Doe"),
            (std::vector<std::string>{"jane.doe", "janedoe", "jane_doe", "jdoe", "j.doe", "jane"}));
  // A name made of titles alone gives no candidates, so such a person gets no address.
  EXPECT_TRUE(enrich::name_local_parts("Mr.").empty());
}

TEST(NeedsBrowser, Table) {
  // A word counts as its bytes plus one for the blank after it. So 199 and 198 give 200 + 199 =
  // 399, just too little text, and 199 and 199 reach the 400 that is enough.
  auto words = [](std::initializer_list<size_t> sizes) {
    std::string body;
    for (size_t n : sizes) body += std::string(n, 'w') + " ";
    return "<html><body><p>" + body + "</p></body></html>";
  };
  struct Case {
    std::string html;
    bool want;
    const char* what;
  };
  // Seven words of 60 make 7 * 61 = 427, above the limit, so in the rows that add a marker only
  // the marker can ask for a browser.
  const std::string plenty = words({60, 60, 60, 60, 60, 60, 60});
  const Case cases[] = {
      {words({398}), true, "one word of 398 bytes"},
      {words({199, 198}), true, "199 + 198: 399"},
      {words({199, 199}), false, "199 + 199: 400"},
      {"<html><body></body></html>", true, "no words"},
      {plenty, false, "plenty of words"},
      {"<div id=\"root\"></div>" + plenty, true, "an application shell"},
      {plenty + "<script src=\"https://static.wixstatic.com/x.js\"></script>", true, "Wix"},
      {plenty + "<meta name=\"generator\" content=\"WordPress 6.4\">", false, "WordPress"},
  };
  for (const Case& c : cases) EXPECT_EQ(enrich::needs_browser(c.html), c.want) << c.what;
}

// The tag is found in any case and needs no closing tag, but the name must follow the bracket
// directly.
TEST(HasTextarea, Table) {
  EXPECT_TRUE(enrich::has_textarea("<form><TEXTAREA name=m></TEXTAREA></form>"));
  EXPECT_TRUE(enrich::has_textarea("<textarea>"));
  EXPECT_FALSE(enrich::has_textarea("< textarea>"));
  EXPECT_FALSE(enrich::has_textarea("textarea"));
}

// The clone has its own list and its own facts, so changing one record never shows in the other.
TEST(Enrichment, CloneIsIndependent) {
  Enrichment a;
  a.emails = {"a@x.example"};
  a.facts = audit::SiteFacts::with_status("ok");
  Enrichment b = a.clone();
  b.emails.push_back("b@x.example");
  b.facts->site_status = "changed";
  EXPECT_EQ(a.emails.size(), 1u);
  EXPECT_EQ(a.facts->site_status, "ok");
}

}  // namespace
