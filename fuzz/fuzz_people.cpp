// People. Small pages also check that the linear scans give the matches of the patterns they
// stand in for.
#include <set>

#include "core/enrich/contact_links.hpp"
#include "core/enrich/emails.hpp"
#include "core/enrich/name_scan.hpp"
#include "core/enrich/people.hpp"
#include "core/enrich/unicode.hpp"
#include "fuzz/fuzz_common.hpp"

namespace {

// A candidate's text is in group 1 or, when that did not take part, in group 2. Tags are blanked
// before entities are decoded, so an escaped "&lt;b&gt;" stays text and is not removed as a tag.
std::string group_text(const regex::Captures& m) {
  return enrich::decode_entities(
      enrich::tags_re().replace_all(m.group(1) ? *m.group(1) : m.group_or_empty(2), " "));
}

// The people of a page exactly as the rules read, with the patterns themselves and no shortcut.
std::vector<store::Person> reference_people(std::string_view html) {
  // People from JSON-LD are added before those from the markup, so when a name occurs in both, the
  // JSON-LD entry is the one the duplicate check keeps.
  std::vector<store::Person> all;
  for (const auto& m : enrich::json_ld_re().all(html)) {
    if (auto v = json::parse(enrich::uni::trim(m.group_or_empty(1))))
      enrich::people_from_json_ld(*v, all);
  }
  const std::string page = enrich::strip_blocks_re().replace_all(html, " ");
  for (const auto& c : enrich::name_candidates_re().all(page)) {
    const std::string text = group_text(c);
    if (!enrich::looks_like_name(text)) continue;
    // The match is a view into page, so subtracting the pointers gives its offset; page must stay
    // unchanged while the loop runs.
    const std::size_t end =
        static_cast<std::size_t>(c.whole().data() - page.data()) + c.whole().size();
    const std::string_view window =
        enrich::uni::first_chars(std::string_view(page).substr(end), 2000);
    // The role is looked for only up to the next candidate that looks like a name, so one person
    // does not get the next one's role. Candidates that fail the name test do not end the region.
    std::string_view region = window;
    for (const auto& d : enrich::name_candidates_re().all(window)) {
      if (enrich::looks_like_name(group_text(d))) {
        region = window.substr(0, static_cast<std::size_t>(d.whole().data() - window.data()));
        break;
      }
    }
    // The 600 characters are counted with the markup still in place. Each tag then becomes a line
    // break, so "<p>Owner</p>" gives an empty piece, "Owner" and another empty piece, each tried
    // alone.
    const std::string lines =
        enrich::tags_re().replace_all(enrich::uni::first_chars(region, 600), "\n");
    std::optional<std::string> role;
    std::size_t at = 0;
    // The pieces are tried in page order until one passes as a role. The last piece has no line
    // break after it and is tried before the loop ends.
    while (!role) {
      const std::size_t nl = lines.find('\n', at);
      role = enrich::clean_role(std::string_view(lines).substr(
          at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    // A name with no role in its region is dropped.
    if (role) all.push_back({enrich::normalize_name_case(text), role, std::nullopt});
  }
  std::vector<store::Person> out;
  std::set<std::string> names;
  for (auto& p : all) {
    if (names.insert(enrich::uni::to_lower(p.name)).second) out.push_back(std::move(p));
  }
  // The limit comes after the duplicates are gone, so repeated names do not use up any of the ten
  // places.
  if (out.size() > 10) out.resize(10);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html = fuzz::page_text(data, size);
  const auto people = enrich::find_people(html);
  FUZZ_CHECK(people.size() <= 10);
  std::set<std::string> names;
  for (const auto& p : people) {
    FUZZ_CHECK(!p.name.empty());
    FUZZ_CHECK(names.insert(enrich::uni::to_lower(p.name)).second);
    if (p.email) {
      // A cleaned address; cleaning again may only drop one more "www." from its domain.
      const auto again = enrich::clean_email(*p.email);
      FUZZ_CHECK(again && (*again == *p.email || p.email->find("@www.") != std::string::npos));
    }
  }
  // The reference searches the window behind every name again with the patterns, which is slow on
  // long pages, so only small ones are compared.
  if (html.size() <= 4096) {
    // Order counts in this comparison, as do the role and the spelling that was kept for each
    // name.
    FUZZ_CHECK(people == reference_people(html));
    FUZZ_CHECK(enrich::strip_blocks(html) == enrich::strip_blocks_re().replace_all(html, " "));
    const auto want = enrich::name_candidates_re().all(html);
    const auto got = enrich::detail::name_candidates(html);
    FUZZ_CHECK(got.size() == want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The matches are views into html, so their pointers convert to the byte offsets that the
      // scan reports.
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
