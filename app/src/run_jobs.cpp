/*
 * Turns a project's sites to check into a run row and a matching job, which the caller still has
 * to queue.
 */
#include "app/src/run_jobs.hpp"

#include "store/store.hpp"

namespace runner {

Result<std::optional<RunJob>, store::StoreError> queue_website_check(
    store::Store& store, int64_t project_id, const std::optional<std::vector<std::string>>& keys,
    bool force) {
  auto sites = store.list_sites_to_check(project_id, keys, force);
  if (!sites) return fail(sites.error());
  // Returning before the row is created keeps an empty check from leaving a run behind.
  if (sites->empty()) return std::optional<RunJob>{};
  auto run = store.create_enrich_run(project_id, static_cast<int64_t>(sites->size()));
  if (!run) return fail(run.error());
  return std::optional<RunJob>(RunJob{EnrichJob{keys, force}, run->id, project_id});
}

}  // namespace runner
