// The browser download end to end: corvantis-headless with no browser anywhere (PATH and CHROME
// empty), the program's downloads pointed at the fake download hosts, hostile and broken
// archives first, then the good stand-in build, a search run on it against the fake Maps server,
// and a later bad archive that leaves the installed build as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/e2e/headless.hpp"
#include "tests/fake_downloads/fixtures.hpp"
#include "tests/fake_maps/fake_maps.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Every file below a folder with its mode and contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat sb {};
    ::lstat(it->path().c_str(), &sb);
    std::string v = std::to_string(sb.st_mode) + ":";
    if (S_ISREG(sb.st_mode)) v += fake_downloads::read_file(it->path());
    out[it->path().string().substr(root.string().size())] = v;
  }
  return out;
}

TEST(BrowserDownloadEndToEnd, HostileArchivesThenTheGoodBuildAndASearchOnIt) {
  const fs::path base =
      fs::temp_directory_path() / ("cv-e2e-download-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path home = base / "home";
  const fs::path data = home / "app.corvantis.desktop";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"auto_find_emails": false, "workers": 2})";
  fake_downloads::Fixtures fixtures(base / "fixtures");
  fake_downloads::Server downloads;
  fake_maps::Server maps(R"({"bakeries": {"places": 12}})");
  auto serve = [&](const std::string& archive) {
    std::string index;
    json::write_string(index, fake_downloads::Fixtures::index_for(archive));
    downloads.configure(
        R"({"root":")" + fixtures.dir.string() +
        R"(","paths":{"/chrome-for-testing/last-known-good-versions-with-downloads.json":{"body":)" +
        index + "}}}");
  };
  std::vector<std::string> env = downloads.env();
  env.push_back("PATH=/nonexistent");
  env.push_back("CHROME=");
  e2e::Headless host(home, env);

  // The reply line of one command: {"ok":...} or {"err":...}.
  auto call = [&](const std::string& cmd, const std::string& args = "{}") {
    int64_t id = host.send(cmd, args);
    auto line = host.wait_for(
        [&](const json::Value& v) {
          const json::Value* i = v.find("id");
          return i && i->is_number() && i->as_int() == id;
        },
        120s);
    if (!line) throw std::runtime_error("no reply to " + cmd);
    return *line;
  };
  auto error_of = [](const json::Value& reply) {
    const json::Value* e = reply.find("err");
    return e && e->is_string() ? e->as_string() : "no error: " + json::write(reply);
  };
  auto expect_nothing_left = [&] {
    EXPECT_FALSE(fs::exists(data / "chromium-download.zip"));
    for (auto& e : fs::directory_iterator(data)) {
      const std::string n = e.path().filename().string();
      EXPECT_FALSE(n.starts_with("chromium.new-") || n.starts_with("chromium.old-")) << n;
    }
    for (auto& e : fs::recursive_directory_iterator(base))
      EXPECT_NE(e.path().filename(), "evil") << e.path();
  };
  const std::string missing = R"({"path":null,"source":"missing"})";
  EXPECT_EQ(json::write(*call("browser_status").find("ok")), missing);

  // Refused and broken archives: their own texts, nothing installed, nothing left.
  const std::string p = "Couldn't download Chromium: ";
  for (const auto& [archive, text] : std::vector<std::pair<std::string, std::string>>{
           {"slip.zip", p + "unsafe entry in archive: chrome-linux64/../../../evil"},
           {"cut.zip", p + "not a readable zip archive"}}) {
    SCOPED_TRACE(archive);
    serve(archive);
    const std::string err = error_of(call("install_browser"));
    EXPECT_EQ(err.substr(0, text.size()), text) << err;
    EXPECT_EQ(json::write(*call("browser_status").find("ok")), missing);
    expect_nothing_left();
  }
  const size_t events_before = host.events("browser://download").size();

  // The good build: progress events, then the reply browser_status repeats.
  serve("good.zip");
  const uint64_t size = fs::file_size(fixtures.dir / "good.zip");
  const std::string exe = (data / "chromium/chrome-linux64/chrome").string();
  std::string want;
  json::write_string(want, exe);
  want = R"({"path":)" + want + R"(,"source":"downloaded"})";
  auto installed = call("install_browser");
  ASSERT_TRUE(installed.find("ok")) << json::write(installed);
  EXPECT_EQ(json::write(*installed.find("ok")), want);
  EXPECT_EQ(json::write(*call("browser_status").find("ok")), want);
  auto events = host.events("browser://download");
  events.erase(events.begin(), events.begin() + long(events_before));
  ASSERT_GE(events.size(), 3u);
  uint64_t last = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const bool final = i + 1 == events.size();
    EXPECT_EQ(events[i].find("stage")->as_string(), final ? "unpacking" : "downloading");
    EXPECT_EQ(events[i].find("total")->as_uint(), size);
    const uint64_t downloaded = events[i].find("downloaded")->as_uint();
    if (final) {
      EXPECT_EQ(downloaded, size);
    } else {
      EXPECT_GT(downloaded - last, 1000000u);
      last = downloaded;
    }
  }
  expect_nothing_left();

  // A search on the downloaded stand-in, which hands over to the fake-Maps test browser.
  const int64_t project =
      call("create_project", R"({"name":"Downloaded"})").find("ok")->find("id")->as_int();
  auto run =
      call("start_search",
           "{\"projectId\":" + std::to_string(project) +
               R"(,"params":{"placeType":"bakeries","location":"Testville","grid":1,"max":0}})");
  ASSERT_TRUE(run.find("ok")) << json::write(run);
  const int64_t run_id = run.find("ok")->find("id")->as_int();
  auto done = host.wait_event("scrape://done", 180s, [&](const json::Value& v) {
    return v.is_object() && v.find("id")->as_int() == run_id;
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "done") << json::write(*done);
  auto places =
      call("query_places", "{\"projectId\":" + std::to_string(project) + ",\"filter\":{}}");
  ASSERT_TRUE(places.find("ok"));
  EXPECT_EQ(places.find("ok")->find("total")->as_uint(), 12u) << json::write(*places.find("ok"));

  // A later bad archive fails and leaves the installed build byte for byte.
  const auto before = snapshot(data / "chromium");
  serve("slip.zip");
  EXPECT_EQ(error_of(call("install_browser")).substr(0, p.size() + 24),
            p + "unsafe entry in archive:");
  EXPECT_EQ(snapshot(data / "chromium"), before);
  EXPECT_EQ(json::write(*call("browser_status").find("ok")), want);
  expect_nothing_left();

  host.close_input();
  EXPECT_TRUE(host.wait_exit(60s));
  fs::remove_all(base);
}

// Two programs on one data folder (two windows, or a window and the headless host): while one
// downloads, the other's download answers at once and touches nothing of it; once the first has
// died mid-download, the other installs and nothing of the dead one is left.
TEST(BrowserDownloadEndToEnd, TwoProgramsOnOneDataFolderDownloadOneAtATime) {
  const fs::path base =
      fs::temp_directory_path() / ("cv-e2e-two-downloads-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path home = base / "home";
  const fs::path data = home / "app.corvantis.desktop";
  fs::create_directories(data);
  fake_downloads::Fixtures fixtures(base / "fixtures");
  fake_downloads::Server downloads;
  // The first download stalls after its first progress event; any later one gets the good build.
  auto serve = [&](const std::string& archive) {
    std::string index;
    json::write_string(index, fake_downloads::Fixtures::index_for(archive));
    downloads.configure(
        R"({"root":")" + fixtures.dir.string() +
        R"(","paths":{"/chrome-for-testing/last-known-good-versions-with-downloads.json":{"body":)" +
        index + R"(},"/slow.zip":{"file":"good.zip","stall_after":1500000}}})");
  };
  std::vector<std::string> env = downloads.env();
  env.push_back("PATH=/nonexistent");
  env.push_back("CHROME=");
  auto reply_of = [](e2e::Headless& host, int64_t id) {
    auto line = host.wait_for(
        [&](const json::Value& v) {
          const json::Value* i = v.find("id");
          return i && i->is_number() && i->as_int() == id;
        },
        120s);
    if (!line) throw std::runtime_error("no reply");
    return *line;
  };

  serve("slow.zip");
  e2e::Headless first(home, env);
  first.send("install_browser", "{}");
  ASSERT_TRUE(first.wait_event("browser://download", 60s));
  const fs::path archive = data / "chromium-download.zip";
  ASSERT_TRUE(fs::exists(archive));
  serve("good.zip");

  e2e::Headless second(home, env);
  auto refused = reply_of(second, second.send("install_browser", "{}"));
  ASSERT_TRUE(refused.find("err")) << json::write(refused);
  EXPECT_EQ(refused.find("err")->as_string(),
            "Couldn't download Chromium: a download is already running");
  EXPECT_TRUE(fs::exists(archive)) << "the running download's archive was taken away";
  EXPECT_FALSE(fs::exists(data / "chromium"));

  first.kill();
  auto installed = reply_of(second, second.send("install_browser", "{}"));
  ASSERT_TRUE(installed.find("ok")) << json::write(installed);
  EXPECT_EQ(installed.find("ok")->find("source")->as_string(), "downloaded");
  EXPECT_TRUE(fs::exists(data / "chromium/chrome-linux64/chrome"));
  for (auto& e : fs::directory_iterator(data)) {
    const std::string n = e.path().filename().string();
    EXPECT_FALSE(n == "chromium-download.zip" || n.starts_with("chromium.new-") ||
                 n.starts_with("chromium.old-"))
        << n;
  }
  second.close_input();
  EXPECT_TRUE(second.wait_exit(60s));
  fs::remove_all(base);
}

}  // namespace
