// The joins, hosts and query values the lead finder relies on, beyond the browser's own data.
#include <gtest/gtest.h>

#include <string>

#include "platform/url/url.hpp"

namespace {

struct JoinCase {
  const char* base;
  const char* link;
  const char* want;  // nullptr: the join fails
};

// Links as pages write them, joined to the page they were found on.
TEST(UrlJoin, LinksResolveAsInABrowser) {
  const JoinCase cases[] = {
      {"https://shop.example/a/b/page.html", "contact", "https://shop.example/a/b/contact"},
      {"https://shop.example/a/b/page.html", "/contact-us/", "https://shop.example/contact-us/"},
      {"https://shop.example/a/b/page.html", "../about", "https://shop.example/a/about"},
      {"https://shop.example/a/b/", "../../../../team", "https://shop.example/team"},
      {"https://shop.example/a/", "./%2e/x/%2E%2E/y", "https://shop.example/a/y"},
      {"https://shop.example/a", "//www.Shop.Example:443/c", "https://www.shop.example/c"},
      {"http://shop.example/a", "https:contact", "https://contact/"},
      {"https://shop.example/a", "http:contact", "http://contact/"},
      {"https://shop.example/a?x=1", "?y=2", "https://shop.example/a?y=2"},
      {"https://shop.example/a?x=1", "#top", "https://shop.example/a?x=1#top"},
      {"https://shop.example/a", "\\contact\\form", "https://shop.example/contact/form"},
      {"https://shop.example/a", "  \t/con\ntact \n", "https://shop.example/contact"},
      {"https://shop.example/a", "contact us", "https://shop.example/contact%20us"},
      {"https://shop.example/a", "kontakt-\xC3\xBC", "https://shop.example/kontakt-%C3%BC"},
      {"https://shop.example/a", "/q?name=J\xC3\xB6rg's",
       "https://shop.example/q?name=J%C3%B6rg%27s"},
      {"https://shop.example/a",
       "http://B\xC3\xBC"
       "cher.DE:80/",
       "http://xn--bcher-kva.de/"},
      {"https://shop.example/a", "mailto:info@shop.example", "mailto:info@shop.example"},
      {"https://shop.example/a", "javascript:void(0)", "javascript:void(0)"},
      {"https://shop.example/a", "http://", nullptr},
      {"https://shop.example/a", "http://exa mple.com/", nullptr},
      {"https://shop.example/a", "https://shop.example:99999/", nullptr},
      {"https://shop.example/a", "http://[::1/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.link);
    auto base = url::parse(c.base);
    ASSERT_TRUE(base.has_value());
    auto got = url::join(*base, c.link);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << got->href();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << url::to_string(got.error());
    EXPECT_EQ(got->href(), c.want);
  }
}

TEST(UrlJoin, FragmentRemovalAndTrailingSlashKeepTextsApart) {
  auto page = url::parse("https://shop.example/");
  ASSERT_TRUE(page);
  auto with_frag = url::join(*page, "/contact#form");
  auto without = url::join(*page, "/contact");
  auto slash = url::join(*page, "/contact/");
  ASSERT_TRUE(with_frag && without && slash);
  EXPECT_EQ(with_frag->href_without_fragment(), without->href());
  with_frag->clear_fragment();
  EXPECT_EQ(*with_frag, *without);
  EXPECT_NE(slash->href(), without->href());
  // An empty fragment is still a fragment until it is cleared.
  auto empty_frag = url::join(*page, "/contact#");
  ASSERT_TRUE(empty_frag);
  EXPECT_EQ(empty_frag->href(), "https://shop.example/contact#");
}

// Addresses that are not absolute URLs fail; hosts come back lower case, IDNA ASCII, no port.
TEST(UrlParse, AbsoluteAddressesAndTheirHosts) {
  struct Case {
    const char* input;
    const char* host;  // nullptr: does not parse
    const char* href;
  } cases[] = {
      {"example.com", nullptr, nullptr},
      {"www.example.com/contact", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"http://WWW.Example.COM:8080/Path", "www.example.com", "http://www.example.com:8080/Path"},
      {"HTTPS://www.www.example.com", "www.www.example.com", "https://www.www.example.com/"},
      {"http://caf\xC3\xA9.fr", "xn--caf-dma.fr", "http://xn--caf-dma.fr/"},
      {"http://%43af%C3%A9.fr/", "xn--caf-dma.fr", "http://xn--caf-dma.fr/"},
      {"http://\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE3\x80\x82jp", "xn--zckzah.jp",
       "http://xn--zckzah.jp/"},
      // Hyphens at the ends of a non-ASCII label are accepted, as by the browser, but not in a
      // right-to-left label.
      {"http://m\xC3\xBCller-.de/", "xn--mller--3ya.de", "http://xn--mller--3ya.de/"},
      {"http://-\xD9\x8A.example/", nullptr, nullptr},
      {"http://0x7f.1/", "127.0.0.1", "http://127.0.0.1/"},
      {"http://[0:0::1]:443/", "[::1]", "http://[::1]:443/"},
      {"https://[0:0::1]:443/", "[::1]", "https://[::1]/"},
      {"http://user:pa ss@example.com/", "example.com", "http://user:pa%20ss@example.com/"},
      {"http://example.com/\xFF", "example.com", "http://example.com/%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = url::parse(c.input);
    if (!c.host) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << url::to_string(got.error());
    EXPECT_EQ(got->host(), c.host);
    EXPECT_EQ(got->href(), c.href);
  }
}

TEST(UrlParse, HostKinds) {
  struct Case {
    const char* input;
    url::HostKind kind;
  } cases[] = {
      {"https://example.com/", url::HostKind::kDomain}, {"https://10.0.0.1/", url::HostKind::kIpv4},
      {"https://[::1]/", url::HostKind::kIpv6},         {"mailto:a@b.c", url::HostKind::kNone},
      {"file:///etc/hosts", url::HostKind::kEmpty},     {"sc://Opaque%41/", url::HostKind::kOpaque},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = url::parse(c.input);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->host_kind(), c.kind);
  }
  auto mail = url::parse("mailto:a@b.c");
  EXPECT_EQ(mail->scheme(), "mailto");
  EXPECT_FALSE(mail->is_http());
  EXPECT_TRUE(mail->has_opaque_path());
}

// The website field of a Maps place is often a redirect link whose target sits in "q".
TEST(UrlQuery, RedirectLinkTargetDecodedAsFormValue) {
  struct Case {
    const char* link;
    std::optional<std::string> q;
  } cases[] = {
      {"https://maps.example/url?q=https://joes.example/%3Fa%3D1%26b%3D2&sa=U&ved=x",
       "https://joes.example/?a=1&b=2"},
      {"https://maps.example/url?sa=U&q=http://caf%C3%A9.example/menu+page",
       "http://café.example/menu page"},
      {"https://maps.example/url?sa=U&ved=x", std::nullopt},
      {"https://maps.example/url", std::nullopt},
      {"https://maps.example/url?qq=1&Q=2", std::nullopt},
      {"https://maps.example/url?q=first&q=second", "first"},
      {"https://maps.example/url?&&q", ""},
      {"https://maps.example/url?%71=named+by+escape", "named by escape"},
      {"https://maps.example/url?q=%FF%41",
       "\xEF\xBF\xBD"
       "A"},
      {"https://maps.example/url?q=100%+sure", "100% sure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto u = url::parse(c.link);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(url::query_param(*u, "q"), c.q);
  }
}

TEST(UrlQuery, PercentDecodeKeepsStrayPercentSigns) {
  EXPECT_EQ(url::percent_decode("a%20b%2"), "a b%2");
  EXPECT_EQ(url::percent_decode("%zz%4a%4A"), "%zzJJ");
  EXPECT_EQ(url::percent_decode("50%"), "50%");
  EXPECT_EQ(url::decode_form_value("a+b%2Bc"), "a b+c");
}

}  // namespace
