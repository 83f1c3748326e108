#pragma once
// The people a page names, with their roles: schema.org JSON-LD Person objects first, then names
// in headings, bold text or elements whose class mentions "name" that a job title follows.
// Pure functions over valid UTF-8 text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/regex/regex.hpp"
#include "store/records.hpp"

namespace enrich {

// At most 10 people with distinct lower-cased names, JSON-LD people first, then page order.
std::vector<store::Person> find_people(std::string_view html);
// Appends every Person object found anywhere in the value, depth first in document order.
void people_from_json_ld(const json::Value& value, std::vector<store::Person>& people);

bool looks_like_name(std::string_view text);
// Re-cased as capitalised words when the text holds no lower-case letter; otherwise unchanged.
std::string normalize_name_case(std::string_view text);
std::optional<std::string> clean_role(std::string_view line);
// Without ",", "-", ":" and "|" at either end.
std::string_view role_trim(std::string_view text);

// A title or form of address in front of a name: "mr", "mrs", "ms", "dr", "adv" or "prof", in
// any case, with or without one trailing point. The stored name keeps it as written; the address
// guess of the website check leaves it out.
bool is_honorific(std::string_view word);

const regex::Regex& json_ld_re();
// The pattern the name scan follows. The scan does not run it over pages: where an opening tag is
// never closed, a find-all with it rescans the rest of the page after every match.
const regex::Regex& name_candidates_re();
// Short texts only (at most 60 bytes here): it needs a Unicode `\b`.
const regex::ShortTextRegex& job_title_re();

}  // namespace enrich
