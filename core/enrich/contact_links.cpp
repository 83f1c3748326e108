#include "core/enrich/contact_links.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/enrich/unicode.hpp"

namespace enrich {

const regex::Regex& anchor_re() {
  static const regex::Regex re =
      regex::Regex::fixed(R"((?is)<a\b[^>]*?href\s*=\s*["']([^"'#][^"']*)["'][^>]*>(.*?)</a>)");
  return re;
}
const regex::Regex& tags_re() {
  static const regex::Regex re = regex::Regex::fixed(R"((?s)<[^>]*>)");
  return re;
}
const regex::Regex& strip_blocks_re() {
  static const regex::Regex re = regex::Regex::fixed(
      R"((?is)<script\b.*?</script>|<style\b.*?</style>|<noscript\b.*?</noscript>|<template\b.*?</template>)");
  return re;
}

namespace {

bool ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string strip_blocks(std::string_view html) {
  // The pattern's matches, found in one forward pass: the leftmost opener that still has a closer
  // of its kind after it starts the next match, which ends at the first such closer. Openers and
  // closers are searched only forward from where the last search stopped, and a kind whose closer
  // no longer occurs is dropped for the rest of the page.
  struct Kind {
    std::string_view open;   // "<script"
    std::string_view close;  // "</script>"
    std::size_t last_close;  // start of the last closer in the page
    std::size_t next_open = 0;
    bool open_searched = false;
    bool alive = true;
  };
  const std::string low = uni::ascii_lower(html);
  const std::string_view t = low;
  Kind kinds[] = {{"<script", "</script>", 0},
                  {"<style", "</style>", 0},
                  {"<noscript", "</noscript>", 0},
                  {"<template", "</template>", 0}};
  for (Kind& k : kinds) {
    k.last_close = t.rfind(k.close);
    k.alive = k.last_close != std::string_view::npos;
  }
  // The next opener of kind k at or after p, followed by a word boundary and with a closer after
  // it.
  auto next_opener = [&](Kind& k, std::size_t p) -> std::size_t {
    if (!k.alive) return std::string_view::npos;
    if (k.open_searched && k.next_open >= p) return k.next_open;
    std::size_t at = p;
    while (true) {
      const std::size_t o = t.find(k.open, at);
      const std::size_t after = o == std::string_view::npos ? o : o + k.open.size();
      if (o == std::string_view::npos || after > k.last_close) {
        k.alive = false;
        return std::string_view::npos;
      }
      if (after < t.size() && ascii_word(t[after])) {
        at = o + 1;
        continue;
      }
      k.open_searched = true;
      k.next_open = o;
      return o;
    }
  };
  std::string out;
  out.reserve(html.size());
  std::size_t p = 0;
  while (true) {
    Kind* best = nullptr;
    std::size_t s = std::string_view::npos;
    for (Kind& k : kinds) {
      const std::size_t o = next_opener(k, p);
      if (o < s) s = o, best = &k;
    }
    if (!best) break;
    const std::size_t c = t.find(best->close, s + best->open.size());  // exists: s + open <= last
    out.append(html.substr(p, s - p));
    out.push_back(' ');
    p = c + best->close.size();
  }
  out.append(html.substr(p));
  return out;
}

std::string replace_tags(std::string_view text, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t lt = text.find('<', at);
    if (lt == std::string_view::npos) break;
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    out.append(text.substr(at, lt - at));
    out.append(with);
    at = gt + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::string visible_text(std::string_view html) {
  return replace_tags(strip_blocks(html), " ");
}

std::string site_domain(const url::Url& u) {
  if (!u.has_host()) return "";
  std::string_view h = u.host();
  while (h.starts_with("www.")) h.remove_prefix(4);
  return uni::ascii_lower(h);
}

std::string site_domain(std::string_view address) {
  auto u = url::parse(address);
  if (!u) return "";
  return site_domain(*u);
}

namespace {

std::uint32_t score_of(std::string_view hay) {
  struct Row {
    std::uint32_t score;
    std::initializer_list<std::string_view> words;
  };
  static const Row rows[] = {
      {100, {"contact"}},
      {90, {"get-in-touch", "get in touch", "enquir", "inquir", "reach-us", "reach us"}},
      {50, {"about"}},
      {40, {"team", "our-people", "our people", "staff"}},
  };
  for (const Row& r : rows) {
    for (std::string_view w : r.words) {
      if (hay.find(w) != std::string_view::npos) return r.score;
    }
  }
  return 0;
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<ContactLink> find_contact_links(std::string_view html, std::string_view page_url) {
  std::vector<ContactLink> out;
  auto page = url::parse(page_url);
  if (!page) return out;
  const std::string page_domain = site_domain(*page);
  const std::string page_text = page->href();
  const std::string_view page_bare = strip_trailing_slashes(page_text);
  // URL text -> index in `out`, so a page of many links never compares each with all before it.
  std::unordered_map<std::string, std::size_t> seen;
  for (const auto& m : anchor_re().all(html)) {
    const std::string_view href = uni::trim(m.group_or_empty(1));
    const std::string lower_href = uni::to_lower(href);
    const std::string_view lh = lower_href;
    if (lh.starts_with("mailto:") || lh.starts_with("tel:") || lh.starts_with("javascript:"))
      continue;
    if (lh.ends_with(".pdf") || lh.ends_with(".jpg") || lh.ends_with(".png") ||
        lh.ends_with(".doc") || lh.ends_with(".zip"))
      continue;
    std::string hay = lower_href;
    hay.push_back(' ');
    hay += uni::to_lower(replace_tags(m.group_or_empty(2), " "));
    const std::uint32_t score = score_of(hay);
    if (score == 0) continue;
    auto joined = url::join(*page, href);
    if (!joined) continue;
    joined->clear_fragment();
    if (!joined->is_http()) continue;
    if (site_domain(*joined) != page_domain) continue;
    std::string text = joined->href();
    if (strip_trailing_slashes(text) == page_bare) continue;
    auto it = seen.find(text);
    if (it != seen.end()) {
      ContactLink& c = out[it->second];
      c.score = std::max(c.score, score);
      continue;
    }
    seen.emplace(std::move(text), out.size());
    out.push_back({score, std::move(*joined)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ContactLink& a, const ContactLink& b) { return a.score > b.score; });
  return out;
}

std::vector<url::Url> contact_link_urls(std::string_view html, std::string_view page_url) {
  std::vector<url::Url> out;
  for (auto& c : find_contact_links(html, page_url)) out.push_back(std::move(c.url));
  return out;
}

std::optional<url::Url> contact_page_link(std::string_view html, std::string_view page_url) {
  std::optional<ContactLink> best;
  for (auto& c : find_contact_links(html, page_url)) {
    if (c.score >= 90 && (!best || c.score >= best->score)) best = std::move(c);
  }
  if (!best) return std::nullopt;
  return std::move(best->url);
}

}  // namespace enrich
