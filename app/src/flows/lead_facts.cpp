/*
 * Gathers what a stored place row knows into the fact set that templates read, then hands it over
 * with the sender.
 */
#include "app/src/flows/lead_facts.hpp"

namespace flows {

tmpl::Variables lead_facts(const store::PlaceRow& row, const store::SenderProfile& sender) {
  const auto& p = row.place;
  tmpl::LeadFacts facts;
  facts.name = p.name;
  facts.category = p.category;
  facts.address = p.address;
  facts.website = p.website;
  facts.rating = p.rating;
  facts.review_count = p.review_count;
  // The lists go in by address, so row has to outlive facts.
  facts.people = &row.people;
  facts.lead_reasons = &row.lead_reasons;
  facts.socials = &row.socials;
  // For any other status the signals member keeps its default.
  if (row.enrich_status == "found" || row.enrich_status == "not_found")
    facts.signals = &row.signals;
  return tmpl::variables(facts, sender);
}

}  // namespace flows
