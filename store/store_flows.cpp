// Outreach flows, the leads in them and the outreach log.
#include "store/store.hpp"

#include "store/text.hpp"

#include "store/store_sql.hpp"

namespace store {

using namespace sql;

namespace {

// update_flow checks a new status against this list before it opens its transaction. create_flow
// does not need it, since its INSERT writes 'active' itself.
constexpr bool valid_flow_status(std::string_view s) {
  return s == "active" || s == "paused" || s == "done";
}
// The states set_flow_lead_state accepts. The queries in this file compare against the same words,
// so a new state has to be considered there too: next_flow_lead picks 'pending' or 'failed', and
// retry_flow_leads resets 'failed' rows.
constexpr bool valid_flow_lead_state(std::string_view s) {
  return s == "pending" || s == "sent" || s == "skipped" || s == "no_form" || s == "failed";
}

}  // namespace

// ===== flows =====

StoreResult<std::vector<Flow>> Store::query_flows(std::string_view condition, int64_t value) {
  // The LEFT JOINs keep a flow that has no template, no profile or no leads. The join on
  // flow_leads yields one row per lead, and GROUP BY f.id folds these back into one row per flow,
  // so the listed columns can aggregate over the leads.
  std::string sql = "SELECT " + rows::flow_table().list() +
                    " FROM flows f LEFT JOIN templates t ON t.id = f.template_id "
                    "LEFT JOIN profiles p ON p.id = f.profile_id "
                    "LEFT JOIN flow_leads fl ON fl.flow_id = f.id WHERE ";
  // The condition is pasted into the SQL as it stands, so callers pass fixed text with exactly one
  // placeholder and hand the value over separately to be bound.
  sql += condition;
  sql += " GROUP BY f.id ORDER BY f.id DESC";
  auto g = lock();
  CV_TRY(st, prepare(db_, sql, value));
  return collect(*st, rows::flow_table());
}

StoreResult<std::vector<Flow>> Store::list_flows(int64_t project_id) {
  return query_flows("f.project_id = ?", project_id);
}

StoreResult<Flow> Store::get_flow(int64_t id) {
  CV_TRY_S(rows, query_flows("f.id = ?", id));
  // Grouping by f.id leaves at most one row for an id, so an empty result is the sole sign of an
  // unknown flow.
  if (rows->empty()) return fail(StoreError::not_found("flow", id));
  return std::move(rows->front());
}

StoreResult<Flow> Store::create_flow(int64_t project_id, std::string_view kind,
                                     std::string_view name, std::optional<int64_t> template_id,
                                     std::optional<int64_t> profile_id) {
  if (kind != "contact_form") return fail(StoreError::invalid("flow type " + std::string(kind)));
  // n is a view into the caller's name, not a copy. A name of blanks alone trims to nothing and is
  // refused.
  const std::string_view n = trim_ws(name);
  if (n.empty()) return fail(StoreError::invalid("a flow needs a name"));
  int64_t id = 0;
  {
    // The INSERT and the read of last_insert_rowid stay under one lock, because another insert on
    // the same connection in between would change the id. The block ends before get_flow, which
    // takes the lock again through query_flows.
    auto g = lock();
    const std::string t = now();
    CV_CHECK(execute(db_,
                     "INSERT INTO flows (project_id, kind, name, template_id, profile_id, status, "
                     "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'active', ?, ?)",
                     project_id, kind, n, template_id, profile_id, t, t));
    id = db_.last_insert_rowid();
  }
  return get_flow(id);
}

// An absent argument leaves its column alone. template_change has two levels: an empty outer
// optional means no change, an outer optional holding an empty one writes NULL and so detaches the
// template, and one holding 7 sets template 7.
StoreResult<Flow> Store::update_flow(int64_t id, const std::optional<std::string>& name,
                                     const std::optional<std::optional<int64_t>>& template_change,
                                     const std::optional<std::string>& status) {
  if (status && !valid_flow_status(*status)) {
    return fail(StoreError::invalid("flow status " + *status));
  }
  const std::string t = now();
  {
    auto g = lock();
    CV_TRY_S(
        done, write_whole(db_, [&]() -> StoreResult<void> {
          if (name) {
            const std::string_view n = trim_ws(*name);
            // A blank name is passed over without an error and the other changes still apply: name
            // "  " with status "paused" changes the status alone.
            if (!n.empty()) {
              CV_CHECK(
                  execute(db_, "UPDATE flows SET name = ?, updated_at = ? WHERE id = ?", n, t, id));
            }
          }
          if (template_change) {
            CV_CHECK(execute(db_, "UPDATE flows SET template_id = ?, updated_at = ? WHERE id = ?",
                             *template_change, t, id));
          }
          if (status) {
            CV_CHECK(execute(db_, "UPDATE flows SET status = ?, updated_at = ? WHERE id = ?",
                             *status, t, id));
          }
          return {};
        }));
  }
  // An UPDATE that matches no row is not an error in SQL, so an unknown id first shows here, as
  // get_flow's not_found.
  return get_flow(id);
}

// An empty profile_id writes NULL, which takes the profile off the flow.
StoreResult<Flow> Store::set_flow_profile(int64_t id, std::optional<int64_t> profile_id) {
  {
    auto g = lock();
    CV_CHECK(execute(db_, "UPDATE flows SET profile_id = ?, updated_at = ? WHERE id = ?",
                     profile_id, now(), id));
  }
  return get_flow(id);
}

StoreResult<void> Store::delete_flow(int64_t id) {
  auto g = lock();
  return write_whole(db_, [&]() -> StoreResult<void> {
    // Leads and flow go in one transaction, so a failure cannot leave a flow stripped of its
    // leads. The rows in sent_messages are left in place, so count_sent_since and last_sent_at
    // still include what the deleted flow sent.
    CV_CHECK(execute(db_, "DELETE FROM flow_leads WHERE flow_id = ?", id));
    CV_CHECK(execute(db_, "DELETE FROM flows WHERE id = ?", id));
    return {};
  });
}

// ===== flow leads and outreach history =====

StoreResult<std::vector<FlowLead>> Store::query_flow_leads(int64_t flow_id,
                                                           std::string_view extra_condition,
                                                           const std::vector<db::SqlValue>& extra,
                                                           int64_t limit) {
  std::string sql = "SELECT ";
  // The place columns must come first and the lead columns second: the row reader below starts the
  // lead part at the index place_table().size().
  sql += rows::place_table().list("p.");
  sql += ", ";
  sql += rows::flow_lead_table().list();
  // Both joins are inner, so a lead whose place is no longer in the flow's project drops out of
  // the result, though its flow_leads row still exists.
  sql +=
      " FROM flow_leads fl JOIN flows f ON f.id = fl.flow_id "
      "JOIN places p ON p.project_id = f.project_id AND p.key = fl.place_key "
      "WHERE fl.flow_id = ?";
  sql += extra_condition;
  // Rowid order gives a stable queue: next_flow_lead, with a limit of 1, takes the matching lead
  // with the lowest rowid.
  sql += " ORDER BY fl.rowid ASC LIMIT ?";
  auto g = lock();
  CV_TRY(st, db_.prepare(sql));
  CV_CHECK(st->bind(1, flow_id));
  // The flow id holds placeholder 1, the extra values start at 2 and the limit follows them. With
  // one extra value the limit is number 3, with none it is number 2. An extra condition must
  // therefore contain as many placeholders as extra has values.
  CV_CHECK(bind_values(*st, extra, 2));
  CV_CHECK(st->bind(static_cast<int>(extra.size()) + 2, limit));
  return collect<FlowLead>(*st, [](const db::Stmt& s) -> StoreResult<FlowLead> {
    FlowLead l;
    CV_TRY_S(place, rows::place_table().read(s));
    l.place = std::move(*place);
    CV_TRY_S(rest, rows::flow_lead_table().read_into(s, rows::place_table().size(), l));
    return l;
  });
}

StoreResult<std::vector<FlowLead>> Store::list_flow_leads(int64_t flow_id) {
  // SQLite reads a negative LIMIT as no limit.
  return query_flow_leads(flow_id, "", {}, -1);
}

StoreResult<std::optional<FlowLead>> Store::next_flow_lead(int64_t flow_id,
                                                           std::string_view queue) {
  // Any queue name other than "failed" selects the pending leads.
  const std::string state = queue == "failed" ? "failed" : "pending";
  // do_not_contact is read from the place on each call, so a place flagged after it joined the
  // flow is passed over. Nothing is marked as taken here: the same lead comes back until its state
  // or its place's flag changes.
  CV_TRY_S(rows, query_flow_leads(flow_id, " AND fl.state = ? AND p.do_not_contact = 0",
                                  {db::SqlValue(state)}, 1));
  if (rows->empty()) return std::optional<FlowLead>{};
  return std::optional<FlowLead>(std::move(rows->front()));
}

// Looks a lead up whatever its state, and also when its place is marked do not contact, unlike
// next_flow_lead.
StoreResult<std::optional<FlowLead>> Store::get_flow_lead(int64_t flow_id, std::string_view key) {
  CV_TRY_S(rows,
           query_flow_leads(flow_id, " AND fl.place_key = ?", {db::SqlValue(std::string(key))}, 1));
  if (rows->empty()) return std::optional<FlowLead>{};
  return std::optional<FlowLead>(std::move(rows->front()));
}

StoreResult<bool> Store::sent_by_other_flow(int64_t flow_id, std::string_view key) {
  auto g = lock();
  // A press the page never confirmed may have reached the business as well as a "sent" one: both
  // are in the record of messages sent (and a "sent" lead always is; the lead's state is read
  // too for rows a program wrote without the record). A deleted flow's id may be given to a new
  // flow, and its rows stay in the record: only rows written since the flow was made are its own.
  CV_TRY(st, prepare(db_,
                     "SELECT 1 FROM flows me JOIN flows f ON f.project_id = me.project_id "
                     "AND f.kind = me.kind AND f.id <> me.id "
                     "WHERE me.id = ?1 AND (EXISTS (SELECT 1 FROM sent_messages m "
                     "WHERE m.place_key = ?2 AND m.flow_id = f.id AND m.sent_at >= f.created_at) "
                     "OR EXISTS (SELECT 1 FROM "
                     "flow_leads fl WHERE fl.flow_id = f.id AND fl.place_key = ?2 "
                     "AND fl.state = 'sent')) LIMIT 1",
                     flow_id, key));
  // One matching row is enough for true. An unknown flow_id matches no row for "me", so the answer
  // is then false.
  CV_TRY(row, st->step());
  return *row;
}

StoreResult<AddToFlowResult> Store::add_to_flow(int64_t flow_id,
                                                const std::optional<std::vector<std::string>>& keys,
                                                const std::optional<PlaceFilter>& filter) {
  // get_flow and query_places both take the lock themselves, so they run before this method takes
  // it for the writes.
  CV_TRY_S(flow, get_flow(flow_id));
  std::vector<std::string> chosen;
  if (keys) {
    // Given keys win over the filter, and an empty key list adds nothing.
    chosen = *keys;
  } else {
    // A limit of 0 makes each_row return every matching row, not an empty page.
    CV_TRY_S(page, query_places(flow->project_id, filter ? *filter : PlaceFilter{}, 0, 0));
    chosen.reserve(page->rows.size());
    for (auto& r : page->rows) chosen.push_back(std::move(r.key));
  }

  AddToFlowResult res;
  auto g = lock();
  return write_whole(db_, [&]() -> StoreResult<AddToFlowResult> {
    CV_TRY(place_q, db_.prepare("SELECT website, contact_url, do_not_contact FROM places "
                                "WHERE project_id = ? AND key = ?"));
    CV_TRY(in_flow_q, db_.prepare("SELECT 1 FROM flow_leads WHERE flow_id = ? AND place_key = ?"));
    CV_TRY(sent_q, db_.prepare("SELECT 1 FROM flow_leads fl JOIN flows f ON f.id = fl.flow_id "
                               "WHERE f.project_id = ? AND f.kind = ? AND fl.place_key = ? "
                               "AND fl.state = 'sent' LIMIT 1"));
    CV_TRY(insert, db_.prepare("INSERT INTO flow_leads (flow_id, place_key, state, added_at, "
                               "updated_at) VALUES (?, ?, 'pending', ?, ?)"));
    // The checks run in a fixed order and the first that applies decides the counter, so a key is
    // counted at most once. A do-not-contact place that also lacks a website raises do_not_contact
    // alone.
    for (const auto& key : chosen) {
      // A SQLite statement that has been stepped must be reset before it takes new bindings. The
      // four statements are prepared once and reused for each key.
      place_q->reset();
      CV_CHECK(place_q->bind_all(flow->project_id, key));
      CV_TRY(found, place_q->step());
      // A key with no place in the project, such as one deleted after the selection, is skipped
      // without a counter, so the counters may add up to less than the number of keys.
      if (!*found) continue;
      CV_TRY(website, place_q->text(0));
      CV_TRY(contact_url, place_q->text(1));
      CV_TRY(dnc, place_q->int64(2));
      if (*dnc != 0) {
        ++res.do_not_contact;
        continue;
      }
      // Either address is enough: a place with a contact_url but no website can still be added.
      if (website->empty() && contact_url->empty()) {
        ++res.no_website;
        continue;
      }
      // This query also sees rows inserted earlier in the same transaction, so a repeated key is
      // harmless: keys a, a give added 1 and already_in_flow 1.
      in_flow_q->reset();
      CV_CHECK(in_flow_q->bind_all(flow_id, key));
      CV_TRY(in_flow, in_flow_q->step());
      if (*in_flow) {
        ++res.already_in_flow;
        continue;
      }
      // Membership in this flow was ruled out above, so a match here is a 'sent' lead in another
      // flow of the same project and kind.
      sent_q->reset();
      CV_CHECK(sent_q->bind_all(flow->project_id, flow->kind, key));
      CV_TRY(sent, sent_q->step());
      if (*sent) {
        ++res.already_contacted;
        continue;
      }
      insert->reset();
      const std::string t = now();
      CV_CHECK(insert->bind_all(flow_id, key, t, t));
      CV_CHECK(insert->run());
      ++res.added;
    }
    return res;
  });
}

StoreResult<uint64_t> Store::remove_from_flow(int64_t flow_id,
                                              const std::vector<std::string>& keys) {
  auto g = lock();
  return write_whole(db_, [&]() -> StoreResult<uint64_t> {
    // Only pending leads can be removed. Leads with an outcome stay, and place_outreach goes on
    // listing them.
    CV_TRY(st, db_.prepare("DELETE FROM flow_leads WHERE flow_id = ? AND place_key = ? "
                           "AND state = 'pending'"));
    uint64_t n = 0;
    for (const auto& k : keys) {
      st->reset();
      CV_CHECK(st->bind_all(flow_id, k));
      CV_CHECK(st->run());
      // changes() reports on the latest statement, so it is read right after each run. A key that
      // is unknown, repeated or no longer pending adds 0.
      n += static_cast<uint64_t>(db_.changes());
    }
    return n;
  });
}

StoreResult<uint64_t> Store::retry_flow_leads(int64_t flow_id,
                                              const std::optional<std::vector<std::string>>& keys) {
  const std::string t = now();
  auto g = lock();
  // No key list means every failed lead of the flow, while an empty list means none. This form is
  // a single UPDATE, which SQLite applies whole or not at all, so it needs no write_whole.
  if (!keys) {
    CV_CHECK(execute(db_,
                     "UPDATE flow_leads SET state = 'pending', reason = '', updated_at = ?, "
                     "sent_at = NULL WHERE flow_id = ? AND state = 'failed'",
                     t, flow_id));
    return static_cast<uint64_t>(db_.changes());
  }
  return write_whole(db_, [&]() -> StoreResult<uint64_t> {
    // Clearing sent_at matters beyond tidiness: set_flow_lead_state takes a filled sent_at as a
    // message already logged, and would otherwise not log a 'sent' outcome of the new try unless
    // pressed is set.
    CV_TRY(st,
           db_.prepare("UPDATE flow_leads SET state = 'pending', reason = '', updated_at = ?, "
                       "sent_at = NULL WHERE flow_id = ? AND place_key = ? AND state = 'failed'"));
    uint64_t n = 0;
    for (const auto& k : *keys) {
      st->reset();
      CV_CHECK(st->bind_all(t, flow_id, k));
      CV_CHECK(st->run());
      n += static_cast<uint64_t>(db_.changes());
    }
    return n;
  });
}

StoreResult<void> Store::set_flow_lead_state(int64_t flow_id, std::string_view key,
                                             std::string_view state, std::string_view message,
                                             std::string_view url, std::string_view reason,
                                             bool pressed) {
  if (!valid_flow_lead_state(state)) {
    return fail(StoreError::invalid("flow lead state " + std::string(state)));
  }
  auto g = lock();
  CV_TRY_S(in_flow, write_whole(db_, [&]() -> StoreResult<bool> {
             const std::string t = now();
             bool found = false;
             bool counted = false;  // the lead's logged outcome already stands for a message
             {
               // A filled sent_at means an earlier call already logged a message for this lead.
               CV_TRY(st, prepare(db_,
                                  "SELECT sent_at IS NOT NULL FROM flow_leads "
                                  "WHERE flow_id = ? AND place_key = ?",
                                  flow_id, key));
               CV_TRY(row, st->step());
               found = *row;
               if (found) {
                 CV_TRY(c, st->int64(0));
                 counted = *c != 0;
               }
             }
             // A press may have sent the message even when its outcome has nowhere to go.
             const bool new_message = pressed || (found && state == "sent" && !counted);
             // Example: a call with pressed and state "failed" logs one message and fills sent_at.
             // A later call with "sent" and no press finds counted true and logs nothing more, so
             // one message is not counted twice. A further call with pressed set logs another.
             if (new_message) {
               CV_CHECK(execute(db_,
                                "INSERT INTO sent_messages (flow_id, place_key, sent_at) "
                                "VALUES (?, ?, ?)",
                                flow_id, key, t));
             }
             // Returns false instead of an error so that the transaction commits and the logged
             // press survives. The caller's not_found is raised after the commit; failing in here
             // would roll the log row back.
             if (!found) return false;
             // sent_at takes the new time only when a message was logged in this call. Otherwise
             // it keeps its value, so a correction of the state does not move the time of sending.
             CV_CHECK(execute(db_,
                              "UPDATE flow_leads SET state = ?1, message = ?2, url = ?3, "
                              "reason = ?4, updated_at = ?5, sent_at = CASE WHEN ?6 THEN ?5 "
                              "ELSE sent_at END WHERE flow_id = ?7 AND place_key = ?8",
                              state, message, url, reason, t, int64_t{new_message ? 1 : 0}, flow_id,
                              key));
             if (state == "sent") {
               // Only a 'new' place moves to 'contacted'; any other status is kept, so a lead
               // further along is not set back. The project comes from the flow because a place is
               // identified by project and key together.
               CV_CHECK(execute(
                   db_,
                   "UPDATE places SET last_contacted_at = ?1, "
                   "status = CASE WHEN status = 'new' THEN 'contacted' ELSE status END, "
                   "updated_at = ?1 "
                   "WHERE key = ?2 AND project_id = (SELECT project_id FROM flows WHERE id = ?3)",
                   t, key, flow_id));
             }
             return true;
           }));
  if (!*in_flow) {
    return fail(
        StoreError::not_found("lead " + std::string(key) + " of flow " + std::to_string(flow_id)));
  }
  return {};
}

StoreResult<void> Store::skip_flow_lead_do_not_contact(int64_t flow_id, std::string_view key,
                                                       std::string_view message,
                                                       std::string_view url) {
  auto g = lock();
  return write_whole(db_, [&]() -> StoreResult<void> {
    const std::string t = now();
    // The flag sits on the place, not on the lead, so it also holds the place back in the
    // project's other flows: next_flow_lead passes it over and add_to_flow refuses it. Both
    // updates share a transaction, so the lead is not skipped without the flag being set.
    CV_CHECK(execute(db_,
                     "UPDATE places SET do_not_contact = 1, updated_at = ?1 "
                     "WHERE key = ?2 AND project_id = (SELECT project_id FROM flows WHERE id = ?3)",
                     t, key, flow_id));
    // sent_at is left as it is and nothing goes into sent_messages, since a skip sends no message.
    CV_CHECK(
        execute(db_,
                "UPDATE flow_leads SET state = 'skipped', message = ?1, url = ?2, reason = '', "
                "updated_at = ?3 WHERE flow_id = ?4 AND place_key = ?5",
                message, url, t, flow_id, key));
    return {};
  });
}

StoreResult<std::vector<OutreachEntry>> Store::place_outreach(int64_t project_id,
                                                              std::string_view key) {
  auto g = lock();
  // The history is read from flow_leads, so it covers the project's existing flows, pending leads
  // included, with the latest change first. Leads of a deleted flow went with it and do not
  // appear.
  CV_TRY(st, prepare(db_,
                     "SELECT " + rows::outreach_table().list() +
                         " FROM flow_leads fl JOIN flows f ON f.id = fl.flow_id "
                         "WHERE f.project_id = ? AND fl.place_key = ? ORDER BY fl.updated_at DESC",
                     project_id, key));
  return collect(*st, rows::outreach_table());
}

StoreResult<uint64_t> Store::count_sent_since(std::string_view since) {
  auto g = lock();
  // The bound is inclusive and compared as text, so since must have the same format as the times
  // now() writes. Messages of deleted flows and removed leads count too, because their log rows
  // stay.
  CV_TRY(st, prepare(db_, "SELECT COUNT(*) FROM sent_messages WHERE sent_at >= ?", since));
  CV_TRY(row, st->step());
  if (!*row) return uint64_t{0};
  CV_TRY(n, st->int64(0));
  return static_cast<uint64_t>(*n);
}

StoreResult<std::optional<std::string>> Store::last_sent_at() {
  auto g = lock();
  // MAX over an empty table still yields one row, holding NULL, which opt_text turns into an empty
  // optional: no message has been logged yet.
  CV_TRY(st, db_.prepare("SELECT MAX(sent_at) FROM sent_messages"));
  CV_TRY(row, st->step());
  if (!*row) return std::optional<std::string>{};
  return from_db(st->opt_text(0));
}

}  // namespace store
