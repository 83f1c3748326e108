#include "app/src/runner/worker.hpp"

#include <exception>

#include "app/src/browser_install/browser_install.hpp"
#include "app/src/events.hpp"
#include "app/src/run_jobs.hpp"
#include "app/src/run_queue.hpp"
#include "app/src/runner/run_events.hpp"
#include "app/src/runner/site_check.hpp"
#include "app/src/settings.hpp"
#include "core/browser/browser.hpp"
#include "core/scraper/scrape.hpp"
#include "platform/log/log.hpp"
#include "store/store.hpp"

namespace runner {
namespace {

constexpr std::string_view kTarget = "corvantis_lib::runner";

struct Ending {
  store::RunStatus status = store::RunStatus::Done;
  std::optional<std::string> error;
};

// The worker's copy of the settings: lock, copy, unlock.
lib::Settings run_settings(const RunnerContext& ctx) {
  return lib::settings_copy(*ctx.settings);
}

Ending failed(std::string text) {
  return Ending{store::RunStatus::Failed, std::move(text)};
}

Ending run_search(const RunnerContext& ctx, const RunJob& job, search::SearchOptions options,
                  std::stop_source run_stop) {
  const std::stop_token cancel = run_stop.get_token();
  auto path = run_browser_path(run_settings(ctx), ctx.data_dir);
  if (!path) return failed(NO_BROWSER);
  options.chrome_path = *path;

  // The first place that cannot be stored (a full disk, say) stops the search: its places would
  // only be reported, never kept.
  auto sink = std::make_shared<RunEvents>(ctx.events, ctx.store, job.run_id, job.project_id,
                                          [run_stop]() mutable { run_stop.request_stop(); });
  browser::LaunchOptions lo{options.profile, options.chrome_path, options.visible, true};
  auto session = browser::launch(lo, cancel);
  if (!session) {
    if (cancel.stop_requested()) return Ending{store::RunStatus::Stopped, std::nullopt};
    return failed(failure_text(session.error()));
  }

  auto result = scraper::scrape(*session, options, sink, cancel);
  // A browser that died under the run leaves cells failed and tabs empty; that is no finished
  // search, whatever the tabs managed to return. The connection knows of the loss before the
  // handler task gets round to firing the closed signal, so a loss that failed the last cell
  // just now is asked of both.
  const bool gone = session->closed_signal().stop_requested() || !session->browser.connected();
  browser::close(std::move(*session));
  // A place that could not be stored stopped the run through the same stop: that is a failure.
  if (auto save = sink->save_failure()) return failed(std::move(*save));
  // A stopped run is "stopped" whatever step the stop cut short.
  if (cancel.stop_requested()) return Ending{store::RunStatus::Stopped, std::nullopt};
  if (!result) return failed(failure_text(result.error()));
  if (gone) return failed(failure_text(CoreError::cdp(InnerError(BROWSER_GONE))));
  return Ending{};
}

Ending run_enrich(const RunnerContext& ctx, const RunJob& job, const EnrichJob& enrich,
                  std::stop_token cancel) {
  SiteRunEnd end = run_site_checks(ctx, job, enrich, cancel);
  return Ending{end.status, std::move(end.error)};
}

void run_one(const RunnerContext& ctx, const RunJob& job, std::stop_token worker_stop) {
  const int64_t id = job.run_id;
  std::stop_token active = ctx.runs->begin_active(id);
  // The run stops on stop_search and when the worker itself is asked to stop.
  std::stop_source run_stop;
  std::stop_callback on_active(active, [&] { run_stop.request_stop(); });
  std::stop_callback on_worker(worker_stop, [&] { run_stop.request_stop(); });

  if (auto r = ctx.store->mark_run_running(id); !r)
    logging::error(kTarget, "starting run {}: {}", id, r.error().display());
  ctx.events->emit("scrape://started", std::to_string(id));

  const bool is_search = std::holds_alternative<SearchJob>(job.kind);
  Ending end;
  try {
    if (is_search) {
      end = run_search(ctx, job, std::get<SearchJob>(job.kind).options, run_stop);
    } else {
      end = run_enrich(ctx, job, std::get<EnrichJob>(job.kind), run_stop.get_token());
    }
  } catch (const std::exception& e) {
    end = failed(e.what());
  } catch (...) {
    end = failed("unknown error");
  }

  // When even the final status cannot be written, the row stays "running" until the next start
  // marks it "stopped"; the interface still hears that the run failed, and why.
  bool finished = true;
  if (auto r = ctx.store->finish_run(id, end.status, end.error); !r) {
    logging::error(kTarget, "finishing run {}: {}", id, r.error().display());
    finished = false;
    if (end.status != store::RunStatus::Failed || !end.error)
      end = failed(end.error ? *end.error : r.error().display());
  }
  ctx.runs->end_active(id);

  if (is_search && end.status != store::RunStatus::Failed && run_settings(ctx).auto_find_emails) {
    auto queued = queue_website_check(*ctx.store, job.project_id, std::nullopt, false);
    if (!queued) {
      logging::warn(kTarget, "queueing website check: {}", queued.error().display());
    } else if (*queued) {
      // The check of this search's leads runs next, before any search that was waiting.
      ctx.runs->push_front(std::move(**queued));
    }
  }

  std::optional<store::Run> run;
  if (auto r = ctx.store->get_run(id)) run = std::move(*r);
  if (run && !finished) {
    run->status = end.status;
    run->error = end.error;
    run->finished_at = store::now();
  }
  ctx.events->emit("scrape://done", store::Run::optional_to_json(run));
}

}  // namespace

std::string failure_text(const CoreError& e) {
  std::string text = e.display();
  for (const std::string& cause : e.causes()) {
    if (cause.empty() || text.find(cause) != std::string::npos) continue;
    text += ": ";
    text += cause;
  }
  return text;
}

std::optional<std::filesystem::path> run_browser_path(const lib::Settings& settings,
                                                      const std::filesystem::path& data_dir) {
  auto status = browser_install::resolve_browser(settings.browser_path, data_dir);
  if (!status.path) return std::nullopt;
  return std::filesystem::path(*status.path);
}

void run_worker(RunnerContext ctx, std::stop_token st) {
  while (auto job = ctx.runs->wait_next(st)) {
    try {
      run_one(ctx, *job, st);
    } catch (const std::exception& e) {
      // Only the bookkeeping around a run can get here; the worker must outlive it.
      logging::error(kTarget, "run {}: {}", job->run_id, e.what());
      ctx.runs->end_active(job->run_id);
    }
  }
}

}  // namespace runner
