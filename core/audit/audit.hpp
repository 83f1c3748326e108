#pragma once
// What a site's home page says about the age and quality of the site, and the lead score with
// its reasons. Pure text matching over one page (valid UTF-8, as the fetch decodes it): nothing
// here fetches, stores or fails. Patterns and tables are compiled once, on first use, and shared
// read-only by every thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regex/regex.hpp"
#include "store/records.hpp"

namespace audit {

struct PageAudit {
  std::string generator;  // trimmed group 1 of the generator meta tag; empty when there is none
  std::string platform;   // the first platform-table row that matches; empty when none does
  std::optional<std::string> jquery_version;
  std::optional<std::int32_t> copyright_year;
  bool mobile_friendly = false;
  bool html5 = false;
  bool flash = false;
  bool contact_form = false;

  bool operator==(const PageAudit&) const = default;
};

enum class Https { Yes, No, NotForced };

// The facts of one site: the website check's own measurements and the home page's audit.
struct SiteFacts {
  // "ok", "parked_or_empty", "http_<code>", "timeout", "ssl_error", "dns_error", "unreachable",
  // and for health_for_status also "no_website" and "social_only".
  std::string site_status;
  std::optional<double> response_secs;  // rounded to two decimals by the website check
  std::optional<Https> https;
  std::optional<std::string> platform;
  std::optional<std::string> generator;
  std::optional<std::string> jquery_version;
  std::optional<std::int32_t> copyright_year;
  std::optional<bool> mobile_friendly;
  std::optional<bool> html5;
  std::optional<bool> flash;
  std::optional<bool> contact_form;

  // Facts with only the status set.
  static SiteFacts with_status(std::string status);
  // Copies the eight audit fields in (the two texts as set values, possibly empty).
  void apply(const PageAudit& page);

  bool operator==(const SiteFacts&) const = default;
};

PageAudit audit_page(std::string_view html, std::int32_t current_year);

// Whether some "<form" (any case, anywhere) is followed within 5,000 bytes by the start of a
// "<textarea", `type="email` or `type='email`.
bool has_contact_form(std::string_view html);

// The calendar year of the local date.
std::int32_t current_year();

// A website address that is only a social-network page: its host is the Facebook, Instagram,
// LinkedIn, Twitter, X or WhatsApp short-link domain, or a subdomain of one of them. An address
// that does not parse is not social-only.
bool is_social_only(std::string_view address);
// The domains is_social_only recognises.
const std::vector<std::string_view>& social_only_hosts();

// A parked, expired or suspended domain page.
const regex::Regex& parked_re();
const regex::Regex& generator_re();
const regex::Regex& jquery_version_re();
const regex::Regex& copyright_re();
const regex::Regex& viewport_re();
const regex::Regex& html5_tags_re();
const regex::Regex& flash_re();
const regex::Regex& wordpress_version_re();

struct PlatformRow {
  std::string_view name;
  const regex::Regex* re;
};
const std::vector<PlatformRow>& platform_table();

// The version numbers of a text: its first three runs of ASCII digits, each read as an unsigned
// 64-bit number; a run too large for that is skipped, never read in part.
std::vector<std::uint64_t> version_numbers(std::string_view text);
// Piece by piece from the first; a list that is a prefix of the other is the smaller.
int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// --- lead score and site health ------------------------------------------------------------

struct LeadScore {
  std::int64_t score = 0;  // 0 to 100
  std::string reasons;     // joined with "; ", or "Looks modern"
  bool operator==(const LeadScore&) const = default;
};

LeadScore score_lead(const SiteFacts& facts, std::int32_t current_year);
store::Health build_health(const SiteFacts& facts);
// The same with a given current year.
store::Health build_health(const SiteFacts& facts, std::int32_t current_year);
store::Health health_for_status(std::string_view site_status);

}  // namespace audit
