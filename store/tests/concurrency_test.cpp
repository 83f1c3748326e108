// Several threads on one store: operations never interleave, so no write is lost, every
// transaction is seen whole, and a failing operation leaves the store usable for the others.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/tests/test_support.hpp"

using store_test::Fixture;
using store_test::place;

TEST(Concurrency, WritersAndReadersShareTheStore) {
  Fixture f;
  const int64_t run_b =
      f.s.create_search_run(f.project, "bar", "York", 1, 0, store::RunStatus::Queued)->id;
  const int64_t enrich = f.s.create_enrich_run(f.project, 0)->id;
  constexpr int kPlaces = 300;
  std::atomic<int> errors{0};
  std::atomic<bool> done{false};

  // Two search runs store overlapping places at the same time.
  auto searcher = [&](int64_t run, int offset) {
    for (int i = 0; i < kPlaces; ++i) {
      const std::string k = "p" + std::to_string((i + offset) % kPlaces);
      auto p = place(k, k, i % 2 ? "https://x.example" : "");
      if (!f.s.upsert_place(f.project, run, p)) ++errors;
    }
  };
  // A website-check recorder bumps its counters and writes results.
  auto recorder = [&] {
    for (int i = 0; i < kPlaces; ++i) {
      if (!f.s.bump_enrich_counts(enrich, i % 3 == 0)) ++errors;
      store::Enrichment e;
      e.email = "a@b.example";
      e.emails = {"a@b.example"};
      e.status = store::EnrichStatus::Found;
      if (!f.s.save_enrichment(f.project, "p" + std::to_string(i), e)) ++errors;
    }
  };
  // The lead table reads while the others write: count and page always agree.
  auto reader = [&] {
    while (!done) {
      auto page = f.s.query_places(f.project, {}, 0, 0);
      if (!page || page->total != static_cast<int64_t>(page->rows.size())) ++errors;
      // A failing operation in between must not disturb the others.
      if (f.s.update_places(f.project, {"p1"}, "bogus", std::nullopt)) ++errors;
      if (f.s.create_search_run(424242, "x", "y", 1, 0, store::RunStatus::Queued)) ++errors;
    }
  };

  std::thread r(reader);
  {
    std::jthread a(searcher, f.run, 0);
    std::jthread b(searcher, run_b, kPlaces / 2);
    std::jthread c(recorder);
  }
  done = true;
  r.join();

  EXPECT_EQ(errors.load(), 0);
  auto ra = f.s.get_run(f.run).value();
  auto rb = f.s.get_run(run_b).value();
  EXPECT_EQ(ra.found, kPlaces);
  EXPECT_EQ(rb.found, kPlaces);
  // Every place is new to exactly one of the two runs.
  EXPECT_EQ(ra.new_places + rb.new_places, kPlaces);
  auto re = f.s.get_run(enrich).value();
  EXPECT_EQ(re.new_places, kPlaces);
  EXPECT_EQ(re.found, kPlaces / 3);
  EXPECT_EQ(f.s.filter_counts(f.project)->all, kPlaces);
}
