#pragma once
// A search run's search: the first search of the whole area, then a grid of map cells searched
// in parallel tabs, saturated cells split into quarters.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/browser/browser.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "core/scraper/collector.hpp"
#include "core/scraper/sink.hpp"
#include "core/search/options.hpp"
#include "core/search/state.hpp"
#include "core/search/tab.hpp"
#include "platform/rt/rt.hpp"

namespace scraper {

// A cell whose tab saw this many places is saturated and is split (down to the split depth).
inline constexpr uint64_t SATURATED = 100;

// Searches one cell's map view (a search tab in a run); its places go through the run's place
// callback as they come. `st` is the run's stop.
using CellSearch = std::function<Result<search::SearchOutcome, CoreError>(
    const search::MapCenter& cell, std::stop_token st)>;

// What every cell of one grid shares; lives for the whole grid.
struct CellContext {
  CellSearch search;
  PlaceCollector& collector;
  ScrapeSink& sink;
  std::stop_token cancel;
  std::stop_token browser_gone;  // the browser's end: no further cell is started
  uint64_t split_depth = 0;
  uint64_t workers = 1;  // threads searching cells at once (at least one)
};

// Searches `cells` and the quarters of those that are saturated (down to the split depth) on a
// pool of max(workers, 1) threads taking cells from one queue: the cells in the given order,
// the quarters of a split cell behind the cells already waiting. Returns once every cell is
// done, or once the run is stopped or the browser is gone (no further cell is started then).
// Failures of cells are only reported through the sink; the error is the pool's own (a thread
// that could not be started).
Result<void, CoreError> scrape_cells(const CellContext& ctx,
                                     const std::vector<search::MapCenter>& cells);

// The whole search of a run. Returns the collected places in collection order (what it has when
// the run is stopped), or the error of the first search or of the grid's pool; failures of grid
// cells are only reported.
Result<std::vector<store::Place>, CoreError> scrape(const browser::BrowserSession& browser,
                                                    const search::SearchOptions& options,
                                                    std::shared_ptr<ScrapeSink> sink,
                                                    std::stop_token cancel);

}  // namespace scraper
