#pragma once
// A search run's search: the first search of the whole area, then a grid of map cells searched
// in parallel tabs, saturated cells split into quarters.
#include <cstdint>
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
#include "platform/rt/rt.hpp"

namespace scraper {

// A cell whose tab saw this many places is saturated and is split (down to the split depth).
inline constexpr uint64_t SATURATED = 100;

// What every cell of one grid shares; lives for the whole grid.
struct CellContext {
  const browser::BrowserSession& browser;
  std::string query;  // the place type alone: a cell's position stands for the location
  search::PlaceCallback on_place;
  PlaceCollector& collector;
  ScrapeSink& sink;
  std::stop_token cancel;
  uint64_t max = 0;
  uint64_t split_depth = 0;
  rt::Semaphore& workers;  // max(workers, 1) permits: one per open cell tab
};

// Searches one cell, and its quarters when it is saturated. Never fails: what it has to say
// goes through the sink (cell events, warnings).
void scrape_cell(const CellContext& ctx, const search::MapCenter& cell, uint64_t depth);
// The same with a place in the workers' line taken beforehand.
void scrape_cell(const CellContext& ctx, const search::MapCenter& cell, uint64_t depth,
                 rt::Semaphore::Ticket ticket);
// Runs scrape_cell for every cell at once, each on its own thread, and waits for all of them.
void scrape_cells(const CellContext& ctx, const std::vector<search::MapCenter>& cells,
                  uint64_t depth);

// The whole search of a run. Returns the collected places in collection order, or the error of
// the first search; failures of grid cells are only reported.
Result<std::vector<store::Place>, CoreError> scrape(const browser::BrowserSession& browser,
                                                    const search::SearchOptions& options,
                                                    std::shared_ptr<ScrapeSink> sink,
                                                    std::stop_token cancel);

}  // namespace scraper
