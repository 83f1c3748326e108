#pragma once
// The result of checking one lead's website. The website check builds it page by page; the
// website-check run hands the part the store records (`to_store`) to store::save_enrichment.
// The outcome word and the phone test are the store's own, so both sides agree on them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/audit/audit.hpp"
#include "store/enrichment.hpp"
#include "store/records.hpp"

namespace enrich {

// found, not_found, no_website, social_only, unreachable, blocked (codes 0 to 5).
using EnrichStatus = store::EnrichStatus;

inline std::string_view status_word(EnrichStatus s) {
  return store::enrich_status_word(s);
}

// Most phones and people one lead keeps.
inline constexpr size_t kMaxPhones = 5;
inline constexpr size_t kMaxPeople = 10;

struct Enrichment {
  std::optional<store::Health> health;
  // The site's facts; present only when the home page answered below 400. Not stored.
  std::optional<audit::SiteFacts> facts;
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

  // A field-by-field copy; nothing is shared between the two.
  Enrichment clone() const { return *this; }

  // What the store records of this result.
  store::Enrichment to_store() const;
};

// Whether two phone texts are the same number: both keep at least nine ASCII digits and their
// last nine digits agree.
inline bool same_phone(std::string_view a, std::string_view b) {
  return store::same_phone(a, b);
}

// Adds what one page shows to the record: profiles and tool names only where the record has
// none, the three signal flags or-ed, new phones (at most 5) and people (at most 10), the
// contact form into the facts, new e-mail addresses in order. True when the page added an address.
bool merge_page(Enrichment& record, std::string_view html, std::string_view page_url);

// Chooses the lead's address and outcome (found or not_found, whatever it was), guesses the
// people's addresses from their names, and rebuilds the health when the record has facts.
void finalize(Enrichment& record, std::string_view site_domain);

// The local parts an address of this person could have, in order of preference: first.last,
// firstlast, first_last, ilast, i.last, first. Empty when the name gives no word.
std::vector<std::string> name_local_parts(std::string_view name);

// Whether the page shows its content only once scripts run: an empty application shell, hardly
// any visible words, or a site builder that renders in the browser.
bool needs_browser(std::string_view html);

// Whether the page holds a "<textarea" tag (any case).
bool has_textarea(std::string_view html);

}  // namespace enrich
