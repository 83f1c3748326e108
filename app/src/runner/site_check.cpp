#include "app/src/runner/site_check.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "app/src/events.hpp"
#include "app/src/records_replies.hpp"
#include "app/src/run_jobs.hpp"
#include "app/src/runner/worker.hpp"
#include "app/src/settings.hpp"
#include "core/audit/fetch.hpp"
#include "core/enrich/contact_links.hpp"
#include "platform/json/record.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/rt.hpp"
#include "platform/rt/timeouts.hpp"
#include "platform/rt/utf8.hpp"
#include "store/store.hpp"

namespace runner {
namespace {

constexpr std::string_view kTarget = "corvantis_lib::runner";
constexpr std::string_view kTextLengthScript = "document.body ? document.body.innerText.length : 0";
// Equal readings after the first that end the wait; also the most pages rendered for one lead.
constexpr int kSettledReadings = 2;
constexpr int kMaxRenderedPages = 2;

void record_locked(BrowserPass& pass, const enrich::SiteCheck& lead, const enrich::Enrichment& e) {
  std::lock_guard lk(pass.lock);
  record_site_check(pass.state, lead.key, lead.name, e, "browser");
}

// GCC 12 at -O2 warns (-Wuse-after-free) that copying the stop token for each call below may read
// its shared state after an earlier copy's release freed it: a false positive of that compiler,
// as `st` itself keeps the state alive across every copy.
#ifndef __clang__  // clang knows not every one of these names
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
// Waits until the page's visible text has the same non-zero length three readings in a row, or
// the settle time has passed.
void settle(const cdp::Page& page, std::stop_token st) {
  const auto deadline = rt::Clock::now() + rt::timeouts().render_settle;
  // 0 stands for no reading: a page without text never counts as settled. (A std::optional here
  // draws GCC 12's false -Wmaybe-uninitialized on its value at -O2.)
  uint64_t last = 0;
  int equal = 0;
  while (rt::Clock::now() < deadline && equal < kSettledReadings) {
    if (!rt::sleep_for(st, rt::timeouts().render_pause)) return;
    const uint64_t n = browser::eval<uint64_t>(page, kTextLengthScript, st).value_or(0);
    if (n == 0) {
      equal = 0;
      last = 0;
    } else if (n == last) {
      ++equal;
    } else {
      equal = 0;
      last = n;
    }
  }
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

}  // namespace

void cut_utf8(std::string& text, size_t limit) {
  text.resize(utf8::cut(text, limit));
}

uint64_t render_tabs(uint64_t workers) {
  if (workers == 0) return 1;
  return workers > kMaxRenderTabs ? kMaxRenderTabs : workers;
}

void record_site_check(SiteCheckState& state, std::string_view key, std::string_view name,
                       const enrich::Enrichment& record, std::string_view phase) {
  if (auto r = state.store->save_enrichment(state.project_id, key, record.to_store()); !r)
    logging::error(kTarget, "saving emails for {}: {}", name, r.error().display());
  const bool found = record.email.has_value();
  if (auto r = state.store->bump_enrich_counts(state.run_id, found); !r)
    logging::error(kTarget, "updating run {}: {}", state.run_id, r.error().display());
  ++state.done;
  if (found) ++state.found;
  lib::EnrichProgress ev;
  ev.run_id = state.run_id;
  ev.project_id = state.project_id;
  ev.done = state.done;
  ev.total = state.total;
  ev.found = state.found;
  ev.name = std::string(name);
  ev.email = record.email;
  if (record.health) ev.lead_score = record.health->lead_score;
  ev.phase = std::string(phase);
  if (state.events) state.events->emit("enrich://progress", json::to_json(ev));
}

void check_site_in_browser(BrowserPass& pass, const enrich::SiteCheck& lead) {
  if (pass.cancel.stop_requested()) {
    record_locked(pass, lead, lead.record);
    return;
  }
  enrich::Enrichment copy = lead.record.clone();
  const std::string start = copy.site_url ? *copy.site_url : audit::normalize_url(lead.website);
  if (start.empty()) {
    record_locked(pass, lead, copy);
    return;
  }
  auto tab = browser::open_tab(pass.browser, pass.cancel);
  if (!tab) {
    record_locked(pass, lead, copy);
    return;
  }
  const std::string domain = enrich::site_domain(start);
  std::optional<std::string> next = start;
  int rendered = 0;
  while (next) {
    std::string address = std::move(*next);
    next.reset();
    ++rendered;
    if (!browser::go_to(tab->page, address, pass.cancel)) break;
    settle(tab->page, pass.cancel);
    // A page's scripts can build any amount of markup; read no more than a fetch would.
    auto markup = browser::read_markup(tab->page, kMarkupLimit, pass.cancel);
    if (!markup) break;
    // The page's cut counts its own characters, up to three bytes each here.
    cut_utf8(*markup, kMarkupLimit);
    const std::string page_url = browser::current_url(tab->page, pass.cancel);
    enrich::merge_page(copy, *markup, page_url);
    if (copy.emails.empty() && rendered < kMaxRenderedPages) {
      auto links = enrich::contact_link_urls(*markup, page_url);
      if (!links.empty()) next = links.front().href();
    }
  }
  browser::close_tab(std::move(*tab), pass.cancel);

  const enrich::EnrichStatus before = copy.status;
  enrich::finalize(copy, domain);
  if (!copy.email) copy.status = before;
  copy.needs_browser = false;
  record_locked(pass, lead, copy);
}

void for_each_kept_back(const std::vector<enrich::SiteCheck>& kept, uint64_t tabs,
                        const std::function<void(const enrich::SiteCheck&)>& check) {
  // The one line of leads: each thread takes the next when it is free.
  std::atomic<size_t> next{0};
  std::atomic<bool> halt{false};
  auto work = [&] {
    for (size_t i = next++; i < kept.size() && !halt; i = next++) check(kept[i]);
  };
  const size_t n = std::min<size_t>(std::max<uint64_t>(tabs, 1), kept.size());
  std::vector<std::jthread> pool;
  pool.reserve(n);
  try {
    for (size_t i = 0; i < n; ++i) pool.emplace_back(work);
  } catch (...) {
    // The threads already started finish the lead in hand and take no other; the run fails.
    halt = true;
    pool.clear();
    throw;
  }
}

void render_kept_back(const browser::BrowserSession& browser, SiteCheckState& state,
                      const std::vector<enrich::SiteCheck>& kept, uint64_t tabs,
                      std::stop_token cancel) {
  std::mutex lock;
  BrowserPass pass{cancel, browser, lock, state};
  for_each_kept_back(kept, tabs,
                     [&pass](const enrich::SiteCheck& lead) { check_site_in_browser(pass, lead); });
}

SiteRunEnd run_site_checks(const RunnerContext& ctx, const RunJob& job, const EnrichJob& enrich_job,
                           std::stop_token cancel) {
  auto leads = ctx.store->list_sites_to_check(job.project_id, enrich_job.keys, enrich_job.force);
  if (!leads) return {store::RunStatus::Failed, leads.error().display()};
  auto client = audit::http_client();
  if (!client) return {store::RunStatus::Failed, client.error().display()};

  SiteCheckState state;
  state.events = ctx.events;
  state.store = ctx.store;
  state.run_id = job.run_id;
  state.project_id = job.project_id;
  state.total = leads->size();

  // HTTP pass. Each check runs on a thread of its own and hands its result over the channel;
  // this thread records them one at a time, in the order they end. A stop aborts the requests
  // in flight; their results are dropped and the leads not started stay unchecked.
  struct Done {
    size_t slot;
    enrich::SiteCheck check;
  };
  rt::Channel<Done> results;
  std::vector<std::jthread> slots(kHttpChecksInFlight);
  std::vector<enrich::SiteCheck> kept;
  size_t next = 0, running = 0;
  auto start = [&](size_t slot) {
    const store::SiteToCheck& lead = (*leads)[next++];
    ++running;
    slots[slot] = std::jthread([&results, &lead, &c = *client, cancel, slot] {
      results.push(Done{slot, enrich::check_site(lead.key, lead.name, lead.website, c, cancel)});
    });
  };
  for (size_t s = 0; s < slots.size() && next < leads->size(); ++s) start(s);
  while (running > 0) {
    auto r = results.pop(cancel);
    // A stop drops whatever has not been recorded yet, results already waiting included.
    if (!r || cancel.stop_requested()) break;
    --running;
    slots[r->slot].join();
    if (next < leads->size() && !cancel.stop_requested()) start(r->slot);
    if (r->check.record.needs_browser) {
      kept.push_back(std::move(r->check));
    } else {
      record_site_check(state, r->check.key, r->check.name, r->check.record, "http");
    }
  }
  for (auto& t : slots)
    if (t.joinable()) t.join();

  const auto ending = [&] {
    return SiteRunEnd{cancel.stop_requested() ? store::RunStatus::Stopped : store::RunStatus::Done,
                      std::nullopt};
  };
  if (kept.empty() || cancel.stop_requested()) return ending();

  auto record_kept = [&] {
    for (const enrich::SiteCheck& k : kept)
      record_site_check(state, k.key, k.name, k.record, "http");
  };
  const lib::Settings settings = lib::settings_copy(*ctx.settings);
  auto path = run_browser_path(settings, ctx.data_dir);
  if (!path) {
    record_kept();
    return ending();
  }
  browser::LaunchOptions lo{std::nullopt, *path, false, true};
  auto session = browser::launch(lo, cancel);
  if (!session) {
    logging::warn(kTarget, "browser for website check: {}", session.error().display());
    record_kept();
    return ending();
  }

  logging::info(kTarget, "Rendering {} JavaScript sites in the browser", kept.size());
  render_kept_back(*session, state, kept, render_tabs(lib::settings_copy(*ctx.settings).workers),
                   cancel);
  browser::close(std::move(*session));
  return ending();
}

}  // namespace runner
