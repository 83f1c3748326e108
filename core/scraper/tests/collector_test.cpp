// The run-wide place collector: one report per business, the run's maximum, and totals.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/scraper/collector.hpp"

namespace {

// Both lists are filled under m, because the collector calls the sink outside its own lock and
// CapAcrossThreads offers from four threads.
struct Recorder : scraper::ScrapeSink {
  std::mutex m;
  std::vector<std::pair<std::string, uint64_t>> places;
  std::vector<std::optional<uint64_t>> totals;
  void on_place(const store::Place& p, uint64_t total) override {
    std::lock_guard lk(m);
    places.emplace_back(p.name, total);
  }
  void on_progress(search::SearchStage, uint64_t, std::optional<uint64_t> total,
                   const std::string&) override {
    std::lock_guard lk(m);
    totals.push_back(total);
  }
  void on_warning(const std::string&) override {}
  void on_cell(const search::MapCenter&, uint64_t, const search::CellStatus&) override {}
};

// An id left empty counts as absent, which makes the key fall back to the next one.
store::Place place(std::string name, std::string pid = "", std::string cid = "") {
  store::Place p;
  p.name = std::move(name);
  p.place_id = std::move(pid);
  p.cid = std::move(cid);
  return p;
}

}  // namespace

TEST(PlaceCollector, KeysByPlaceIdThenCidThenName) {
  auto sink = std::make_shared<Recorder>();
  scraper::PlaceCollector c(sink, 0);
  c.offer(place("A", "p1"));
  c.offer(place("A again", "p1"));  // same place_id
  c.offer(place("B", "", "c1"));
  c.offer(place("B again", "", "c1"));  // same cid
  c.offer(place("Same name"));
  c.offer(place("Same name"));        // neither id: keyed by name
  c.offer(place("Same name", "p2"));  // has an id: a different business
  ASSERT_EQ(sink->places.size(), 4u);
  EXPECT_EQ(sink->places[3], (std::pair<std::string, uint64_t>{"Same name", 4}));
  for (const auto& t : sink->totals) EXPECT_FALSE(t);  // no limit: no total
  EXPECT_FALSE(c.is_full());
  EXPECT_EQ(c.places().size(), 4u);
}

TEST(PlaceCollector, CapAcrossThreads) {
  auto sink = std::make_shared<Recorder>();
  scraper::PlaceCollector c(sink, 5);
  {
    // The inner block joins the threads at its end, so the checks below can read the sink without
    // its mutex.
    std::vector<std::jthread> tabs;
    for (int t = 0; t < 4; ++t)
      tabs.emplace_back([&, t] {
        // 7 and 30 share no factor, so 50 steps take each thread through all 30 ids, from id0,
        // id7, id14 in the first and id1, id8, id15 in the second. The threads thus meet
        // duplicates while they race for the five slots.
        for (int i = 0; i < 50; ++i) c.offer(place("P", "id" + std::to_string((i * 7 + t) % 30)));
      });
  }
  EXPECT_TRUE(c.is_full());
  EXPECT_EQ(c.places().size(), 5u);
  ASSERT_EQ(sink->places.size(), 5u);
  std::vector<uint64_t> totals;
  for (const auto& p : sink->places) totals.push_back(p.second);
  // A total is fixed under the lock but reported after it, so 2 may arrive before 1; each number
  // must still appear once.
  std::sort(totals.begin(), totals.end());
  EXPECT_EQ(totals, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  for (const auto& t : sink->totals) EXPECT_EQ(t, 5u);
}
