#pragma once
// The JSON columns of a lead (socials, health, people, signals), read the quick way.
//
// The store writes these columns itself, as the compact JSON of their records. A text in exactly
// that form is checked, and read when asked, in one pass over its bytes, and goes into a reply
// unchanged. Any other text (empty, written by hand or by an older version, damaged) takes the
// full road through the document reader, with the record's fallback when it does not read, so
// both roads always give the same record and the same JSON.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/canonical.hpp"
#include "platform/json/json.hpp"
#include "store/records.hpp"

namespace store::json_columns {

// The records as a lead row holds them: the read of the column text, or the fallback (no
// socials, no health, no people, no signals) when it does not read. `out` is replaced.
void read_socials(std::string_view text, Socials& out);
void read_health(std::string_view text, std::optional<Health>& out);
void read_people(std::string_view text, std::vector<Person>& out);
void read_signals(std::string_view text, Signals& out);

// Appends the JSON of that record: the column text itself when it is already the record's
// compact JSON.
void append_socials(std::string_view text, json::Appender& out);
void append_health(std::string_view text, json::Appender& out);
void append_people(std::string_view text, json::Appender& out);
void append_signals(std::string_view text, json::Appender& out);

// The members of each record's compact object, in its order (checked against the records'
// field tables by the tests).
std::span<const json::canonical::Member> socials_members();
std::span<const json::canonical::Member> health_members();
std::span<const json::canonical::Member> person_members();
std::span<const json::canonical::Member> signals_members();

}  // namespace store::json_columns
