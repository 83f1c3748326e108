// The HTTP check of one lead against sites on the local site server: the site statuses and
// outcome words, the retry with the other scheme, the HTTPS test, the further pages and the
// people page (read back from the server's request log), and the contact page rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/audit/fetch.hpp"
#include "core/enrich/check.hpp"
#include "tests/sites/site_server.hpp"

namespace {

using namespace std::chrono_literals;
using enrich::EnrichStatus;

// Enough visible words for a page that is neither empty nor a script shell.
const std::string kFiller = [] {
  // 90 sentences of five words make 450 visible words, about 3,000 bytes ahead of each test's own
  // body.
  std::string s = "<p>";
  for (int i = 0; i < 90; ++i) s += "Family bakery baking bread daily. ";
  return s + "</p>";
}();

std::string page(const std::string& body) { return "<html><body>" + kFiller + body + "</body></html>"; }

using sites::json_text;

// Paths are quoted here, but each page value must already be JSON, such as the result of html().
// The extra text is placed in front of the pages: `"cert": "self"` gives `{"cert": "self",
// "pages": {...}}`.
std::string site_json(std::initializer_list<std::pair<std::string, std::string>> pages,
                      const std::string& extra = "") {
  std::string s = "{" + extra + (extra.empty() ? "" : ", ") + "\"pages\": {";
  bool first = true;
  for (const auto& [path, body] : pages) {
    if (!first) s += ", ";
    first = false;
    s += json_text(path) + ": " + body;
  }
  return s + "}}";
}
std::string html(const std::string& body) { return "{\"body\": " + json_text(page(body)) + "}"; }

// One server with all the sites is started for the whole suite, and each test asks it for its own
// host names. What a check fetched is read from the request log, so a test that expects a path not
// to be requested depends on the log being cleared before it runs.
class CheckSite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The 32 characters of the paragraph take the place of 40 blanks, so the page is 491 bytes
    // long. It is served without the filler, which would make it a page of normal size.
    std::string tiny(499, ' ');
    tiny.replace(0, 40, "<p>tiny@tiny.sites.localhost</p>");
    // Placed in an HTML comment, this pushes the for-sale heading more than 20,000 bytes into the
    // page, while the "parked" site has the same heading right after the filler.
    std::string late(20'001, 'x');
    std::string sites = "{\"sites\": {";
    // The text ends in "{" only before the first site, so the comma goes between sites and not in
    // front of them.
    auto add = [&](const std::string& host, const std::string& json) {
      if (sites.back() != '{') sites += ", ";
      sites += json_text(host + ".sites.localhost") + ": " + json;
    };
    add("plain", site_json({{"/", html(R"(<a href="mailto:info@plain.sites.localhost">mail</a>
        <a href="https://www.facebook.com/plainbakery">fb</a><a href="tel:+44 20 7946 0100">call</a>)")}}));
    // The link has no leading slash and ends in one, so the test covers both the joining to the
    // page address and the keeping of the final slash.
    add("subpath", site_json({{"/", html(R"(<a href="about/contact-us/">Get in touch</a>)")},
                              {"/about/contact-us/", html("<p>hello@subpath.sites.localhost</p>")}}));
    add("shop", site_json({{"/", "{\"redirect\": \"/shop/index.html\"}"},
                           {"/shop/index.html", html("<p>welcome</p>")},
                           {"/contact", html("<p>shop@shop.sites.localhost</p>")}}));
    // "/about-us" is linked first but has no page here; the person and the personal address are
    // only on "/our-team".
    add("team", site_json({{"/", html(R"(<p>info@team.sites.localhost</p>
        <a href="/about-us">About us</a><a href="/our-team">Our team</a>)")},
                           {"/our-team", html(R"(<script type="application/ld+json">
        {"@type":"Person","name":"Jane Doe","jobTitle":"Owner"}</script><p>jane.doe@team.sites.localhost</p>)")}}));
    // Only "/contact" has a page. A request for "/enquiries" or "/about" would still show in the
    // log, which is all the test looks at.
    add("further", site_json({{"/", html(R"(<a href="/contact">Contact</a><a href="/enquiries">Enquiries</a>
        <a href="/about">About</a>)")},
                              {"/contact", html("<p>desk@further.sites.localhost</p>")}}));
    add("status403", site_json({{"/", "{\"status\": 403, \"body\": \"denied\"}"}}));
    // The error page carries an address on purpose: the empty e-mail list in the test then shows
    // that its body was not used.
    add("status404", site_json({{"/", "{\"status\": 404, \"body\": \"<p>info@status404.sites.localhost</p>\"}"}}));
    add("status409", site_json({{"/", "{\"status\": 409, \"body\": \"conflict\"}"}}));
    add("tiny", site_json({{"/", "{\"body\": " + json_text(tiny) + "}"}}));
    add("pdf", site_json({{"/", "{\"body\": \"%PDF-1.4 pdf@pdf.sites.localhost\", \"content_type\": \"application/pdf\"}"}}));
    add("parked", site_json({{"/", html("<h1>This domain is for sale</h1>")}}));
    add("lateparked", site_json({{"/", html("<!--" + late + "--><h1>This domain is for sale</h1>")}}));
    add("secure", site_json({{"/", html("<p>info@secure.sites.localhost</p>")}}));
    add("httpsfail", site_json({{"/", html("<p>info@httpsfail.sites.localhost</p>")}}, "\"cert\": \"self\""));
    add("tlsonly", site_json({{"/", html("x")}}, "\"cert\": \"self\", \"tls_only\": true"));
    add("drip", site_json({{"/", "{\"drip_bps\": 1, \"body\": \"0123456789\"}"}}));
    add("rank", site_json({{"/", html(R"(<a href="/get-in-touch">Get in touch</a><a href="/contact-us">Contact us</a>)")}}));
    add("textarea", site_json({{"/", html("<form><textarea></textarea></form>")}}));
    add("textarea2", site_json({{"/", html(R"(<form><textarea></textarea></form><a href="/about">About</a>)")},
                                {"/about", html("<form><TEXTAREA></TEXTAREA></form>")}}));
    // Written by hand instead of through html(), since the filler's 450 words would keep the page
    // from counting as an empty shell.
    add("spa", site_json({{"/", "{\"body\": \"<html><body><div id=\\\"root\\\"></div><script src=/app.js></script></body></html>\"}"}}));
    sites += "}}";
    server = new sites::Server(sites);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // The server outlives each test, so without this requested() would also find the requests of
  // earlier tests.
  void SetUp() override { server->clear_log(); }

  // Starts from the options of the real audit client and changes just what the local server needs:
  // local addresses are allowed, and its own authority file lets the ordinary sites pass the
  // certificate check. Sites with a "self" certificate still fail it.
  static http::Client client(std::chrono::milliseconds deadline = 15s) {
    http::ClientOptions o = audit::client_options();
    o.allow_local = true;
    o.ca_file = server->ca_file();
    o.deadline = deadline;
    return http::Client::create(o).value();
  }
  static std::string at(const std::string& name, const std::string& path = "/",
                        const std::string& scheme = "http") {
    return server->url(name + ".sites.localhost", path, scheme);
  }
  // The default argument builds a new client for each call, so no connection or other client state
  // passes from one check to the next. The key and the lead name are fixed because no test here
  // looks at them.
  static enrich::Enrichment check(const std::string& website, const http::Client& c = client()) {
    return enrich::check_site("k", "Lead", website, c).record;
  }
  // Searches the log as text, so the key order and spacing must be exactly those the server
  // writes. The closing quote after the path keeps "/contact" from matching a request for
  // "/contact-us".
  static bool requested(const std::string& name, const std::string& path,
                        const std::string& method = "GET") {
    return server->log().find("\"method\": \"" + method + "\", \"host\": \"" + name +
                              ".sites.localhost\", \"path\": \"" + path + "\"") != std::string::npos;
  }
  static sites::Server* server;
};
sites::Server* CheckSite::server = nullptr;

TEST(SiteAddress, NormalizeAndSwap) {
  EXPECT_EQ(audit::normalize_url("  shop.example \n"), "http://shop.example");
  // The three bytes are U+3000, the ideographic space: trimming covers Unicode white space, not
  // just the ASCII kind.
  EXPECT_EQ(audit::normalize_url("\xe3\x80\x80shop.example"), "http://shop.example");
  // A scheme is recognised in any case and the address is then left exactly as written, host and
  // path included.
  EXPECT_EQ(audit::normalize_url("HTTPS://Shop.Example/A"), "HTTPS://Shop.Example/A");
  EXPECT_EQ(audit::normalize_url("Http://x"), "Http://x");
  EXPECT_EQ(audit::normalize_url("   "), "");
  EXPECT_EQ(audit::swap_scheme("https://a/x"), "http://a/x");
  EXPECT_EQ(audit::swap_scheme("http://a/x"), "https://a/x");
  // Swapping knows the lower-case schemes only; anything else, the empty text included, comes back
  // unchanged.
  EXPECT_EQ(audit::swap_scheme("HTTPS://a/"), "HTTPS://a/");
  EXPECT_EQ(audit::swap_scheme(""), "");
}

TEST(SiteAddress, ClassifyByFailureClass) {
  using http::Cause;
  using http::Error;
  using http::Failure;
  struct Case {
    Error error;
    const char* want;
  };
  // Causes count as much as the outer failure: a time-out caused by a TLS failure is "ssl_error",
  // and a resolve failure outranks a time-out beside it. The last two rows put misleading words
  // into the texts, and the result still follows the class.
  const Case cases[] = {
      {Error(Failure::Other, "request to https://a/ failed", {Cause{Failure::Tls, "cert"}}), "ssl_error"},
      // The class decides, in the fixed order, never the words of the texts.
      {Error(Failure::Timeout, "t", {Cause{Failure::Tls, "x"}}), "ssl_error"},
      {Error(Failure::Other, "o", {Cause{Failure::Resolve, "no"}, Cause{Failure::Timeout, "t"}}), "dns_error"},
      {Error(Failure::Other, "request to http://tls-certificate-ssl.example/ failed",
             {Cause{Failure::Timeout, "Resolving timed out"}}), "timeout"},
      {Error(Failure::Other, "Failed to connect to hassle-free.example port 443",
             {Cause{Failure::Other, "getaddrinfo no such host dns error"}}), "unreachable"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(audit::classify_fetch_error(c.error), c.want) << c.error.with_causes();
}

TEST_F(CheckSite, NoWebsiteAndSocialPagesAreNotFetched) {
  auto none = check("   ");
  EXPECT_EQ(none.status, EnrichStatus::NoWebsite);
  EXPECT_EQ(none.health->site_status, "no_website");
  EXPECT_FALSE(none.site_url.has_value());
  auto social = check("https://www.facebook.com/plainbakery");
  EXPECT_EQ(social.status, EnrichStatus::SocialOnly);
  EXPECT_EQ(social.health->site_status, "social_only");
  // No page was read, so this profile can only come from the website address itself.
  EXPECT_EQ(social.socials.facebook, "https://www.facebook.com/plainbakery");
  EXPECT_EQ(server->log(), "[]");
}

TEST_F(CheckSite, FailedHomePages) {
  struct Case {
    std::string website;
    const char* site_status;
  };
  // Each address has to fail on both schemes, because an answer on the other one would become the
  // home page, as HttpsTest shows. The ".invalid" domain is reserved and does not resolve.
  const Case cases[] = {
      {at("tlsonly", "/", "https"), "ssl_error"},
      {"http://no-such-bakery.invalid/", "dns_error"},
      // Refused on both schemes; the "ssl" in the name does not make it a certificate error.
      {"http://ssl-bakery.sites.localhost:1/", "unreachable"},
  };
  for (const Case& c : cases) {
    auto r = check(c.website);
    EXPECT_EQ(r.status, EnrichStatus::Unreachable) << c.website;
    EXPECT_EQ(r.health->site_status, c.site_status) << c.website;
    EXPECT_FALSE(r.site_url.has_value());
    EXPECT_FALSE(r.facts.has_value());
  }
  // Slow on both schemes: the first failure, a time-out, decides.
  auto slow = check(at("drip"), client(1s));
  EXPECT_EQ(slow.health->site_status, "timeout");
}

TEST_F(CheckSite, ErrorStatusesKeepOnlyTheHealth) {
  struct Case {
    const char* name;
    EnrichStatus status;
    const char* site_status;
  };
  // Only the 403 counts as blocked; 404 and 409 both end as unreachable, each with its own code in
  // the site status.
  for (const Case& c : {Case{"status403", EnrichStatus::Blocked, "http_403"},
                        Case{"status404", EnrichStatus::Unreachable, "http_404"},
                        Case{"status409", EnrichStatus::Unreachable, "http_409"}}) {
    auto r = check(at(c.name));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.health->site_status, c.site_status);
    // The server did answer, so the address is kept, unlike after a failed connection, where
    // site_url stays unset.
    EXPECT_EQ(r.site_url, at(c.name));
    EXPECT_TRUE(r.emails.empty());
    EXPECT_FALSE(r.facts.has_value());
  }
}

TEST_F(CheckSite, ParkedAndEmptyPagesAreStillMerged) {
  auto tiny = check(at("tiny"));
  EXPECT_EQ(tiny.health->site_status, "parked_or_empty");
  // The verdict on the page does not stop the merge: its address is still taken and makes the lead
  // Found.
  EXPECT_EQ(tiny.email, "tiny@tiny.sites.localhost");
  EXPECT_EQ(tiny.status, EnrichStatus::Found);
  // For such a page the HTTPS test is left out, so the fact stays unset and no HEAD request is
  // sent.
  EXPECT_FALSE(tiny.facts->https.has_value());
  EXPECT_FALSE(requested("tiny", "/", "HEAD"));

  auto pdf = check(at("pdf"));
  EXPECT_EQ(pdf.health->site_status, "parked_or_empty");
  // The body does contain an address, but it came as application/pdf, so nothing is read from it.
  EXPECT_EQ(pdf.status, EnrichStatus::NotFound);
  EXPECT_EQ(pdf.health->lead_score, 95);

  EXPECT_EQ(check(at("parked")).health->site_status, "parked_or_empty");
  EXPECT_EQ(check(at("lateparked")).health->site_status, "ok");
}

TEST_F(CheckSite, HttpsTest) {
  auto plain = check(at("plain"));
  // The home page was reached over plain HTTP, so a HEAD request tries the HTTPS variant. That one
  // works too, but visitors are not sent to it, hence NotForced.
  EXPECT_EQ(plain.facts->https, audit::Https::NotForced);
  EXPECT_TRUE(requested("plain", "/", "HEAD"));

  server->clear_log();
  auto secure = check(at("secure", "/", "https"));
  EXPECT_EQ(secure.facts->https, audit::Https::Yes);
  // A home page that arrived over HTTPS is proof enough, so no second request is made.
  EXPECT_FALSE(requested("secure", "/", "HEAD"));

  // A certificate failure with an answer over plain HTTP: that answer is the home page, and
  // the HTTPS variant fails again.
  auto fallback = check(at("httpsfail", "/", "https"));
  EXPECT_EQ(fallback.health->site_status, "ok");
  EXPECT_EQ(fallback.site_url, at("httpsfail"));
  EXPECT_EQ(fallback.facts->https, audit::Https::No);
}

TEST_F(CheckSite, HomePageWithItsOwnAddress) {
  // Blanks around the address and no scheme: both are put right before the fetch, so email_source
  // below is the full http address.
  auto r = check("  plain.sites.localhost:" + std::to_string(server->port()) + "  ");
  EXPECT_EQ(r.status, EnrichStatus::Found);
  EXPECT_EQ(r.email, "info@plain.sites.localhost");
  EXPECT_EQ(r.email_source, at("plain"));
  EXPECT_EQ(r.socials.facebook, "https://www.facebook.com/plainbakery");
  // The tel: link holds 12 digits, within the 9 to 13 that a phone number may have.
  EXPECT_EQ(r.phones.size(), 1u);
  EXPECT_FALSE(r.needs_browser);
  // Rounding to two decimals must change nothing: 0.12 passes, 0.1234 would not.
  EXPECT_EQ(r.health->response_secs, std::round(*r.health->response_secs * 100) / 100);
  // One page and the HEAD request; no further page.
  EXPECT_FALSE(requested("plain", "/contact"));
}

TEST_F(CheckSite, FurtherPages) {
  auto sub = check(at("subpath"));
  EXPECT_EQ(sub.email, "hello@subpath.sites.localhost");
  EXPECT_EQ(sub.contact_url, at("subpath", "/about/contact-us/"));
  EXPECT_EQ(sub.email_source, at("subpath", "/about/contact-us/"));

  // No candidates: the fall-back paths are joined to the final address, so at the root.
  auto shop = check(at("shop"));
  // The stored address is the one after the redirect. Joined to it, "/contact" leads to the root
  // and not to "/shop/contact".
  EXPECT_EQ(shop.site_url, at("shop", "/shop/index.html"));
  EXPECT_EQ(shop.email, "shop@shop.sites.localhost");
  EXPECT_TRUE(requested("shop", "/contact"));
  // The address found on "/contact" ends the walk through the fall-back paths.
  EXPECT_FALSE(requested("shop", "/contact-us"));

  // An own address on the first further page ends the search.
  auto further = check(at("further"));
  EXPECT_EQ(further.email, "desk@further.sites.localhost");
  EXPECT_TRUE(requested("further", "/contact"));
  EXPECT_FALSE(requested("further", "/enquiries"));
  // No person was found, so the about page is still read, as the people page.
  EXPECT_TRUE(requested("further", "/about"));
}

TEST_F(CheckSite, PeoplePage) {
  auto r = check(at("team"));
  ASSERT_EQ(r.people.size(), 1u);
  EXPECT_EQ(r.people[0].name, "Jane Doe");
  EXPECT_EQ(r.people[0].email, "jane.doe@team.sites.localhost");
  // The personal address from the people page goes to the person and does not replace the one
  // found on the home page.
  EXPECT_EQ(r.email, "info@team.sites.localhost");
  EXPECT_TRUE(requested("team", "/our-team"));
  // One people page is read, and the team page is preferred although the about page is linked
  // before it.
  EXPECT_FALSE(requested("team", "/about-us"));
}

TEST_F(CheckSite, ContactPageChoice) {
  // "/contact-us" wins over "/get-in-touch" although it is linked second, so the kind of link
  // decides and not its position. Neither page exists on this site.
  EXPECT_EQ(check(at("rank")).contact_url, at("rank", "/contact-us"));
  // With no contact link, a form with a textarea makes the home page itself the contact page.
  EXPECT_EQ(check(at("textarea")).contact_url, at("textarea"));
  // Both pages have such a form, and the further page is chosen over the home page. Its tags are
  // in upper case, so the search for them must ignore case.
  EXPECT_EQ(check(at("textarea2")).contact_url, at("textarea2", "/about"));
}

TEST_F(CheckSite, ScriptShellsNeedTheBrowser) {
  auto r = check(at("spa"));
  EXPECT_TRUE(r.needs_browser);
  EXPECT_EQ(r.status, EnrichStatus::NotFound);
  // The counter-example has the filler text, so finding little else on a page does not by itself
  // call for the browser.
  EXPECT_FALSE(check(at("further")).needs_browser);
}

}  // namespace
