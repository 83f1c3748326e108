#pragma once
// Template variables and rendering for outreach messages: the 27 variables, their values for one
// lead and one sender, and the rendering of texts and form answers. Everything here is pure.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/flows/records.hpp"
#include "store/records.hpp"

namespace tmpl {

struct TemplateVariable {
  std::string_view name;
  std::string_view description;
};

// The fixed table, in the order the template editor lists it.
const std::vector<TemplateVariable>& variable_table();
// The `template_variables` reply: a JSON array of {name, description} objects.
std::string variable_table_json();

// What the variables need to know about one lead; refers to the lead's data, owns nothing.
struct LeadFacts {
  std::string_view name;
  std::string_view category;
  std::string_view address;
  std::string_view website;
  std::optional<double> rating;
  std::optional<int64_t> review_count;
  const std::vector<store::Person>* people = nullptr;
  const std::vector<std::string>* lead_reasons = nullptr;
  const store::Signals* signals = nullptr;  // none: the site was never read
  const store::Socials* socials = nullptr;  // none: the sample lead
};

// Name to value, exactly the 27 names of the table.
using Variables = std::map<std::string, std::string, std::less<>>;

Variables variables(const LeadFacts& facts, const store::SenderProfile& sender);
std::string city_from_address(std::string_view address);
// The host of a website text, lower case, without port and without leading "www."; empty when
// it does not parse.
std::string domain_of(std::string_view website);

flows::RenderedText render(std::string_view text, const Variables& vars);
// `render` with white space trimmed at both ends, the missing list dropped.
std::string render_text(std::string_view text, const Variables& vars);
store::FormAnswers render_answers(const store::FormAnswers& answers, const Variables& vars);

// What the fill script gets: the rendered answers, subject and message; consent boxes are left
// alone (the caller turns that on for auto mode).
flows::FillValues fill_values(const store::FormAnswers& answers, std::string_view subject,
                              std::string_view message);

}  // namespace tmpl
