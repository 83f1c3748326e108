#pragma once
// The rows the store hands back and the commands send to the interface as compact JSON:
// leads, projects, runs, templates, sender profiles, flows and flow leads. These are written
// only (json::to_json, json::write; a list is a JSON array of them in the order given), except
// the two save inputs (`TemplateInput`, `ProfileInput`), which are read from command arguments.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/record.hpp"
#include "platform/rt/result.hpp"
#include "store/records.hpp"

namespace store {

// A business as a Maps search delivers it.
struct Place {
  std::string name;
  std::string place_id;
  std::string url;
  std::string address;
  std::string phone;
  std::string phone_intl;
  std::string website;
  std::optional<double> rating;
  std::optional<int64_t> review_count;
  std::string category;
  std::vector<std::string> categories;
  std::optional<double> lat;
  std::optional<double> lng;
  std::string cid;
  std::vector<std::string> reviews;

  // The place key: place_id when not empty, else cid when not empty, else the name.
  const std::string& key() const;
  bool operator==(const Place&) const = default;
};

// A lead as stored and shown.
struct PlaceRow {
  std::string key;
  Place place;
  std::string status;  // "new", "contacted", "ignored" or "won"
  std::string note;
  std::optional<int64_t> first_run;
  std::string created_at;
  std::string updated_at;
  std::string email;
  std::vector<std::string> emails;
  Socials socials;
  std::string email_source;
  std::optional<std::string> enrich_status;
  std::optional<std::string> enriched_at;
  std::optional<int64_t> lead_score;
  std::vector<std::string> lead_reasons;
  std::optional<Health> health;
  std::vector<std::string> phones;
  std::vector<Person> people;
  Signals signals;
  std::string contact_url;
  bool do_not_contact = false;
  std::optional<std::string> last_contacted_at;

  // One object of 36 keys: "key", the 15 place keys flat, then the lead's own columns.
  std::string to_json() const;
  bool operator==(const PlaceRow&) const = default;
};

struct PlacePage {
  std::vector<PlaceRow> rows;
  int64_t total = 0;  // all matches before paging

  std::string to_json() const;
};

struct FilterCounts {
  int64_t all = 0;
  int64_t has_website = 0;
  int64_t no_website = 0;
  int64_t has_phone = 0;
  int64_t has_email = 0;
  int64_t hot = 0;
  int64_t has_whatsapp = 0;
  int64_t runs_ads = 0;

  std::string to_json() const;
  bool operator==(const FilterCounts&) const = default;
};

// Written as the two-element array [category, count].
struct CategoryCount {
  std::string category;
  int64_t count = 0;

  bool operator==(const CategoryCount&) const = default;
};

struct Project {
  int64_t id = 0;
  std::string name;
  std::string created_at;
  int64_t place_count = 0;
  int64_t run_count = 0;

  std::string to_json() const;
  bool operator==(const Project&) const = default;
};

// Ordered: a run is still active exactly when its status comes before Done.
enum class RunStatus { Queued, Running, Done, Stopped, Failed };

std::string_view run_status_word(RunStatus s);
// The word as stored in runs.status; none for any other text.
std::optional<RunStatus> run_status_from_word(std::string_view word);
inline bool is_active(RunStatus s) {
  return s < RunStatus::Done;
}

struct Run {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string place_type;  // "Find emails" for a website check
  std::string location;
  int64_t grid = 0;
  int64_t max = 0;
  RunStatus status = RunStatus::Queued;
  int64_t found = 0;
  int64_t new_places = 0;
  std::optional<std::string> error;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string kind;  // "search" or "enrich"

  std::string to_json() const;
  // The reply of check_websites and the "scrape://done" payload: the run, or null.
  static std::string optional_to_json(const std::optional<Run>& run);
  bool operator==(const Run&) const = default;
};

struct Template {
  int64_t id = 0;
  std::string channel;
  std::string name;
  std::string subject;
  std::string body;
  FormAnswers form;
  std::string created_at;
  std::string updated_at;

  std::string to_json() const;
  bool operator==(const Template&) const = default;
};

// The `template` argument of save_template.
struct TemplateInput {
  std::optional<int64_t> id;  // none: a new template
  std::string channel;
  std::string name;
  std::string subject;
  std::string body;
  FormAnswers form;

  // The reader's message on failure (the dispatcher wraps it in the argument message).
  static Result<TemplateInput> read_value(const json::Value& v);
  bool operator==(const TemplateInput&) const = default;
};

struct Profile {
  int64_t id = 0;
  std::string name;
  SenderProfile sender;
  std::string created_at;
  std::string updated_at;

  std::string to_json() const;
  bool operator==(const Profile&) const = default;
};

// The `profile` argument of save_profile.
struct ProfileInput {
  std::optional<int64_t> id;  // none: a new profile
  std::string name;
  SenderProfile sender;

  static Result<ProfileInput> read_value(const json::Value& v);
  bool operator==(const ProfileInput&) const = default;
};

struct FlowStats {
  int64_t total = 0;
  int64_t pending = 0;
  int64_t sent = 0;
  int64_t skipped = 0;
  int64_t no_form = 0;
  int64_t failed = 0;

  bool operator==(const FlowStats&) const = default;
};

struct Flow {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string kind;  // "contact_form"
  std::string name;
  std::optional<int64_t> template_id;
  std::optional<std::string> template_name;
  std::optional<int64_t> profile_id;
  std::optional<std::string> profile_name;
  std::string status;  // "active", "paused" or "done"
  std::string created_at;
  std::string updated_at;
  FlowStats stats;

  std::string to_json() const;
  bool operator==(const Flow&) const = default;
};

struct FlowLead {
  int64_t flow_id = 0;
  std::string place_key;
  std::string state;  // "pending", "sent", "skipped", "no_form" or "failed"
  std::string message;
  std::string url;
  std::string reason;
  std::string updated_at;
  PlaceRow place;

  std::string to_json() const;
  bool operator==(const FlowLead&) const = default;
};

struct OutreachEntry {
  int64_t flow_id = 0;
  std::string flow_name;
  std::string kind;
  std::string state;
  std::string message;
  std::string url;
  std::string updated_at;

  bool operator==(const OutreachEntry&) const = default;
};

struct AddToFlowResult {
  int64_t added = 0;
  int64_t already_in_flow = 0;
  int64_t do_not_contact = 0;
  int64_t no_website = 0;
  int64_t already_contacted = 0;

  std::string to_json() const;
  bool operator==(const AddToFlowResult&) const = default;
};

const json::Record<Place>& json_record(json::tag<Place>);
const json::Record<PlaceRow>& json_record(json::tag<PlaceRow>);
const json::Record<PlacePage>& json_record(json::tag<PlacePage>);
const json::Record<FilterCounts>& json_record(json::tag<FilterCounts>);
void json_write(json::Writer& w, const CategoryCount& c);
const json::Record<Project>& json_record(json::tag<Project>);
json::Words<RunStatus> json_words(json::tag<RunStatus>);
const json::Record<Run>& json_record(json::tag<Run>);
const json::Record<Template>& json_record(json::tag<Template>);
const json::Record<TemplateInput>& json_record(json::tag<TemplateInput>);
const json::Record<Profile>& json_record(json::tag<Profile>);
const json::Record<ProfileInput>& json_record(json::tag<ProfileInput>);
const json::Record<FlowStats>& json_record(json::tag<FlowStats>);
const json::Record<Flow>& json_record(json::tag<Flow>);
const json::Record<FlowLead>& json_record(json::tag<FlowLead>);
const json::Record<OutreachEntry>& json_record(json::tag<OutreachEntry>);
const json::Record<AddToFlowResult>& json_record(json::tag<AddToFlowResult>);

}  // namespace store
