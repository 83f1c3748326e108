// Two programs on one data folder (a window and the headless host, or two of either): a program
// that starts leaves the search another live program runs alone, and the runs of programs that
// were killed are stopped by the next start.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "tests/e2e/headless.hpp"
#include "tests/fake_maps/fake_maps.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Six pages of results, a second each: a run lasts long enough for another program to start
// while it goes on, and still ends on its own.
const char* kScenarios = R"({"paged": {"places": 120, "delay_ms": 1000, "max_results": 120}})";

class TwoPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("cv-e2e-two-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    const auto data = home_ / "app.corvantis.desktop";
    fs::create_directories(data);
    std::ofstream(data / "settings.json")
        << "{\"browser_path\": \"" << fake_maps::browser_wrapper().string()
        << "\", \"auto_find_emails\": false, \"workers\": 1}";
    server_ = std::make_unique<fake_maps::Server>(kScenarios);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(home_);
  }

  std::unique_ptr<e2e::Headless> program() { return std::make_unique<e2e::Headless>(home_); }

  static int64_t start_search(e2e::Headless& p, int64_t project) {
    return p
        .call("start_search", "{\"projectId\":" + std::to_string(project) +
                                  ",\"params\":{\"placeType\":\"paged\",\"location\":"
                                  "\"Testville\",\"grid\":1,\"max\":0}}")
        .find("id")
        ->as_int();
  }
  // The run's status as `p` reads it from the folder.
  static std::string status(e2e::Headless& p, int64_t project, int64_t run) {
    const json::Value runs = p.call("list_runs", "{\"projectId\":" + std::to_string(project) + "}");
    for (const auto& r : runs.items()) {
      if (r.find("id")->as_int() == run) return r.find("status")->as_string();
    }
    return "missing";
  }
  static bool places_stored(e2e::Headless& p, int64_t run) {
    return p
        .wait_event("scrape://place", 120s,
                    [&](const json::Value& v) { return v.find("run_id")->as_int() == run; })
        .has_value();
  }

  fs::path home_;
  std::unique_ptr<fake_maps::Server> server_;
};

}  // namespace

TEST_F(TwoPrograms, AStartLeavesALiveProgramsSearchAndStopsAKilledOnes) {
  auto first = program();
  const int64_t project = first->call("create_project", R"({"name":"Two"})").find("id")->as_int();
  const int64_t run = start_search(*first, project);
  ASSERT_TRUE(places_stored(*first, run));

  // A second program starts while the search goes on: the search is not its to stop.
  auto second = program();
  EXPECT_EQ(status(*second, project, run), "running");
  auto done = first->wait_event("scrape://done", 180s, [&](const json::Value& p) {
    return p.is_object() && p.find("id")->as_int() == run;
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "done") << json::write(*done);
  EXPECT_EQ(status(*second, project, run), "done");

  // Both programs killed in the middle of a search: the next start stops the run they left.
  const int64_t killed = start_search(*first, project);
  ASSERT_TRUE(places_stored(*first, killed));
  const auto browsers = e2e::children_of(first->pid());
  first->kill();
  second->kill();
  for (pid_t b : browsers) ::kill(-b, SIGKILL);
  auto third = program();
  EXPECT_EQ(status(*third, project, killed), "stopped");
  EXPECT_EQ(status(*third, project, run), "done");
}

// Two programs starting at once on a new folder each make sure a sender profile exists: one
// profile in the end, whichever comes first. Repeated, as the two only meet now and then (3 to
// 9 rounds of 40 made two profiles while the look and the insert were two writes).
TEST(TwoProgramsAtOnce, OnANewFolderMakeOneDefaultProfile) {
  const auto home = fs::temp_directory_path() / ("cv-e2e-first-" + std::to_string(::getpid()));
  int doubled = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(home);
    fs::create_directories(home);
    {
      e2e::Headless a(home);
      e2e::Headless b(home);
      // Each answers once its own start is over.
      ASSERT_NO_THROW(a.call("list_profiles", "{}"));
      ASSERT_NO_THROW(b.call("list_profiles", "{}"));
      const json::Value profiles = a.call("list_profiles", "{}");
      if (profiles.items().size() != 1) ++doubled;
      ASSERT_FALSE(profiles.items().empty());
      EXPECT_EQ(profiles.items()[0].find("name")->as_string(), "My business");
    }
  }
  fs::remove_all(home);
  EXPECT_EQ(doubled, 0) << "rounds with more than one profile, of 40";
}
