// Search runs end to end: corvantis-headless with a fresh data folder, the real Chromium through
// the fake-Maps browser wrapper, and the fake Maps server. Covers the grid with a split cell,
// storing and reporting every place once, a repeated search, stopping a run, and a browser that
// dies in the middle of a run.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "tests/e2e/headless.hpp"
#include "tests/fake_maps/fake_maps.hpp"

using namespace std::chrono_literals;

namespace {

// "cafes": 60 places over the area and 150 packed into its south-west quarter, so that the
// first search and that quarter's cell come back saturated (120, the most a search shows) and
// the cell splits. "slow": answers take 300 ms, so a run lasts long enough to be interrupted.
const char* kScenarios = R"({
  "cafes": {"places": 60, "hotspot": 150},
  "slow": {"places": 400, "delay_ms": 300, "max_results": 400},
  "blind": {"places": 30, "no_viewport": true}
})";
constexpr size_t kCafes = 210;

class SearchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("cv-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    auto data = home_ / "app.corvantis.desktop";
    std::filesystem::create_directories(data);
    // The browser is the test wrapper; no website check follows the searches here.
    std::ofstream(data / "settings.json")
        << "{\"browser_path\": \"" << fake_maps::browser_wrapper().string()
        << "\", \"auto_find_emails\": false, \"workers\": 4}";
    server_ = std::make_unique<fake_maps::Server>(kScenarios);
    host_ = std::make_unique<e2e::Headless>(home_);
    project_ = host_->call("create_project", R"({"name":"E2E"})").find("id")->as_int();
  }
  void TearDown() override {
    host_.reset();
    server_.reset();
    std::filesystem::remove_all(home_);
  }

  int64_t start(const std::string& place_type, int grid) {
    auto run = host_->call("start_search", "{\"projectId\":" + std::to_string(project_) +
                                               ",\"params\":{\"placeType\":\"" + place_type +
                                               "\",\"location\":\"Testville\",\"grid\":" +
                                               std::to_string(grid) + ",\"max\":0}}");
    EXPECT_EQ(run.find("status")->as_string(), "queued");
    return run.find("id")->as_int();
  }
  static auto for_run(int64_t id) {
    return [id](const json::Value& p) {
      const json::Value* r = p.find("run_id");
      return r && r->as_int() == id;
    };
  }
  static auto run_is(int64_t id) {
    return [id](const json::Value& p) { return p.is_object() && p.find("id")->as_int() == id; };
  }
  json::Value places(std::optional<int64_t> run_id = std::nullopt) {
    std::string filter = run_id ? "{\"run_id\":" + std::to_string(*run_id) + "}" : "{}";
    return host_->call("query_places", "{\"projectId\":" + std::to_string(project_) +
                                           ",\"filter\":" + filter + "}");
  }
  // The browser the host launched: its direct child process.
  std::vector<pid_t> host_children() { return e2e::children_of(host_->pid()); }

  std::filesystem::path home_;
  std::unique_ptr<fake_maps::Server> server_;
  std::unique_ptr<e2e::Headless> host_;
  int64_t project_ = 0;
};

}  // namespace

TEST_F(SearchRun, GridRunStoresEveryPlaceOnceAndRepeatsWithoutDuplicates) {
  const int64_t run1 = start("cafes", 2);
  ASSERT_TRUE(host_->wait_event("scrape://started", 30s,
                                [&](const json::Value& p) { return p.as_int() == run1; }));
  auto done = host_->wait_event("scrape://done", 180s, run_is(run1));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "done") << json::write(*done);
  EXPECT_EQ(done->find("found")->as_int(), int64_t(kCafes));
  EXPECT_EQ(done->find("new_places")->as_int(), int64_t(kCafes));

  // One place event per business, totals 1..N, all new.
  std::set<std::string> names;
  std::set<uint64_t> totals;
  for (const auto& p : host_->events("scrape://place")) {
    if (!for_run(run1)(p)) continue;
    EXPECT_TRUE(p.find("is_new")->as_bool());
    names.insert(p.find("name")->as_string());
    totals.insert(p.find("total")->as_uint());
  }
  EXPECT_EQ(names.size(), kCafes);
  EXPECT_EQ(totals.size(), kCafes);
  EXPECT_EQ(*totals.rbegin(), kCafes);
  EXPECT_FALSE(host_->events("scrape://progress").empty());
  // The application asks for no review texts: no "reviews" progress, no place page opened.
  for (const auto& p : host_->events("scrape://progress"))
    EXPECT_NE(p.find("stage")->as_string(), "reviews") << json::write(p);
  {
    auto stats = json::parse(server_->stats());
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->find("place_pages")->as_uint(), 0u);
  }

  // The busy quarter split; its quarters searched one level deeper; no cell failed.
  int split = 0, deeper = 0, failed = 0;
  for (const auto& c : host_->events("scrape://cell")) {
    std::string status = c.find("status")->as_string();
    split += status == "split";
    failed += status == "failed";
    deeper += c.find("depth")->as_uint() == 1 && status == "started";
  }
  EXPECT_EQ(split, 1);
  EXPECT_EQ(deeper, 4);
  EXPECT_EQ(failed, 0);

  // Every place once, with its fields.
  auto page = places();
  EXPECT_EQ(page.find("total")->as_int(), int64_t(kCafes));
  std::set<std::string> keys;
  for (const auto& row : page.find("rows")->items()) {
    keys.insert(row.find("key")->as_string());
    EXPECT_FALSE(row.find("address")->as_string().empty());
    EXPECT_FALSE(row.find("phone")->as_string().empty());
    EXPECT_TRUE(row.find("review_count")->is_number());
    EXPECT_TRUE(row.find("lat")->is_number());
  }
  EXPECT_EQ(keys.size(), kCafes);

  // The same search again: nothing new, nothing doubled, every place linked to the new run.
  const int64_t run2 = start("cafes", 2);
  done = host_->wait_event("scrape://done", 180s, run_is(run2));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "done");
  EXPECT_EQ(done->find("new_places")->as_int(), 0);
  for (const auto& p : host_->events("scrape://place"))
    if (for_run(run2)(p)) {
      EXPECT_FALSE(p.find("is_new")->as_bool());
    }
  EXPECT_EQ(places().find("total")->as_int(), int64_t(kCafes));
  EXPECT_EQ(places(run2).find("total")->as_int(), int64_t(kCafes));
}

TEST_F(SearchRun, StopEndsTheRunStopped) {
  const int64_t run = start("slow", 1);
  ASSERT_TRUE(host_->wait_event("scrape://place", 60s, for_run(run)));
  auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(host_->call("stop_search", "{\"runId\":" + std::to_string(run) + "}").as_bool());
  auto done = host_->wait_event("scrape://done", 30s, run_is(run));
  ASSERT_TRUE(done);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_EQ(done->find("status")->as_string(), "stopped");
  EXPECT_LT(done->find("found")->as_int(), 400);
  // Stopping a run that has ended answers false.
  EXPECT_FALSE(host_->call("stop_search", "{\"runId\":" + std::to_string(run) + "}").as_bool());
}

TEST_F(SearchRun, BrowserKilledMidRunFailsThatRunOnly) {
  const int64_t run1 = start("slow", 1);
  const int64_t run2 = start("cafes", 1);
  ASSERT_TRUE(host_->wait_event("scrape://place", 60s, for_run(run1)));
  auto children = host_children();
  ASSERT_FALSE(children.empty());
  for (pid_t pid : children) ::kill(pid, SIGKILL);

  auto done = host_->wait_event("scrape://done", 60s, run_is(run1));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "failed");
  ASSERT_TRUE(done->find("error")->is_string());
  std::string error = done->find("error")->as_string();
  RecordProperty("run_error", error);
  EXPECT_NE(error.find("browser error: "), std::string::npos) << error;
  // The text names each cause once.
  auto first = error.find("browser error: ");
  EXPECT_EQ(error.find("browser error: ", first + 1), std::string::npos) << error;

  // The queued run still runs, with a new browser.
  done = host_->wait_event("scrape://done", 120s, run_is(run2));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "done") << json::write(*done);
  EXPECT_EQ(done->find("found")->as_int(), 120);
}

// The browser dies while the grid cells search: it is noticed at once, the cells it cut short
// are "failed" (not "done" with nothing found), no further cell starts, and the run is failed.
TEST_F(SearchRun, BrowserKilledDuringTheGridFailsTheRun) {
  const int64_t run = start("slow", 2);
  ASSERT_TRUE(host_->wait_event("scrape://cell", 120s, for_run(run)));
  std::this_thread::sleep_for(500ms);  // the cells' tabs are at work
  const size_t before = host_->events("scrape://cell").size();
  const auto killed = std::chrono::steady_clock::now();
  for (pid_t pid : host_children()) ::kill(pid, SIGKILL);

  auto done = host_->wait_event("scrape://done", 120s, run_is(run));
  const auto took = std::chrono::steady_clock::now() - killed;
  ASSERT_TRUE(done);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  std::printf("the run failed %lld ms after the browser was killed\n", static_cast<long long>(ms));
  // Noticed within about a second; the bound leaves room for a loaded machine and is far below
  // the 19 s and more of waiting out the cells' time limits.
  EXPECT_LT(took, 5s) << ms << " ms";
  EXPECT_EQ(done->find("status")->as_string(), "failed") << json::write(*done);
  auto cells = host_->events("scrape://cell");
  size_t failed = 0;
  for (size_t i = before; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].find("status")->as_string(), "failed") << json::write(cells[i]);
    failed += cells[i].find("status")->as_string() == "failed";
  }
  EXPECT_GE(failed, 1u);
  ASSERT_TRUE(done->find("error")->is_string());
  EXPECT_NE(done->find("error")->as_string().find("browser error: "), std::string::npos);
}

TEST_F(SearchRun, NoViewportSkipsTheGridAndTheWebsiteCheckRunsNext) {
  // Turn the automatic website check on.
  auto settings = host_->call("get_settings", "{}");
  for (auto& m : settings.members())
    if (m.first == "auto_find_emails") m.second = json::Value(true);
  host_->call("save_settings", "{\"settings\":" + json::write(settings) + "}");

  const int64_t run1 = start("blind", 3);
  const int64_t run2 = start("blind", 1);
  auto warning = host_->wait_event("scrape://warning", 60s, for_run(run1));
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->find("message")->as_string(),
            "No map viewport in the first response; skipping the grid");
  auto done = host_->wait_event("scrape://done", 60s, run_is(run1));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "done");
  EXPECT_EQ(done->find("found")->as_int(), 30);
  EXPECT_TRUE(host_->events("scrape://cell").empty());

  // The website check of run 1's leads was put in front of the search that was waiting.
  ASSERT_TRUE(host_->wait_event("scrape://done", 120s, run_is(run2)));
  std::vector<int64_t> started;
  for (const auto& p : host_->events("scrape://started")) started.push_back(p.as_int());
  ASSERT_GE(started.size(), 3u);  // run 1, its check, run 2 (then maybe run 2's check)
  EXPECT_EQ(started[0], run1);
  EXPECT_NE(started[1], run2);
  EXPECT_EQ(started[2], run2);
  auto check = host_->wait_event("scrape://done", 5s, run_is(started[1]));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->find("kind")->as_string(), "enrich");
}

// Without any browser to launch: the run starts, fails with the text that says what to do, and
// no website check follows it.
TEST(SearchRunWithoutBrowser, FailsWithNoBrowserFound) {
  auto home =
      std::filesystem::temp_directory_path() / ("cv-e2e-nobrowser-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / "app.corvantis.desktop");
  std::ofstream(home / "app.corvantis.desktop" / "settings.json")
      << "{\"browser_path\": \"/nonexistent/chrome\", \"auto_find_emails\": true}";
  {
    e2e::Headless host(home, {"PATH=/nonexistent", "CHROME="});
    auto project = host.call("create_project", R"({"name":"P"})").find("id")->as_int();
    auto run =
        host.call("start_search", "{\"projectId\":" + std::to_string(project) +
                                      ",\"params\":{\"placeType\":\"cafes\",\"location\":\"Leeds\","
                                      "\"grid\":1,\"max\":0}}")
            .find("id")
            ->as_int();
    auto done = host.wait_event("scrape://done", 30s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->find("id")->as_int(), run);
    EXPECT_EQ(done->find("status")->as_string(), "failed");
    EXPECT_EQ(done->find("error")->as_string(),
              "No browser found. Install Google Chrome, or download Chromium in Settings.");
    EXPECT_EQ(host.events("scrape://started").size(), 1u);
    auto runs = host.call("list_runs", "{\"projectId\":" + std::to_string(project) + "}");
    EXPECT_EQ(runs.items().size(), 1u);  // no website-check run was queued
  }
  std::filesystem::remove_all(home);
}
