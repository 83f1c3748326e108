#include "core/enrich/emails.hpp"

#include <unordered_set>

#include "core/enrich/unicode.hpp"
#include "platform/url/url.hpp"

namespace enrich {

#define CV_FIXED_RE(fn, pattern)                                 \
  const regex::Regex& fn() {                                     \
    static const regex::Regex re = regex::Regex::fixed(pattern); \
    return re;                                                   \
  }

CV_FIXED_RE(email_re, R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,24})")
CV_FIXED_RE(mailto_re, R"((?i)mailto:([^"'?>\s<]+))")
CV_FIXED_RE(cfemail_re, R"((?i)data-cfemail=["']([0-9a-f]+)["']|email-protection#([0-9a-f]+))")
CV_FIXED_RE(
    bracket_at_dot_re,
    R"((?i)([A-Za-z0-9._%+-]+)\s*[\[\(\{]\s*at\s*[\]\)\}]\s*([A-Za-z0-9-]+(?:\s*[\[\(\{]\s*dot\s*[\]\)\}]\s*[A-Za-z0-9-]+|\.[A-Za-z0-9-]+)+))")
CV_FIXED_RE(at_dot_words_re,
            R"(([A-Za-z0-9._%+-]+)\s+AT\s+([A-Za-z0-9-]+(?:\s+DOT\s+[A-Za-z0-9-]+)+))")
CV_FIXED_RE(dot_word_re, R"((?i)\s*[\[\(\{]\s*dot\s*[\]\)\}]\s*|\s+DOT\s+|\.)")
// Placeholders of templates and documentation, and file names that look like addresses
// ("logo@2x.png").
CV_FIXED_RE(
    junk_email_re,
    R"((?i)example\.|domain\.com|company\.com|yourname|youremail|yourdomain|wixpress|sentry|@2x|godaddy|\.(?:png|jpg|jpeg|gif|webp|svg|css|js|ico)$|^(?:test|user|name|someone|username)@)")

#undef CV_FIXED_RE

const std::vector<std::string_view>& role_words() {
  static const std::vector<std::string_view> words = {
      "info", "hello", "contact", "office", "enquiries", "enquiry", "admin", "reception"};
  return words;
}

const std::vector<std::string_view>& free_mail_domains() {
  static const std::vector<std::string_view> domains = {
      "gmail.com",    "googlemail.com", "yahoo.com",      "outlook.com",
      "hotmail.com",  "live.com",       "icloud.com",     "mweb.co.za",
      "telkomsa.net", "webmail.co.za",  "vodamail.co.za", "absamail.co.za"};
  return domains;
}

std::string replace_all_text(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t k = text.find(from, at);
    if (k == std::string_view::npos) break;
    out.append(text.substr(at, k - at));
    out.append(to);
    at = k + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string_view email_trim(std::string_view t) {
  auto junk = [](char c) { return c == ',' || c == '.' || c == ':' || c == ';'; };
  while (!t.empty() && junk(t.front())) t.remove_prefix(1);
  while (!t.empty() && junk(t.back())) t.remove_suffix(1);
  return t;
}

std::optional<std::string> clean_email(std::string_view candidate) {
  std::string e = uni::to_lower(email_trim(uni::trim(candidate)));
  auto m = email_re().first(e);
  if (!m || m->whole().data() != e.data() || m->whole().size() != e.size()) return std::nullopt;
  const std::size_t at = e.find('@');
  if (at == std::string::npos || at < 1 || at > 64) return std::nullopt;
  std::string_view domain = std::string_view(e).substr(at + 1);
  if (domain.find('.') == std::string_view::npos) return std::nullopt;
  if (junk_email_re().is_match(e)) return std::nullopt;
  if (domain.size() >= 4 && domain.starts_with("www.") &&
      domain.substr(4).find('.') != std::string_view::npos) {
    e = e.substr(0, at + 1) + std::string(domain.substr(4));
  }
  return e;
}

void push_email(std::vector<std::string>& list, std::string_view candidate) {
  auto e = clean_email(candidate);
  if (!e) return;
  for (const auto& x : list) {
    if (x == *e) return;
  }
  list.push_back(std::move(*e));
}

namespace {

// The page's list with a set beside it, so a page of many addresses stays linear.
struct EmailList {
  std::vector<std::string> list;
  std::unordered_set<std::string> seen;
  void push(std::string_view candidate) {
    auto e = clean_email(candidate);
    if (!e || !seen.insert(*e).second) return;
    list.push_back(std::move(*e));
  }
};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> cloudflare_decode(std::string_view h) {
  if (h.size() % 2 != 0 || h.empty()) return std::nullopt;
  std::string bytes;
  bytes.reserve(h.size() / 2);
  for (std::size_t i = 0; i < h.size(); i += 2) {
    const int hi = hex(h[i]), lo = hex(h[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  const auto key = static_cast<unsigned char>(bytes[0]);
  std::string out;
  out.reserve(bytes.size() - 1);
  for (std::size_t i = 1; i < bytes.size(); ++i)
    out.push_back(static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ key));
  if (!uni::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::vector<std::string> find_emails(std::string_view html) {
  // Entity forms of "@" and "." first, each replacement over the whole text, "&amp;" last.
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&#64;", "@"}, {"&#064;", "@"}, {"&#x40;", "@"}, {"&#X40;", "@"},   {"&commat;", "@"},
      {"&#46;", "."}, {"&#x2e;", "."}, {"&#x2E;", "."}, {"&period;", "."}, {"&amp;", "&"},
  };
  std::string text(html);
  for (const auto& [from, to] : kEntities) {
    if (text.find(from) != std::string::npos) text = replace_all_text(text, from, to);
  }
  EmailList out;
  for (const auto& m : mailto_re().all(text)) {
    const std::string_view raw = m.group_or_empty(1);
    const std::string decoded = url::percent_decode(raw);
    out.push(uni::is_valid_utf8(decoded) ? std::string_view(decoded) : raw);
  }
  for (const auto& m : cfemail_re().all(text)) {
    const std::string_view h = m.group(1) ? *m.group(1) : m.group_or_empty(2);
    if (auto e = cloudflare_decode(h)) out.push(*e);
  }
  for (const auto& m : email_re().all(text)) out.push(m.whole());
  for (const regex::Regex* re : {&bracket_at_dot_re(), &at_dot_words_re()}) {
    for (const auto& m : re->all(text)) {
      const std::string domain = dot_word_re().replace_all(m.group_or_empty(2), ".");
      out.push(std::string(m.group_or_empty(1)) + "@" + domain);
    }
  }
  return std::move(out.list);
}

bool email_on_domain(std::string_view address, std::string_view site) {
  if (site.empty()) return false;
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view d = address.substr(at + 1);
  if (d == site) return true;
  if (d.size() > site.size() && d.ends_with(site) && d[d.size() - site.size() - 1] == '.')
    return true;
  return site.size() > d.size() && site.ends_with(d) && site[site.size() - d.size() - 1] == '.';
}

std::optional<std::string> best_email(const std::vector<std::string>& addresses,
                                      std::string_view site) {
  std::vector<const std::string*> candidates;
  for (const auto& a : addresses) {
    if (!junk_email_re().is_match(a)) candidates.push_back(&a);
  }
  if (candidates.empty()) return std::nullopt;
  std::vector<const std::string*> own;
  for (const auto* a : candidates) {
    if (email_on_domain(*a, site)) own.push_back(a);
  }
  auto local = [](const std::string& a) { return std::string_view(a).substr(0, a.find('@')); };
  auto domain = [](const std::string& a) {
    const std::size_t at = a.find('@');
    return at == std::string::npos ? std::string_view() : std::string_view(a).substr(at + 1);
  };
  if (!own.empty()) {
    for (std::string_view w : role_words()) {
      for (const auto* a : own) {
        if (local(*a) == w) return *a;
      }
    }
    return *own.front();
  }
  for (const auto* a : candidates) {
    for (std::string_view d : free_mail_domains()) {
      if (domain(*a) == d) return *a;
    }
  }
  return *candidates.front();
}

std::string decode_entities(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&nbsp;", " "},  {"&amp;", "&"},  {"&#39;", "'"},   {"&#039;", "'"},
      {"&rsquo;", "'"}, {"&apos;", "'"}, {"&quot;", "\""},
  };
  std::string t(text);
  for (const auto& [from, to] : kEntities) {
    if (t.find(from) != std::string::npos) t = replace_all_text(t, from, to);
  }
  std::string out;
  for (std::string_view w : uni::split_white_space(t)) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

}  // namespace enrich
