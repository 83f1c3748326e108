#pragma once
// The website-check run: the HTTP pass over the selected leads (at most 8 checks at once, each
// on a thread of its own, results recorded one at a time by the job's thread as they arrive),
// then the browser pass for the sites that show their content only once scripts run.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/browser/browser.hpp"
#include "core/enrich/check.hpp"
#include "platform/rt/rt.hpp"
#include "store/records_rows.hpp"

namespace lib {
class EventSink;
}
namespace store {
class Store;
}

namespace runner {

struct RunnerContext;
struct RunJob;
struct EnrichJob;

// HTTP checks in flight at once.
inline constexpr size_t kHttpChecksInFlight = 8;
// Most browser tabs the browser pass opens at once, whatever the settings say.
inline constexpr uint64_t kMaxRenderTabs = 8;
// Rendered markup is cut to this size, as a fetched body is.
inline constexpr size_t kMarkupLimit = 3'000'000;

// The recording state of one website-check run.
struct SiteCheckState {
  std::shared_ptr<lib::EventSink> events;
  std::shared_ptr<store::Store> store;
  int64_t run_id = 0;
  int64_t project_id = 0;
  uint64_t total = 0;
  uint64_t done = 0;
  uint64_t found = 0;
};

// Stores the lead's result, counts it in the run and reports "enrich://progress". Store
// failures are logged; nothing reaches the caller.
void record_site_check(SiteCheckState& state, std::string_view key, std::string_view name,
                       const enrich::Enrichment& record, std::string_view phase);

// What the browser pass of one run shares between its leads.
struct BrowserPass {
  rt::Semaphore& permits;
  std::stop_token cancel;
  const browser::BrowserSession& browser;
  std::mutex& lock;  // held for each recording
  SiteCheckState& state;
};

// Renders one kept-back lead's site and records it once with the phase "browser". The place in
// the permit line is taken by the caller, so the leads are served in list order. A stop while
// waiting for the permit records the HTTP result unchanged and opens no tab.
void check_site_in_browser(BrowserPass& pass, rt::Semaphore::Ticket ticket,
                           const enrich::SiteCheck& lead);

// The markup cut to at most `limit` bytes, never inside a character.
void cut_utf8(std::string& text, size_t limit);

// The rendering tabs for a `workers` setting: 0 counts as 1, above 8 as 8.
uint64_t render_tabs(uint64_t workers);

struct SiteRunEnd {
  store::RunStatus status = store::RunStatus::Done;
  std::optional<std::string> error;
};

// The whole website-check job of one run. `cancel` is the run's token (stop_search or the
// worker's own stop).
SiteRunEnd run_site_checks(const RunnerContext& ctx, const RunJob& job, const EnrichJob& enrich,
                           std::stop_token cancel);

}  // namespace runner
