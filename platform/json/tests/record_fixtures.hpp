#pragma once
// Small records shaped like the system's own, to drive the typed layer through every rule: a
// record with required keys and optional ones that the array form must reach, one with defaults
// everywhere, one whose array form mixes both, nested records, a word enum taken as a word or a
// one-key map, a variant tagged by a word or an index, and records that are only written.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json/record.hpp"

namespace fx {

struct Params {
  std::string place_type;
  std::string location;
  uint64_t grid = 0;
  uint64_t max = 0;
  std::optional<uint64_t> workers;
  std::optional<uint64_t> split_depth;
};
const json::Record<Params>& json_record(json::tag<Params>);

struct Sender {
  std::string name, company, email, phone, website, offer;
};
const json::Record<Sender>& json_record(json::tag<Sender>);

struct Prefs {
  uint64_t workers = 4;
  std::optional<std::string> browser_path;
  std::optional<int64_t> last_project;
  std::string theme = "system";
  bool auto_find_emails = true;
  Sender sender;
  uint32_t max_sends_per_day = 25;
  uint32_t min_seconds_between = 60;
};
const json::Record<Prefs>& json_record(json::tag<Prefs>);

struct ProfileIn {
  std::optional<int64_t> id;
  std::string name;
  Sender sender;
};
const json::Record<ProfileIn>& json_record(json::tag<ProfileIn>);

struct Custom {
  std::string field, answer;
};
const json::Record<Custom>& json_record(json::tag<Custom>);

struct Form {
  std::string name = "{my_name}";
  std::string email = "{my_email}";
  std::vector<Custom> custom = {{"topic", "General"}, {"budget", "n/a"}};
};
const json::Record<Form>& json_record(json::tag<Form>);

struct TemplateIn {
  std::optional<int64_t> id;
  std::string channel, name, subject, body;
  Form form;
};
const json::Record<TemplateIn>& json_record(json::tag<TemplateIn>);

struct Audit {
  int64_t lead_score = 0;
  std::vector<std::string> lead_reasons;
  std::optional<int32_t> copyright_year;
  std::optional<double> response_secs;
};
const json::Record<Audit>& json_record(json::tag<Audit>);

enum class Site { Has, Missing };
json::Words<Site> json_words(json::tag<Site>);

struct Contains {
  std::string value;
};
struct NotContains {
  std::string value;
};
struct Empty {};
struct Between {
  std::optional<double> min, max;
};
struct AnyOf {
  std::vector<std::string> values;
};
const json::Record<Contains>& json_record(json::tag<Contains>);
const json::Record<NotContains>& json_record(json::tag<NotContains>);
const json::Record<Empty>& json_record(json::tag<Empty>);
const json::Record<Between>& json_record(json::tag<Between>);
const json::Record<AnyOf>& json_record(json::tag<AnyOf>);
using Op = std::variant<Contains, NotContains, Empty, Between, AnyOf>;
// Tagged by "op": a word, or the position of the alternative.
const json::Tagged& json_tagged(json::tag<Op>);

struct Column {
  std::string col;
  Op op;
};
json::Status json_read(json::tag<Column>, const json::Value& v, const json::Ctx& ctx, Column& out);

struct Filter {
  std::optional<std::string> search;
  std::optional<Site> website;
  bool has_phone = false;
  std::optional<int64_t> min_lead_score;
  std::optional<double> min_rating;
  std::optional<std::vector<std::string>> keys;
  std::vector<Column> columns;
  bool desc = false;
};
const json::Record<Filter>& json_record(json::tag<Filter>);

// Written only.
struct Links {
  std::optional<std::string> facebook, whatsapp;
};
const json::Record<Links>& json_record(json::tag<Links>);

struct Started {};
struct Done {
  uint64_t found = 0;
};
const json::Record<Started>& json_record(json::tag<Started>);
const json::Record<Done>& json_record(json::tag<Done>);
using CellStatus = std::variant<Started, Done>;
const json::Tagged& json_tagged(json::tag<CellStatus>);

struct Cell {
  int64_t run_id = 0;
  double lat = 0;
  CellStatus status;
};
const json::Record<Cell>& json_record(json::tag<Cell>);

struct Row {
  std::string key;
  Links links;
  std::optional<Audit> audit;
  std::optional<int64_t> first_run;
  std::pair<std::string, int64_t> count;
};
const json::Record<Row>& json_record(json::tag<Row>);

}  // namespace fx
