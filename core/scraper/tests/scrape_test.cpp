// The run's search in real Chromium against the fake Maps server: when a grid cell splits, how
// deep, and the run's maximum. The fake world packs a number of places into the south-west
// quarter of the area, so the first of the four grid cells sees exactly that many.
#include <gtest/gtest.h>

#include <mutex>

#include "core/browser/browser.hpp"
#include "core/browser/tests/support.hpp"
#include "core/scraper/scrape.hpp"
#include "platform/rt/timeouts.hpp"
#include "tests/fake_maps/fake_maps.hpp"

namespace {

// Runs whole searches and judges them by what the run reports to its sink. CellLog turns a cell
// status into a row of depth, word and found count under one mutex, because a run's tabs work in
// parallel, and the tests count the rows once scrape has returned. The first test crosses the
// split threshold by one place, then forbids splitting, then caps the run; the second starts a run
// whose stop has already been requested.
struct CellLog : scraper::ScrapeSink {
  std::mutex m;
  std::vector<std::tuple<uint64_t, std::string, uint64_t>> cells;  // depth, status, found
  std::vector<std::string> warnings;
  uint64_t places = 0;
  void on_place(const store::Place&, uint64_t) override {
    std::lock_guard lk(m);
    ++places;
  }
  void on_progress(search::SearchStage, uint64_t, std::optional<uint64_t>,
                   const std::string&) override {}
  void on_warning(const std::string& w) override {
    std::lock_guard lk(m);
    warnings.push_back(w);
  }
  void on_cell(const search::MapCenter&, uint64_t depth, const search::CellStatus& s) override {
    std::lock_guard lk(m);
    std::string word;
    uint64_t found = 0;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, search::CellStatus::Started>) word = "started";
          if constexpr (std::is_same_v<T, search::CellStatus::Failed>) word = "failed";
          // The comma keeps both assignments under the one if constexpr, so v.found is compiled
          // here for Done alone. Started and failed rows keep found at 0.
          if constexpr (std::is_same_v<T, search::CellStatus::Done>) word = "done", found = v.found;
          if constexpr (std::is_same_v<T, search::CellStatus::Split>)
            word = "split", found = v.found;
        },
        s.state);
    cells.emplace_back(depth, word, found);
  }
  // Reads the rows without the lock, so call it only after scrape has returned. Without found any
  // count matches; count(0, "done", 99) takes only depth-0 rows that ended with 99.
  size_t count(uint64_t depth, const std::string& word,
               std::optional<uint64_t> found = std::nullopt) {
    size_t n = 0;
    for (const auto& [d, w, f] : cells) n += d == depth && w == word && (!found || f == *found);
    return n;
  }
};

}  // namespace

TEST(Scrape, SaturationSplitsDownToTheDepth) {
  // A tab waits up to results_wait for the list to show, and up to scroll_window after a wheel
  // event before that pass counts as idle.
  browser_test::ScopedTimeouts limits(
      {.results_wait = std::chrono::seconds(5), .scroll_window = std::chrono::seconds(2)});
  fake_maps::Server server(R"({
    "ninetynine": {"places": 0, "hotspot": 99},
    "hundred": {"places": 0, "hotspot": 100}
  })");
  browser::LaunchOptions lo;
  lo.chrome_path = fake_maps::browser_wrapper();
  lo.block_resources = true;
  auto session = browser::launch(lo);
  ASSERT_TRUE(session) << session.error().display();

  // In the second row the busy cell finds 100 and splits into its four quarters, yet the total
  // stays 100 because they cover the same ground.
  struct Case {
    const char* type;
    uint64_t split_depth;
    uint64_t max;
    size_t split;      // depth-0 cells that split
    size_t sub_cells;  // depth-1 cells that started
    uint64_t places;   // places the run collected
  } cases[] = {
      {"ninetynine", 3, 0, 0, 0, 99},
      {"hundred", 3, 0, 1, 4, 100},
      {"hundred", 0, 0, 0, 0, 100},
      {"hundred", 3, 5, 0, 0, 5},  // full after the first search: no grid at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " depth " + std::to_string(c.split_depth) + " max " +
                 std::to_string(c.max));
    auto sink = std::make_shared<CellLog>();
    auto opts = search::SearchOptions::make(c.type, "Testville");
    // A 2 x 2 grid, which is where the four started cells expected below come from.
    opts.grid = 2;
    opts.workers = 2;
    opts.split_depth = c.split_depth;
    opts.max = c.max;
    auto places = scraper::scrape(*session, opts, sink, {});
    ASSERT_TRUE(places) << places.error().display();
    EXPECT_EQ(places->size(), c.places);
    EXPECT_EQ(sink->places, c.places);
    EXPECT_EQ(sink->count(0, "split"), c.split);
    EXPECT_EQ(sink->count(1, "started"), c.sub_cells);
    EXPECT_EQ(sink->count(0, "started"), c.max ? 0u : 4u);
    // A cell that splits reports "split" in place of "done", so this check holds only for uncapped
    // rows without a split.
    if (c.max == 0 && c.split == 0) {
      EXPECT_EQ(sink->count(0, "done", c.places), 1u);  // the busy cell
    }
    EXPECT_TRUE(sink->warnings.empty());
  }
  browser::close(std::move(*session));
}

TEST(Scrape, CancelledRunOpensNoCell) {
  fake_maps::Server server(R"({"cafes": {"places": 10}})");
  browser::LaunchOptions lo;
  lo.chrome_path = fake_maps::browser_wrapper();
  auto session = browser::launch(lo);
  ASSERT_TRUE(session) << session.error().display();
  std::stop_source stop;
  // Requested before scrape is called, so the run meets the stop at its very first check.
  stop.request_stop();
  auto sink = std::make_shared<CellLog>();
  auto opts = search::SearchOptions::make("cafes", "Testville");
  opts.grid = 3;
  auto places = scraper::scrape(*session, opts, sink, stop.get_token());
  // Cancelling is not an error: the result holds a value, an empty list.
  ASSERT_TRUE(places);
  EXPECT_TRUE(places->empty());
  EXPECT_TRUE(sink->cells.empty());
  browser::close(std::move(*session));
}
