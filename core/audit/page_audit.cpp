/*
 * Reads facts about a site from its HTML text with fixed patterns and one hand-written scan,
 * without building a document tree. audit_page runs its checks over the same text and collects the
 * results in a PageAudit, which SiteFacts::apply then copies into the facts that score_lead
 * weighs. version_numbers serves both the jQuery choice here and the version limits in the score.
 * The patterns and tables are built on first use and kept in function statics.
 */
#include <algorithm>
#include <charconv>
#include <ctime>

#include "core/audit/audit.hpp"
#include "core/enrich/unicode.hpp"
#include "platform/rt/ascii.hpp"
#include "platform/url/url.hpp"

namespace audit {
namespace {

// Each generated function compiles its pattern on the first call and returns the same object
// afterwards; the language makes that first initialisation happen once even when threads race for
// it.
#define CV_FIXED_RE(fn, pattern)                                 \
  const regex::Regex& fn() {                                     \
    static const regex::Regex re = regex::Regex::fixed(pattern); \
    return re;                                                   \
  }

// A year read from a pattern group: only ASCII digits that fit a 32-bit signed number. Digits of
// another script, which `\d` also accepts, make the piece unreadable, so it is skipped.
std::optional<std::int32_t> read_year(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both tests are needed: ec catches a number too large for 32 bits, and p catches a partial
  // read. "20" followed by two Arabic-Indic digits parses as 20 but stops before the end, so it
  // gives nothing.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// The name attribute must come before content within one tag; with the two the other way round
// there is no match and the generator stays empty.
CV_FIXED_RE(generator_re, R"((?i)<meta[^>]+name=["']generator["'][^>]+content=["']([^"']+))")
CV_FIXED_RE(
    jquery_version_re,
    R"((?i)jquery[.-]?(\d+\.\d+(?:\.\d+)?)(?:\.min)?\.js|jquery\.js\?ver=(\d+\.\d+(?:\.\d+)?))")
CV_FIXED_RE(
    copyright_re,
    R"((?i)(?:©|&copy;|&#169;|copyright)[^<]{0,40}?((?:19|20)\d\d)(?:\s*[-–]\s*((?:19|20)\d\d))?)")
CV_FIXED_RE(viewport_re, R"((?i)<meta[^>]+name=["']viewport["'])")
CV_FIXED_RE(html5_tags_re, R"((?i)<(header|nav|main|section|footer)[\s>])")
CV_FIXED_RE(flash_re, R"((?i)\.swf\b|<frameset|<embed[^>]+flash)")
CV_FIXED_RE(wordpress_version_re, R"((?i)WordPress\s+(\d+\.\d+))")
CV_FIXED_RE(
    parked_re,
    R"((?i)domain (is )?for sale|buy this domain|parked free|domain has expired|account (has been )?suspended|this domain is parked)")

const std::vector<PlatformRow>& platform_table() {
  // Builders are recognised by the hosts they serve pages and files from.
  static const regex::Regex wordpress = regex::Regex::fixed(R"((?i)wp-content|wp-includes)");
  static const regex::Regex wix = regex::Regex::fixed(R"((?i)wix\.com|wixstatic\.com)");
  static const regex::Regex squarespace = regex::Regex::fixed(R"((?i)squarespace)");
  static const regex::Regex godaddy = regex::Regex::fixed(R"((?i)img1\.wsimg\.com|godaddy)");
  static const regex::Regex weebly = regex::Regex::fixed(R"((?i)weebly)");
  static const regex::Regex joomla = regex::Regex::fixed(R"((?i)joomla)");
  static const regex::Regex drupal = regex::Regex::fixed(R"((?i)drupal)");
  static const regex::Regex webflow = regex::Regex::fixed(R"((?i)webflow)");
  static const regex::Regex shopify = regex::Regex::fixed(R"((?i)cdn\.shopify\.com)");
  static const regex::Regex google_sites = regex::Regex::fixed(R"((?i)sites\.google\.com)");
  // Row order is priority, since audit_page stops at the first row that matches. The rows point at
  // the statics above, which are built before the table and so outlive it.
  static const std::vector<PlatformRow> table = {
      {"WordPress", &wordpress},     {"Wix", &wix},
      {"Squarespace", &squarespace}, {"GoDaddy Builder", &godaddy},
      {"Weebly", &weebly},           {"Joomla", &joomla},
      {"Drupal", &drupal},           {"Webflow", &webflow},
      {"Shopify", &shopify},         {"Google Sites", &google_sites},
  };
  return table;
}

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t pieces = 0;
  std::size_t i = 0;
  while (i < text.size() && pieces < 3) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // Counted before parsing, so a run too large for 64 bits uses up one of the three places
    // although it adds no number.
    ++pieces;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data() + i, text.data() + j, v);
    if (ec == std::errc() && p == text.data() + j) out.push_back(v);
    i = j;
  }
  return out;
}

// Compares number by number; when the shared part is equal, the shorter list is the lower one. A
// missing number is therefore not a zero: {3, 6} is below {3, 6, 0}.
int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool has_contact_form(std::string_view html) {
  // One lower-cased copy; each field text's next position is found once and only moves forward,
  // so a page full of "<form" costs one pass instead of 5,000 bytes per "<form".
  const std::string low = ascii::lower(html);
  const std::string_view t = low;
  static constexpr std::string_view kFields[] = {"<textarea", "type=\"email", "type='email"};
  std::size_t next[3] = {0, 0, 0};
  bool searched[3] = {false, false, false};
  std::size_t at = 0;
  while (true) {
    const std::size_t f = t.find("<form", at);
    if (f == std::string_view::npos) return false;
    const std::size_t after = f + 5;
    for (int k = 0; k < 3; ++k) {
      // A stored position at or past `after` is still the first one from there, so only a position
      // left behind is searched again. npos is final, because later searches start further on and
      // could not find more.
      if (!searched[k] || (next[k] != std::string_view::npos && next[k] < after)) {
        next[k] = t.find(kFields[k], after);
        searched[k] = true;
      }
      // next[k] is never below `after` here, so the unsigned difference cannot wrap. It counts the
      // bytes between the end of "<form" and the start of the field: 5000 passes, 5001 does not.
      if (next[k] != std::string_view::npos && next[k] - after <= 5000) return true;
    }
    at = f + 1;
  }
}

std::int32_t current_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, and the year is that of the machine's local time zone.
  return static_cast<std::int32_t>(local.tm_year) + 1900;
}

const std::vector<std::string_view>& social_only_hosts() {
  static const std::vector<std::string_view> hosts = {
      "facebook.com", "instagram.com", "linkedin.com", "twitter.com", "x.com", "wa.me"};
  return hosts;
}

bool is_social_only(std::string_view address) {
  auto u = url::parse(address);
  if (!u || u->host_kind() != url::HostKind::kDomain) return false;
  const std::string_view host = u->host();
  for (std::string_view d : social_only_hosts()) {
    if (host == d) return true;
    // The character before the suffix must be a dot, so "m.facebook.com" passes and
    // "notfacebook.com" does not. The size test comes first because the index would wrap for a
    // host no longer than d.
    if (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.')
      return true;
  }
  return false;
}

PageAudit audit_page(std::string_view html, std::int32_t year_now) {
  PageAudit a;
  // jQuery: the greatest version; among equal versions the later text wins.
  std::optional<std::vector<std::uint64_t>> best;
  for (const auto& m : jquery_version_re().all(html)) {
    // The pattern has two alternatives with a group each: group 1 for a version in the file name,
    // group 2 for one after "?ver=".
    const std::string_view v = m.group(1) ? *m.group(1) : m.group_or_empty(2);
    auto nums = version_numbers(v);
    if (!best || compare_versions(nums, *best) >= 0) {
      best = std::move(nums);
      a.jquery_version = std::string(v);
    }
  }
  // Copyright: the greatest year not after the current year.
  for (const auto& m : copyright_re().all(html)) {
    // Both ends of a range are tried by themselves, so "2019–2031" read in 2024 still yields 2019.
    for (std::size_t g : {1u, 2u}) {
      auto grp = m.group(g);
      if (!grp) continue;
      auto y = read_year(*grp);
      if (y && *y <= year_now && (!a.copyright_year || *y > *a.copyright_year))
        a.copyright_year = y;
    }
  }
  a.mobile_friendly = viewport_re().is_match(html);
  if (auto m = generator_re().first(html))
    a.generator = std::string(enrich::uni::trim(m->group_or_empty(1)));
  for (const PlatformRow& row : platform_table()) {
    if (row.re->is_match(html)) {
      a.platform = std::string(row.name);
      break;
    }
  }
  a.html5 = html5_tags_re().is_match(html);
  a.flash = flash_re().is_match(html);
  a.contact_form = has_contact_form(html);
  return a;
}

SiteFacts SiteFacts::with_status(std::string status) {
  SiteFacts f;
  f.site_status = std::move(status);
  return f;
}

// Overwrites the eight page facts and leaves site_status, https and response_secs as they were.
void SiteFacts::apply(const PageAudit& page) {
  platform = page.platform;
  generator = page.generator;
  jquery_version = page.jquery_version;
  copyright_year = page.copyright_year;
  mobile_friendly = page.mobile_friendly;
  html5 = page.html5;
  flash = page.flash;
  contact_form = page.contact_form;
}

}  // namespace audit
