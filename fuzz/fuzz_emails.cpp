// E-mail addresses and the best address. The page's first line is the site's address.
#include <set>

#include "core/enrich/contact_links.hpp"
#include "core/enrich/emails.hpp"
#include "core/enrich/unicode.hpp"
#include "fuzz/fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::page_text(data, size);
  const std::size_t nl = text.find('\n');
  const std::string site = enrich::site_domain(text.substr(0, nl == std::string::npos ? 0 : nl));
  const auto list = enrich::find_emails(text);
  std::set<std::string> seen;
  for (const auto& e : list) {
    FUZZ_CHECK(seen.insert(e).second);
    FUZZ_CHECK(enrich::uni::to_lower(e) == e);
    const auto m = enrich::email_re().first(e);
    FUZZ_CHECK(m && m->whole().size() == e.size() && m->whole().data() == e.data());
    const std::size_t at = e.find('@');
    FUZZ_CHECK(at >= 1 && at <= 64);
    FUZZ_CHECK(!enrich::junk_email_re().is_match(e));
    // Cleaning again accepts it; it may drop one more "www." ("x@www.www.acme.com" is listed as
    // "x@www.acme.com", which cleans to "x@acme.com").
    const auto again = enrich::clean_email(e);
    FUZZ_CHECK(again && (*again == e || e.substr(at + 1).starts_with("www.")));
  }
  const auto best = enrich::best_email(list, site);
  FUZZ_CHECK(best.has_value() == !list.empty());
  if (best) FUZZ_CHECK(seen.count(*best) == 1);
  (void)enrich::decode_entities(text);
  return 0;
}
