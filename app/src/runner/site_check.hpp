#pragma once
// The website-check run: the HTTP pass over the selected leads (at most 8 checks at once, each
// on a thread of its own, results recorded one at a time by the job's thread as they arrive),
// then the browser pass for the sites that show their content only once scripts run.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/browser/browser.hpp"
#include "core/enrich/check.hpp"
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
  std::stop_token cancel;
  const browser::BrowserSession& browser;
  std::mutex& lock;  // held for each recording
  SiteCheckState& state;
};

// Renders one kept-back lead's site and records it once with the phase "browser". A lead whose
// turn comes after a stop is recorded with its HTTP result unchanged and opens no tab.
void check_site_in_browser(BrowserPass& pass, const enrich::SiteCheck& lead);

// The pool of the browser pass: `tabs` threads (at least one, no more than there are leads),
// each taking the next lead of the list when it is free, so the leads start in list order and
// at most `tabs` are checked at once, whatever their number. Returns when `check` has run for
// every lead.
void for_each_kept_back(const std::vector<enrich::SiteCheck>& kept, uint64_t tabs,
                        const std::function<void(const enrich::SiteCheck&)>& check);

// The browser pass over the leads the HTTP pass kept back, check_site_in_browser on the pool
// above. Returns when every lead is recorded.
void render_kept_back(const browser::BrowserSession& browser, SiteCheckState& state,
                      const std::vector<enrich::SiteCheck>& kept, uint64_t tabs,
                      std::stop_token cancel);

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
