// A stop always stops: a run stopped at any moment of its search (the browser starting, a page
// that never loads, the consent page, the scrolling, between grid cells) ends "stopped" at once
// and leaves no browser process and no profile folder behind; a host whose input ends in the
// middle of a search exits promptly, browser and all.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "tests/e2e/headless.hpp"
#include "tests/fake_maps/fake_maps.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* kScenarios = R"({
  "stuck": {"never_load": true},
  "stalled": {"places": 10, "consent": true, "consent_stall": true},
  "slow": {"places": 400, "delay_ms": 300, "max_results": 400},
  "cells": {"places": 40}
})";

bool group_gone(pid_t pgid, std::chrono::milliseconds within = 3s) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

using e2e::children_of;

// One host with a fresh data folder and a temporary folder of its own, where its browser
// profiles go.
struct Host {
  fs::path home;
  std::unique_ptr<e2e::Headless> host;
  int64_t project = 0;

  Host(const std::string& name, const fs::path& browser, int workers) {
    home = fs::temp_directory_path() / ("cv-stop-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(home);
    fs::create_directories(home / "app.corvantis.desktop");
    fs::create_directories(home / "tmp");
    std::ofstream(home / "app.corvantis.desktop" / "settings.json")
        << "{\"browser_path\": \"" << browser.string()
        << "\", \"auto_find_emails\": false, \"workers\": " << workers << "}";
    host = std::make_unique<e2e::Headless>(
        home, std::vector<std::string>{"TMPDIR=" + (home / "tmp").string()});
    project = host->call("create_project", R"({"name":"Stops"})").find("id")->as_int();
  }
  ~Host() {
    host.reset();
    fs::remove_all(home);
  }
  int64_t start(const std::string& place_type, int grid) {
    return host
        ->call("start_search",
               "{\"projectId\":" + std::to_string(project) + ",\"params\":{\"placeType\":\"" +
                   place_type + "\",\"location\":\"Testville\",\"grid\":" + std::to_string(grid) +
                   ",\"max\":0}}")
        .find("id")
        ->as_int();
  }
  std::vector<std::string> profiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home / "tmp")) {
      std::string name = e.path().filename().string();
      if (name.rfind("tarnwick-chrome-", 0) == 0) out.push_back(name);
    }
    return out;
  }
};

// Polls the fake server's counters until `key` reaches `n`.
bool served(const fake_maps::Server& server, const std::string& key, int64_t n,
            std::chrono::milliseconds limit = 60s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto stats = json::parse(server.stats());
    if (stats && stats->find(key) && stats->find(key)->as_int() >= n) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

}  // namespace

TEST(StopAlwaysStops, AtEveryMomentOfASearch) {
  fake_maps::Server server(kScenarios);
  const fs::path scratch =
      fs::temp_directory_path() / ("cv-stop-bin-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  // A browser that takes its time to start: the stop comes while the launch waits for it.
  const fs::path slow_start = scratch / "slow-start-browser";
  std::ofstream(slow_start) << "#!/bin/sh\nsleep 30\nexec '"
                            << fake_maps::browser_wrapper().string() << "' \"$@\"\n";
  fs::permissions(slow_start, fs::perms::owner_all);

  struct Moment {
    const char* name;
    const char* place_type;
    int grid;
    int workers;
    bool slow_launch;
    std::function<bool(Host&, int64_t)> reach;  // true once the run is at that moment
  };
  auto event_of = [](Host& h, const char* name, int64_t run, const char* status = nullptr) {
    return h.host
        ->wait_event(name, 120s,
                     [&](const json::Value& p) {
                       const json::Value* r = p.find("run_id");
                       if (!r || r->as_int() != run) return false;
                       return !status || p.find("status")->as_string() == status;
                     })
        .has_value();
  };
  const Moment moments[] = {
      {"launch", "slow", 1, 4, true,
       [](Host& h, int64_t run) {
         bool started = h.host
                            ->wait_event("scrape://started", 30s,
                                         [&](const json::Value& p) { return p.as_int() == run; })
                            .has_value();
         std::this_thread::sleep_for(500ms);
         return started;
       }},
      {"a page that never loads", "stuck", 1, 4, false,
       [&](Host&, int64_t) {
         bool ok = served(server, "pages", 1);
         std::this_thread::sleep_for(500ms);
         return ok;
       }},
      {"the consent page", "stalled", 1, 4, false,
       [&](Host&, int64_t) {
         // The click went out; Maps never comes back.
         return served(server, "consent", 1) && served(server, "consent_clicks", 1);
       }},
      {"scrolling", "slow", 1, 4, false,
       [&](Host& h, int64_t run) { return event_of(h, "scrape://place", run); }},
      {"between grid cells", "cells", 3, 1, false,
       [&](Host& h, int64_t run) { return event_of(h, "scrape://cell", run, "done"); }},
  };
  int n = 0;
  for (const auto& m : moments) {
    SCOPED_TRACE(m.name);
    Host h(std::to_string(n++), m.slow_launch ? slow_start : fake_maps::browser_wrapper(),
           m.workers);
    const int64_t run = h.start(m.place_type, m.grid);
    ASSERT_TRUE(m.reach(h, run));
    std::vector<pid_t> browsers = children_of(h.host->pid());
    EXPECT_FALSE(browsers.empty());

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(h.host->call("stop_search", "{\"runId\":" + std::to_string(run) + "}").as_bool());
    auto done = h.host->wait_event("scrape://done", 60s, [&](const json::Value& p) {
      return p.is_object() && p.find("id")->as_int() == run;
    });
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(done);
    EXPECT_EQ(done->find("status")->as_string(), "stopped") << json::write(*done);
    EXPECT_TRUE(done->find("error")->is_null()) << json::write(*done);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::printf("stopped during %s: done after %lld ms\n", m.name, static_cast<long long>(ms));
    // A stop is taken within about a second; the bound leaves room for a heavily loaded machine
    // (the browser's own shutdown is part of it) and is still far below the 30 s and more that a
    // stop waiting out a time limit costs.
    EXPECT_LT(took, 5s) << ms << " ms";
    for (pid_t pgid : browsers) EXPECT_TRUE(group_gone(pgid)) << "browser " << pgid << " left";
    EXPECT_TRUE(h.profiles().empty()) << h.profiles().front();
  }
  fs::remove_all(scratch);
}

// The window's and the host's way out: the last request is in, the search still runs. The
// process stops the run and exits promptly, and its browser and profile go with it.
TEST(StopAlwaysStops, EndOfInputMidSearchEndsTheHost) {
  fake_maps::Server server(kScenarios);
  Host h("eof", fake_maps::browser_wrapper(), 4);
  const int64_t run = h.start("slow", 1);
  ASSERT_TRUE(h.host->wait_event("scrape://place", 120s, [&](const json::Value& p) {
    return p.find("run_id")->as_int() == run;
  }));
  std::vector<pid_t> browsers = children_of(h.host->pid());
  ASSERT_FALSE(browsers.empty());
  const auto closed = std::chrono::steady_clock::now();
  h.host->close_input();
  EXPECT_TRUE(h.host->wait_exit(5s));
  RecordProperty("exit_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - closed)
                                    .count()));
  for (pid_t pgid : browsers) EXPECT_TRUE(group_gone(pgid)) << "browser " << pgid << " left";
  EXPECT_TRUE(h.profiles().empty());
}
