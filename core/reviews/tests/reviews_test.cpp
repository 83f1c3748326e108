// Review collection in real Chromium against the fake Maps place pages, through the run's whole
// search (scraper::scrape) with a recording sink. One table; each row is a scenario of its own.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/browser/browser.hpp"
#include "core/browser/tests/support.hpp"
#include "core/reviews/reviews.hpp"
#include "core/scraper/scrape.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/timeouts.hpp"
#include "tests/fake_maps/fake_maps.hpp"

namespace {

// Keeps what the review step reports: its progress and the run's warnings. Workers report from
// their own threads (r_three runs three), so both lists are filled under m; the test reads them
// without it once scrape has returned.
struct Recorder : scraper::ScrapeSink {
  std::mutex m;
  std::vector<std::tuple<uint64_t, std::optional<uint64_t>, std::string>> progress;  // reviews stage
  std::vector<std::string> warnings;
  std::stop_source* cancel_after_first = nullptr;
  void on_place(const store::Place&, uint64_t) override {}
  void on_progress(search::SearchStage stage, uint64_t done, std::optional<uint64_t> total,
                   const std::string& name) override {
    // The collector reports each new place to this same sink under the Search stage. Letting those
    // through would mix the counts and, with cancel_after_first set, stop the run at the first
    // place found, where scrape returns before the review step.
    if (stage != search::SearchStage::Reviews) return;
    std::lock_guard lk(m);
    progress.emplace_back(done, total, name);
    if (cancel_after_first) cancel_after_first->request_stop();
  }
  void on_warning(const std::string& w) override {
    std::lock_guard lk(m);
    warnings.push_back(w);
  }
  void on_cell(const search::MapCenter&, uint64_t, const search::CellStatus&) override {}
};

// Reads one counter out of the server's stats JSON. Unreadable JSON or a missing key counts as 0,
// so the before and after difference also works for a counter that is absent at first.
uint64_t stat(const std::string& stats, const char* key) {
  auto v = json::parse(stats);
  if (!v || !v->find(key)) return 0;
  return v->find(key)->as_uint();
}

// An unset pages or batches is not checked. Empty texts, done or warnings are checked and mean
// that none may appear. total is compared with each recorded report, so it matters only where done
// is not empty.
struct Row {
  std::string scenario{};
  uint64_t limit = 10;
  uint64_t workers = 1;
  bool cancel_after_first = false;
  // Expected: the texts per place name (places not named keep no texts), pages, batches, the
  // progress done counts in order and total, warnings.
  std::map<std::string, std::vector<std::string>> texts{};
  std::optional<uint64_t> pages{};
  std::optional<uint64_t> batches{};
  std::vector<uint64_t> done{};
  std::optional<uint64_t> total{};
  std::vector<std::string> warnings{};
};

std::vector<std::string> numbered(const std::string& place, int from, int to, int step = 1) {
  std::vector<std::string> out;
  for (int i = from; i <= to; i += step) out.push_back("Review " + std::to_string(i) + " of " + place + ".");
  return out;
}

}  // namespace

TEST(Reviews, ScriptsAndQueue) {
  EXPECT_EQ(reviews::count_cards_script(), "document.querySelectorAll('div[data-review-id][aria-label]').length");
  std::vector<store::Place> places(5);
  places[1].url = "u1";
  places[3].url = "u3";
  places[4].url = "u4";
  EXPECT_EQ(reviews::places_with_url(places, 0, 5), (std::vector<size_t>{1, 3, 4}));
  // The end is exclusive and the results are positions in the whole list, not offsets into the
  // range: [2, 4) looks at 2 and 3, and only 3 has a url.
  EXPECT_EQ(reviews::places_with_url(places, 2, 4), (std::vector<size_t>{3}));
}

TEST(Reviews, CollectedThroughTheRunsSearch) {
  browser_test::ScopedTimeouts limits({.results_wait = std::chrono::seconds(5),
                                       .scroll_window = std::chrono::seconds(2),
                                       .review_title_wait = std::chrono::seconds(3)});
  // Each scenario has its own seed, so its place ids are its own.
  fake_maps::Server server(R"({
    "r_off": {"seed": 101, "places": 2, "review_cards": 5},
    "r_three": {"seed": 102, "places": 3, "no_place_id": [1], "review_cards": 3},
    "r_limit": {"seed": 103, "places": 1, "review_cards": 8, "reviews_per_load": 10},
    "r_scroll": {"seed": 104, "places": 1, "review_cards": 25, "reviews_per_load": 10},
    "r_many": {"seed": 105, "places": 1, "review_cards": 200, "reviews_per_load": 5},
    "r_seemore": {"seed": 106, "places": 1, "review_cards": 2, "see_more": true},
    "r_notext": {"seed": 107, "places": 1, "review_cards": 6, "no_text_every": 2, "lang_span_every": 3},
    "r_notab0": {"seed": 108, "places": 1, "reviews_tab": false, "review_count": 0},
    "r_notab12": {"seed": 109, "places": 2, "reviews_tab": false, "review_count": 12},
    "r_limited": {"seed": 110, "places": 1, "limited_view": true, "review_count": 0},
    "r_notitle": {"seed": 111, "places": 2, "review_cards": 2, "title_delay_ms": {"0": -1}},
    "r_cancel": {"seed": 112, "places": 3, "review_cards": 1}
  })");
  browser::LaunchOptions lo;
  lo.chrome_path = fake_maps::browser_wrapper();
  lo.block_resources = true;
  auto session = browser::launch(lo);
  ASSERT_TRUE(session) << session.error().display();

  const std::string p0 = "Place 0000", p1 = "Place 0001", p2 = "Place 0002";
  const std::string limited =
      "Google is showing a signed-out 'limited view' with no reviews. Run `tarnwick login --profile <dir>` once, "
      "then pass --profile <dir>.";
  // The closing sentence shows that a long review was expanded: a text cut short would lack it and
  // fail the exact comparison.
  auto long_text = [](int n) {
    std::string t = "Review " + std::to_string(n) + " of Place 0000. ";
    for (int i = 0; i < 4; ++i) t += "It goes on for a while. ";
    return t + "The end of review " + std::to_string(n) + ".";
  };
  // In r_three the middle place has no place id and is left out, which gives 2 pages and a total
  // of 2. In r_many 11 batches of 5 cards make 55 texts, so scrolling ends before the limit of
  // 100. In r_notext every second card has no text and does not use up the limit of 2, so reviews
  // 1 and 3 are read. In r_notab12 a missing tab with a count of 12 is taken as the limited view
  // and the second place is not opened; with a count of 0, r_notab0 gives no warning.
  const std::vector<Row> table = {
      {.scenario = "r_off", .limit = 0, .pages = 0, .batches = 0},
      {.scenario = "r_three", .limit = 10, .workers = 3,
       .texts = {{p0, numbered(p0, 1, 3)}, {p2, numbered(p2, 1, 3)}}, .pages = 2, .done = {1, 2}, .total = 2},
      {.scenario = "r_limit", .limit = 5, .texts = {{p0, numbered(p0, 1, 5)}}, .pages = 1, .batches = 1,
       .done = {1}, .total = 1},
      {.scenario = "r_scroll", .limit = 30, .texts = {{p0, numbered(p0, 1, 25)}}, .done = {1}, .total = 1},
      {.scenario = "r_many", .limit = 100, .texts = {{p0, numbered(p0, 1, 55)}}, .batches = 11, .done = {1},
       .total = 1},
      {.scenario = "r_seemore", .limit = 10,
       .texts = {{p0, {long_text(1), long_text(2)}}},
       .done = {1}, .total = 1},
      {.scenario = "r_notext", .limit = 2, .texts = {{p0, {"Review 1 of Place 0000.", "Review 3 of Place 0000."}}},
       .done = {1}, .total = 1},
      {.scenario = "r_notab0", .texts = {{p0, {}}}, .pages = 1, .done = {1}, .total = 1},
      {.scenario = "r_notab12", .pages = 1, .done = {1}, .total = 2, .warnings = {limited}},
      {.scenario = "r_limited", .pages = 1, .done = {1}, .total = 1, .warnings = {limited}},
      {.scenario = "r_notitle", .texts = {{p1, numbered(p1, 1, 2)}}, .pages = 2, .done = {1, 2}, .total = 2},
      // The place in progress is read to its end; no further place is started.
      {.scenario = "r_cancel", .cancel_after_first = true, .texts = {{p0, numbered(p0, 1, 1)}}, .pages = 1,
       .done = {1}, .total = 3},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.scenario);
    // The server's counters run on across rows, so each row is measured as the difference between
    // two readings, and the rows have to run one after another.
    std::string before = server.stats();
    auto sink = std::make_shared<Recorder>();
    std::stop_source cancel;
    if (row.cancel_after_first) sink->cancel_after_first = &cancel;
    auto options = search::SearchOptions::make(row.scenario, "Testville");
    options.reviews = row.limit;
    options.workers = row.workers;
    auto places = scraper::scrape(*session, options, sink, cancel.get_token());
    ASSERT_TRUE(places) << places.error().display();
    std::string after = server.stats();
    for (const auto& p : *places) {
      // A place the row does not name must come back with no texts, as p1 does in r_three.
      auto want = row.texts.find(p.name);
      EXPECT_EQ(p.reviews, want == row.texts.end() ? std::vector<std::string>{} : want->second) << p.name;
    }
    if (row.pages) {
      EXPECT_EQ(stat(after, "place_pages") - stat(before, "place_pages"), *row.pages);
    }
    if (row.batches) {
      EXPECT_EQ(stat(after, "review_batches") - stat(before, "review_batches"), *row.batches);
    }
    std::vector<uint64_t> done;
    for (const auto& [d, total, name] : sink->progress) {
      done.push_back(d);
      EXPECT_EQ(total, row.total);
    }
    // With several workers the reports can reach the sink in either order, so {2, 1} from r_three
    // is as good as {1, 2}.
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, row.done);
    std::vector<std::string> warnings;
    // Other warnings of the run are left out; those about the limited view must match in number
    // too, so a repeated one fails the row.
    for (const auto& w : sink->warnings)
      if (w.find("limited view") != std::string::npos) warnings.push_back(w);
    EXPECT_EQ(warnings, row.warnings);
  }
  browser::close(std::move(*session));
}
