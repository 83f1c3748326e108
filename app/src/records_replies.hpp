#pragma once
// Event payloads and the replies of the outreach and preview commands. Written only, as
// compact JSON (json::to_json) with keys in declaration order; a list is a JSON array.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/flows/records.hpp"
#include "core/records.hpp"
#include "platform/json/record.hpp"
#include "store/records.hpp"
#include "store/records_rows.hpp"

namespace lib {

// "scrape://place"
struct PlaceEvent {
  int64_t run_id = 0;
  int64_t project_id = 0;
  uint64_t total = 0;  // distinct places so far, this one included
  bool is_new = false;
  std::string name;
  std::string category;
  std::string address;
};

// "scrape://warning"
struct WarningEvent {
  int64_t run_id = 0;
  std::string message;
};

// "scrape://cell": one flat object, the status members after depth.
struct CellEvent {
  int64_t run_id = 0;
  search::MapCenter center;
  uint64_t depth = 0;
  search::CellStatus status;
};

// "scrape://progress"
struct SearchProgress {
  int64_t run_id = 0;
  search::SearchStage stage = search::SearchStage::Search;
  uint64_t done = 0;
  std::optional<uint64_t> total;  // null when the run has no limit
  std::string name;
};

// "enrich://progress"; absent email and lead_score keep their keys with null.
struct EnrichProgress {
  int64_t run_id = 0;
  int64_t project_id = 0;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t found = 0;
  std::string name;
  std::optional<std::string> email;
  std::optional<int64_t> lead_score;
  std::string phase;  // "http" or "browser"
};

// "flow://submitted"
struct SubmittedEvent {
  int64_t flow_id = 0;
  std::string place_key;
  std::string name;
};

struct TemplateVariable {
  std::string name;
  std::string description;
};

struct OutreachLimits {
  int64_t sent_today = 0;
  uint32_t max_per_day = 0;
  uint32_t wait_seconds = 0;
  bool operator==(const OutreachLimits&) const = default;
};

// What comes next in an outreach session: one flat object whose first key "kind" holds the tag.
struct SessionEvent {
  struct Wait {
    uint32_t seconds = 0;
    OutreachLimits limits;
  };
  struct LimitReached {
    OutreachLimits limits;
  };
  struct Done {};
  struct Lead {
    store::FlowLead lead;
    std::string subject;
    std::string message;
    std::vector<std::string> missing_vars;
    flows::FillReport report;
    std::optional<std::string> blocker;  // why an automatic send must not go ahead
    OutreachLimits limits;
  };
  using Kind = std::variant<Wait, LimitReached, Done, Lead>;
  Kind event;
};

struct SubmitOutcome {
  std::string outcome;  // "sent" or "failed"
  std::string reason;   // empty when sent
};

struct TemplatePreview {
  flows::RenderedText subject;
  flows::RenderedText body;
  std::optional<store::FormAnswers> form;  // null when the request carried none
  std::optional<std::string> lead_name;    // null: the built-in sample lead
};

const json::Record<PlaceEvent>& json_record(json::tag<PlaceEvent>);
const json::Record<WarningEvent>& json_record(json::tag<WarningEvent>);
const json::Record<CellEvent>& json_record(json::tag<CellEvent>);
const json::Record<SearchProgress>& json_record(json::tag<SearchProgress>);
const json::Record<EnrichProgress>& json_record(json::tag<EnrichProgress>);
const json::Record<SubmittedEvent>& json_record(json::tag<SubmittedEvent>);
const json::Record<TemplateVariable>& json_record(json::tag<TemplateVariable>);
const json::Record<OutreachLimits>& json_record(json::tag<OutreachLimits>);
const json::Record<SessionEvent::Wait>& json_record(json::tag<SessionEvent::Wait>);
const json::Record<SessionEvent::LimitReached>& json_record(json::tag<SessionEvent::LimitReached>);
const json::Record<SessionEvent::Done>& json_record(json::tag<SessionEvent::Done>);
const json::Record<SessionEvent::Lead>& json_record(json::tag<SessionEvent::Lead>);
const json::Tagged& json_tagged(json::tag<SessionEvent::Kind>);
const json::Record<SessionEvent>& json_record(json::tag<SessionEvent>);
const json::Record<SubmitOutcome>& json_record(json::tag<SubmitOutcome>);
const json::Record<TemplatePreview>& json_record(json::tag<TemplatePreview>);

}  // namespace lib
