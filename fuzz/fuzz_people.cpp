// People. Small pages also check that the linear scans give the matches of the patterns they
// stand in for.
#include <set>

#include "core/enrich/contact_links.hpp"
#include "core/enrich/emails.hpp"
#include "core/enrich/name_scan.hpp"
#include "core/enrich/people.hpp"
#include "core/enrich/unicode.hpp"
#include "fuzz/fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html = fuzz::page_text(data, size);
  const auto people = enrich::find_people(html);
  FUZZ_CHECK(people.size() <= 10);
  std::set<std::string> names;
  for (const auto& p : people) {
    FUZZ_CHECK(!p.name.empty());
    FUZZ_CHECK(names.insert(enrich::uni::to_lower(p.name)).second);
    if (p.email) FUZZ_CHECK(enrich::clean_email(*p.email) == *p.email);
  }
  if (html.size() <= 4096) {
    FUZZ_CHECK(enrich::strip_blocks(html) == enrich::strip_blocks_re().replace_all(html, " "));
    const auto want = enrich::name_candidates_re().all(html);
    const auto got = enrich::detail::name_candidates(html);
    FUZZ_CHECK(got.size() == want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto w = want[i].whole();
      FUZZ_CHECK(got[i].start == static_cast<std::size_t>(w.data() - html.data()));
      FUZZ_CHECK(got[i].end == got[i].start + w.size());
      const auto g = want[i].group(1) ? *want[i].group(1) : *want[i].group(2);
      FUZZ_CHECK(got[i].group == (want[i].group(1) ? 1 : 2));
      FUZZ_CHECK(got[i].group_start == static_cast<std::size_t>(g.data() - html.data()));
      FUZZ_CHECK(got[i].group_end == got[i].group_start + g.size());
    }
  }
  return 0;
}
