// The disk fills during a search: the data folder is an 8 MB tmpfs (mounting one needs root; the
// test is skipped without it), and the test fills it once the search has stored its first places.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "tests/e2e/headless.hpp"
#include "tests/fake_maps/fake_maps.hpp"

using namespace std::chrono_literals;

namespace {

// Fills the file system of `path` with one file, up to the last byte it takes.
void fill_up(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string chunk(4096, 'x');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TEST(DiskFull, TheRunEndsFailedWithTheStoresErrorAndNothingIsLost) {
  const auto home =
      std::filesystem::temp_directory_path() / ("cv-e2e-diskfull-" + std::to_string(::getpid()));
  const auto data = home / "app.corvantis.desktop";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(data);
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=8m") != 0) {
    std::filesystem::remove_all(home);
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  std::ofstream(data / "settings.json")
      << "{\"browser_path\": \"" << fake_maps::browser_wrapper().string()
      << "\", \"auto_find_emails\": false, \"workers\": 1}";
  fake_maps::Server server(R"({"slow": {"places": 400, "delay_ms": 300, "max_results": 400}})");
  int64_t project = 0, run = 0, stored = 0;
  size_t reported = 0;
  {
    e2e::Headless host(home);
    project = host.call("create_project", R"({"name":"Full"})").find("id")->as_int();
    run = host.call("start_search", "{\"projectId\":" + std::to_string(project) +
                                        ",\"params\":{\"placeType\":\"slow\",\"location\":"
                                        "\"Testville\",\"grid\":1,\"max\":0}}")
              .find("id")
              ->as_int();
    ASSERT_TRUE(host.wait_event("scrape://place", 120s, [](const json::Value& p) {
      return p.find("total")->as_int() >= 60;
    }));
    fill_up(data / "filler");

    auto done = host.wait_event("scrape://done", 60s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->find("id")->as_int(), run);
    EXPECT_EQ(done->find("status")->as_string(), "failed") << json::write(*done);
    ASSERT_TRUE(done->find("error")->is_string());
    EXPECT_NE(done->find("error")->as_string().find("database or disk is full"), std::string::npos)
        << done->find("error")->as_string();
    for (const auto& d : host.events("scrape://done"))
      EXPECT_NE(d.find("status")->as_string(), "running");

    // The search stopped at the first place it could not keep, and that place was still
    // reported: more places reported than stored, far fewer than the 400 there are.
    reported = host.events("scrape://place").size();
    stored =
        host.call("query_places", "{\"projectId\":" + std::to_string(project) + ",\"filter\":{}}")
            .find("total")
            ->as_int();
    EXPECT_GE(stored, 60);
    EXPECT_GT(reported, static_cast<size_t>(stored));
    EXPECT_LT(reported, 400u);
  }
  // With room again, the next start finds the run ended (failed, or stopped when even its final
  // status could not be written) and every stored place still there.
  std::filesystem::remove(data / "filler");
  {
    e2e::Headless host(home);
    auto runs = host.call("list_runs", "{\"projectId\":" + std::to_string(project) + "}");
    ASSERT_EQ(runs.items().size(), 1u);
    const std::string status = runs.items()[0].find("status")->as_string();
    EXPECT_TRUE(status == "failed" || status == "stopped") << status;
    EXPECT_EQ(
        host.call("query_places", "{\"projectId\":" + std::to_string(project) + ",\"filter\":{}}")
            .find("total")
            ->as_int(),
        stored);
  }
  ::umount2(data.c_str(), MNT_DETACH);
  std::filesystem::remove_all(home);
}
