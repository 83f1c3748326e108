#include "core/scraper/scrape.hpp"

#include "core/reviews/reviews.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/search/grid.hpp"
#include "core/search/tab.hpp"
#include "core/search/warn.hpp"
#include "platform/log/log.hpp"

namespace scraper {
namespace {
constexpr std::string_view kTarget = "tarnwick_core::scraper";
}

namespace {

struct QueuedCell {
  search::MapCenter centre;
  uint64_t depth = 0;
};

// The grid's one ordered line of cells and the count of cells being searched; the pool is done
// when both are empty.
class CellQueue {
 public:
  explicit CellQueue(const std::vector<search::MapCenter>& cells) {
    for (const auto& c : cells) q_.push_back({c, 0});
  }
  // The next cell, or none when the grid is done or `halt` holds.
  template <class Halt>
  std::optional<QueuedCell> take(Halt halt) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return !q_.empty() || busy_ == 0 || halted_ || halt(); });
    if (halted_ || halt() || q_.empty()) {
      halted_ = halted_ || halt();
      cv_.notify_all();
      return std::nullopt;
    }
    QueuedCell c = q_.front();
    q_.pop_front();
    ++busy_;
    return c;
  }
  void push_back(std::vector<QueuedCell> cells) {
    {
      std::lock_guard lk(m_);
      for (auto& c : cells) q_.push_back(c);
    }
    cv_.notify_all();
  }
  void finished() {
    {
      std::lock_guard lk(m_);
      --busy_;
    }
    cv_.notify_all();
  }
  // Wakes every waiting worker to look at its halt condition again.
  void wake() {
    {
      std::lock_guard lk(m_);
      halted_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<QueuedCell> q_;
  size_t busy_ = 0;
  bool halted_ = false;
};

// One cell: its events, and its quarters when it is saturated.
std::vector<QueuedCell> search_cell(const CellContext& ctx, const QueuedCell& c) {
  const search::MapCenter& cell = c.centre;
  if (ctx.collector.is_full()) return {};
  ctx.sink.on_cell(cell, c.depth, search::CellStatus{search::CellStatus::Started{}});
  auto outcome = ctx.search(cell, ctx.cancel);
  if (!outcome) {
    search::warn(ctx.sink, fmt::format("Grid cell {:.4f},{:.4f} failed: {}", cell.lat, cell.lng,
                                       outcome.error().display()));
    ctx.sink.on_cell(cell, c.depth, search::CellStatus{search::CellStatus::Failed{}});
    return {};
  }
  const uint64_t found = outcome->places.size();
  outcome->places.clear();  // they already went through the place callback

  if (found >= SATURATED && c.depth < ctx.split_depth && !ctx.cancel.stop_requested()) {
    logging::info(kTarget, "Cell {:.4f},{:.4f} saturated ({}); splitting", cell.lat, cell.lng,
                  found);
    ctx.sink.on_cell(cell, c.depth, search::CellStatus{search::CellStatus::Split{found}});
    std::vector<QueuedCell> quarters;
    for (const auto& q : search::split_cell(cell)) quarters.push_back({q, c.depth + 1});
    return quarters;
  }
  ctx.sink.on_cell(cell, c.depth, search::CellStatus{search::CellStatus::Done{found}});
  return {};
}

}  // namespace

Result<void, CoreError> scrape_cells(const CellContext& ctx,
                                     const std::vector<search::MapCenter>& cells) {
  CellQueue queue(cells);
  auto halt = [&] { return ctx.cancel.stop_requested() || ctx.browser_gone.stop_requested(); };
  // A stop or the browser's end wakes the workers that wait for a cell, so none starts another.
  auto wake = [&queue] { queue.wake(); };
  std::stop_callback on_cancel(ctx.cancel, wake);
  std::stop_callback on_gone(ctx.browser_gone, wake);

  auto work = [&] {
    while (auto c = queue.take(halt)) {
      std::vector<QueuedCell> quarters;
      try {
        quarters = search_cell(ctx, *c);
      } catch (const std::exception& e) {
        // Whatever escapes a cell costs that cell only, never the pool or the process.
        search::warn(ctx.sink, fmt::format("Grid cell {:.4f},{:.4f} failed: {}", c->centre.lat,
                                           c->centre.lng, e.what()));
        ctx.sink.on_cell(c->centre, c->depth, search::CellStatus{search::CellStatus::Failed{}});
      }
      // Queued before this cell counts as finished, so the pool never looks done in between.
      if (!quarters.empty()) queue.push_back(std::move(quarters));
      queue.finished();
    }
  };

  const uint64_t n = std::max<uint64_t>(ctx.workers, 1);
  std::vector<std::jthread> pool;
  pool.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::exception& e) {
      // The threads already started finish the cell in hand and stop; the run fails.
      queue.wake();
      pool.clear();
      return fail(CoreError::config(std::string("could not start a grid worker: ") + e.what()));
    }
  }
  pool.clear();  // joins
  return {};
}

Result<std::vector<store::Place>, CoreError> scrape(const browser::BrowserSession& browser,
                                                    const search::SearchOptions& options,
                                                    std::shared_ptr<ScrapeSink> sink,
                                                    std::stop_token cancel) {
  auto collector = std::make_shared<PlaceCollector>(sink, options.max);
  search::PlaceCallback on_place = [collector](const store::Place& p) { collector->offer(p); };
  std::string query = options.place_type + " in " + options.location;

  auto first = search::search_tab(browser, query, std::nullopt, on_place, cancel, options.max);
  if (!first) return fail(std::move(first.error()));
  if (cancel.stop_requested()) return collector->places();

  if (options.grid >= 2 && !collector->is_full() && !cancel.stop_requested()) {
    if (!first->viewport) {
      search::warn(*sink, "No map viewport in the first response; skipping the grid");
    } else {
      auto cells = search::grid_cells(*first->viewport, unsigned(options.grid));
      logging::info(kTarget, "Searching {} grid cells with {} workers", cells.size(),
                    options.workers);
      // A cell's position stands for the location: the query is the place type alone.
      CellSearch one_cell = [&browser, query = options.place_type, on_place, max = options.max](
                                const search::MapCenter& c, std::stop_token st) {
        return search::search_tab(browser, query, c, on_place, st, max);
      };
      CellContext ctx{std::move(one_cell),     *collector,          *sink,          cancel,
                      browser.closed_signal(), options.split_depth, options.workers};
      if (auto pooled = scrape_cells(ctx, cells); !pooled) return fail(std::move(pooled.error()));
    }
  }
  // The review step reads the places the grid found; their texts live only in this list.
  auto places = collector->places();
  reviews::collect_reviews(browser, options, places, *sink, cancel);
  return places;
}

}  // namespace scraper
