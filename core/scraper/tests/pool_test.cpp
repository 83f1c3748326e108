// The grid's cell pool with a scripted cell search in place of the browser tab: a fixed number of
// threads however many cells there are, the cells' order, and stopping.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "core/scraper/scrape.hpp"
#include "core/search/grid.hpp"
#include "tests/proc.hpp"

namespace {

// The threads of this process right now.
int thread_count() {
  return static_cast<int>(proc::status_number("/proc/self/status", "Threads:"));
}

struct CellEvent {
  double lat, lng;
  uint64_t depth;
  std::string status;
  bool operator==(const CellEvent&) const = default;
};
std::ostream& operator<<(std::ostream& o, const CellEvent& e) {
  return o << e.status << " " << e.lat << "," << e.lng << " d" << e.depth;
}

struct Events : scraper::ScrapeSink {
  std::mutex m;
  std::vector<CellEvent> cells;
  std::vector<std::string> warnings;
  void on_place(const store::Place&, uint64_t) override {}
  void on_progress(search::SearchStage, uint64_t, std::optional<uint64_t>,
                   const std::string&) override {}
  void on_warning(const std::string& w) override {
    std::lock_guard lk(m);
    warnings.push_back(w);
  }
  void on_cell(const search::MapCenter& c, uint64_t depth, const search::CellStatus& s) override {
    std::string word = std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, search::CellStatus::Started>) return "started";
          if constexpr (std::is_same_v<T, search::CellStatus::Failed>) return "failed";
          if constexpr (std::is_same_v<T, search::CellStatus::Done>) return "done";
          return "split";
        },
        s.state);
    std::lock_guard lk(m);
    cells.push_back({c.lat, c.lng, depth, word});
  }
};

// An 8 by 8 grid.
std::vector<search::MapCenter> grid8() {
  parse::MapViewport vp{};
  vp.lat = 51.5;
  vp.lng = -0.12;
  vp.span = 20000;
  return search::grid_cells(vp, 8);
}

// What one worker gives: cells in grid order, each split cell's quarters behind the cells
// already waiting.
std::vector<CellEvent> expected_order(const std::vector<search::MapCenter>& cells, uint64_t depth) {
  std::vector<CellEvent> out;
  std::deque<std::pair<search::MapCenter, uint64_t>> q;
  for (const auto& c : cells) q.emplace_back(c, 0);
  while (!q.empty()) {
    auto [c, d] = q.front();
    q.pop_front();
    out.push_back({c.lat, c.lng, d, "started"});
    if (d < depth) {
      out.push_back({c.lat, c.lng, d, "split"});
      for (const auto& s : search::split_cell(c)) q.emplace_back(s, d + 1);
    } else {
      out.push_back({c.lat, c.lng, d, "done"});
    }
  }
  return out;
}

// Every cell comes back saturated.
search::SearchOutcome saturated() {
  search::SearchOutcome o;
  o.places.resize(scraper::SATURATED);
  return o;
}

}  // namespace

// Grid 8, split depth 3, every cell saturated: 5,440 cells. A thread per cell would hold
// thousands; the pool holds its workers, and one worker searches them in the documented order.
TEST(CellPool, BoundedThreadsAndTheGridOrder) {
  const auto cells = grid8();
  ASSERT_EQ(cells.size(), 64u);
  const auto want = expected_order(cells, 3);
  ASSERT_EQ(want.size(), 2u * 5440u);
  for (uint64_t workers : {1u, 4u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    const int before = thread_count();
    std::atomic<int> most{0};
    auto sink = std::make_shared<Events>();
    scraper::PlaceCollector collector(sink, 0);
    scraper::CellContext ctx{
        [&](const search::MapCenter&, std::stop_token) -> Result<search::SearchOutcome, CoreError> {
          int now = thread_count();
          for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
          }
          return saturated();
        },
        collector,
        *sink,
        {},
        {},
        3,
        workers};
    ASSERT_TRUE(scraper::scrape_cells(ctx, cells));
    // One spare: a sanitizer's runtime starts a helper thread with the first thread it sees.
    EXPECT_LE(most.load(), before + int(workers) + 1) << "threads before: " << before;
    ASSERT_EQ(sink->cells.size(), want.size());
    if (workers == 1) {
      EXPECT_EQ(sink->cells, want);
    } else {
      // Several workers finish in any order, but every cell has the same events.
      auto sorted = [](std::vector<CellEvent> v) {
        std::sort(v.begin(), v.end(), [](const CellEvent& a, const CellEvent& b) {
          return std::tie(a.depth, a.lat, a.lng, a.status) <
                 std::tie(b.depth, b.lat, b.lng, b.status);
        });
        return v;
      };
      EXPECT_EQ(sorted(sink->cells), sorted(want));
    }
  }
}

// A stop, or the browser's end, while a cell is searched: that cell ends, no other starts, and
// the pool returns.
TEST(CellPool, NoCellStartsAfterAStopOrTheBrowsersEnd) {
  for (bool browser_gone : {false, true}) {
    SCOPED_TRACE(browser_gone ? "browser gone" : "stopped");
    std::stop_source stop, gone;
    auto sink = std::make_shared<Events>();
    scraper::PlaceCollector collector(sink, 0);
    std::atomic<int> searched{0};
    scraper::CellContext ctx{
        [&](const search::MapCenter&, std::stop_token) -> Result<search::SearchOutcome, CoreError> {
          if (++searched == 10) (browser_gone ? gone : stop).request_stop();
          return search::SearchOutcome{};
        },
        collector,
        *sink,
        stop.get_token(),
        gone.get_token(),
        3,
        2};
    ASSERT_TRUE(scraper::scrape_cells(ctx, grid8()));
    // The second worker may have had a cell in hand when the stop came.
    EXPECT_GE(searched.load(), 10);
    EXPECT_LE(searched.load(), 11);
    size_t started = 0;
    for (const auto& e : sink->cells) started += e.status == "started";
    EXPECT_EQ(started, size_t(searched.load()));
  }
}

// A cell whose search throws costs that cell only.
TEST(CellPool, ACellThatThrowsFailsAloneAndTheRestGoOn) {
  auto sink = std::make_shared<Events>();
  scraper::PlaceCollector collector(sink, 0);
  std::atomic<int> n{0};
  scraper::CellContext ctx{
      [&](const search::MapCenter&, std::stop_token) -> Result<search::SearchOutcome, CoreError> {
        if (++n == 3) throw std::runtime_error("boom");
        return search::SearchOutcome{};
      },
      collector,
      *sink,
      {},
      {},
      0,
      3};
  ASSERT_TRUE(scraper::scrape_cells(ctx, grid8()));
  size_t failed = 0, done = 0;
  for (const auto& e : sink->cells) {
    failed += e.status == "failed";
    done += e.status == "done";
  }
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(done, 63u);
  ASSERT_EQ(sink->warnings.size(), 1u);
  EXPECT_NE(sink->warnings[0].find("failed: boom"), std::string::npos) << sink->warnings[0];
}

namespace {
// The pool under an address space too small for another thread's stack.
[[noreturn]] void pool_without_threads() {
  auto sink = std::make_shared<Events>();
  scraper::PlaceCollector collector(sink, 0);
  std::atomic<int> searched{0};
  scraper::CellContext ctx{
      [&](const search::MapCenter&, std::stop_token) -> Result<search::SearchOutcome, CoreError> {
        ++searched;
        return search::SearchOutcome{};
      },
      collector,
      *sink,
      {},
      {},
      0,
      4};
  const auto cells = grid8();
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t cap = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (1 << 20);
  rlimit lim{cap, cap};
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
  auto r = scraper::scrape_cells(ctx, cells);
  std::fprintf(stderr, "%s\n", r ? "ok" : r.error().display().c_str());
  std::_Exit(!r && searched.load() == 0 ? 0 : 1);
}
}  // namespace

// A thread that cannot be created fails the grid with its reason; nothing escapes.
TEST(CellPoolDeathTest, AWorkerThatCannotStartIsAnErrorOfTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators cannot run under a capped space";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(pool_without_threads(), ::testing::ExitedWithCode(0),
              "could not start a grid worker: ");
}
