#pragma once
// Review collection: after a run's grid, workers with a tab each open the places' Maps pages,
// open the Reviews tab, scroll the list, expand long reviews and read their texts. The texts
// replace the places' `reviews` in memory only; nothing is stored or reported again.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/browser/browser.hpp"
#include "core/scraper/sink.hpp"
#include "core/search/options.hpp"
#include "store/records_rows.hpp"

namespace reviews {

inline constexpr const char* kCardSelector = "div[data-review-id][aria-label]";

// The indices in [begin, end) of the places whose url is not empty, ascending.
std::vector<size_t> places_with_url(const std::vector<store::Place>& places, size_t begin, size_t end);

// "document.querySelectorAll('div[data-review-id][aria-label]').length"
std::string count_cards_script();

// What the workers of one review step share.
struct ReviewState {
  ReviewState(const browser::BrowserSession& b, scraper::ScrapeSink& k, std::stop_token c,
              const std::vector<store::Place>& p, uint64_t lim, uint64_t tot)
      : browser(b), sink(k), cancel(std::move(c)), places(p), limit(lim), total(tot) {}
  const browser::BrowserSession& browser;
  scraper::ScrapeSink& sink;
  std::stop_token cancel;
  const std::vector<store::Place>& places;
  uint64_t limit = 0;
  uint64_t total = 0;

  std::mutex queue_mu;
  std::deque<size_t> queue;
  std::mutex results_mu;
  std::vector<std::pair<size_t, std::vector<std::string>>> results;
  std::atomic<bool> limited_view{false};
  std::atomic<uint64_t> done{0};
};

// One worker with one tab: takes places from the queue until it is empty, the run is cancelled
// or the limited view was met.
void reviews_worker(ReviewState& state);

// The step: reads the reviews of `places` (in place) when options.reviews is above 0.
void collect_reviews(const browser::BrowserSession& browser, const search::SearchOptions& options,
                     std::vector<store::Place>& places, scraper::ScrapeSink& sink, std::stop_token cancel);

}  // namespace reviews
