#include "core/enrich/enrichment.hpp"

namespace enrich {

store::Enrichment Enrichment::to_store() const {
  store::Enrichment out;
  out.health = health;
  out.phones = phones;
  out.people = people;
  out.email = email;
  out.emails = emails;
  out.socials = socials;
  out.email_source = email_source;
  out.home_url = site_url;
  out.contact_url = contact_url;
  out.signals = signals;
  out.status = status;
  return out;
}

}  // namespace enrich
