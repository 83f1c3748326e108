/*
 * Reads review texts from place pages in browser tabs and stores them in the places they belong
 * to. collect_reviews queues the indexes of places with a URL and starts the worker threads; each
 * opens its own tab and takes indexes until the queue is empty, a stop is requested or a limited
 * view is met. Workers only read the places and gather texts in the shared ReviewState under a
 * lock. The texts move into the places after all threads have joined, so the vector must not
 * change size while they run.
 */
#include "core/reviews/reviews.hpp"

#include <algorithm>
#include <thread>
#include <variant>

#include "core/search/warn.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"

namespace reviews {

namespace {

constexpr std::string_view kTarget = "tarnwick_core::reviews";

// Only the first "{}" is replaced, and the script must contain one: replace() throws when the
// position is npos.
std::string with_selector(std::string_view script) {
  std::string s(script);
  size_t at = s.find("{}");
  s.replace(at, 2, kCardSelector);
  return s;
}

// Clicks the first tab whose label begins with "Reviews" (any case): the aria-label when present
// and not empty, else the inner text, trimmed.
constexpr const char* kReviewsTabScript = R"JS((() => {
  for (const t of document.querySelectorAll('[role="tab"]')) {
    const aria = t.getAttribute('aria-label');
    const label = (aria !== null && aria !== '' ? aria : (t.innerText || '')).trim();
    if (label.toLowerCase().startsWith('reviews')) { t.click(); return true; }
  }
  return false;
})())JS";

// Marks a page that withholds its reviews, as distinct from an empty list, which means none were
// found.
struct LimitedView {};
using Outcome = std::variant<std::vector<std::string>, LimitedView, CoreError>;

uint64_t count_cards(const cdp::Page& page) {
  // A failed evaluation counts as zero cards, which ends the scrolling loop or leaves it to try
  // again, but does not fail the place.
  auto n = browser::eval<uint64_t>(page, count_cards_script());
  return n ? *n : 0;
}

Outcome read_place(const cdp::Page& page, const store::Place& place, uint64_t limit) {
  const rt::Timeouts& t = rt::timeouts();
  // The URL already has a query string, so the language can be appended with "&". English is
  // needed because the tab label and the limited-view notice are matched as English text.
  if (auto r = browser::go_to(page, place.url + "&hl=en"); !r) return r.error();
  if (!browser::wait_for(page, "document.querySelector('div[role=\"main\"] h1')", t.review_title_wait))
    return CoreError::timeout("place page for " + place.name);
  auto tab = browser::eval<bool>(page, kReviewsTabScript);
  if (!tab) return tab.error();
  if (!*tab) {
    auto limited = browser::eval<bool>(page, "document.body.innerText.includes('limited view of Google Maps')");
    // A missing tab is normal for a place without reviews, but a known count above zero means they
    // are being withheld.
    if ((limited && *limited) || (place.review_count && *place.review_count > 0)) return LimitedView{};
    return std::vector<std::string>{};
  }
  if (!browser::wait_for(page, with_selector("document.querySelector('{}')"), t.review_first_card))
    return std::vector<std::string>{};
  // Each pass scrolls the last card into view so that more can load. It stops at the limit, when
  // 400 ms bring no new card, or after ten passes.
  for (int pass = 0; pass < 10; ++pass) {
    uint64_t before = count_cards(page);
    if (before >= limit) break;
    (void)browser::eval<json::Value>(
        page, with_selector("(() => { const r = document.querySelectorAll('{}'); r[r.length - 1].scrollIntoView(); })()"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (count_cards(page) == before) break;
  }
  (void)browser::eval<json::Value>(
      page, "document.querySelectorAll('div[data-review-id] button[aria-label=\"See more\"]').forEach(b => b.click())");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto texts = browser::eval<std::vector<std::string>>(
      page, with_selector("[...document.querySelectorAll('{}')].map(e => { const t = e.querySelector('.wiI7pd') || "
                          "e.querySelector('span[lang]'); return t ? t.innerText.trim() : ''; })"));
  if (!texts) return texts.error();
  std::vector<std::string> out;
  for (auto& s : *texts) {
    // Cards without text are skipped before the limit is tested, so they do not use it up: with a
    // limit of 2, "a", "", "b", "c" gives "a" and "b".
    if (s.empty()) continue;
    if (out.size() >= limit) break;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::vector<size_t> places_with_url(const std::vector<store::Place>& places, size_t begin, size_t end) {
  std::vector<size_t> out;
  for (size_t i = begin; i < end && i < places.size(); ++i)
    if (!places[i].url.empty()) out.push_back(i);
  return out;
}

std::string count_cards_script() { return with_selector("document.querySelectorAll('{}').length"); }

void reviews_worker(ReviewState& s) {
  auto tab = browser::open_tab(s.browser);
  if (!tab) {
    logging::warn(kTarget, "Could not open a tab for reviews: {}", tab.error().display());
    return;
  }
  for (;;) {
    // Tested before each take, so one worker's limited view stops the others once they finish
    // their current place.
    if (s.limited_view.load() || s.cancel.stop_requested()) break;
    size_t index = 0;
    {
      std::lock_guard lock(s.queue_mu);
      if (s.queue.empty()) break;
      index = s.queue.front();
      s.queue.pop_front();
    }
    const store::Place& place = s.places[index];
    Outcome o = read_place(tab->page, place, s.limit);
    if (auto* texts = std::get_if<std::vector<std::string>>(&o)) {
      std::lock_guard lock(s.results_mu);
      // The index is kept with the texts because workers finish in no fixed order.
      s.results.emplace_back(index, std::move(*texts));
    } else if (std::holds_alternative<LimitedView>(o)) {
      s.limited_view.store(true);
    } else {
      logging::warn(kTarget, "Reviews failed for {}: {}", place.name, std::get<CoreError>(o).display());
    }
    // fetch_add returns the old value, hence the + 1. Failed places count too, so progress can
    // still reach the total.
    uint64_t done = s.done.fetch_add(1) + 1;
    s.sink.on_progress(search::SearchStage::Reviews, done, s.total, place.name);
  }
  browser::close_tab(std::move(*tab));
}

void collect_reviews(const browser::BrowserSession& browser, const search::SearchOptions& options,
                     std::vector<store::Place>& places, scraper::ScrapeSink& sink, std::stop_token cancel) {
  if (options.reviews == 0 || cancel.stop_requested()) return;
  auto queued = places_with_url(places, 0, places.size());
  if (queued.empty()) return;
  ReviewState s(browser, sink, cancel, places, options.reviews, queued.size());
  s.queue.assign(queued.begin(), queued.end());
  // At least one worker and no more than there are places: 0 becomes 1, and 8 workers for 3 places
  // become 3.
  size_t workers = std::min<size_t>(std::max<uint64_t>(options.workers, 1), queued.size());
  {
    // The inner block makes the jthreads join at its end, before the results are read without a
    // lock.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < workers; ++i) threads.emplace_back([&s] { reviews_worker(s); });
  }
  for (auto& [index, texts] : s.results) places[index].reviews = std::move(texts);
  if (s.limited_view.load()) {
    std::string dir = options.profile ? options.profile->string() : "<dir>";
    search::warn(sink, "Google is showing a signed-out 'limited view' with no reviews. Run `tarnwick login --profile " +
                           dir + "` once, then pass --profile " + dir + ".");
  }
}

}  // namespace reviews
