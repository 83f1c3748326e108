// Page audit and lead score. The first bytes choose the facts the website check would have
// measured; the rest is the page.
#include <cmath>
#include <cstring>

#include "core/audit/audit.hpp"
#include "core/enrich/unicode.hpp"
#include "fuzz/fuzz_common.hpp"

namespace {

// The contact-form test exactly as it reads: 5,000 bytes looked at after every "<form".
bool naive_contact_form(std::string_view html) {
  // Only A to Z are folded, by adding 32 to the byte, so the copy has the page's length and bytes
  // of multi-byte characters stay as they are.
  std::string low(html);
  for (char& c : low) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  std::size_t at = 0;
  while (true) {
    const std::size_t f = low.find("<form", at);
    if (f == std::string::npos) return false;
    const std::string_view after = std::string_view(low).substr(f + 5);
    // The bound is inclusive and applies to where a marker starts, so one that begins exactly 5000
    // bytes after "<form" counts, even though its own text runs past that distance, while one that
    // begins at 5001 does not.
    for (std::size_t k = 0; k <= 5000 && k < after.size(); ++k) {
      const std::string_view t = after.substr(k);
      if (t.starts_with("<textarea") || t.starts_with("type=\"email") ||
          t.starts_with("type='email"))
        return true;
    }
    // The search resumes one byte on, so a later form whose own 5000 bytes hold a marker is still
    // found when this one had none.
    at = f + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kStatuses[] = {
      "ok",        "ok",          "ok",         "parked_or_empty", "timeout",  "ssl_error",
      "dns_error", "unreachable", "no_website", "social_only",     "http_403", "http_",
      "http_500",  "weird"};
  // Zero-filled, so an input shorter than 12 bytes still gives defined choices; its page is then
  // empty.
  std::uint8_t head[12] = {};
  const std::size_t n = size < sizeof head ? size : sizeof head;
  std::memcpy(head, data, n);
  const std::string html = fuzz::page_text(data + n, size - n);
  // Gives a current year from 1990 to 2049; a byte of 75, for instance, gives 2005.
  const std::int32_t year = 1990 + head[0] % 60;

  const auto page = audit::audit_page(html, year);
  if (page.copyright_year) FUZZ_CHECK(*page.copyright_year <= year && *page.copyright_year >= 1900);
  FUZZ_CHECK(enrich::uni::trim(page.generator) == page.generator);
  // The plain scan walks up to 5001 positions again for each "<form", so a page full of forms is
  // costly; the size limit keeps a run short.
  if (html.size() <= 20000) FUZZ_CHECK(page.contact_form == naive_contact_form(html));

  auto facts =
      audit::SiteFacts::with_status(kStatuses[head[1] % (sizeof kStatuses / sizeof *kStatuses)]);
  // Each bit of head[2] turns on one fact by itself. The page goes in first, so the facts set
  // below replace what it gave.
  if (head[2] & 1) facts.apply(page);
  if (head[2] & 2) facts.https = static_cast<audit::Https>(head[3] % 3);
  if (head[2] & 4) {
    double secs;
    // The eight bytes end exactly at head[11]. Any bit pattern may come out, so NaN, infinities
    // and negative times reach the scoring too.
    std::memcpy(&secs, head + 4, sizeof secs);
    facts.response_secs = secs;
  }
  if (head[2] & 8)
    facts.copyright_year = static_cast<std::int32_t>(head[4] << 24 | head[5] << 16 | head[6]);
  // The cut is by bytes, so the generator may be untrimmed or end inside a character, which
  // audit_page's own result would not show.
  if (head[2] & 16) facts.generator = html.substr(0, 64);
  // The jQuery version is what the audit's pattern takes from a page: digits and dots.
  if (head[2] & 32) facts.jquery_version = std::to_string(head[7]) + "." + std::to_string(head[8]);
  const auto score = audit::score_lead(facts, year);
  FUZZ_CHECK(score.score >= 0 && score.score <= 100);
  FUZZ_CHECK(!score.reasons.empty());
  // Built from the same facts and year as the score above; the two must agree on the number.
  const auto health = audit::build_health(facts, year);
  FUZZ_CHECK(health.lead_score == score.score);
  FUZZ_CHECK(!health.lead_reasons.empty());
  for (const auto& r : health.lead_reasons) FUZZ_CHECK(!r.empty());
  FUZZ_CHECK(health.site_status == facts.site_status);
  (void)audit::is_social_only(html);
  return 0;
}
