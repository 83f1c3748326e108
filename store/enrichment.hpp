#pragma once
// What the store reads of one website-check result when it records it into a lead's row. The
// website check builds it; the store only reads it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.hpp"

namespace store {

// The outcome of one website check, in this order; its word goes into places.enrich_status.
enum class EnrichStatus { Found, NotFound, NoWebsite, SocialOnly, Unreachable, Blocked };

std::string_view enrich_status_word(EnrichStatus s);

struct Enrichment {
  std::optional<Health> health;     // the audit, with the lead score and its reasons
  std::vector<std::string> phones;  // phone numbers found on the site, in order
  std::vector<Person> people;
  std::optional<std::string> email;         // the address chosen as the lead's e-mail
  std::vector<std::string> emails;          // every address found
  Socials socials;                          // WhatsApp included
  std::optional<std::string> email_source;  // the page the chosen e-mail was found on
  std::optional<std::string> home_url;      // absent when the home page was not fetched
  std::optional<std::string> contact_url;   // the contact page found on the site
  Signals signals;
  EnrichStatus status = EnrichStatus::NotFound;
};

// Whether two phone texts are the same number: both keep at least nine ASCII digits and their
// last nine digits are equal.
bool same_phone(std::string_view a, std::string_view b);

}  // namespace store
