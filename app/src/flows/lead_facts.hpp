#pragma once
// The template variables of a stored lead, shared by the template preview and the outreach
// session.
#include "core/flows/template/template.hpp"
#include "store/records_rows.hpp"

namespace flows {

// The variables for this lead and sender. The site's signals count only when the website check
// actually read the site.
tmpl::Variables lead_facts(const store::PlaceRow& row, const store::SenderProfile& sender);

}  // namespace flows
