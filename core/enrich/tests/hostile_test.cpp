// Every extractor over each hostile 3 MB page shape: each must finish (the CTest time limit
// catches a scan that is not linear) and give the results its rules define.
#include <gtest/gtest.h>

#include <chrono>

#include "core/audit/audit.hpp"
#include "core/enrich/contact_links.hpp"
#include "core/enrich/emails.hpp"
#include "core/enrich/enrichment.hpp"
#include "core/enrich/hostile_shapes.hpp"
#include "core/enrich/people.hpp"
#include "core/enrich/phones.hpp"
#include "core/enrich/signals.hpp"
#include "core/enrich/socials.hpp"

namespace {

struct Results {
  audit::PageAudit audit;
  std::vector<std::string> emails;
  std::optional<std::string> best;
  std::vector<store::Person> people;
  std::vector<std::string> phones;
  store::Socials socials;
  store::Signals signals;
  std::vector<enrich::ContactLink> links;
  std::size_t visible_size = 0;
  bool shell = false;
};

Results run_all(const std::string& html) {
  Results r;
  r.audit = audit::audit_page(html, 2024);
  r.emails = enrich::find_emails(html);
  r.best = enrich::best_email(r.emails, "acme.com");
  r.people = enrich::find_people(html);
  r.phones = enrich::find_phones(html);
  r.socials = enrich::find_socials(html);
  r.signals = enrich::detect_signals(html);
  r.links = enrich::find_contact_links(html, "https://acme.com/");
  r.visible_size = enrich::visible_text(html).size();
  r.shell = enrich::spa_shell_re().is_match(html);
  return r;
}

TEST(HostilePages, EveryExtractorOnEveryShape) {
  for (const auto& shape : enrich::hostile::shapes()) {
    SCOPED_TRACE(shape.name);
    const auto t0 = std::chrono::steady_clock::now();
    const Results r = run_all(shape.html);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    // Printed for whoever reads the log; speed is measured in bench/, not asserted here.
    std::printf("%-55s %6lld ms\n", shape.name.c_str(), static_cast<long long>(ms.count()));

    const std::string& n = shape.name;
    if (n == "form flood") {
      EXPECT_FALSE(r.audit.contact_form);
    }
    if (n == "form flood with one textarea at the end") {
      EXPECT_TRUE(r.audit.contact_form);
    }
    if (n == "script and style openers without a closing script") {
      // each unit keeps "<script>" (then blanked as a tag) and the style element becomes a blank
      EXPECT_EQ(r.visible_size, 2 * (shape.html.size() / 23));
    }
    if (n == "b with a name class closed by another tag" ||
        n == "h2 never closed around a name element" ||
        n == "name headings back to back without roles" ||
        n == "name headings 2,000 characters apart" ||
        n == "distinct names among b elements closed by another tag") {
      EXPECT_TRUE(r.people.empty());
    }
    if (n == "JSON-LD nested a million arrays deep") {
      EXPECT_TRUE(r.people.empty());
    }
    if (n == "JSON-LD with 100,000 people") {
      ASSERT_EQ(r.people.size(), 1u);
      EXPECT_EQ(r.people[0].name, "Jane Doe");
    }
    if (n == "at entities" || n == "amp entities" || n == "run of address characters" ||
        n == "mailto then address characters" || n == "mailto then blanks" ||
        n == "mailto then digits") {
      EXPECT_TRUE(r.emails.empty());
    }
    if (n == "copyright sign then blanks" || n == "copyright sign then address characters") {
      EXPECT_FALSE(r.audit.copyright_year);
    }
    if (n == "copyright sign then digits") {
      EXPECT_FALSE(r.audit.copyright_year);  // 2222 is after 2024
    }
    if (n == "run of digits") {
      EXPECT_TRUE(r.phones.empty());
    }
    if (n == "share links") {
      EXPECT_FALSE(r.socials.facebook);
    }
    if (n == "300,000 addresses") {
      ASSERT_EQ(r.emails.size(), 300'000u);
      EXPECT_EQ(r.emails.back(), "a299999@acme.com");
      EXPECT_EQ(r.best, "a0@acme.com");
    }
    if (n == "300,000 phone numbers") {
      ASSERT_EQ(r.phones.size(), 300'000u);
      EXPECT_EQ(r.phones.front(), "010 000 0000");
    }
    if (n == "300,000 contact links") {
      ASSERT_EQ(r.links.size(), 300'000u);
      EXPECT_EQ(r.links.back().url.href(), "https://acme.com/contact/299999");
    }
    if (n == "unclosed anchors" || n == "anchors without a closing quote") {
      EXPECT_TRUE(r.links.empty());
    }
  }
}

// A lead's address list grows page by page: a 3 MB page of distinct addresses and then a second
// page that repeats half of them and adds more. Every address is tested against the whole list
// before it is added, so a list searched from end to end for each one takes many minutes here,
// past the CTest limit.
TEST(HostilePages, MergingPagesOfDistinctAddresses) {
  auto address = [](std::size_t i) { return "a" + std::to_string(i) + "@acme.com"; };
  std::string first;
  std::size_t n = 0;
  while (first.size() < 3'000'000) first += address(n++) + " ";
  std::string second;
  for (std::size_t i = n / 2; i < n + n / 4; ++i) second += address(i) + " ";

  enrich::Enrichment r;
  EXPECT_TRUE(enrich::merge_page(r, first, "https://acme.com/"));
  EXPECT_TRUE(enrich::merge_page(r, second, "https://acme.com/contact"));
  EXPECT_FALSE(enrich::merge_page(r, second, "https://acme.com/about"));

  ASSERT_EQ(r.emails.size(), n + n / 4);
  for (std::size_t i = 0; i < r.emails.size(); ++i) {
    if (r.emails[i] != address(i)) {
      ADD_FAILURE() << "position " << i << " holds " << r.emails[i];
      break;
    }
  }
  EXPECT_EQ(r.email_source, "https://acme.com/");
}

TEST(HostilePages, NamesFarApartStillFindTheirRoles) {
  // The window after a name is 2,000 characters: a role just inside it is found, one just
  // outside is not.
  const std::string filler(1990, 'z');
  EXPECT_EQ(enrich::find_people("<h3>Jane Doe</h3>" + filler + "<p>Owner</p>").size(), 0u);
  EXPECT_EQ(enrich::find_people("<h3>Jane Doe</h3><p>Owner</p>" + filler).size(), 1u);
}

}  // namespace
