// Contact links, the site domain and the visible text. The first line is the page's address, the
// rest its HTML.
#include <set>

#include "core/enrich/contact_links.hpp"
#include "fuzz/fuzz_common.hpp"
#include "platform/url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::page_text(data, size);
  const std::size_t nl = text.find('\n');
  const std::string page = nl == std::string::npos ? text : text.substr(0, nl);
  const std::string html = nl == std::string::npos ? std::string() : text.substr(nl + 1);
  const std::string site = enrich::site_domain(page);
  // Hosts of http(s) addresses are lower case, so no "www." prefix is left; an opaque host of
  // another scheme keeps its case and may keep a "Www." that lower-casing turns into "www.".
  if (page.size() >= 4 && (page.compare(0, 4, "http") == 0)) {
    auto u = url::parse(page);
    if (u && u->is_http()) FUZZ_CHECK(!std::string_view(site).starts_with("www."));
  }
  const auto links = enrich::find_contact_links(html, page);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const auto& c = links[i];
    FUZZ_CHECK(c.score == 100 || c.score == 90 || c.score == 50 || c.score == 40);
    FUZZ_CHECK(c.url.scheme() == "http" || c.url.scheme() == "https");
    FUZZ_CHECK(!c.url.fragment().has_value());
    FUZZ_CHECK(seen.insert(c.url.href()).second);
    FUZZ_CHECK(enrich::site_domain(c.url) == site);
    if (i > 0) FUZZ_CHECK(links[i - 1].score >= c.score);
  }
  const auto best = enrich::contact_page_link(html, page);
  if (best) FUZZ_CHECK(seen.count(best->href()) == 1);
  FUZZ_CHECK(best.has_value() == (!links.empty() && links.front().score >= 90));
  const std::string visible = enrich::visible_text(html);
  FUZZ_CHECK(visible.size() <= html.size());
  if (html.size() <= 4096) {
    // The plain searches give the patterns' own matches.
    FUZZ_CHECK(visible == enrich::tags_re().replace_all(
                              enrich::strip_blocks_re().replace_all(html, " "), " "));
  }
  return 0;
}
