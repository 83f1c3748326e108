// Descriptors of the running program: every one the host holds is close-on-exec, so a browser
// it starts inherits none of them (the database, the settings, an export, the log).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "tests/e2e/headless.hpp"
#include "tests/fake_maps/fake_maps.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The "flags:" of /proc/<pid>/fdinfo/<fd>, octal; none when the descriptor is gone.
std::optional<unsigned long> fd_flags(pid_t pid, const std::string& fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  std::string key;
  while (in >> key) {
    if (key == "flags:") {
      std::string v;
      if (!(in >> v)) return std::nullopt;
      return std::stoul(v, nullptr, 8);
    }
  }
  return std::nullopt;
}

// What the descriptor names; none when it is gone.
std::optional<std::string> fd_target(pid_t pid, const std::string& fd) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, ec);
  if (ec) return std::nullopt;
  return target.string();
}

using e2e::children_of;

}  // namespace

TEST(Descriptors, TheHostHoldsOnlyCloseOnExecDescriptorsAndTheBrowserNoneOfOurs) {
  const auto home = fs::temp_directory_path() / ("cv-e2e-fds-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const auto data = home / "app.corvantis.desktop";
  fs::create_directories(data);
  std::ofstream(data / "settings.json")
      << "{\"browser_path\": \"" << fake_maps::browser_wrapper().string()
      << "\", \"auto_find_emails\": false, \"workers\": 1}";
  fake_maps::Server server(R"({"slow": {"places": 200, "delay_ms": 300, "max_results": 200}})");
  {
    e2e::Headless host(home);
    const auto project = host.call("create_project", R"({"name":"Fds"})").find("id")->as_int();
    const auto run = host.call("start_search", "{\"projectId\":" + std::to_string(project) +
                                                   ",\"params\":{\"placeType\":\"slow\","
                                                   "\"location\":\"Testville\",\"grid\":1,"
                                                   "\"max\":0}}")
                         .find("id")
                         ->as_int();
    ASSERT_TRUE(host.wait_event("scrape://place", 120s));
    for (const char* name : {"x.csv", "x.xlsx"})
      host.call("export_places", "{\"projectId\":" + std::to_string(project) +
                                     ",\"filter\":{},\"path\":" +
                                     json::write(json::Value((home / name).string())) + "}");
    host.call("save_settings", "{\"settings\":{\"browser_path\":" +
                                   json::write(json::Value(fake_maps::browser_wrapper().string())) +
                                   ",\"auto_find_emails\":false,\"workers\":1}}");

    // The search goes on while the list is read: a descriptor it closes in between (SQLite's
    // statement journal comes and goes with each place stored) is gone by the time its target or
    // flags are read, and is left out, named in the log.
    size_t checked = 0;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(host.pid()) + "/fd")) {
      const std::string fd = e.path().filename();
      if (std::stoi(fd) <= 2) continue;
      const auto target = fd_target(host.pid(), fd);
      const auto flags = fd_flags(host.pid(), fd);
      if (!target || !flags) {
        std::printf("fd %s closed while it was read (%s)\n", fd.c_str(),
                    target ? ("flags unread; it named " + *target).c_str() : "target unread");
        continue;
      }
      ++checked;
      EXPECT_NE(*flags & O_CLOEXEC, 0u)
          << "fd " << fd << " -> " << *target << " is not close-on-exec";
    }
    EXPECT_GT(checked, 0u);  // the database at least

    // The browser the run started holds nothing of the data folder or the exports (its own
    // profile and certificate files are its business).
    const auto browsers = children_of(host.pid());
    ASSERT_FALSE(browsers.empty());
    for (pid_t b : browsers) {
      for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(b) + "/fd")) {
        const std::string target = fd_target(b, e.path().filename()).value_or("");
        const bool ours =
            target.rfind(data.string(), 0) == 0 || target.find("/x.csv") != std::string::npos ||
            target.find("/x.xlsx") != std::string::npos || target.find("/.x.") != std::string::npos;
        EXPECT_FALSE(ours) << "browser " << b << " holds " << target;
      }
    }
    host.call("stop_search", "{\"runId\":" + std::to_string(run) + "}");
    ASSERT_TRUE(host.wait_event("scrape://done", 30s));
  }
  fs::remove_all(home);
}
