#include "core/enrich/contact_links.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/enrich/unicode.hpp"
#include "platform/rt/ascii.hpp"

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

// Whether `word` (lower-case ASCII) stands at t[i] in any case, the way the pattern engine ignores
// case: besides the two ASCII cases it folds the long s (U+017F) onto "s" and the Kelvin sign
// (U+212A) onto "k". Returns the end of the text matched.
std::optional<std::size_t> word_at(std::string_view t, std::size_t i, std::string_view word) {
  for (char w : word) {
    if (i >= t.size()) return std::nullopt;
    const char c = t[i];
    if (c == w || (w >= 'a' && w <= 'z' && c == w - 32)) {
      ++i;
    } else if (w == 's' && t.substr(i, 2) == "\xc5\xbf") {
      i += 2;
    } else if (w == 'k' && t.substr(i, 3) == "\xe2\x84\xaa") {
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return i;
}

}  // namespace

std::string strip_blocks(std::string_view html) {
  // The pattern's matches in one forward pass. Every "<" is looked at once to list the closing
  // tags of each kind; then, from the left, the first "<" that opens a kind (followed by a word
  // boundary) with a closing tag of that kind still after it starts the next match, which ends
  // at the first such closing tag. A kind whose last closing tag lies behind is never tried again.
  struct Kind {
    std::string_view open;   // "<script"
    std::string_view close;  // "</script>"
    std::vector<std::pair<std::size_t, std::size_t>> closers;  // start, end
  };
  Kind kinds[] = {{"<script", "</script>", {}},
                  {"<style", "</style>", {}},
                  {"<noscript", "</noscript>", {}},
                  {"<template", "</template>", {}}};
  constexpr auto npos = std::string_view::npos;
  for (std::size_t i = html.find('<'); i != npos; i = html.find('<', i + 1)) {
    for (Kind& k : kinds) {
      if (auto e = word_at(html, i, k.close)) k.closers.emplace_back(i, *e);
    }
  }
  std::string out;
  out.reserve(html.size());
  std::size_t p = 0;
  std::size_t i = html.find('<');
  while (i != npos) {
    bool matched = false;
    for (Kind& k : kinds) {
      if (k.closers.empty()) continue;
      auto e = word_at(html, i, k.open);
      if (!e || (*e < html.size() && ascii_word(html[*e]))) continue;
      if (k.closers.back().first < *e) {
        k.closers.clear();  // no closing tag of this kind is left
        continue;
      }
      const auto c = std::lower_bound(k.closers.begin(), k.closers.end(),
                                      std::make_pair(*e, std::size_t{0}));
      out.append(html.substr(p, i - p));
      out.push_back(' ');
      p = c->second;
      matched = true;
      break;
    }
    i = html.find('<', matched ? p : i + 1);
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
  return ascii::lower(h);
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
