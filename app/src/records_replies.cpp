/*
 * Holds the key tables by which event payloads and command replies become JSON objects. Each
 * json_record overload returns one table, built on its first call and shared afterwards, and
 * json::to_json writes the keys in the order listed. Most tables are plain pairs of key and
 * member; CellEvent and SessionEvent also flatten a member, so that its keys sit beside the others
 * instead of under a key of their own. SessionEvent further relies on json_tagged, which gives the
 * word that tells its alternatives apart.
 */
#include "app/src/records_replies.hpp"

namespace lib {

// The keys are string literals, separate from the member names: renaming a member leaves the JSON
// as it was, while changing a literal changes what the interface receives.
const json::Record<PlaceEvent>& json_record(json::tag<PlaceEvent>) {
  static const json::Record<PlaceEvent> r{"PlaceEvent",
                                          {
                                              json::field("run_id", &PlaceEvent::run_id),
                                              json::field("project_id", &PlaceEvent::project_id),
                                              json::field("total", &PlaceEvent::total),
                                              json::field("is_new", &PlaceEvent::is_new),
                                              json::field("name", &PlaceEvent::name),
                                              json::field("category", &PlaceEvent::category),
                                              json::field("address", &PlaceEvent::address),
                                          }};
  return r;
}

const json::Record<WarningEvent>& json_record(json::tag<WarningEvent>) {
  static const json::Record<WarningEvent> r{"WarningEvent",
                                            {
                                                json::field("run_id", &WarningEvent::run_id),
                                                json::field("message", &WarningEvent::message),
                                            }};
  return r;
}

// The status has no key of its own because it is flattened after depth. Its keys share one object
// with run_id, center and depth, so a status member must not reuse any of those names.
const json::Record<CellEvent>& json_record(json::tag<CellEvent>) {
  static const json::Record<CellEvent> r{"CellEvent",
                                         {
                                             json::field("run_id", &CellEvent::run_id),
                                             json::field("center", &CellEvent::center),
                                             json::field("depth", &CellEvent::depth),
                                             json::flatten(&CellEvent::status),
                                         }};
  return r;
}

// A run without a limit that has done 5 steps carries "done" as 5 and "total" as null, so a reader
// must not divide by total unchecked.
const json::Record<SearchProgress>& json_record(json::tag<SearchProgress>) {
  static const json::Record<SearchProgress> r{"SearchProgress",
                                              {
                                                  json::field("run_id", &SearchProgress::run_id),
                                                  json::field("stage", &SearchProgress::stage),
                                                  json::field("done", &SearchProgress::done),
                                                  json::field("total", &SearchProgress::total),
                                                  json::field("name", &SearchProgress::name),
                                              }};
  return r;
}

const json::Record<EnrichProgress>& json_record(json::tag<EnrichProgress>) {
  static const json::Record<EnrichProgress> r{
      "EnrichProgress",
      {
          json::field("run_id", &EnrichProgress::run_id),
          json::field("project_id", &EnrichProgress::project_id),
          json::field("done", &EnrichProgress::done),
          json::field("total", &EnrichProgress::total),
          json::field("found", &EnrichProgress::found),
          json::field("name", &EnrichProgress::name),
          json::field("email", &EnrichProgress::email),
          json::field("lead_score", &EnrichProgress::lead_score),
          json::field("phase", &EnrichProgress::phase),
      }};
  return r;
}

// Carries the flow and the place key together, since the name alone need not be unique to a lead.
const json::Record<SubmittedEvent>& json_record(json::tag<SubmittedEvent>) {
  static const json::Record<SubmittedEvent> r{
      "SubmittedEvent",
      {
          json::field("flow_id", &SubmittedEvent::flow_id),
          json::field("place_key", &SubmittedEvent::place_key),
          json::field("name", &SubmittedEvent::name),
      }};
  return r;
}

const json::Record<TemplateVariable>& json_record(json::tag<TemplateVariable>) {
  static const json::Record<TemplateVariable> r{
      "TemplateVariable",
      {
          json::field("name", &TemplateVariable::name),
          json::field("description", &TemplateVariable::description),
      }};
  return r;
}

// Nested under "limits" in the Wait, LimitReached and Lead alternatives, so a changed key here
// shows in all three session events.
const json::Record<OutreachLimits>& json_record(json::tag<OutreachLimits>) {
  static const json::Record<OutreachLimits> r{
      "OutreachLimits",
      {
          json::field("sent_today", &OutreachLimits::sent_today),
          json::field("max_per_day", &OutreachLimits::max_per_day),
          json::field("wait_seconds", &OutreachLimits::wait_seconds),
      }};
  return r;
}

// Lists only the alternative's own members; the "kind" key comes from kSessionTag. A wait of 30
// seconds is written with "kind" as "wait", then "seconds" as 30, then the limits object.
const json::Record<SessionEvent::Wait>& json_record(json::tag<SessionEvent::Wait>) {
  static const json::Record<SessionEvent::Wait> r{
      "Wait",
      {
          json::field("seconds", &SessionEvent::Wait::seconds),
          json::field("limits", &SessionEvent::Wait::limits),
      }};
  return r;
}

const json::Record<SessionEvent::LimitReached>& json_record(json::tag<SessionEvent::LimitReached>) {
  static const json::Record<SessionEvent::LimitReached> r{
      "LimitReached", {json::field("limits", &SessionEvent::LimitReached::limits)}};
  return r;
}

// With no members of its own, this alternative leaves the session event with nothing but its
// "kind" key.
const json::Record<SessionEvent::Done>& json_record(json::tag<SessionEvent::Done>) {
  static const json::Record<SessionEvent::Done> r{"Done", {}};
  return r;
}

// The "lead" key holds the stored lead as a nested object, while the word "lead" also appears as
// the value of "kind"; the two do not clash because one is a key and the other a value.
const json::Record<SessionEvent::Lead>& json_record(json::tag<SessionEvent::Lead>) {
  static const json::Record<SessionEvent::Lead> r{
      "Lead",
      {
          json::field("lead", &SessionEvent::Lead::lead),
          json::field("subject", &SessionEvent::Lead::subject),
          json::field("message", &SessionEvent::Lead::message),
          json::field("missing_vars", &SessionEvent::Lead::missing_vars),
          json::field("report", &SessionEvent::Lead::report),
          json::field("blocker", &SessionEvent::Lead::blocker),
          json::field("limits", &SessionEvent::Lead::limits),
      }};
  return r;
}

namespace {
// The words stand in the order of the alternatives in SessionEvent::Kind: Done is the third type,
// index 2, and "done" is the third word. Reordering or adding an alternative needs the same change
// here, or events would go out under the wrong tag.
constexpr std::string_view kSessionWords[] = {"wait", "limit_reached", "done", "lead"};
constexpr json::Tagged kSessionTag{"kind", "SessionEvent", kSessionWords};
}  // namespace

const json::Tagged& json_tagged(json::tag<SessionEvent::Kind>) {
  return kSessionTag;
}

// Flattening the variant puts the tag and the members of the current alternative straight into the
// outer object, with no "event" key around them.
const json::Record<SessionEvent>& json_record(json::tag<SessionEvent>) {
  static const json::Record<SessionEvent> r{"SessionEvent", {json::flatten(&SessionEvent::event)}};
  return r;
}

// The reason is a plain string and not an optional, so its key stays present as an empty string
// after a successful send.
const json::Record<SubmitOutcome>& json_record(json::tag<SubmitOutcome>) {
  static const json::Record<SubmitOutcome> r{"SubmitOutcome",
                                             {
                                                 json::field("outcome", &SubmitOutcome::outcome),
                                                 json::field("reason", &SubmitOutcome::reason),
                                             }};
  return r;
}

// Subject and body have the same type, so pairing a key with the wrong one of them would compile
// unnoticed.
const json::Record<TemplatePreview>& json_record(json::tag<TemplatePreview>) {
  static const json::Record<TemplatePreview> r{
      "TemplatePreview",
      {
          json::field("subject", &TemplatePreview::subject),
          json::field("body", &TemplatePreview::body),
          json::field("form", &TemplatePreview::form),
          json::field("lead_name", &TemplatePreview::lead_name),
      }};
  return r;
}

}  // namespace lib
