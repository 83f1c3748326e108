// One Maps search in a real Chromium tab against the fake Maps server: the feed and its
// scrolling, the place limit, a single place page, no results, the consent page, a page that
// never loads, and a cancelled search.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/browser/browser.hpp"
#include "core/browser/tests/support.hpp"
#include "core/search/tab.hpp"
#include "platform/rt/timeouts.hpp"
#include "tests/fake_maps/fake_maps.hpp"
#include "tests/proc.hpp"

namespace {

const char* kScenarios = R"({
  "cafes": {"places": 50},
  "bakeries": {"places": 120, "delay_ms": 50},
  "solo": {"single": true, "places": 3},
  "nothing": {"zero": true},
  "blind": {"places": 10, "no_viewport": true},
  "polite": {"places": 10, "consent": true},
  "stubborn": {"places": 10, "consent": true, "consent_buttons": ["Maybe later"]},
  "stuck": {"never_load": true}
})";

class SearchTab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Shorter limits for this suite only; the next suite sees the product's again.
    limits_ = new browser_test::ScopedTimeouts({.page_load = std::chrono::seconds(5),
                                                .consent_load = std::chrono::seconds(5),
                                                .results_wait = std::chrono::seconds(5),
                                                .first_data = std::chrono::seconds(2),
                                                .scroll_window = std::chrono::seconds(2)});
    server_ = new fake_maps::Server(kScenarios);
    browser::LaunchOptions lo;
    lo.chrome_path = fake_maps::browser_wrapper();
    lo.block_resources = true;
    auto s = browser::launch(lo);
    ASSERT_TRUE(s) << s.error().display();
    session_ = new browser::BrowserSession(std::move(*s));
  }
  static void TearDownTestSuite() {
    if (session_) browser::close(std::move(*session_));
    delete session_;
    delete server_;
    delete limits_;
    session_ = nullptr;
    server_ = nullptr;
    limits_ = nullptr;
  }

  struct Seen {
    std::mutex m;
    std::vector<std::string> names;
    search::PlaceCallback callback() {
      return [this](const store::Place& p) {
        std::lock_guard lk(m);
        names.push_back(p.name);
      };
    }
  };

  Result<search::SearchOutcome, CoreError> run(const std::string& query, Seen& seen,
                                               uint64_t max = 0, std::stop_token cancel = {}) {
    return search::search_tab(*session_, query, std::nullopt, seen.callback(), cancel, max);
  }

  static browser_test::ScopedTimeouts* limits_;
  static fake_maps::Server* server_;
  static browser::BrowserSession* session_;
};
browser_test::ScopedTimeouts* SearchTab::limits_ = nullptr;
fake_maps::Server* SearchTab::server_ = nullptr;
browser::BrowserSession* SearchTab::session_ = nullptr;

}  // namespace

TEST_F(SearchTab, ScrollsTheFeedToItsEnd) {
  Seen seen;
  auto out = run("cafes in Testville", seen);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->places.size(), 50u);
  EXPECT_EQ(seen.names.size(), 50u);
  ASSERT_TRUE(out->viewport);
  EXPECT_DOUBLE_EQ(out->viewport->lat, 51.5);
  // Every field arrived through the captured responses.
  const auto& p = out->places.front();
  EXPECT_FALSE(p.place_id.empty());
  EXPECT_FALSE(p.address.empty());
  EXPECT_TRUE(p.review_count.has_value());
}

TEST_F(SearchTab, LimitCutsTheOutcomeNotTheCallback) {
  Seen seen;
  auto out = run("bakeries in Testville", seen, 25);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->places.size(), 25u);
  EXPECT_GE(seen.names.size(), 25u);  // whole pages reach the callback
  EXPECT_EQ(seen.names.size() % 20, 0u);
  // Scrolling stopped once the limit was reached, long before the list's end: on a slow
  // machine one more page may already be asked for when the second one is counted.
  EXPECT_LE(seen.names.size(), 60u);
}

TEST_F(SearchTab, PagesWithoutFeed) {
  struct Case {
    const char* query;
    size_t places;
    bool viewport;
  } cases[] = {
      {"solo in Testville", 1, false},
      {"nothing in Testville", 0, true},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto out = run(c.query, seen);
    ASSERT_TRUE(out) << c.query << ": " << out.error().display();
    EXPECT_EQ(out->places.size(), c.places) << c.query;
    EXPECT_EQ(out->viewport.has_value(), c.viewport) << c.query;
  }
}

TEST_F(SearchTab, NoViewportStillFindsPlaces) {
  Seen seen;
  auto out = run("blind in Testville", seen);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->places.size(), 10u);
  EXPECT_FALSE(out->viewport);
}

TEST_F(SearchTab, ConsentPage) {
  Seen seen;
  auto out = run("polite in Testville", seen);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->places.size(), 10u);

  // No button to click: the search goes on and finds nothing on the consent page.
  Seen none;
  out = run("stubborn in Testville", none);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->places.empty());
}

TEST_F(SearchTab, NavigationTimeoutNamesStepAndUrl) {
  Seen seen;
  auto out = run("stuck in Testville", seen);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(),
            "navigate: timed out: DOMContentLoaded for "
            "https://www.google.com/maps/search/stuck+in+Testville/?hl=en");
}

TEST_F(SearchTab, CancelledBeforeStart) {
  std::stop_source stop;
  stop.request_stop();
  Seen seen;
  auto out = run("cafes in Testville", seen, 0, stop.get_token());
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->places.empty());
  EXPECT_FALSE(out->viewport);
  EXPECT_TRUE(seen.names.empty());
}

namespace {
// The renderer processes of the browser whose process group is `pgid`.
std::vector<pid_t> renderers(pid_t pgid) {
  std::vector<pid_t> out;
  for (const proc::Stat& s : proc::processes())
    if (s.pgrp == pgid &&
        proc::read("/proc/" + std::to_string(s.pid) + "/cmdline").find("--type=renderer") !=
            std::string::npos)
      out.push_back(s.pid);
  return out;
}

// Whether the browser has taken note of the end of every one of `pids`: a killed renderer stays
// a zombie until the browser, handling its end, collects its exit status.
bool reaped(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids)
    if (!proc::read("/proc/" + std::to_string(pid) + "/stat").empty()) return false;
  return true;
}
}  // namespace

// A tab whose renderer dies is noticed at once, not at the end of the page's load limit, and the
// search fails with that reason rather than passing as a search that found nothing.
TEST_F(SearchTab, ACrashedTabFailsTheSearchAtOnce) {
  // A load limit far past the test's own time limit: a crash noticed only when the page's load
  // limit runs out fails the test at CTest's limit instead of failing the search at once.
  browser_test::ScopedTimeouts limits({.page_load = std::chrono::minutes(10)});
  // The tab is open once the server has been asked for the page (on a loaded machine opening
  // it can take seconds); the renderer is killed while the page waits.
  auto asks = [] {
    const std::string stats = server_->stats();
    size_t n = 0;
    for (size_t at = stats.find("stuck in Testville"); at != std::string::npos;
         at = stats.find("stuck in Testville", at + 1))
      ++n;
    return n;
  };
  const size_t before = asks();
  Seen seen;
  auto search = std::async(std::launch::async, [&] { return run("stuck in Testville", seen); });
  const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (asks() == before && std::chrono::steady_clock::now() < asked)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto killed = renderers(session_->browser.pid());
  ASSERT_FALSE(killed.empty());
  for (pid_t pid : killed) ::kill(pid, SIGKILL);
  auto out = search.get();
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().display().find(search::TAB_CRASHED), std::string::npos)
      << out.error().display();
  // The browser itself lives on and searches again. Every renderer was killed, the spare one
  // the browser keeps for its next tab too; until the browser has seen that one go, a new tab may
  // be given it and never answer. A user's crash takes one renderer, so the next search waits
  // until the browser has seen them all go.
  const auto noted = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!reaped(killed) && std::chrono::steady_clock::now() < noted)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(reaped(killed)) << "the browser never collected its killed renderers";
  Seen again;
  auto next = run("cafes in Testville", again);
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->places.size(), 50u);
}
