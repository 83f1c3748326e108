// The page fetch: the HTML test on the final headers, the body limit, UTF-8 decoding as a
// browser decodes, statuses returned unjudged, and the product client's settings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/audit/fetch.hpp"
#include "platform/rt/timeouts.hpp"
#include "tests/sites/site_server.hpp"

namespace {

// An absent type, a broken one and an empty one are told apart here: absent and broken both count
// as HTML, empty does not.
TEST(HtmlType, Table) {
  struct Case {
    std::optional<std::string> type;
    bool html;
  };
  // The rows with a byte outside ASCII and with a control character begin like text/plain and
  // still count as HTML. The tab after the semicolon breaks nothing, so that row stays plain text.
  for (const Case& c : {Case{std::nullopt, true}, Case{"TEXT/HTML; charset=ISO-8859-1", true},
                        Case{"application/xhtml+xml", true}, Case{"text/plain", false},
                        Case{"application/pdf", false}, Case{"image/png", false},
                        Case{"text/pl\xc3\xa4in", true}, Case{"text/plain\x01", true},
                        Case{"text/plain;\tcharset=utf-8", false}, Case{"", false}}) {
    EXPECT_EQ(audit::is_html_type(c.type), c.html) << c.type.value_or("(none)");
  }
}

// The variable is changed between calls, so client_options must read the environment anew each
// time. The environment belongs to the whole process, hence the unsetenv at both ends.
TEST(ClientOptions, ProductSettings) {
  ::unsetenv(audit::kLocalSitesVar);
  auto o = audit::client_options();
  EXPECT_EQ(o.user_agent,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/130.0 Safari/537.36");
  EXPECT_EQ(o.deadline, rt::timeouts().site_request);
  EXPECT_EQ(o.max_redirects, 10u);
  EXPECT_TRUE(o.decode_bodies);
  EXPECT_FALSE(o.allow_local);
  EXPECT_FALSE(o.ca_file.has_value());
  ::setenv(audit::kLocalSitesVar, "yes", 1);
  // Being set is not enough: "yes" leaves local sites refused, and "1" allows them.
  EXPECT_FALSE(audit::client_options().allow_local);
  ::setenv(audit::kLocalSitesVar, "1", 1);
  EXPECT_TRUE(audit::client_options().allow_local);
  ::unsetenv(audit::kLocalSitesVar);
}

const char* kSites = R"({"sites": {"f.sites.localhost": {"pages": {
  "/": {"body": "<p>home</p>"},
  "/almost": {"parts": [{"repeat": "b", "times": 2999999}]},
  "/big": {"parts": ["<p>first@f.example</p>", {"repeat": "a", "times": 3000000}, "<p>late@f.example</p>"]},
  "/latin1": {"body_b64": "PHA+Q2Fm6SBN/GxsZXI8L3A+", "content_type": "text/html; charset=iso-8859-1"},
  "/cut": {"parts": [{"repeat": "a", "times": 2999999}, "\u00e9tait"]},
  "/pdf": {"body": "%PDF-1.4 me@f.example", "content_type": "application/pdf"},
  "/gone": {"status": 404, "body": "<p>no such page</p>"},
  "/moved": {"redirect": "/"}
}}}})";

TEST(FetchPage, AgainstTheSiteServer) {
  sites::Server server(kSites);
  http::ClientOptions o = audit::client_options();
  // Set directly on the options, so this test does not depend on the environment variable.
  o.allow_local = true;
  auto client = http::Client::create(o).value();
  // A failed fetch is recorded and an empty page returned, so the comparisons that follow fail
  // without dereferencing an error.
  auto at = [&](const char* path) {
    auto r = audit::fetch_page(client, server.url("f.sites.localhost", path));
    EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().with_causes());
    return r ? *r : audit::FetchedPage{};
  };

  auto home = at("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.html, "<p>home</p>");
  EXPECT_GT(home.elapsed_secs, 0.0);

  EXPECT_EQ(at("/almost").html.size(), 2'999'999u);
  auto big = at("/big");
  // The first paragraph takes 22 bytes, so 2,999,978 of the repeated letters fit under the limit
  // of 3,000,000 and the last paragraph is lost.
  EXPECT_EQ(big.html.size(), 3'000'000u);
  EXPECT_NE(big.html.find("first@f.example"), std::string::npos);
  EXPECT_EQ(big.html.find("late@f.example"), std::string::npos);

  // Only UTF-8 is considered, whatever the header says; a character cut by the limit leaves one
  // replacement character.
  EXPECT_EQ(at("/latin1").html, "<p>Caf\xef\xbf\xbd M\xef\xbf\xbdller</p>");
  auto cut = at("/cut");
  // Byte 3,000,000 is the first half of a two-byte character. Alone it becomes U+FFFD, three bytes
  // long, so the text ends up at 3,000,002 bytes, more than the body limit.
  EXPECT_EQ(cut.html.size(), 2'999'999u + 3u);
  EXPECT_TRUE(cut.html.ends_with("a\xef\xbf\xbd"));

  // A body that is not HTML is no failure: the status is kept and the text stays empty.
  auto pdf = at("/pdf");
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.html, "");

  auto gone = at("/gone");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.html, "<p>no such page</p>");

  auto moved = at("/moved");
  EXPECT_EQ(moved.final_url, server.url("f.sites.localhost", "/"));

  // The address is parsed as a browser parses it and sent in its serialised form.
  auto spaced = audit::fetch_page(client, "  " + server.url("F.Sites.LOCALHOST", "/./moved"));
  // An assertion that ends the test, because the next line dereferences the result.
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->final_url, server.url("f.sites.localhost", "/"));
  // Without a scheme the address does not parse, and none is supplied for it.
  EXPECT_FALSE(audit::fetch_page(client, "f.sites.localhost/"));
}

}  // namespace
