/*
 * Turns a site's facts into a lead score from 0 to 100 and a text of reasons; findings against the
 * site raise it. score_lead first asks fixed_outcome, which settles a status such as a failed
 * fetch by itself, and otherwise adds points finding by finding in a fixed order. build_health
 * calls score_lead, splits the reasons into a list and copies the facts into the health record.
 */
#include <cmath>
#include <cstdio>

#include "core/audit/audit.hpp"

namespace audit {
namespace {

struct FixedOutcome {
  std::string_view status;
  std::int64_t score;
  std::string_view reason;
};

constexpr FixedOutcome kFixed[] = {
    {"no_website", 100, "No website"},
    {"social_only", 95, "Only a social media page, no website"},
    {"parked_or_empty", 95, "Domain parked, suspended or empty"},
    {"dns_error", 95, "Domain doesn't resolve (expired or broken)"},
    {"ssl_error", 90, "Site fails with a security certificate error"},
    {"unreachable", 90, "Site unreachable"},
    {"timeout", 85, "Site times out"},
};

std::optional<LeadScore> fixed_outcome(std::string_view status) {
  for (const auto& f : kFixed) {
    if (status == f.status) return LeadScore{f.score, std::string(f.reason)};
  }
  if (status.starts_with("http_")) {
    // These five codes score 0 because the site answered but may only be refusing automated
    // requests, which says nothing about its quality. Other codes score 90, and a bare "http_"
    // gives an empty code in the text.
    const std::string_view code = status.substr(5);
    if (code == "401" || code == "403" || code == "409" || code == "429" || code == "503")
      return LeadScore{0, "Couldn't check (site blocks automated requests)"};
    return LeadScore{90, "Site returns an error (" + std::string(code) + ")"};
  }
  // Any other status, "ok" among them, sends score_lead on to weigh the single facts.
  return std::nullopt;
}

// A version below `major`: its first number is below it, or it holds no number at all.
bool below(std::string_view version, std::uint64_t major) {
  const auto nums = version_numbers(version);
  return nums.empty() || nums[0] < major;
}

std::string https_word(Https h) {
  switch (h) {
    case Https::Yes:
      return "yes";
    case Https::No:
      return "no";
    case Https::NotForced:
      return "not_forced";
  }
  // Reached only for a value that is none of the three enumerators.
  return "";
}

}  // namespace

LeadScore score_lead(const SiteFacts& f, std::int32_t year_now) {
  if (auto fixed = fixed_outcome(f.site_status)) return *fixed;
  std::int64_t sum = 0;
  std::vector<std::string> reasons;
  auto add = [&](std::int64_t points, std::string reason) {
    sum += points;
    reasons.push_back(std::move(reason));
  };
  // An unset optional differs from true, so an unknown value counts as a finding here and for
  // html5 and contact_form. Flash is tested with == true, so there an unknown value adds nothing.
  if (f.mobile_friendly != true) add(35, "Not mobile-friendly");
  if (f.https == Https::No) {
    add(20, "No HTTPS (browsers show 'Not secure')");
  } else if (f.https == Https::NotForced) {
    add(8, "HTTPS not enforced");
  }
  if (f.flash == true) add(30, "Uses Flash/frames");
  if (f.copyright_year) {
    // 64-bit, so years far outside the calendar never overflow.
    const std::int64_t age = std::int64_t{year_now} - *f.copyright_year;
    const std::string text = "Copyright © " + std::to_string(*f.copyright_year);
    // A year after year_now gives a negative age and adds nothing, like an age of 0 to 2.
    if (age >= 5) {
      add(20, text);
    } else if (age >= 3) {
      add(10, text);
    }
  }
  if (f.html5 != true) add(10, "Old HTML structure");
  if (f.jquery_version && !f.jquery_version->empty() && below(*f.jquery_version, 3))
    add(10, "Old jQuery " + *f.jquery_version);
  if (f.generator) {
    if (auto m = wordpress_version_re().first(*f.generator)) {
      const std::string_view v = m->group_or_empty(1);
      // The pattern captures only major and minor, so "WordPress 5.8.2" is reported as 5.8.
      if (below(v, 6)) add(10, "Outdated WordPress " + std::string(v));
    }
  }
  if (f.platform && (*f.platform == "Wix" || *f.platform == "Weebly" ||
                     *f.platform == "Google Sites" || *f.platform == "GoDaddy Builder"))
    add(10, "DIY builder site (" + *f.platform + ")");
  // NaN fails this comparison and adds nothing. The limit is tested on the unrounded value, so
  // 4.04 counts although it prints as "4.0".
  if (f.response_secs && *f.response_secs > 4.0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", *f.response_secs);
    add(10, std::string("Slow (") + buf + "s)");
  }
  if (f.contact_form != true) add(5, "No contact form");

  if (reasons.empty()) return {0, "Looks modern"};
  std::string joined;
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i) joined += "; ";
    joined += reasons[i];
  }
  // The cap touches only the number; the reasons stay complete even when the points add up to more
  // than 100.
  return {std::min<std::int64_t>(sum, 100), joined};
}

store::Health build_health(const SiteFacts& f, std::int32_t year_now) {
  store::Health h;
  const LeadScore s = score_lead(f, year_now);
  h.lead_score = s.score;
  std::string_view rest = s.reasons;
  // Undoes the join in score_lead, so a reason must not itself contain "; " or it would become two
  // entries. The last piece is added before the break, which gives at least one entry.
  while (true) {
    const std::size_t k = rest.find("; ");
    if (k == std::string_view::npos) {
      h.lead_reasons.emplace_back(rest);
      break;
    }
    h.lead_reasons.emplace_back(rest.substr(0, k));
    rest.remove_prefix(k + 2);
  }
  h.site_status = f.site_status;
  h.mobile_friendly = f.mobile_friendly;
  if (f.https) h.https = https_word(*f.https);
  h.copyright_year = f.copyright_year;
  // audit_page leaves an empty platform when no row matches; the record keeps that as unset.
  if (f.platform && !f.platform->empty()) h.platform = f.platform;
  h.response_secs = f.response_secs;
  h.contact_form = f.contact_form;
  return h;
}

store::Health build_health(const SiteFacts& f) {
  return build_health(f, current_year());
}

store::Health health_for_status(std::string_view site_status) {
  return build_health(SiteFacts::with_status(std::string(site_status)));
}

}  // namespace audit
