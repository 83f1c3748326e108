#pragma once
// The column tables of the store's rows: each names the selected expressions and the fields
// they fill, so the SELECT lists and the readers come from one place.
#include "store/records_rows.hpp"
#include "store/row_table.hpp"

namespace store {

// List separators of the list columns.
inline constexpr std::string_view LIST_SEP = ", ";      // categories, emails, phones
inline constexpr std::string_view REVIEWS_SEP = " | ";  // reviews
inline constexpr std::string_view REASONS_SEP = "; ";   // lead_reasons

namespace rows {

// The 36 columns of one lead in the places table.
const Table<PlaceRow>& place_table();
// A run row of the runs table.
const Table<Run>& run_table();
// A project with its place and run counts (the counts are subqueries on `p.id`).
const Table<Project>& project_table();
const Table<Template>& template_table();
const Table<Profile>& profile_table();
// A flow with its template and profile names and its lead counts; the query joins
// flows f, templates t, profiles p and flow_leads fl, grouped by f.id.
const Table<Flow>& flow_table();
// The flow_leads fl columns of a flow lead; its place is read through place_table() first.
const Table<FlowLead>& flow_lead_table();
// One line of a place's outreach history, from flow_leads fl joined with flows f.
const Table<OutreachEntry>& outreach_table();

// Any word outside the five, like 'stopped' itself, reads as Stopped.
RunStatus run_status_of(std::string_view word);

}  // namespace rows
}  // namespace store
