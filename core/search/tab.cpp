#include "core/search/tab.hpp"

#include <fmt/format.h>

#include "core/search/capture.hpp"
#include "core/search/url.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"

namespace search {
namespace {

constexpr std::string_view kTarget = "tarnwick_core::search";
constexpr auto kSlice = std::chrono::milliseconds(200);

struct Feed {
  double x = 0;
  double y = 0;
};

// Scrolls the feed until a stop rule holds. Errors are the step failures of the scrolling.
// `st` ends every wait at once: the run's stop, or the tab or browser gone.
Result<void, CoreError> scroll_feed(const cdp::Page& page, SearchState& state, const Feed& feed,
                                    const std::stop_token& st, uint64_t max) {
  const auto& lim = rt::timeouts();
  unsigned idle = 0;
  for (;;) {
    if (st.stop_requested()) return {};
    if ((max > 0 && state.place_count() >= max) || state.exhausted()) break;
    auto end = browser::eval<bool>(page, END_OF_LIST_SCRIPT, st);
    if (end && *end) break;

    uint64_t links_before = count_feed_links(page, st);
    uint64_t gen_before = state.generation();
    if (auto r = browser::mouse(page, "mouseWheel", feed.x, feed.y, WHEEL_DELTA, st); !r)
      return fail(CoreError::at("scroll", r.error()));

    auto deadline = rt::Clock::now() + lim.scroll_window;
    bool progress = false;
    while (rt::Clock::now() < deadline && !st.stop_requested()) {
      if (wait_for_results(state, gen_before, kSlice, st) ||
          count_feed_links(page, st) > links_before) {
        progress = true;
        break;
      }
    }
    if (progress) {
      idle = 0;
    } else if (++idle >= IDLE_PASSES) {
      break;
    }
  }
  // A response may still be on its way for the last wheel event.
  wait_for_results(state, state.generation(), lim.last_data, st);
  return {};
}

// Steps from the navigation to the end of the scrolling; the tab stays open.
Result<void, CoreError> drive(const cdp::Page& page, SearchState& state, std::string_view query,
                              const std::string& url, const std::stop_token& st, uint64_t max) {
  const auto& lim = rt::timeouts();
  if (auto r = browser::go_to(page, url, st); !r) return fail(CoreError::at("navigate", r.error()));
  browser::accept_consent(page, st);
  (void)browser::wait_for(page, FEED_OR_PLACE_CONDITION, lim.results_wait, st);
  if (st.stop_requested()) return {};

  std::string test = fmt::format(fmt::runtime(FEED_TEST_TEMPLATE), FEED_SELECTOR);
  auto has_feed = browser::eval<bool>(page, test, st);
  if (!has_feed || !*has_feed) {
    // A single place page, no results, or a page that never showed the list.
    if (state.place_count() == 0) wait_for_results(state, 0, lim.first_data, st);
    logging::info(kTarget, "No results feed for {} ({} place(s) found)", query,
                  state.place_count());
    return {};
  }
  auto centre = browser::eval<std::pair<double, double>>(page, FEED_CENTER_SCRIPT, st);
  if (!centre) return fail(CoreError::at("locate feed", centre.error()));
  Feed feed{centre->first, centre->second};
  if (auto r = browser::mouse(page, "mouseMoved", feed.x, feed.y, 0, st); !r)
    return fail(CoreError::at("move mouse", r.error()));
  return scroll_feed(page, state, feed, st, max);
}

}  // namespace

bool wait_for_results(SearchState& state, uint64_t since, std::chrono::milliseconds timeout,
                      std::stop_token st) {
  return state.wait_past(since, rt::Clock::now() + timeout, st);
}

uint64_t count_feed_links(const cdp::Page& page, std::stop_token st) {
  auto n = browser::eval<uint64_t>(page, FEED_LINKS_SCRIPT, st);
  return n ? *n : 0;
}

Result<SearchOutcome, CoreError> search_tab(const browser::BrowserSession& browser,
                                            std::string_view query,
                                            const std::optional<MapCenter>& centre,
                                            PlaceCallback on_place, std::stop_token cancel,
                                            uint64_t max) {
  if (cancel.stop_requested()) return SearchOutcome{};
  auto state = std::make_shared<SearchState>(std::move(on_place));

  // Every wait of the tab ends at once on the run's stop, on the browser's end, and on the tab's
  // own end (a crash); only the first of them makes a cancelled search.
  std::stop_source tab_stop;
  std::stop_source tab_gone;
  const std::stop_token browser_gone = browser.closed_signal();
  auto wake = [&tab_stop] { tab_stop.request_stop(); };
  std::stop_callback on_cancel(cancel, wake);
  std::stop_callback on_browser_gone(browser_gone, wake);
  std::stop_callback on_tab_gone(tab_gone.get_token(), wake);
  const std::stop_token st = tab_stop.get_token();
  auto lost = [&]() -> std::optional<CoreError> {
    if (cancel.stop_requested()) return std::nullopt;
    if (browser_gone.stop_requested() || !browser.browser.connected())
      return browser::cdp_error(cdp::Error{cdp::Error::Kind::Connection, TAB_BROWSER_GONE});
    if (tab_gone.stop_requested())
      return browser::cdp_error(cdp::Error{cdp::Error::Kind::Connection, TAB_CRASHED});
    return std::nullopt;
  };

  auto tab = browser::open_tab(browser, st);
  if (!tab) {
    if (cancel.stop_requested()) return SearchOutcome{};
    if (auto why = lost()) return fail(CoreError::at("open tab", std::move(*why)));
    return fail(CoreError::at("open tab", tab.error()));
  }
  if (auto watched = browser::watch_tab(*tab, tab_gone); !watched) {
    browser::close_tab(std::move(*tab));
    return fail(CoreError::at("listen", watched.error()));
  }

  // One subscription for both events keeps them in the browser's order, so a finished load is
  // never seen before its response.
  auto events = tab->page.subscribe({RESPONSE_RECEIVED, LOADING_FINISHED});
  if (!events) return fail(CoreError::at("listen", browser::cdp_error(events.error())));
  std::stop_source finish_capture;
  tab->tasks.emplace_back([page = tab->page, state, ev = std::move(*events),
                           finish = finish_capture.get_token()](std::stop_token st) mutable {
    listen_responses(std::move(page), std::move(state), std::move(ev), st, finish);
  });

  std::string url = maps_search_url(query, centre);
  auto driven = drive(tab->page, *state, query, url, st, max);
  if (!st.stop_requested()) {
    // The page showed what it has only after the browser reported those responses finished, so
    // their events are in the capture's hands by now, though their bodies may not be: closing
    // the tab at once would lose them (on a busy machine, the list's last page). The capture takes
    // them in first; one body fetch's limit bounds the wait.
    finish_capture.request_stop();
    state->wait_capture_ended(rt::Clock::now() + rt::timeouts().browser_command, st);
  }
  if (!tab_gone.stop_requested()) {
    browser::close_tab(std::move(*tab));
  } else if (!browser_gone.stop_requested()) {
    // A crashed tab's own session may never answer; the browser closes its target.
    json::Value target = json::Value::object();
    target.add("targetId", tab->page.target_id());
    tab->tasks.clear();
    (void)browser.browser.call("Target.closeTarget", std::move(target), cancel);
  }
  // A cancelled search returns what it has, whatever step it was in; a search whose tab or
  // browser went fails, however far it got.
  if (auto why = lost()) return fail(std::move(*why));
  if (!driven && !cancel.stop_requested()) return fail(std::move(driven.error()));

  auto snap = state->snapshot(max);
  logging::info(kTarget, "{}: {} places from {} pages", query, snap.places.size(), snap.responses);
  return SearchOutcome{std::move(snap.places), snap.viewport};
}

}  // namespace search

namespace browser {

void accept_consent(const cdp::Page& page, std::stop_token st) {
  if (current_url(page, st).find(CONSENT_HOST) == std::string::npos) return;
  logging::info(kLogTarget, "Consent page shown; accepting");
  auto label = eval<std::optional<std::string>>(page, CONSENT_CLICK_SCRIPT, st);
  if (!label || !*label) {
    if (!st.stop_requested()) logging::warn(kLogTarget, "Could not find a consent button");
    return;
  }
  if (!wait_for(page, MAPS_LOADED_CONDITION, rt::timeouts().consent_load, st) &&
      !st.stop_requested())
    logging::warn(kLogTarget, "Consent accepted but Maps did not load");
}

}  // namespace browser
