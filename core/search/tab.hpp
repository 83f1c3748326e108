#pragma once
// One Google Maps search in one new tab: navigate, get past the consent page, wait for the
// results, scroll the results feed until it ends, stops growing or holds enough places, close
// the tab. The places leave the tab through the place callback while it scrolls.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/browser/browser.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "core/search/state.hpp"

namespace search {

inline constexpr std::string_view FEED_OR_PLACE_CONDITION =
    "document.querySelector('div[role=\"feed\"]') || location.pathname.includes('/maps/place/')";
inline constexpr std::string_view FEED_SELECTOR = "div[role=\"feed\"]";
inline constexpr std::string_view FEED_TEST_TEMPLATE = "!!document.querySelector('{}')";
inline constexpr std::string_view FEED_CENTER_SCRIPT =
    "(() => { const r = document.querySelector('div[role=\"feed\"]').getBoundingClientRect(); "
    "return [r.x + r.width / 2, r.y + r.height / 2]; })()";
inline constexpr std::string_view END_OF_LIST_SCRIPT =
    "/reached the end of the list/i.test((document.querySelector('div[role=\"feed\"]') || "
    "document.body).innerText)";
inline constexpr std::string_view FEED_LINKS_SCRIPT =
    "document.querySelectorAll('div[role=\"feed\"] a[href*=\"/maps/place/\"]').length";

// Wheel distance of one scroll pass, and the passes without progress that end the scrolling.
inline constexpr double WHEEL_DELTA = 10000;
inline constexpr unsigned IDLE_PASSES = 3;

struct SearchOutcome {
  std::vector<store::Place> places;  // first-seen order, at most `max` when max > 0
  std::optional<parse::MapViewport> viewport;
};

// `cancel` is the run's stop signal: it ends every wait of the tab at once (navigation, consent,
// results, scrolling), and a cancelled search still closes its tab and returns what it has.
// Failures are `At` errors with the step "open tab", "listen", "navigate", "locate feed",
// "move mouse" or "scroll". A tab that crashes or a browser that goes ends the waits at once
// too, and fails the search (TAB_CRASHED, TAB_BROWSER_GONE) whatever step it was in.
Result<SearchOutcome, CoreError> search_tab(const browser::BrowserSession& browser,
                                            std::string_view query,
                                            const std::optional<MapCenter>& centre,
                                            PlaceCallback on_place, std::stop_token cancel,
                                            uint64_t max);

// True as soon as the state's generation passes `since`; false when `timeout` passes first or
// `st` fires.
bool wait_for_results(SearchState& state, uint64_t since, std::chrono::milliseconds timeout,
                      std::stop_token st = {});

// The number of place links in the results feed; 0 when there is no feed or the read fails.
uint64_t count_feed_links(const cdp::Page& page, std::stop_token st = {});

// The reasons a search fails when its tab or its browser goes; the browser's words are the
// run's own for the same loss, so the user reads one text for it wherever it struck.
inline constexpr const char* TAB_CRASHED = "the tab crashed or closed during the search";
inline constexpr const char* TAB_BROWSER_GONE = "the browser closed while the search was running";

}  // namespace search

namespace browser {

inline constexpr std::string_view MAPS_LOADED_CONDITION = "location.href.includes('/maps/')";
// Clicks the first of "Accept all", "Reject all", "I agree" that a button's text, value or
// aria-label equals (trimmed, case counts) and returns the label, or null.
inline constexpr std::string_view CONSENT_CLICK_SCRIPT =
    "(() => { const els = Array.from(document.querySelectorAll("
    "'button, [role=\"button\"], input[type=\"submit\"]')); "
    "const t = v => (v == null ? '' : String(v)).trim(); "
    "for (const label of ['Accept all', 'Reject all', 'I agree']) { "
    "const el = els.find(e => t(e.innerText) === label || t(e.value) === label || "
    "t(e.getAttribute('aria-label')) === label); "
    "if (el) { el.click(); return label; } } return null; })()";
// Google's consent pages, on every country's domain.
inline constexpr std::string_view CONSENT_HOST = "consent.google.";

// Gets past Google's consent page when the tab shows one. Never fails; only logs.
void accept_consent(const cdp::Page& page, std::stop_token st = {});

}  // namespace browser
