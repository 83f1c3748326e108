/*
 * Maps the settings and the search parameters to and from JSON, and turns export failures into
 * text. Each json_record table pairs keys with members, and the json:: calls in the thin read and
 * write methods work from those tables, so a key or default changes there and not in the methods.
 * ExportError stands apart: its factories fill in a kind with its text, and display and debug
 * choose the wording by that kind.
 */
#include "app/src/records.hpp"

#include "store/error.hpp"

namespace lib {

namespace {
// The spellings repeat the keys of the Settings record below, so a new or renamed setting has to
// be changed in both places.
constexpr std::pair<std::string_view, Settings::Field> kSettingsKeys[] = {
    {"workers", Settings::Field::Workers},
    {"browser_path", Settings::Field::BrowserPath},
    {"last_project", Settings::Field::LastProject},
    {"theme", Settings::Field::Theme},
    {"auto_find_emails", Settings::Field::AutoFindEmails},
    {"sender", Settings::Field::Sender},
    {"max_sends_per_day", Settings::Field::MaxSendsPerDay},
    {"min_seconds_between", Settings::Field::MinSecondsBetween},
};
}  // namespace

// Scans for an exact, case-sensitive match: "theme" gives Field::Theme, while "Theme" gives none.
std::optional<Settings::Field> Settings::visit_field(std::string_view key) {
  for (const auto& [k, f] : kSettingsKeys) {
    if (k == key) return f;
  }
  return std::nullopt;
}

// Absent keys take the defaults, never the values of the current settings; an array that stops
// early leaves the rest at their defaults too.
const json::Record<Settings>& json_record(json::tag<Settings>) {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const json::Record<Settings> r{
      "Settings",
      {
          json::field("workers", &Settings::workers, json::defaulted),
          json::field("browser_path", &Settings::browser_path, json::defaulted),
          json::field("last_project", &Settings::last_project, json::defaulted),
          json::field("theme", &Settings::theme, json::defaulted),
          json::field("auto_find_emails", &Settings::auto_find_emails, json::defaulted),
          json::field("sender", &Settings::sender, json::defaulted),
          json::field("max_sends_per_day", &Settings::max_sends_per_day, json::defaulted),
          json::field("min_seconds_between", &Settings::min_seconds_between, json::defaulted),
      }};
  return r;
}

Result<Settings> Settings::read_value(const json::Value& v) {
  return json::from_value<Settings>(v);
}
Result<Settings> Settings::from_json(std::string_view text) {
  return json::from_text<Settings>(text);
}
std::string Settings::to_json() const {
  return json::to_json(*this);
}
std::string Settings::to_pretty_json() const {
  return json::to_json_pretty(*this);
}

// The four search keys are required; workers and splitDepth may be null or left out of the
// object, but the array form must hold all six.
const json::Record<SearchParams>& json_record(json::tag<SearchParams>) {
  static const json::Record<SearchParams> r{
      "SearchParams",
      {
          json::field("placeType", &SearchParams::place_type),
          json::field("location", &SearchParams::location),
          json::field("grid", &SearchParams::grid),
          json::field("max", &SearchParams::max),
          json::field("workers", &SearchParams::workers),
          json::field("splitDepth", &SearchParams::split_depth),
      }};
  return r;
}

// json::arg takes the arguments first, then command and argument. Both names are string views, so
// swapping them would still compile and only garble the error message.
Result<SearchParams> SearchParams::from_value(std::string_view command, std::string_view argument,
                                              const json::Value& arguments) {
  return json::arg<SearchParams>(arguments, command, argument);
}
Result<SearchParams> SearchParams::read_value(const json::Value& v) {
  return json::from_value<SearchParams>(v);
}

// Reduces the code to its message text, so the error value keeps no numeric code.
ExportError ExportError::io(std::string path, const std::error_code& ec) {
  return io(std::move(path), ec.message());
}
ExportError ExportError::io(std::string path, std::string error_text) {
  return ExportError{Kind::Io, std::move(path), std::move(error_text)};
}

// Only Io uses the path: path "a.csv" with text "denied" gives "I/O error on a.csv: denied". The
// return after the switch serves a kind outside the enumerators.
std::string ExportError::display() const {
  switch (kind) {
    case Kind::Io:
      return "I/O error on " + path + ": " + text;
    case Kind::Csv:
      return "CSV error: " + text;
    case Kind::ExcelWrite:
      return "Excel write error: " + text;
  }
  return text;
}

// Path and text pass through store::debug_quote here, unlike in display, which inserts them raw.
std::string ExportError::debug() const {
  switch (kind) {
    case Kind::Io:
      return "Io { path: " + store::debug_quote(path) + ", error: " + store::debug_quote(text) +
             " }";
    case Kind::Csv:
      return "Csv(" + store::debug_quote(text) + ")";
    case Kind::ExcelWrite:
      return "ExcelWrite(" + store::debug_quote(text) + ")";
  }
  return text;
}

}  // namespace lib
