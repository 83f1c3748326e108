/*
 * Turns a website-check outcome into its stored word and compares phone numbers by their trailing
 * digits.
 */
#include "store/enrichment.hpp"

namespace store {

std::string_view enrich_status_word(EnrichStatus s) {
  switch (s) {
    case EnrichStatus::Found:
      return "found";
    case EnrichStatus::NotFound:
      return "not_found";
    case EnrichStatus::NoWebsite:
      return "no_website";
    case EnrichStatus::SocialOnly:
      return "social_only";
    case EnrichStatus::Unreachable:
      return "unreachable";
    case EnrichStatus::Blocked:
      return "blocked";
  }
  return "not_found";
}

namespace {
std::string digits_of(std::string_view s) {
  std::string d;
  for (char c : s) {
    if (c >= '0' && c <= '9') d += c;
  }
  return d;
}
}  // namespace

bool same_phone(std::string_view a, std::string_view b) {
  const std::string da = digits_of(a);
  const std::string db = digits_of(b);
  if (da.size() < 9 || db.size() < 9) return false;
  // Prefixes drop out: "+39 055 1234567" and "055 1234567" both end in 551234567, so they match.
  // The size check above keeps size() - 9 from wrapping below zero.
  return da.compare(da.size() - 9, 9, db, db.size() - 9, 9) == 0;
}

}  // namespace store
