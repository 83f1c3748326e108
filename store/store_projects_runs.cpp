// Projects and runs.
#include "store/store.hpp"

#include "store/text.hpp"

#include "store/migrations.hpp"
#include "store/store_sql.hpp"

namespace store {

using namespace sql;

// Stores projects and their runs, and moves a run from queued to running to finished. The
// statements run under the store's lock. A creator inserts under it, releases it, and returns the
// row as read back by the matching getter, which locks for itself. Change counts and new row ids
// belong to the connection's latest statement, so they are read before the lock goes.
// `stop_stale_runs` stops each running or queued run of whatever project, so it must be called
// while no run is live.
StoreResult<uint64_t> Store::stop_stale_runs() {
  auto g = lock();
  CV_CHECK(execute(db_,
                   "UPDATE runs SET status = 'stopped', finished_at = COALESCE(finished_at, ?) "
                   "WHERE status IN ('running', 'queued')",
                   now()));
  return static_cast<uint64_t>(db_.changes());
}

// ===== projects and runs =====

StoreResult<std::vector<Project>> Store::list_projects() {
  auto g = lock();
  // Newest first; the id settles the order of projects created at the same recorded time.
  CV_TRY(st, db_.prepare("SELECT " + rows::project_table().list() +
                         " FROM projects p ORDER BY p.created_at DESC, p.id DESC"));
  return collect(*st, rows::project_table());
}

// Searches the full list, so a single project is read by the same query as the list, at the cost
// of reading them all.
StoreResult<Project> Store::get_project(int64_t id) {
  CV_TRY_S(all, list_projects());
  for (auto& p : *all) {
    if (p.id == id) return std::move(p);
  }
  return fail(StoreError::not_found("project", id));
}

// The name is stored trimmed, so "  York " becomes "York", and one of white space alone is refused
// before the lock is taken.
StoreResult<Project> Store::create_project(std::string_view name) {
  const std::string_view n = trim_ws(name);
  if (n.empty()) return fail(StoreError::invalid("project name is empty"));
  int64_t id = 0;
  {
    auto g = lock();
    CV_CHECK(execute(db_, "INSERT INTO projects (name, created_at) VALUES (?, ?)", n, now()));
    id = db_.last_insert_rowid();
  }
  return get_project(id);
}

StoreResult<void> Store::rename_project(int64_t id, std::string_view name) {
  const std::string_view n = trim_ws(name);
  if (n.empty()) return fail(StoreError::invalid("project name is empty"));
  auto g = lock();
  CV_CHECK(execute(db_, "UPDATE projects SET name = ? WHERE id = ?", n, id));
  // SQLite counts matched rows even if the value stays the same, so renaming to the current name
  // succeeds and zero means an unknown id.
  if (db_.changes() == 0) return fail(StoreError::not_found("project", id));
  return {};
}

StoreResult<void> Store::delete_project(int64_t id) {
  auto g = lock();
  return write_whole(db_, [&]() -> StoreResult<void> {
    // This must come before the runs are deleted: the subquery finds the links through them and
    // would then match nothing, leaving the links behind.
    CV_CHECK(execute(
        db_, "DELETE FROM run_places WHERE run_id IN (SELECT id FROM runs WHERE project_id = ?)",
        id));
    CV_CHECK(execute(db_, "DELETE FROM places WHERE project_id = ?", id));
    CV_CHECK(execute(db_, "DELETE FROM runs WHERE project_id = ?", id));
    CV_CHECK(execute(db_, "DELETE FROM projects WHERE id = ?", id));
    return {};
  });
}

StoreResult<Run> Store::create_search_run(int64_t project_id, std::string_view place_type,
                                          std::string_view location, int64_t grid, int64_t max,
                                          RunStatus status) {
  int64_t id = 0;
  {
    auto g = lock();
    CV_CHECK(execute(db_,
                     "INSERT INTO runs (project_id, place_type, location, grid, max, status, "
                     "started_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     project_id, place_type, location, grid, max, run_status_word(status), now()));
    id = db_.last_insert_rowid();
  }
  return get_run(id);
}

// Shares the runs table with searches: `leads` goes into `max`, and `kind` tells the two apart.
StoreResult<Run> Store::create_enrich_run(int64_t project_id, int64_t leads) {
  int64_t id = 0;
  {
    auto g = lock();
    CV_CHECK(execute(db_,
                     "INSERT INTO runs (project_id, place_type, location, grid, max, status, "
                     "started_at, kind) VALUES (?, 'Find emails', '', 0, ?, 'queued', ?, 'enrich')",
                     project_id, leads, now()));
    id = db_.last_insert_rowid();
  }
  return get_run(id);
}

StoreResult<Run> Store::get_run(int64_t id) {
  auto g = lock();
  CV_TRY(st, prepare(db_, "SELECT " + rows::run_table().list() + " FROM runs WHERE id = ?", id));
  CV_TRY_S(r, first_row(*st, rows::run_table()));
  // A failed query has already returned above; an empty optional here means that the query worked
  // but no run has this id.
  if (!*r) return fail(StoreError::not_found("run", id));
  return std::move(**r);
}

StoreResult<std::vector<Run>> Store::list_runs(int64_t project_id) {
  auto g = lock();
  CV_TRY(st, prepare(db_,
                     "SELECT " + rows::run_table().list() +
                         " FROM runs WHERE project_id = ? ORDER BY id DESC",
                     project_id));
  return collect(*st, rows::run_table());
}

// Overwrites the `started_at` set at creation, so time spent in the queue is not counted. An
// unknown id changes nothing and still succeeds.
StoreResult<void> Store::mark_run_running(int64_t id) {
  auto g = lock();
  CV_CHECK(
      execute(db_, "UPDATE runs SET status = 'running', started_at = ? WHERE id = ?", now(), id));
  return {};
}

StoreResult<void> Store::finish_run(int64_t id, RunStatus status,
                                    const std::optional<std::string>& error) {
  auto g = lock();
  CV_CHECK(execute(db_, "UPDATE runs SET status = ?, error = ?, finished_at = ? WHERE id = ?",
                   run_status_word(status), error, now(), id));
  // A search may have added many leads: the planner's statistics follow when the table has
  // changed much. They only guide the planner, so a failure here leaves the run's end alone.
  (void)refresh_place_statistics(db_);
  return {};
}

StoreResult<void> Store::bump_enrich_counts(int64_t id, bool found) {
  auto g = lock();
  // For these runs `new_places` counts the calls and `found` those with a hit: 300 calls with
  // every third one found give 300 and 100.
  CV_CHECK(execute(db_,
                   "UPDATE runs SET new_places = new_places + 1, found = found + ? WHERE id = ?",
                   int64_t{found ? 1 : 0}, id));
  return {};
}

}  // namespace store
