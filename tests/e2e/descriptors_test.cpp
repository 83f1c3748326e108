// Descriptors of the running program: every one the host holds is close-on-exec, so a browser
// it starts inherits none of them (the database, the settings, an export, the log).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/e2e/headless.hpp"
#include "tests/fake_maps/fake_maps.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The "flags:" of /proc/<pid>/fdinfo/<fd>, octal.
unsigned long fd_flags(pid_t pid, const std::string& fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  std::string key;
  while (in >> key) {
    if (key == "flags:") {
      std::string v;
      in >> v;
      return std::stoul(v, nullptr, 8);
    }
  }
  return 0;
}

std::string fd_target(pid_t pid, const std::string& fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, ec).string();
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

    size_t checked = 0;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(host.pid()) + "/fd")) {
      const std::string fd = e.path().filename();
      if (std::stoi(fd) <= 2) continue;
      ++checked;
      EXPECT_NE(fd_flags(host.pid(), fd) & 02000000, 0u)
          << "fd " << fd << " -> " << fd_target(host.pid(), fd) << " is not close-on-exec";
    }
    EXPECT_GT(checked, 0u);  // the database at least

    // The browser the run started holds nothing of the data folder or the exports (its own
    // profile and certificate files are its business).
    const auto browsers = children_of(host.pid());
    ASSERT_FALSE(browsers.empty());
    for (pid_t b : browsers) {
      for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(b) + "/fd")) {
        const std::string target = fd_target(b, e.path().filename());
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
