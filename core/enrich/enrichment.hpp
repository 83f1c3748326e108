#pragma once
// The result of checking one lead's website, as the website-check run hands it to the store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.hpp"

namespace enrich {

// In the order of the numeric codes 0 to 5; stored as the lower-case word.
enum class EnrichStatus { Found, NotFound, NoWebsite, SocialOnly, Unreachable, Blocked };

// "found", "not_found", "no_website", "social_only", "unreachable", "blocked".
std::string_view status_word(EnrichStatus s);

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
  // The home page's final address; absent when the home page was not fetched. Signals and
  // the ads flag are only stored when it is present.
  std::optional<std::string> site_url;
  bool needs_browser = false;
  EnrichStatus status = EnrichStatus::NotFound;
};

// Whether two phone texts are the same number: both keep at least nine ASCII digits and their
// last nine digits agree.
bool same_phone(std::string_view a, std::string_view b);

}  // namespace enrich
