#include "core/scraper/scrape.hpp"

#include <algorithm>
#include <exception>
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

void scrape_cell(const CellContext& ctx, const search::MapCenter& cell, uint64_t depth) {
  scrape_cell(ctx, cell, depth, ctx.workers.enqueue());
}

void scrape_cell(const CellContext& ctx, const search::MapCenter& cell, uint64_t depth,
                 rt::Semaphore::Ticket ticket) {
  // A stop while waiting for a permit ends the cell silently, like a cancelled run would.
  auto permit = ctx.workers.wait(std::move(ticket), ctx.cancel);
  if (!permit) return;
  if (ctx.cancel.stop_requested()) return;
  if (ctx.collector.is_full()) return;

  ctx.sink.on_cell(cell, depth, search::CellStatus{search::CellStatus::Started{}});
  auto outcome =
      search::search_tab(ctx.browser, ctx.query, cell, ctx.on_place, ctx.cancel, ctx.max);
  if (!outcome) {
    search::warn(ctx.sink, fmt::format("Grid cell {:.4f},{:.4f} failed: {}", cell.lat, cell.lng,
                                       outcome.error().display()));
    ctx.sink.on_cell(cell, depth, search::CellStatus{search::CellStatus::Failed{}});
    return;
  }
  const uint64_t found = outcome->places.size();
  outcome->places.clear();  // they already went through the place callback
  permit->release();

  if (found >= SATURATED && depth < ctx.split_depth && !ctx.cancel.stop_requested()) {
    logging::info(kTarget, "Cell {:.4f},{:.4f} saturated ({}); splitting", cell.lat, cell.lng,
                  found);
    ctx.sink.on_cell(cell, depth, search::CellStatus{search::CellStatus::Split{found}});
    scrape_cells(ctx, search::split_cell(cell), depth + 1);
    return;
  }
  ctx.sink.on_cell(cell, depth, search::CellStatus{search::CellStatus::Done{found}});
}

void scrape_cells(const CellContext& ctx, const std::vector<search::MapCenter>& cells,
                  uint64_t depth) {
  std::vector<std::jthread> running;
  running.reserve(cells.size());
  for (const auto& c : cells) {
    // The place in the workers' line is taken here, in grid order, so cells start in that
    // order whatever order their threads get going in; sub-cells of a split queue behind the
    // cells already waiting.
    running.emplace_back([&ctx, c, depth, ticket = ctx.workers.enqueue()]() mutable {
      try {
        scrape_cell(ctx, c, depth, std::move(ticket));
      } catch (const std::exception& e) {
        // A cell runs on its own thread: whatever escapes it costs that cell only, never the
        // process.
        search::warn(ctx.sink,
                     fmt::format("Grid cell {:.4f},{:.4f} failed: {}", c.lat, c.lng, e.what()));
        ctx.sink.on_cell(c, depth, search::CellStatus{search::CellStatus::Failed{}});
      }
    });
  }
  // The jthreads join as they go out of scope.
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

  if (options.grid >= 2 && !collector->is_full() && !cancel.stop_requested()) {
    if (!first->viewport) {
      search::warn(*sink, "No map viewport in the first response; skipping the grid");
    } else {
      auto cells = search::grid_cells(*first->viewport, unsigned(options.grid));
      logging::info(kTarget, "Searching {} grid cells with {} workers", cells.size(),
                    options.workers);
      rt::Semaphore workers(std::max<uint64_t>(options.workers, 1));
      CellContext ctx{browser,     options.place_type,  on_place, *collector, *sink, cancel,
                      options.max, options.split_depth, workers};
      scrape_cells(ctx, cells, 0);
    }
  }
  return collector->places();
}

}  // namespace scraper
