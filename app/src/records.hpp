#pragma once
// Records the application reads from command arguments and the settings file: the user's
// settings and the search parameters; and the export's error value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/json/json.hpp"
#include "platform/json/record.hpp"
#include "platform/rt/result.hpp"
#include "store/records.hpp"

namespace lib {

// The user's settings, kept in settings.json. Field order is the key order everywhere.
struct Settings {
  uint64_t workers = 4;  // browser tabs a search uses at once
  std::optional<std::string> browser_path;
  std::optional<int64_t> last_project;
  std::string theme = "system";
  bool auto_find_emails = true;  // check new leads' websites after each search
  store::SenderProfile sender;
  uint32_t max_sends_per_day = 25;
  uint32_t min_seconds_between = 60;

  // Which field an object key names; none for any other key (passed over, never an error).
  enum class Field {
    Workers,
    BrowserPath,
    LastProject,
    Theme,
    AutoFindEmails,
    Sender,
    MaxSendsPerDay,
    MinSecondsBetween
  };
  static std::optional<Field> visit_field(std::string_view key);
  static constexpr std::string_view expecting = "struct Settings";

  // The `save_settings` argument value; the reader's message on failure (json::arg wraps it).
  static Result<Settings> read_value(const json::Value& v);
  // The whole settings.json text; any failure is an error (the loader then uses the defaults).
  static Result<Settings> from_json(std::string_view text);
  // The get_settings reply: compact, "sender" compact too.
  std::string to_json() const;
  // settings.json: two-space indent, "sender" nested in the same form.
  std::string to_pretty_json() const;

  bool operator==(const Settings&) const = default;
};

// A search as the interface asks for it (camelCase keys). Values arrive unchanged; the
// command body trims and clamps them.
struct SearchParams {
  std::string place_type;
  std::string location;
  uint64_t grid = 0;
  uint64_t max = 0;  // 0: no limit
  std::optional<uint64_t> workers;
  std::optional<uint64_t> split_depth;

  // The required argument `argument` of `command`; the argument message on failure.
  static Result<SearchParams> from_value(std::string_view command, std::string_view argument,
                                         const json::Value& arguments);
  static Result<SearchParams> read_value(const json::Value& v);
  bool operator==(const SearchParams&) const = default;
};

// The export writer's error value.
struct ExportError {
  enum class Kind { Io, Csv, ExcelWrite };
  Kind kind = Kind::Io;
  std::string path;  // Io: the export file's path
  std::string text;  // Io: the operating system's error text; else the writer's error text

  static ExportError io(std::string path, const std::error_code& ec);
  static ExportError io(std::string path, std::string error_text);
  static ExportError csv(std::string text) { return {Kind::Csv, {}, std::move(text)}; }
  static ExportError excel(std::string text) { return {Kind::ExcelWrite, {}, std::move(text)}; }

  // "I/O error on <path>: <error>", "CSV error: ...", "Excel write error: ...".
  std::string display() const;
  std::string debug() const;
  bool operator==(const ExportError&) const = default;
};

const json::Record<Settings>& json_record(json::tag<Settings>);
const json::Record<SearchParams>& json_record(json::tag<SearchParams>);

}  // namespace lib
