// E-mail addresses: the forms a page writes them in, cleaning, and the best address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/enrich/emails.hpp"

namespace {

using enrich::best_email;
using enrich::clean_email;
using enrich::find_emails;
using V = std::vector<std::string>;

TEST(FindEmails, FormsAndOrder) {
  struct Row {
    const char* name;
    std::string html;
    // Addresses are expected in the order found: those from mailto links come before those in
    // plain text, and spelled-out forms come last. An address met twice is listed once, as in
    // "mailto two addresses", where the link and its text hold the same pair. A form that cannot
    // be decoded gives an empty list, not part of an address.
    V want;
  } rows[] = {
      {"entity at", "write to info&#64;acme.co.za", {"info@acme.co.za"}},
      {"entity forms", "a&#x40;b&#46;com c&commat;d&period;org", {"a@b.com", "c@d.org"}},
      {"entities exact case", "a&#X40;b.com e&#x2E;f@g.com", {"a@b.com", "e.f@g.com"}},
      {"amp last", "mailto:a&amp;#64;b.com", {}},
      // the link's text still holds "%20", which the plain pattern takes as part of the address
      {"mailto with %20",
       "<a href=\"mailto:%20Info@Acme.com\">x</a>",
       {"info@acme.com", "%20info@acme.com"}},
      {"mailto two addresses",
       "<a href=\"mailto:a@x.com,b@y.com\">a@x.com, b@y.com</a>",
       {"a@x.com", "b@y.com"}},
      {"mailto before text", "sales@acme.com <a href='mailto:sales@acme.com'>", {"sales@acme.com"}},
      {"mailto not UTF-8 kept as written", "mailto:%ff%fe@x.com", {"%ff%fe@x.com"}},
      {"cloudflare attribute",
       "<span data-cfemail=\"422b2c242d0223212f276c212d2f\">",
       {"info@acme.com"}},
      {"cloudflare link",
       "<a href=\"/cdn-cgi/l/email-protection#422b2c242d0223212f276c212d2f\">",
       {"info@acme.com"}},
      {"cloudflare odd length", "data-cfemail=\"422b2\"", {}},
      {"cloudflare one byte", "data-cfemail=\"42\"", {}},
      {"cloudflare not UTF-8", "data-cfemail=\"00ff\"", {}},
      {"sentence end", "Mail info@acme.com.", {"info@acme.com"}},
      {"image names", "logo@2x.png icon@acme.png test@acme.com", {}},
      {"bracket forms",
       "info [at] acme (dot) co {DOT} za and x(AT)y.com",
       {"info@acme.co.za", "x@y.com"}},
      {"capital words", "info AT acme DOT com", {"info@acme.com"}},
      {"lower-case words", "info at acme dot com", {}},
      {"plain then spelled", "a@b.com c [at] d [dot] com", {"a@b.com", "c@d.com"}},
  };
  // In "amp last", "&amp;#64;" becomes "&#64;" only after the at-sign entities have been handled,
  // so no address appears. Bracketed words match in any case, while bare words must be the
  // capitals "AT" and "DOT"; otherwise ordinary prose with "at" and "dot" would yield addresses.
  for (const auto& r : rows) EXPECT_EQ(find_emails(r.html), r.want) << r.name;
}

TEST(CleanEmail, Table) {
  // Sits exactly on the length limit for the part before the at sign: these 64 characters pass,
  // and the row that adds one more "a" is refused.
  const std::string l64(64, 'a');
  struct Row {
    std::string in;
    std::optional<std::string> want;
  } rows[] = {
      {" Info@Acme.COM; ", "info@acme.com"},
      {"info@acme.com.", "info@acme.com"},
      {". info@acme.com", std::nullopt},
      {l64 + "@acme.com", l64 + "@acme.com"},
      {l64 + "a@acme.com", std::nullopt},
      {"a@acme.c", std::nullopt},
      {"a@acme." + std::string(25, 'c'), std::nullopt},
      {"a@acme." + std::string(24, 'c'), "a@acme." + std::string(24, 'c')},
      {"info@www.acme.com", "info@acme.com"},
      {"info@www.acme", "info@www.acme"},
      {"a@b@c.com", std::nullopt},
      {"user@acme.com", std::nullopt},
      {"someone@acme.com", std::nullopt},
      {"x@example.org", std::nullopt},
      {"x@domain.com", std::nullopt},
      {"x@sentry.io", std::nullopt},
      {"x@acme.js", std::nullopt},
      {"tester@acme.com", "tester@acme.com"},
      {"x@company.com", std::nullopt},
      {"yourname@acme.com", std::nullopt},
      {"a@youremail.com", std::nullopt},
      {"a@yourdomain.co.za", std::nullopt},
      {"abc@wixpress.com", std::nullopt},
      {"a@godaddy.com", std::nullopt},
      {"name@acme.com", std::nullopt},
      {"username@acme.com", std::nullopt},
      {"a@b.jpeg", std::nullopt},
      {"a@b.webp", std::nullopt},
      {"a@b.svg", std::nullopt},
      {"a@b.css", std::nullopt},
      {"a@b.ico", std::nullopt},
      {"a@b.gif", std::nullopt},
      {"a@b.jpg", std::nullopt},
      {"nameless@acme.com", "nameless@acme.com"},
      {"\xc3\x89MILE@ACME.COM", std::nullopt},  // not an ASCII address
  };
  for (const auto& r : rows) EXPECT_EQ(clean_email(r.in), r.want) << r.in;
  // Only the ends are trimmed, and the four marks may come in any order and number.
  EXPECT_EQ(enrich::email_trim(",.:;a;:.,"), "a");
}

TEST(BestEmail, Preference) {
  struct Row {
    const char* name;
    V list;
    const char* site;
    // The order of preference is an address on the site's own domain, with "info" ahead of "sales"
    // and "hello", then free mail, then the first candidate. The optional is empty when cleaning
    // leaves no candidate, as in "only junk".
    std::optional<std::string> want;
  } rows[] = {
      {"info beats sales", {"sales@acme.com", "info@acme.com"}, "acme.com", "info@acme.com"},
      {"info beats hello", {"hello@acme.com", "info@acme.com"}, "acme.com", "info@acme.com"},
      {"first own without role",
       {"x@gmail.com", "jo@acme.com", "al@acme.com"},
       "acme.com",
       "jo@acme.com"},
      {"subdomain address", {"a@b.com", "jo@mail.acme.com"}, "acme.com", "jo@mail.acme.com"},
      {"site on a subdomain", {"a@b.com", "jo@acme.com"}, "shop.acme.com", "jo@acme.com"},
      {"free mail beats foreign", {"a@other.com", "acme@gmail.com"}, "acme.com", "acme@gmail.com"},
      {"South African free mail",
       {"a@other.com", "acme@mweb.co.za"},
       "acme.com",
       "acme@mweb.co.za"},
      {"first candidate", {"a@other.com", "b@else.com"}, "acme.com", "a@other.com"},
      {"only junk", {"test@acme.com", "x@example.com"}, "acme.com", std::nullopt},
      {"empty site", {"info@acme.com", "a@gmail.com"}, "", "a@gmail.com"},
      {"not a suffix label", {"info@xacme.com", "b@else.com"}, "acme.com", "info@xacme.com"},
  };
  for (const auto& r : rows) EXPECT_EQ(best_email(r.list, r.site), r.want) << r.name;
  // A plain suffix test would accept this one; the match has to begin at a dot or at the at sign.
  // In the table above, the same address wins only by being the first candidate.
  EXPECT_FALSE(enrich::email_on_domain("info@xacme.com", "acme.com"));
  EXPECT_FALSE(enrich::email_on_domain("nodomain", "acme.com"));
}

TEST(FreeMail, TwelveDomains) {
  // Fixing the count also keeps the loop below from passing on an empty list.
  EXPECT_EQ(enrich::free_mail_domains().size(), 12u);
  for (auto d : enrich::free_mail_domains()) {
    EXPECT_EQ(best_email({"a@other.com", "b@" + std::string(d)}, "acme.com"),
              "b@" + std::string(d));
  }
}

TEST(DecodeEntities, Table) {
  // The non-breaking space becomes an ordinary blank and the curly apostrophe a straight one, so
  // later comparisons see plain ASCII.
  EXPECT_EQ(enrich::decode_entities("Tom&nbsp;&amp;&nbsp;Jerry&rsquo;s"), "Tom & Jerry's");
  EXPECT_EQ(enrich::decode_entities("  \t\n "), "");
  EXPECT_EQ(enrich::decode_entities("&quot;a&#39;b&#039;c&apos;d&quot;"), "\"a'b'c'd\"");
  // "&nbsp;" is handled before "&amp;", so the entity that appears when "&amp;" is decoded stays
  // as text. The opposite order would decode it twice and leave a blank, which is then trimmed
  // away.
  EXPECT_EQ(enrich::decode_entities("&amp;nbsp;"), "&nbsp;");  // one pass per entity, in order
}

}  // namespace
