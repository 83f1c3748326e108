#pragma once
// Contact-page discovery over one page's links, the page's visible text and the site domain of an
// address. Pure functions over valid UTF-8 text; patterns compiled once and shared.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regex/regex.hpp"
#include "platform/url/url.hpp"

namespace enrich {

struct ContactLink {
  std::uint32_t score = 0;  // 100, 90, 50 or 40
  url::Url url;             // absolute http(s), no fragment
  bool operator==(const ContactLink&) const = default;
};

// Every scored candidate of the page, highest score first; equal scores in page order. Empty
// when the page address is not an absolute URL.
std::vector<ContactLink> find_contact_links(std::string_view html, std::string_view page_url);
std::vector<url::Url> contact_link_urls(std::string_view html, std::string_view page_url);
// The last candidate of the highest score, when that score is at least 90.
std::optional<url::Url> contact_page_link(std::string_view html, std::string_view page_url);

// The lower-case host of an absolute address without its "www." prefixes; empty when the address
// does not parse or has no host.
std::string site_domain(std::string_view address);
std::string site_domain(const url::Url& u);

// The page with its script, style, noscript and template elements and then every tag replaced by
// one blank. Entities stay, white space is not collapsed.
std::string visible_text(std::string_view html);
// Only the first step: every match of strip_blocks_re replaced by one blank.
std::string strip_blocks(std::string_view html);

// Every match of tags_re replaced by `with`, by plain search (the pattern's matches are simply each
// "<" that has a ">" after it, up to that ">").
std::string replace_tags(std::string_view text, std::string_view with);

const regex::Regex& anchor_re();
const regex::Regex& tags_re();
// The pattern the two functions above follow. They do not run it: on a page with an element
// that is never closed, a find-all with it rescans the rest of the page after every match.
const regex::Regex& strip_blocks_re();

}  // namespace enrich
