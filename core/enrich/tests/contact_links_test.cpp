// Contact-page candidates, the site domain, and the visible text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/enrich/contact_links.hpp"

namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::string>>;

// Turns each result into a (score, address) pair, in the order find_contact_links returned them,
// so one vector comparison checks the score, the joined address and the order together. The
// default page is the site root, against which relative links such as "/x" are resolved.
Pairs links(std::string_view html, std::string_view page = "https://acme.com/") {
  Pairs out;
  for (const auto& c : enrich::find_contact_links(html, page))
    out.emplace_back(c.score, c.url.href());
  return out;
}

TEST(ContactLinks, Table) {
  struct Row {
    const char* name;
    std::string html;
    // The order of the pairs is part of the expectation: higher scores first, equal scores in page
    // order. In "fragment merged", "/team#a" and "/team" are one address once the fragment is
    // dropped; its 40 for a team link gives way to 100 for the text "Contact", so it comes ahead
    // of "/x" with 50.
    Pairs want;
  } rows[] = {
      {"empty href and fragment", "<a href=\"\">contact</a><a href=\"#contact\">contact</a>", {}},
      {"prefixes any case",
       "<a href=\"MAILTO:a@acme.com\">contact</a><a href='Tel:1'>contact</a>"
       "<a href=\"JavaScript:void(0)\">contact</a>",
       {}},
      {"endings any case", "<a href=\"/contact.PDF\">x</a><a href=\"/dl?f=contact.zip\">x</a>", {}},
      {"contact beats about",
       "<a href=\"/about\">Contact us</a>",
       {{100, "https://acme.com/about"}}},
      {"get in touch text",
       "<a href=\"/x\">Get in touch</a><a href=\"/get_in_touch\">x</a>",
       {{90, "https://acme.com/x"}}},
      {"fragment merged, higher score kept",
       "<a href=\"/team#a\">Our team</a><a href=\"/x\">about</a><a href=\"/team\">Contact</a>",
       {{100, "https://acme.com/team"}, {50, "https://acme.com/x"}}},
      {"trailing slash differs",
       "<a href=\"/contact\">c</a><a href=\"/contact/\">c</a>",
       {{100, "https://acme.com/contact"}, {100, "https://acme.com/contact/"}}},
      {"www and other subdomain",
       "<a href=\"https://www.acme.com/contact\">c</a><a "
       "href=\"https://shop.acme.com/contact\">c</a>",
       {{100, "https://www.acme.com/contact"}}},
      {"the page itself", "<a href=\"/contact/\">Contact</a><a href=\"/contact\">c</a>", {}},
      {"stable by score",
       "<a href=\"/team\">t</a><a href=\"/about\">a</a><a href=\"/contact\">c</a>"
       "<a href=\"/enquiries\">e</a><a href=\"/staff\">s</a>",
       {{100, "https://acme.com/contact"},
        {90, "https://acme.com/enquiries"},
        {50, "https://acme.com/about"},
        {40, "https://acme.com/team"},
        {40, "https://acme.com/staff"}}},
      {"relative join as a browser does",
       "<a href=\" ../Contact%20Us?x=1 \">x</a>",
       {{100, "https://acme.com/Contact%20Us?x=1"}}},
      {"not http", "<a href=\"ftp://acme.com/contact\">x</a>", {}},
      {"tags in the text", "<A HREF='/x'><span>Reach</span> <b>us</b></A>", {}},
  };
  for (const auto& r : rows) {
    // The row's name picks the page address, so renaming "the page itself" would make it run from
    // the root and fail. Run from "/contact", both "/contact/" and "/contact" count as the page
    // and are dropped, although "trailing slash differs" keeps those two apart as results.
    const std::string page =
        std::string(r.name) == "the page itself" ? "https://acme.com/contact" : "https://acme.com/";
    EXPECT_EQ(links(r.html, page), r.want) << r.name;
  }
}

TEST(ContactLinks, ChoicesAndBadPageAddress) {
  const std::string two =
      "<a href=\"/a\">Contact</a><a href=\"/b\">Contact</a><a href=\"/c\">About</a>";
  EXPECT_EQ(links(two), (Pairs{{100, "https://acme.com/a"},
                               {100, "https://acme.com/b"},
                               {50, "https://acme.com/c"}}));
  // Both "/a" and "/b" score 100 and the list keeps "/a" first, yet the single choice is "/b": on
  // a tie for the best score the later link wins.
  EXPECT_EQ(enrich::contact_page_link(two, "https://acme.com/")->href(), "https://acme.com/b");
  const std::string low = "<a href=\"/c\">About</a><a href=\"/t\">Team</a>";
  // Scores of 50 and 40 are too low for the single contact page, but the same two links still
  // appear in the full list of addresses.
  EXPECT_FALSE(enrich::contact_page_link(low, "https://acme.com/"));
  EXPECT_EQ(enrich::contact_link_urls(low, "https://acme.com/").size(), 2u);
  // Without an absolute page address there is nothing to join links to, so even links that score
  // 100 give an empty result instead of an error.
  EXPECT_TRUE(enrich::find_contact_links(two, "acme.com").empty());
  EXPECT_TRUE(enrich::contact_link_urls(two, "/relative").empty());
  EXPECT_FALSE(enrich::contact_page_link(two, ""));
}

TEST(SiteDomain, Table) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"https://www.www.Acme.COM/x", "acme.com"},
      {"acme.com", ""},
      {"http://acme.com:8080/", "acme.com"},
      {"http://127.0.0.1/", "127.0.0.1"},
      {"mailto:a@b.com", ""},
      {"https://wwwacme.com", "wwwacme.com"},
  };
  for (const auto& r : rows) EXPECT_EQ(enrich::site_domain(r.in), r.want) << r.in;
}

TEST(VisibleText, BlocksThenTags) {
  // Script blocks must go before single tags: the whole block becomes one blank, whereas removing
  // tags first would leave "x" and "y" in the text.
  EXPECT_EQ(enrich::visible_text("a<script>x<b>y</b></script>b"), "a b");
  EXPECT_EQ(enrich::visible_text("<p>A &amp; B</p>\n<STYLE>p{}</Style>"), " A &amp; B \n ");
  EXPECT_EQ(enrich::visible_text("<scripts>x</scripts>"), " x ");
  EXPECT_EQ(enrich::visible_text("<noscript>n</noscript><template>t</template>z"), "  z");
  // With no closing tag there is no block to remove, so the opener is blanked like an ordinary tag
  // and the text after it stays.
  EXPECT_EQ(enrich::visible_text("<script>never closed"), " never closed");
}

}  // namespace
