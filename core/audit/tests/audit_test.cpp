// Page audit, social-only addresses, and the lead score with its health record.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/audit/audit.hpp"
#include "core/audit/fetch.hpp"

namespace {

using audit::audit_page;
using audit::Https;
using audit::SiteFacts;

// Versions compare as numbers, so 3.10 beats 3.9, which a text comparison would rank the other
// way. "jquery.min.js" has no digits after the name and matches neither alternative, so the
// version stays unset.
TEST(PageAudit, JqueryVersionIsTheNewestNamed) {
  struct Row {
    const char* html;
    std::optional<std::string> want;
  } rows[] = {
      {"<script src=jquery-1.12.4.min.js></script><script src='/x/jquery.js?ver=3.7.1'>", "3.7.1"},
      {"jquery-3.6.js jquery-3.6.0.js", "3.6.0"},
      {"jquery-3.10.js jquery-3.9.js", "3.10"},
      {"jquery.min.js and no version", std::nullopt},
      {"<p>no scripts</p>", std::nullopt},
      // equal versions: the later text wins
      {"jquery-3.6.0.js jquery-3.06.0.js", "3.06.0"},
      // digits of another script are read by the pattern but are no number; the piece is
      // skipped, so the ASCII version is newer
      {"jquery-\xd9\xa3.\xd9\xa7.js jquery-1.2.js", "1.2"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(audit_page(r.html, 2024).jquery_version, r.want) << r.html;
  }
}

// The pattern allows at most 40 characters between the sign and the year, and no "<" among them.
// That is why the year inside <b> and the one behind a 41-digit run are not found. Of several
// notices the greatest year wins, wherever it stands.
TEST(PageAudit, CopyrightYearIsTheLatestNotAfterNow) {
  struct Row {
    const char* html;
    std::optional<int> want;
  } rows[] = {
      {"© 2015 - 2023 Acme", 2023},
      {"Copyright 2019\xe2\x80\x93"
       "2031",
       2019},
      {"&copy; 2010 x <p>© 2018</p>", 2018},
      {"© <b>2020</b>", std::nullopt},
      {"© 12345678901234567890123456789012345678901 2019", std::nullopt},
      {"&#169; 2001", 2001},
      {"COPYRIGHT 1999", 1999},
      {"no sign 2020", std::nullopt},
      // "20" and two Arabic-Indic digits match `\d\d` but do not read as a year
      {"© 20\xd9\xa2\xd9\xa3", std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = audit_page(r.html, 2024).copyright_year;
    // The row holds an int while the audit holds a 32-bit optional, so the wanted value is
    // converted before the comparison.
    EXPECT_EQ(got, r.want ? std::optional<int32_t>(*r.want) : std::nullopt) << r.html;
  }
}

TEST(PageAudit, GeneratorPlatformAndFlags) {
  // Here content stands before name, which the pattern does not accept, so the generator stays an
  // empty string.
  EXPECT_EQ(audit_page("<meta content='Site Builder' name=\"generator\">", 2024).generator, "");
  // The blanks inside the quotes are captured by the group and trimmed afterwards.
  EXPECT_EQ(audit_page("<meta name=\"generator\" content=\" WordPress 6.4.2 \">", 2024).generator,
            "WordPress 6.4.2");
  // Both the WordPress and the Shopify pattern match this text; WordPress stands earlier in the
  // table and ends the search.
  EXPECT_EQ(audit_page("/wp-content/x.css https://cdn.shopify.com/s/a.js", 2024).platform,
            "WordPress");
  EXPECT_EQ(audit_page("<p>hand written</p>", 2024).platform, "");

  struct Row {
    const char* html;
    const char* platform;
  } platforms[] = {
      {"wp-includes/js", "WordPress"},
      {"https://static.wixstatic.com/media/a.png", "Wix"},
      {"https://www.wix.com/", "Wix"},
      {"Squarespace", "Squarespace"},
      {"https://img1.wsimg.com/isteam/ip/a.jpg", "GoDaddy Builder"},
      {"Made with GoDaddy", "GoDaddy Builder"},
      {"weebly.com", "Weebly"},
      {"/media/joomla/", "Joomla"},
      {"Drupal.settings", "Drupal"},
      {"webflow.js", "Webflow"},
      {"//cdn.shopify.com/s/files", "Shopify"},
      {"https://sites.google.com/view/x", "Google Sites"},
      {"cdnxshopifyxcom", ""},  // the dots of a host are literal
  };
  for (const auto& r : platforms)
    EXPECT_EQ(audit_page(r.html, 2024).platform, r.platform) << r.html;

  // Every row checks all three flags, so a pattern that matches too much fails as well as one that
  // matches too little. "<headers>" needs a blank or ">" right after "header", and "file.swfx" has
  // no word boundary after "swf".
  struct Flag {
    const char* html;
    bool mobile, html5, flash;
  } flags[] = {
      {"<meta name=\"viewport\" content=\"width=device-width\">", true, false, false},
      {"<header class=x>", false, true, false},
      {"<footer>", false, true, false},
      {"<headers>", false, false, false},
      {"movie.swf?v=1", false, false, true},
      {"file.swfx", false, false, false},
      {"<embed src=a type=application/x-shockwave-flash>", false, false, true},
      {"<FRAMESET rows=2>", false, false, true},
  };
  for (const auto& f : flags) {
    const auto a = audit_page(f.html, 2024);
    EXPECT_EQ(a.mobile_friendly, f.mobile) << f.html;
    EXPECT_EQ(a.html5, f.html5) << f.html;
    EXPECT_EQ(a.flash, f.flash) << f.html;
  }
}

TEST(ContactForm, FieldWithin5000BytesAfterAForm) {
  // These two lengths sit on either side of the limit: the gap alone is the distance, since it
  // starts right after "<FORM" and ends where "<textarea" begins.
  const std::string gap5000(5000, 'x');
  const std::string gap5001(5001, 'x');
  // In the third row the field is too far from the first "<form" but one byte past the second, so
  // the scan must go on after a miss. "<formula>" and a commented "<form" count too, because only
  // the five characters are compared. An unquoted type=email is not among the field texts.
  struct Row {
    std::string html;
    bool want;
  } rows[] = {
      {"<FORM" + gap5000 + "<textarea>", true},
      {"<FORM" + gap5001 + "<textarea>", false},
      {"<form" + gap5001 + "<form><textarea>", true},
      {"<textarea></textarea>", false},
      {"<form><input TYPE=\"EMAIL\">", true},
      {"<form><input type='email'>", true},
      {"<form><input type=email>", false},
      {"<!-- <form --> <textarea>", true},
      {"<formula><textarea>", true},
      {"<textarea><form>", false},
      {"<form", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(audit::has_contact_form(r.html), r.want) << r.html.substr(0, 40);
}

// The answer depends on the parsed host alone, so upper case in the address makes no difference
// and a network's name in a path or query is ignored. "smithtax.com" ends in "x.com" and is
// refused because the character before it is no dot.
TEST(SocialOnly, DecidedOnTheHost) {
  struct Row {
    const char* address;
    bool want;
  } rows[] = {
      {"https://www.facebook.com/acme", true},
      {"https://m.facebook.com/x", true},
      {"https://instagram.com/acme/", true},
      {"https://za.linkedin.com/company/acme", true},
      {"https://twitter.com/acme", true},
      {"https://x.com/acme", true},
      {"https://wa.me/27821234567", true},
      {"HTTPS://WWW.FACEBOOK.COM/Acme", true},
      // a business whose host merely holds one of those names
      {"https://smithtax.com/", false},
      {"https://kiwa.media/", false},
      {"https://notfacebook.com/", false},
      // a network named in the path or query of the business's own site
      {"https://acme.co.za/facebook.com/", false},
      {"https://acme.co.za/?ref=instagram.com", false},
      {"facebook.com/acme", false},  // not an absolute address
      {"", false},
  };
  // An address without a scheme fails to parse and counts as not social, which is why the texts
  // below go through normalize_url first.
  for (const auto& r : rows) EXPECT_EQ(audit::is_social_only(r.address), r.want) << r.address;
  // Website texts as leads hold them, made into the address the website check fetches.
  const Row websites[] = {
      {"smithtax.com/", false},
      {"kiwa.media", false},
      {"m.facebook.com/x", true},
      {"wa.me/27821234567", true},
  };
  for (const auto& r : websites)
    EXPECT_EQ(audit::is_social_only(audit::normalize_url(r.address)), r.want) << r.address;
}

TEST(SiteFacts, WithStatusSetsOnlyTheStatus) {
  SiteFacts want;
  want.site_status = "timeout";
  // Comparing whole objects also catches a change to a field that the test does not name.
  EXPECT_EQ(SiteFacts::with_status("timeout"), want);
}

TEST(Versions, NumbersAndComparison) {
  // The fourth number is dropped, since reading stops after three runs of digits.
  EXPECT_EQ(audit::version_numbers("v1.2.3.4"), (std::vector<uint64_t>{1, 2, 3}));
  // Twenty nines exceed the largest 64-bit number, 18446744073709551615, so that run is skipped
  // and only 5 is left.
  EXPECT_EQ(audit::version_numbers("99999999999999999999.5"), (std::vector<uint64_t>{5}));
  // The shorter list is lower although the missing third number would be 0.
  EXPECT_LT(audit::compare_versions({3, 6}, {3, 6, 0}), 0);
  EXPECT_GT(audit::compare_versions({3, 10}, {3, 9}), 0);
  // Two versions without a readable number are equal, so in audit_page the later text would
  // replace the earlier one.
  EXPECT_EQ(audit::compare_versions({}, {}), 0);
}

// Each known status gives its score and reason without a look at other facts. The last row has
// nothing after "http_", so it falls past the five blocked codes and shows empty brackets.
TEST(Score, FixedStatuses) {
  struct Row {
    const char* status;
    int64_t score;
    const char* reason;
  } rows[] = {
      {"no_website", 100, "No website"},
      {"social_only", 95, "Only a social media page, no website"},
      {"parked_or_empty", 95, "Domain parked, suspended or empty"},
      {"dns_error", 95, "Domain doesn't resolve (expired or broken)"},
      {"ssl_error", 90, "Site fails with a security certificate error"},
      {"unreachable", 90, "Site unreachable"},
      {"timeout", 85, "Site times out"},
      {"http_401", 0, "Couldn't check (site blocks automated requests)"},
      {"http_403", 0, "Couldn't check (site blocks automated requests)"},
      {"http_409", 0, "Couldn't check (site blocks automated requests)"},
      {"http_429", 0, "Couldn't check (site blocks automated requests)"},
      {"http_503", 0, "Couldn't check (site blocks automated requests)"},
      {"http_404", 90, "Site returns an error (404)"},
      {"http_", 90, "Site returns an error ()"},
  };
  for (const auto& r : rows) {
    // The status text alone picks the outcome; mobile_friendly is set to a value that would
    // otherwise add 35 points and a reason.
    auto f = SiteFacts::with_status(r.status);
    f.mobile_friendly = false;  // looked at only for other statuses
    const auto s = audit::score_lead(f, 2024);
    EXPECT_EQ(s.score, r.score) << r.status;
    EXPECT_EQ(s.reasons, r.reason) << r.status;
  }
}

SiteFacts modern() {
  auto f = SiteFacts::with_status("ok");
  f.mobile_friendly = true;
  f.https = Https::Yes;
  f.flash = false;
  f.copyright_year = 2024;
  f.html5 = true;
  f.generator = "";
  f.platform = "";
  f.response_secs = 1.2;
  f.contact_form = true;
  return f;
}

TEST(Score, ModernSiteLooksModern) {
  EXPECT_EQ(audit::score_lead(modern(), 2024), (audit::LeadScore{0, "Looks modern"}));
  // A site without findings still gets one list entry, because the text "Looks modern" holds no
  // separator and is added whole.
  const auto h = audit::build_health(modern(), 2024);
  EXPECT_EQ(h.lead_reasons, std::vector<std::string>{"Looks modern"});
  EXPECT_FALSE(h.platform.has_value());  // empty platform left out
}

// Sets all ten findings at once. Their points are 35, 20, 30, 20, 10, 10, 10, 10, 10 and 5,
// together 160, which the cap brings down to 100.
TEST(Score, EveryWeaknessCapsAt100InTableOrder) {
  auto f = SiteFacts::with_status("ok");
  f.mobile_friendly = false;
  f.https = Https::No;
  f.flash = true;
  f.copyright_year = 2014;
  f.html5 = false;
  f.jquery_version = "1.12.4";
  f.generator = "WordPress 5.8.2";
  f.platform = "Wix";
  // Printed with one decimal, so 6.27 shows as 6.3 in the expected text.
  f.response_secs = 6.27;
  f.contact_form = false;
  const auto s = audit::score_lead(f, 2024);
  EXPECT_EQ(s.score, 100);
  // The order is that of the checks in score_lead, not of the points. Moving a check there changes
  // this text.
  EXPECT_EQ(s.reasons,
            "Not mobile-friendly; No HTTPS (browsers show 'Not secure'); Uses Flash/frames; "
            "Copyright © 2014; Old HTML structure; Old jQuery 1.12.4; Outdated WordPress 5.8; "
            "DIY builder site (Wix); Slow (6.3s); No contact form");
  // Splitting gives back exactly the ten reasons, which holds only while none of them contains ";
  // ".
  EXPECT_EQ(audit::build_health(f, 2024).lead_reasons.size(), 10u);
}

// Each row makes one change to the modern base, so the score is the points of that finding alone.
// Several rows sit on a limit: 4 and 5 years give 10 and 20 points, and 4.0 seconds gives none.
TEST(Score, SingleFindings) {
  // The changes are lambdas without captures, which convert to plain function pointers. For
  // INT32_MIN the age is 2147485672, more than a 32-bit number holds.
  struct Row {
    const char* name;
    void (*change)(SiteFacts&);
    int64_t score;
    const char* reasons;
  } rows[] = {
      {"4 years", [](SiteFacts& f) { f.copyright_year = 2020; }, 10, "Copyright © 2020"},
      {"5 years", [](SiteFacts& f) { f.copyright_year = 2019; }, 20, "Copyright © 2019"},
      {"2 years", [](SiteFacts& f) { f.copyright_year = 2022; }, 0, "Looks modern"},
      {"future", [](SiteFacts& f) { f.copyright_year = 2030; }, 0, "Looks modern"},
      {"far past", [](SiteFacts& f) { f.copyright_year = INT32_MIN; }, 20,
       "Copyright © -2147483648"},
      {"4.0 s", [](SiteFacts& f) { f.response_secs = 4.0; }, 0, "Looks modern"},
      {"4.04 s", [](SiteFacts& f) { f.response_secs = 4.04; }, 10, "Slow (4.0s)"},
      {"NaN s", [](SiteFacts& f) { f.response_secs = std::nan(""); }, 0, "Looks modern"},
      {"wix lower case", [](SiteFacts& f) { f.platform = "wix"; }, 0, "Looks modern"},
      {"Squarespace", [](SiteFacts& f) { f.platform = "Squarespace"; }, 0, "Looks modern"},
      {"Google Sites", [](SiteFacts& f) { f.platform = "Google Sites"; }, 10,
       "DIY builder site (Google Sites)"},
      {"Joomla generator", [](SiteFacts& f) { f.generator = "Joomla! 4.2"; }, 0, "Looks modern"},
      {"WordPress 6.4.1", [](SiteFacts& f) { f.generator = "WordPress 6.4.1"; }, 0, "Looks modern"},
      {"jQuery 3.7.1", [](SiteFacts& f) { f.jquery_version = "3.7.1"; }, 0, "Looks modern"},
      {"jQuery 2.2.4", [](SiteFacts& f) { f.jquery_version = "2.2.4"; }, 10, "Old jQuery 2.2.4"},
      {"jQuery without digits", [](SiteFacts& f) { f.jquery_version = "x"; }, 10, "Old jQuery x"},
      {"jQuery empty", [](SiteFacts& f) { f.jquery_version = ""; }, 0, "Looks modern"},
      {"not forced", [](SiteFacts& f) { f.https = Https::NotForced; }, 8, "HTTPS not enforced"},
      {"https unset", [](SiteFacts& f) { f.https.reset(); }, 0, "Looks modern"},
  };
  for (const auto& r : rows) {
    // A fresh copy for each row keeps one change from adding to the next.
    auto f = modern();
    r.change(f);
    const auto s = audit::score_lead(f, 2024);
    EXPECT_EQ(s.score, r.score) << r.name;
    EXPECT_EQ(s.reasons, r.reasons) << r.name;
  }
}

// A status that fixes nothing, with no audit applied: the three facts that must be true to pass
// add 35, 10 and 5. The unset https, flash, year, versions, platform and time add nothing.
TEST(Score, UnsetAuditFieldsScore50) {
  const auto s = audit::score_lead(SiteFacts::with_status("ok"), 2024);
  EXPECT_EQ(s.score, 50);
  EXPECT_EQ(s.reasons, "Not mobile-friendly; Old HTML structure; No contact form");
}

TEST(Health, ForStatusLeavesOptionalKeysOut) {
  const auto h = audit::health_for_status("no_website");
  EXPECT_EQ(h.lead_score, 100);
  EXPECT_EQ(h.lead_reasons, std::vector<std::string>{"No website"});
  // The whole text is compared, so it also pins the order of the keys and shows that unset facts
  // leave no key behind, not even a null.
  EXPECT_EQ(h.to_json(),
            R"({"lead_score":100,"lead_reasons":["No website"],"site_status":"no_website"})");
}

// The two changes each bring a finding, 8 points for https and 10 for the platform, while the
// remaining facts pass through unchanged.
TEST(Health, CopiesTheFacts) {
  auto f = modern();
  f.https = Https::NotForced;
  f.platform = "Wix";
  const auto h = audit::build_health(f, 2024);
  EXPECT_EQ(h.site_status, "ok");
  // The enumerator is stored as the word from https_word.
  EXPECT_EQ(h.https, "not_forced");
  EXPECT_EQ(h.platform, "Wix");
  EXPECT_EQ(h.mobile_friendly, true);
  EXPECT_EQ(h.copyright_year, 2024);
  EXPECT_EQ(h.response_secs, 1.2);
  EXPECT_EQ(h.contact_form, true);
  // https is checked before the platform, which fixes the order of the two entries.
  EXPECT_EQ(h.lead_reasons,
            (std::vector<std::string>{"HTTPS not enforced", "DIY builder site (Wix)"}));
}

TEST(Health, PageAuditCopiedIntoFacts) {
  auto f = SiteFacts::with_status("ok");
  f.apply(audit_page("<html><header></header>", 2024));
  EXPECT_EQ(f.platform, "");
  EXPECT_EQ(f.generator, "");
  EXPECT_EQ(f.html5, true);
  EXPECT_EQ(f.mobile_friendly, false);
  EXPECT_FALSE(f.copyright_year.has_value());
}

}  // namespace
