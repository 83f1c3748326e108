/*
 * Ties the store's row types to their JSON form through tables that pair a key with a struct
 * member. Each json_record function builds its table in a function-local static on the first call
 * and returns that same table by reference afterwards. The to_json members hand their object to
 * json::to_json, and the two read_value functions go the other way through json::from_value. Run
 * statuses pass through one word table shared by JSON and the two conversion functions. A renamed
 * member stops the build, but a changed key string compiles and silently alters what the interface
 * receives.
 */
#include "store/records_rows.hpp"

namespace store {

// Returns a reference into this Place, not a copy, so it is valid only while the object lives and
// the chosen string is unchanged. With place_id "" and cid "42" the result is cid; filling in
// place_id later changes the key of the same business.
const std::string& Place::key() const {
  if (!place_id.empty()) return place_id;
  if (!cid.empty()) return cid;
  // The last resort is returned unchecked: two businesses that have just the same name share a key
  // here, and a Place with all three strings empty has an empty key.
  return name;
}

// Place is never written alone: its keys sit flat inside the lead row.
const json::Record<Place>& json_record(json::tag<Place>) {
  // These keys land in the same object as the keys of PlaceRow, so a new one must not repeat a
  // name used there, such as "key", "status" or "email". The 15 entries here are the 15 flat keys
  // of the lead row.
  static const json::Record<Place> r{"Place",
                                     {
                                         json::field("name", &Place::name),
                                         json::field("place_id", &Place::place_id),
                                         json::field("url", &Place::url),
                                         json::field("address", &Place::address),
                                         json::field("phone", &Place::phone),
                                         json::field("phone_intl", &Place::phone_intl),
                                         json::field("website", &Place::website),
                                         json::field("rating", &Place::rating),
                                         json::field("review_count", &Place::review_count),
                                         json::field("category", &Place::category),
                                         json::field("categories", &Place::categories),
                                         json::field("lat", &Place::lat),
                                         json::field("lng", &Place::lng),
                                         json::field("cid", &Place::cid),
                                         json::field("reviews", &Place::reviews),
                                     }};
  return r;
}

// The full lead row. Its table uses the Place table above as a building block, so a field added to
// Place and its table also shows up in lead rows, lead pages and flow leads.
const json::Record<PlaceRow>& json_record(json::tag<PlaceRow>) {
  // flatten puts the members of `place` beside the row's own instead of under a "place" key. That
  // makes 1 + 15 + 20 = 36 keys; adding a field on either side changes the count stated in the
  // header.
  static const json::Record<PlaceRow> r{
      "PlaceRow",
      {
          json::field("key", &PlaceRow::key),
          json::flatten(&PlaceRow::place),
          json::field("status", &PlaceRow::status),
          json::field("note", &PlaceRow::note),
          json::field("first_run", &PlaceRow::first_run),
          json::field("created_at", &PlaceRow::created_at),
          json::field("updated_at", &PlaceRow::updated_at),
          json::field("email", &PlaceRow::email),
          json::field("emails", &PlaceRow::emails),
          json::field("socials", &PlaceRow::socials),
          json::field("email_source", &PlaceRow::email_source),
          json::field("enrich_status", &PlaceRow::enrich_status),
          json::field("enriched_at", &PlaceRow::enriched_at),
          json::field("lead_score", &PlaceRow::lead_score),
          json::field("lead_reasons", &PlaceRow::lead_reasons),
          json::field("health", &PlaceRow::health),
          json::field("phones", &PlaceRow::phones),
          json::field("people", &PlaceRow::people),
          json::field("signals", &PlaceRow::signals),
          json::field("contact_url", &PlaceRow::contact_url),
          json::field("do_not_contact", &PlaceRow::do_not_contact),
          json::field("last_contacted_at", &PlaceRow::last_contacted_at),
      }};
  return r;
}

// One page of leads; its elements are written by the PlaceRow table.
const json::Record<PlacePage>& json_record(json::tag<PlacePage>) {
  // `total` is carried separately because it can't be derived from `rows`: with 120 matches and a
  // page of 50, rows holds 50 entries and total is 120.
  static const json::Record<PlacePage> r{"PlacePage",
                                         {
                                             json::field("rows", &PlacePage::rows),
                                             json::field("total", &PlacePage::total),
                                         }};
  return r;
}

const json::Record<FilterCounts>& json_record(json::tag<FilterCounts>) {
  // The counters are plain integers that start at 0, not optionals, so a filter that matches
  // nothing is a 0 and not a null.
  static const json::Record<FilterCounts> r{
      "FilterCounts",
      {
          json::field("all", &FilterCounts::all),
          json::field("has_website", &FilterCounts::has_website),
          json::field("no_website", &FilterCounts::no_website),
          json::field("has_phone", &FilterCounts::has_phone),
          json::field("has_email", &FilterCounts::has_email),
          json::field("hot", &FilterCounts::hot),
          json::field("has_whatsapp", &FilterCounts::has_whatsapp),
          json::field("runs_ads", &FilterCounts::runs_ads),
      }};
  return r;
}

// Written by hand because a record table would produce an object with named keys. The meaning lies
// in the position alone: {"Cafe", 3} becomes ["Cafe",3], so swapping the two middle calls would
// break readers.
void json_write(json::Writer& w, const CategoryCount& c) {
  // Must be paired with end_array below; the two values between them become the elements in call
  // order.
  w.begin_array();
  w.string(c.category);
  w.integer(c.count);
  w.end_array();
}

const json::Record<Project>& json_record(json::tag<Project>) {
  // The two counts are not stored columns: project_table in the row readers computes them by
  // subquery when the project is read, so they are as old as that read.
  static const json::Record<Project> r{"Project",
                                       {
                                           json::field("id", &Project::id),
                                           json::field("name", &Project::name),
                                           json::field("created_at", &Project::created_at),
                                           json::field("place_count", &Project::place_count),
                                           json::field("run_count", &Project::run_count),
                                       }};
  return r;
}

namespace {
// The single source for status words, used for JSON and for both conversions below. The words are
// also what runs.status holds, so renaming one leaves stored rows with a word that is no longer
// found, and run_status_of then reads them as Stopped. A new enumerator needs an entry here as
// well as a place in the enum order that suits is_active.
constexpr std::pair<std::string_view, RunStatus> kRunStatusWords[] = {
    {"queued", RunStatus::Queued},   {"running", RunStatus::Running}, {"done", RunStatus::Done},
    {"stopped", RunStatus::Stopped}, {"failed", RunStatus::Failed},
};
}  // namespace

json::Words<RunStatus> json_words(json::tag<RunStatus>) {
  // The array has static storage duration, so a view of it stays valid for the whole program.
  return kRunStatusWords;
}

// Searches the table by value. The returned view points at a string literal, so callers may keep
// it without copying.
std::string_view run_status_word(RunStatus s) {
  for (const auto& [word, value] : kRunStatusWords) {
    if (value == s) return word;
  }
  // Reached only by a value that has no table entry, for example an enumerator added to the enum
  // but not to the table. The listed five return inside the loop.
  return "failed";
}

// The inverse of run_status_word for the five listed words. The comparison is exact: "done" gives
// Done, while "Done", "done " and the empty string give none. Callers choose their own fallback
// for that case.
std::optional<RunStatus> run_status_from_word(std::string_view word) {
  for (const auto& [w, value] : kRunStatusWords) {
    if (w == word) return value;
  }
  return std::nullopt;
}

const json::Record<Run>& json_record(json::tag<Run>) {
  // `status` is an enum and relies on the json_words overload above for its text. `error` and
  // `finished_at` are optionals, which keeps "no error" and "not finished" apart from an empty
  // string.
  static const json::Record<Run> r{"Run",
                                   {
                                       json::field("id", &Run::id),
                                       json::field("project_id", &Run::project_id),
                                       json::field("place_type", &Run::place_type),
                                       json::field("location", &Run::location),
                                       json::field("grid", &Run::grid),
                                       json::field("max", &Run::max),
                                       json::field("status", &Run::status),
                                       json::field("found", &Run::found),
                                       json::field("new_places", &Run::new_places),
                                       json::field("error", &Run::error),
                                       json::field("started_at", &Run::started_at),
                                       json::field("finished_at", &Run::finished_at),
                                       json::field("kind", &Run::kind),
                                   }};
  return r;
}

const json::Record<Template>& json_record(json::tag<Template>) {
  // A stored template, with its form answers as a nested value. It differs from TemplateInput in
  // having a definite id and the two timestamps, which a save request does not carry.
  static const json::Record<Template> r{"Template",
                                        {
                                            json::field("id", &Template::id),
                                            json::field("channel", &Template::channel),
                                            json::field("name", &Template::name),
                                            json::field("subject", &Template::subject),
                                            json::field("body", &Template::body),
                                            json::field("form", &Template::form),
                                            json::field("created_at", &Template::created_at),
                                            json::field("updated_at", &Template::updated_at),
                                        }};
  return r;
}

namespace {
// Gives the reader the value it starts from before any key is applied. Without it a request that
// leaves out "form" would end up with a plain FormAnswers{} instead of the default answers.
TemplateInput template_input_start() {
  TemplateInput t;
  t.form = FormAnswers::defaults();
  return t;
}
}  // namespace

// channel, name and body are required; a missing subject is empty and a missing form the
// default answers. In the array form the id's place must be there (null allowed), and a cut-off
// array is measured at the first required position it misses.
const json::Record<TemplateInput>& json_record(json::tag<TemplateInput>) {
  // The order of the entries is also the order of positions in the array form, so inserting or
  // moving one changes how such input is read. The last argument is the start function, whose form
  // value survives when the key is missing.
  static const json::Record<TemplateInput> r{
      "TemplateInput",
      {
          json::field("id", &TemplateInput::id),
          json::field("channel", &TemplateInput::channel),
          json::field("name", &TemplateInput::name),
          json::field("subject", &TemplateInput::subject, json::defaulted),
          json::field("body", &TemplateInput::body),
          json::field("form", &TemplateInput::form, json::defaulted),
      },
      &template_input_start};
  return r;
}

const json::Record<Profile>& json_record(json::tag<Profile>) {
  // `sender` stays nested under its own key, so `name` here is the name of the profile and can't
  // collide with a key inside the sender.
  static const json::Record<Profile> r{"Profile",
                                       {
                                           json::field("id", &Profile::id),
                                           json::field("name", &Profile::name),
                                           json::field("sender", &Profile::sender),
                                           json::field("created_at", &Profile::created_at),
                                           json::field("updated_at", &Profile::updated_at),
                                       }};
  return r;
}

// The read side of a profile save. Only `sender` is marked defaulted, so it may be left out while
// `name` must be given.
const json::Record<ProfileInput>& json_record(json::tag<ProfileInput>) {
  // No start function is passed, unlike TemplateInput, because a missing sender needs no special
  // starting answers. As there, the entry order matters for the array form.
  static const json::Record<ProfileInput> r{
      "ProfileInput",
      {
          json::field("id", &ProfileInput::id),
          json::field("name", &ProfileInput::name),
          json::field("sender", &ProfileInput::sender, json::defaulted),
      }};
  return r;
}

const json::Record<FlowStats>& json_record(json::tag<FlowStats>) {
  // Used as the nested "stats" value of a flow. The numbers come from the aggregates in flow_table
  // and are not stored with the flow.
  static const json::Record<FlowStats> r{"FlowStats",
                                         {
                                             json::field("total", &FlowStats::total),
                                             json::field("pending", &FlowStats::pending),
                                             json::field("sent", &FlowStats::sent),
                                             json::field("skipped", &FlowStats::skipped),
                                             json::field("no_form", &FlowStats::no_form),
                                             json::field("failed", &FlowStats::failed),
                                         }};
  return r;
}

const json::Record<Flow>& json_record(json::tag<Flow>) {
  // Template and profile appear both as id and as name, so the interface can show a flow without a
  // further lookup. All four are optional, which lets a flow exist without either. `stats` is
  // nested, not flattened.
  static const json::Record<Flow> r{"Flow",
                                    {
                                        json::field("id", &Flow::id),
                                        json::field("project_id", &Flow::project_id),
                                        json::field("kind", &Flow::kind),
                                        json::field("name", &Flow::name),
                                        json::field("template_id", &Flow::template_id),
                                        json::field("template_name", &Flow::template_name),
                                        json::field("profile_id", &Flow::profile_id),
                                        json::field("profile_name", &Flow::profile_name),
                                        json::field("status", &Flow::status),
                                        json::field("created_at", &Flow::created_at),
                                        json::field("updated_at", &Flow::updated_at),
                                        json::field("stats", &Flow::stats),
                                    }};
  return r;
}

const json::Record<FlowLead>& json_record(json::tag<FlowLead>) {
  // The lead goes whole under "place" instead of flat. Both levels have `url` and `updated_at`,
  // and flattening would put two different values under the same key.
  static const json::Record<FlowLead> r{"FlowLead",
                                        {
                                            json::field("flow_id", &FlowLead::flow_id),
                                            json::field("place_key", &FlowLead::place_key),
                                            json::field("state", &FlowLead::state),
                                            json::field("message", &FlowLead::message),
                                            json::field("url", &FlowLead::url),
                                            json::field("reason", &FlowLead::reason),
                                            json::field("updated_at", &FlowLead::updated_at),
                                            json::field("place", &FlowLead::place),
                                        }};
  return r;
}

const json::Record<OutreachEntry>& json_record(json::tag<OutreachEntry>) {
  // An outreach entry has no place key: it only makes sense to a caller that already knows which
  // lead it asked about. There is no to_json member either, since entries are written as elements
  // of a list.
  static const json::Record<OutreachEntry> r{
      "OutreachEntry",
      {
          json::field("flow_id", &OutreachEntry::flow_id),
          json::field("flow_name", &OutreachEntry::flow_name),
          json::field("kind", &OutreachEntry::kind),
          json::field("state", &OutreachEntry::state),
          json::field("message", &OutreachEntry::message),
          json::field("url", &OutreachEntry::url),
          json::field("updated_at", &OutreachEntry::updated_at),
      }};
  return r;
}

const json::Record<AddToFlowResult>& json_record(json::tag<AddToFlowResult>) {
  // Separate counters for leads added and for the reasons a lead was left out, so a caller can
  // report why fewer were added than chosen.
  static const json::Record<AddToFlowResult> r{
      "AddToFlowResult",
      {
          json::field("added", &AddToFlowResult::added),
          json::field("already_in_flow", &AddToFlowResult::already_in_flow),
          json::field("do_not_contact", &AddToFlowResult::do_not_contact),
          json::field("no_website", &AddToFlowResult::no_website),
          json::field("already_contacted", &AddToFlowResult::already_contacted),
      }};
  return r;
}

// The call must be qualified with json:: here and in the members below; a plain to_json would find
// the member function, which takes no argument.
std::string PlaceRow::to_json() const {
  return json::to_json(*this);
}
std::string PlacePage::to_json() const {
  return json::to_json(*this);
}
std::string FilterCounts::to_json() const {
  return json::to_json(*this);
}
std::string Project::to_json() const {
  return json::to_json(*this);
}
std::string Run::to_json() const {
  return json::to_json(*this);
}
// Static because with no run there is no object to call a member on. An empty optional gives the
// JSON text null, so callers have a valid payload either way.
std::string Run::optional_to_json(const std::optional<Run>& run) {
  return json::to_json(run);
}
std::string Template::to_json() const {
  return json::to_json(*this);
}
std::string Profile::to_json() const {
  return json::to_json(*this);
}
std::string Flow::to_json() const {
  return json::to_json(*this);
}
std::string FlowLead::to_json() const {
  return json::to_json(*this);
}
std::string AddToFlowResult::to_json() const {
  return json::to_json(*this);
}

// The TemplateInput table does the work, including the default form; an error comes back
// unchanged. Whether the id names an existing template is not looked at here.
Result<TemplateInput> TemplateInput::read_value(const json::Value& v) {
  return json::from_value<TemplateInput>(v);
}
// Same path as TemplateInput::read_value, through the ProfileInput table.
Result<ProfileInput> ProfileInput::read_value(const json::Value& v) {
  return json::from_value<ProfileInput>(v);
}

}  // namespace store
