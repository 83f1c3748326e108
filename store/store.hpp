#pragma once
// The lead store: the one SQLite file leads.db behind one lock.
//
// Every operation takes the lock before its first statement and holds it until it has its
// result, so statements of two operations never interleave and the connection is never used
// by two threads at once. The lock is not re-entrant: an operation that answers a row it has
// just written releases its hold first and then reads the row back through the getter.
//
// User values reach SQL only as bound parameters; only fixed texts chosen from whitelists
// (column and sort keys of the lead filter) are joined into statements.
//
// The implementation is split by area: store_open.cpp (opening and the schema),
// store_places.cpp (the search upsert and the lead edits), store_enrichment.cpp (website-check
// results), store_lead_query.cpp (the lead query and counts), store_projects_runs.cpp,
// store_templates_profiles.cpp and store_flows.cpp (flows, their leads and the outreach log).
// The rows are read through the column tables of row_readers.hpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/result.hpp"
#include "store/db.hpp"
#include "store/enrichment.hpp"
#include "store/error.hpp"
#include "store/place_cells.hpp"
#include "store/records.hpp"
#include "store/records_filter.hpp"
#include "store/records_rows.hpp"
#include "store/row_readers.hpp"
#include "store/time.hpp"

namespace store {

template <class T>
using StoreResult = Result<T, StoreError>;

// Reads the lead columns of the current row (rows::place_table() in order, from `first_col`)
// into a lead. A column whose stored value does not fit its type fails; a JSON column that does
// not read takes its fallback and never fails the row.
StoreResult<PlaceRow> read_place_row(const db::Stmt& st, int first_col = 0);

// A lead whose website a website-check run is to visit.
struct SiteToCheck {
  std::string key;
  std::string name;
  std::string website;
  bool operator==(const SiteToCheck&) const = default;
};

class Store;

// Opens (creating when absent) the database file and brings it to the current schema.
StoreResult<Store> open(const std::string& path);
// Runs the connection settings and the missing schema steps on an open connection and wraps
// it into the store.
StoreResult<Store> migrate(db::Db db);

class Store {
 public:
  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // ---- start-up ----
  // Runs left 'running' or 'queued' by an earlier process become 'stopped'.
  StoreResult<uint64_t> stop_stale_runs();

  // ---- places ----
  // Stores a place a search found; answers whether it was new to the project.
  StoreResult<bool> upsert_place(int64_t project_id, int64_t run_id, const Place& place);
  StoreResult<void> save_enrichment(int64_t project_id, std::string_view key, const Enrichment& e);
  StoreResult<uint64_t> update_places(int64_t project_id, const std::vector<std::string>& keys,
                                      const std::optional<std::string>& status,
                                      const std::optional<std::string>& note);
  StoreResult<uint64_t> set_do_not_contact(int64_t project_id, const std::vector<std::string>& keys,
                                           bool on);
  StoreResult<void> set_contact_url(int64_t project_id, std::string_view key, std::string_view url);

  // ---- lead query ----
  // One sorted page of the leads that match and the number of all matches. A limit below 1
  // means no limit.
  StoreResult<PlacePage> query_places(int64_t project_id, const PlaceFilter& filter, int64_t offset,
                                      int64_t limit);
  // The same rows handed to `each` one by one, in order, without collecting them (one row read
  // into one reused record); answers the number of all matches. `each` answers false to stop
  // early (the answer is then of no use). It runs under the store's lock and must not call the
  // store.
  StoreResult<int64_t> each_place(int64_t project_id, const PlaceFilter& filter, int64_t offset,
                                  int64_t limit, const std::function<bool(const PlaceRow&)>& each);
  // The same rows as cells straight from the statement (place_cells.hpp): no record is built,
  // for the roads that handle every lead of a large project. Each row's column types are
  // checked first, with each_place's error. The cells last until `each` returns.
  StoreResult<int64_t> each_place_cells(int64_t project_id, const PlaceFilter& filter,
                                        int64_t offset, int64_t limit,
                                        const std::function<bool(const PlaceCells&)>& each);
  // query_places as its JSON reply, appended to `out`: the text PlacePage::to_json gives for
  // the same page, written as the rows come.
  StoreResult<void> query_places_json(int64_t project_id, const PlaceFilter& filter, int64_t offset,
                                      int64_t limit, std::string& out);
  StoreResult<FilterCounts> filter_counts(int64_t project_id);
  StoreResult<std::vector<CategoryCount>> list_categories(int64_t project_id);
  StoreResult<std::vector<SiteToCheck>> list_sites_to_check(
      int64_t project_id, const std::optional<std::vector<std::string>>& keys, bool force);

  // ---- projects and runs ----
  StoreResult<std::vector<Project>> list_projects();
  StoreResult<Project> get_project(int64_t id);
  StoreResult<Project> create_project(std::string_view name);
  StoreResult<void> rename_project(int64_t id, std::string_view name);
  StoreResult<void> delete_project(int64_t id);
  StoreResult<Run> create_search_run(int64_t project_id, std::string_view place_type,
                                     std::string_view location, int64_t grid, int64_t max,
                                     RunStatus status);
  StoreResult<Run> create_enrich_run(int64_t project_id, int64_t leads);
  StoreResult<Run> get_run(int64_t id);
  StoreResult<std::vector<Run>> list_runs(int64_t project_id);
  StoreResult<void> mark_run_running(int64_t id);
  StoreResult<void> finish_run(int64_t id, RunStatus status,
                               const std::optional<std::string>& error);
  StoreResult<void> bump_enrich_counts(int64_t id, bool found);

  // ---- templates and sender profiles ----
  StoreResult<Template> save_template(const TemplateInput& input);
  StoreResult<std::vector<Template>> list_templates(const std::optional<std::string>& channel);
  StoreResult<Template> get_template(int64_t id);
  StoreResult<void> delete_template(int64_t id);
  StoreResult<Profile> save_profile(const ProfileInput& input);
  StoreResult<std::vector<Profile>> list_profiles();
  StoreResult<Profile> get_profile(int64_t id);
  StoreResult<void> delete_profile(int64_t id);
  StoreResult<void> ensure_default_profile(const SenderProfile& sender);
  StoreResult<std::optional<Profile>> resolve_flow_profile(const Flow& flow);

  // ---- flows ----
  StoreResult<Flow> create_flow(int64_t project_id, std::string_view kind, std::string_view name,
                                std::optional<int64_t> template_id,
                                std::optional<int64_t> profile_id);
  // `template_change`: absent leaves the template; present sets it (none clears it).
  StoreResult<Flow> update_flow(int64_t id, const std::optional<std::string>& name,
                                const std::optional<std::optional<int64_t>>& template_change,
                                const std::optional<std::string>& status);
  StoreResult<Flow> set_flow_profile(int64_t id, std::optional<int64_t> profile_id);
  StoreResult<void> delete_flow(int64_t id);
  StoreResult<std::vector<Flow>> list_flows(int64_t project_id);
  StoreResult<Flow> get_flow(int64_t id);

  // ---- flow leads and outreach history ----
  StoreResult<AddToFlowResult> add_to_flow(int64_t flow_id,
                                           const std::optional<std::vector<std::string>>& keys,
                                           const std::optional<PlaceFilter>& filter);
  StoreResult<uint64_t> remove_from_flow(int64_t flow_id, const std::vector<std::string>& keys);
  // Failed leads back in the pending queue, each to be a message of its own; the messages they
  // were stay in the record.
  StoreResult<uint64_t> retry_flow_leads(int64_t flow_id,
                                         const std::optional<std::vector<std::string>>& keys);
  // Logs an outcome. `pressed`: the send button was pressed for it (by auto-send, or by the user
  // as the watcher saw), so a message may have gone out whatever the state says. Each press, and
  // each "sent" whose lead does not already stand for a message, adds one row to the record of
  // messages sent, in the same write (migrations.cpp, step 9, says which is one message). A lead
  // no longer in the flow fails with NotFound and nothing is logged nor stamped; its press is
  // still recorded.
  StoreResult<void> set_flow_lead_state(int64_t flow_id, std::string_view key,
                                        std::string_view state, std::string_view message,
                                        std::string_view url, std::string_view reason,
                                        bool pressed = false);
  // Logs a flow lead "skipped" and marks its place do-not-contact, in one write.
  StoreResult<void> skip_flow_lead_do_not_contact(int64_t flow_id, std::string_view key,
                                                  std::string_view message, std::string_view url);
  StoreResult<std::vector<FlowLead>> list_flow_leads(int64_t flow_id);
  // The next lead of the "failed" queue when `queue` is exactly "failed", else of "pending".
  StoreResult<std::optional<FlowLead>> next_flow_lead(int64_t flow_id, std::string_view queue);
  StoreResult<std::optional<FlowLead>> get_flow_lead(int64_t flow_id, std::string_view key);
  // Another flow of the same project and kind as `flow_id` has logged the lead sent, or has
  // pressed its send button.
  StoreResult<bool> sent_by_other_flow(int64_t flow_id, std::string_view key);
  StoreResult<std::vector<OutreachEntry>> place_outreach(int64_t project_id, std::string_view key);
  // The messages sent (each press of the send button, each "sent" logged) at or after `since`,
  // by every flow of every project, whatever has become of their leads, flows and projects since;
  // the latest time one was.
  StoreResult<uint64_t> count_sent_since(std::string_view since);
  StoreResult<std::optional<std::string>> last_sent_at();

 private:
  friend StoreResult<Store> migrate(db::Db db);
  explicit Store(db::Db db) : mu_(std::make_unique<std::mutex>()), db_(std::move(db)) {}

  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(*mu_); }
  // The lead query's rows, each handed over as the statement standing on it (the columns of
  // rows::place_table()); `each` answers whether to go on. `most`, when given, is set before the
  // first row to the most rows that can come, for sizing what they are written into.
  using RowFn = std::function<StoreResult<bool>(const db::Stmt&)>;
  StoreResult<int64_t> each_row(int64_t project_id, const PlaceFilter& filter, int64_t offset,
                                int64_t limit, const RowFn& each, int64_t* most = nullptr);
  StoreResult<std::vector<Flow>> query_flows(std::string_view condition, int64_t value);
  StoreResult<std::vector<FlowLead>> query_flow_leads(int64_t flow_id,
                                                      std::string_view extra_condition,
                                                      const std::vector<db::SqlValue>& extra,
                                                      int64_t limit);

  std::unique_ptr<std::mutex> mu_;
  db::Db db_;
};

}  // namespace store
