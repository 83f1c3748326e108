#pragma once
// The result of checking one lead's website. The website check builds it page by page; the
// website-check run hands the part the store records (`to_store`) to store::save_enrichment.
// The outcome word and the phone test are the store's own, so both sides agree on them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/enrichment.hpp"
#include "store/records.hpp"

namespace enrich {

// found, not_found, no_website, social_only, unreachable, blocked (codes 0 to 5).
using EnrichStatus = store::EnrichStatus;

inline std::string_view status_word(EnrichStatus s) {
  return store::enrich_status_word(s);
}

struct Enrichment {
  std::optional<store::Health> health;
  std::vector<std::string> emails;
  std::optional<std::string> email;         // the chosen address, one of `emails`
  std::optional<std::string> email_source;  // the page that gave the first address
  std::vector<std::string> phones;
  std::vector<store::Person> people;
  store::Socials socials;
  store::Signals signals;
  std::optional<std::string> contact_url;
  // The home page's final address; absent when the home page was not fetched. Signals and the
  // ads flag are only stored when it is present.
  std::optional<std::string> site_url;
  bool needs_browser = false;
  EnrichStatus status = EnrichStatus::NotFound;

  // What the store records of this result.
  store::Enrichment to_store() const;
};

// Whether two phone texts are the same number: both keep at least nine ASCII digits and their
// last nine digits agree.
inline bool same_phone(std::string_view a, std::string_view b) {
  return store::same_phone(a, b);
}

}  // namespace enrich
