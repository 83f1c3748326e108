// The Chromium download against the fake download server under the real host names: the
// progress rule, the version index, and every archive fixture with the state it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "app/src/app_state.hpp"
#include "app/src/browser_install/download.hpp"
#include "platform/http/http.hpp"
#include "platform/rt/timeouts.hpp"
#include "tests/fake_downloads/fixtures.hpp"

namespace fs = std::filesystem;
using browser_install::DownloadProgress;

namespace {

// Each row feeds its chunks to a fresh counter and lists the counts that must be reported. In the
// last row 1500000 passes 0 by more than the step and is reported; 2500000 is exactly 1000000
// further, which is not more, so it stays silent; one more byte gives 2500001 and an event.
TEST(DownloadProgressRule, EventsForChunkSequences) {
  struct Row {
    std::vector<uint64_t> chunks;
    std::vector<uint64_t> events;  // the "downloading" counts
  };
  const std::vector<Row> table = {
      {{1000000}, {}},
      {{1000001}, {1000001}},
      {{600000, 400000}, {}},
      {{600000, 400001}, {1000001}},
      {{}, {}},
      {{0, 0}, {}},
      {{1500000, 1000000, 1}, {1500000, 2500001}},
  };
  for (const Row& r : table) {
    // The total plays no part in the rule: 42 is far below the counts and still comes back
    // unchanged in each event.
    browser_install::ProgressCounter c(std::optional<uint64_t>(42));
    std::vector<uint64_t> got;
    uint64_t sum = 0;
    for (uint64_t n : r.chunks) {
      sum += n;
      if (auto e = c.add(n)) {
        EXPECT_EQ(e->stage, "downloading");
        EXPECT_EQ(e->total, 42u);
        got.push_back(e->downloaded);
      }
    }
    EXPECT_EQ(got, r.events);
    // The closing event carries the full sum even where the last "downloading" event lagged behind
    // or never came: 600000 and 400000 report nothing, then 1000000 here.
    EXPECT_EQ(c.unpacking(), (DownloadProgress{sum, 42, "unpacking"}));
  }
  // An unknown total is written as null; the field is not left out.
  EXPECT_EQ((DownloadProgress{5, std::nullopt, "unpacking"}).serialize(),
            R"({"downloaded":5,"total":null,"stage":"unpacking"})");
}

// Entries with no platform, or one that is not a string, are passed over, but the first linux64
// entry decides: when its url is the number 5, the good entry after it is not tried.
TEST(VersionIndex, PicksTheFirstLinux64Build) {
  const std::string none = "Couldn't download Chromium: no Chromium build listed for linux64";
  // Wraps a value at the place kBuildListPointer names, so a row varies only what stands under
  // `chrome`.
  auto idx = [](const std::string& list) {
    return R"({"channels":{"Stable":{"downloads":{"chrome":)" + list + "}}}}";
  };
  // The second column is either the chosen url or the start of the failure text.
  const std::vector<std::pair<std::string, std::string>> table = {
      {idx(R"([{"platform":"linux64","url":"https://a/1.zip"},{"platform":"linux64","url":"https://a/2.zip"}])"),
       "https://a/1.zip"},
      {idx(R"([{"url":"https://a/0.zip"},{"platform":7,"url":"https://a/0.zip"},{"platform":"linux64","url":"https://a/3.zip"}])"),
       "https://a/3.zip"},
      {idx(R"([{"platform":"win64","url":"https://a/w.zip"}])"), none},
      {idx("[]"), none},
      {idx(R"({"platform":"linux64"})"), none},
      {R"({"channels":{"Stable":{"downloads":{}}}})", none},
      {idx(R"([{"platform":"linux64","url":5},{"platform":"linux64","url":"https://a/4.zip"}])"),
       none},
      {idx(R"([{"platform":"linux64"}])"), none},
      {idx(R"([{"platform":"linux64","url":"http://a/plain.zip"}])"),
       "Couldn't download Chromium: refusing a download over plain HTTP: http://a/plain.zip"},
      {"{\"channels\":", "Couldn't download Chromium: "},
  };
  for (const auto& [text, want] : table) {
    SCOPED_TRACE(text);
    auto r = browser_install::pick_build_url(text);
    std::string got = r ? *r : r.error().reply_text();
    // Only the beginning is compared, because the row with broken JSON fixes just the prefix and
    // the parser's own words follow it.
    EXPECT_EQ(got.substr(0, want.size()), want);
  }
}

// Every file below a folder with its mode and contents, to compare states byte for byte.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A missing folder gives an empty map, the same as an empty folder.
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == root / browser_install::kLockName) continue;  // kept, empty, once made
    // lstat describes a symbolic link itself, so a link replaced by a copy of its target shows up
    // as a changed mode.
    struct stat sb {};
    ::lstat(it->path().c_str(), &sb);
    std::string v = std::to_string(sb.st_mode) + ":";
    // Folders and links are compared by mode alone; only regular files have contents to add.
    if (S_ISREG(sb.st_mode)) v += fake_downloads::read_file(it->path());
    // Keys are relative to the root, so the map does not depend on where the root lies.
    out[fs::relative(it->path(), root).string()] = v;
  }
  return out;
}

// The fixtures and the fake server are made once and shared by the tests, while each test gets an
// empty home of its own. A test calls `serve` to set what the server answers, then `run` for one
// install, then `expect_clean`; `serve` has to come first, as `run` takes whatever was configured
// last.
class ChromiumDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed ASSERT leaves this function at once, so fixtures_ and server_ stay null.
    ASSERT_TRUE(http::test_hooks_built()) << "this test build lacks the http test hooks";
    // The process id keeps two test programs running at the same time out of each other's folders.
    base_ = fs::temp_directory_path() / ("chromium-download-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fixtures_ = new fake_downloads::Fixtures(base_ / "fixtures");
    server_ = new fake_downloads::Server();
    server_->set_env();
  }
  static void TearDownTestSuite() {
    // The server goes before the fixtures, since its root is their folder.
    delete server_;
    delete fixtures_;
    fs::remove_all(base_);
  }
  void SetUp() override {
    // The data folder sits two levels down in a home of its own, so an escape shows.
    home_ = base_ / ("home-" +
                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A repeat of the same test in one process would otherwise find the build its last round
    // installed.
    fs::remove_all(home_);
    data_ = home_ / "share" / "data";
    fs::create_directories(data_);
  }
  // `extra_paths` is pasted behind the index entry inside "paths", so it must begin with a comma,
  // as in ,"/good.zip":{"chunked":true}, or be empty.
  void serve(const std::string& index_body, const std::string& extra_paths = "") {
    std::string index;
    json_string(index, index_body);
    server_->configure(
        R"({"root":")" + fixtures_->dir.string() +
        R"(","paths":{"/chrome-for-testing/last-known-good-versions-with-downloads.json":{"body":)" +
        index + "}" + extra_paths + "}}");
  }
  // Replaces `out` instead of appending to it. Only quotes and backslashes are escaped, so the
  // text must hold no line breaks or other control characters.
  static void json_string(std::string& out, const std::string& s) {
    out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"";
  }
  // Success and failure both end up as one text in `reply`, which lets the tables compare them
  // alike; `events` keeps the order of arrival.
  struct Outcome {
    std::string reply;
    std::vector<DownloadProgress> events;
  };
  Outcome run(std::stop_token st = {}) {
    Outcome o;
    auto r = browser_install::install_chromium(
        data_, [&](const DownloadProgress& p) { o.events.push_back(p); }, st);
    // A success reads as the executable's path, a space and the source, for example
    // ".../chromium/chrome-linux64/chrome downloaded". The path is taken from the JSON form, the
    // one the install_browser command replies with.
    o.reply =
        r ? browser_install::BrowserStatus(*r).to_json().find("path")->as_string() + " " + r->source
          : r.error().reply_text();
    return o;
  }
  // Nothing but `chromium` (or nothing) and the download lock in the data folder, nothing beside
  // it in the home.
  void expect_clean() {
    for (auto& e : fs::directory_iterator(data_))
      EXPECT_TRUE(e.path().filename() == "chromium" ||
                  e.path().filename() == browser_install::kLockName)
          << e.path();
    for (auto& e : fs::recursive_directory_iterator(home_)) {
      // From an unpack folder directly inside `data`, the entry chrome-linux64/../../../evil would
      // climb to the unpack folder, to `data` and then to `share`, landing at share/evil, which
      // this walk over the home covers.
      EXPECT_NE(e.path().filename(), "evil") << e.path();
      // rfind from position 0 can match only at the start, so this asks whether the path begins
      // with the data folder.
      EXPECT_TRUE(e.path().string().rfind(data_.string(), 0) == 0 || e.path() == home_ / "share" ||
                  e.path() == data_)
          << e.path();
    }
    // The target of the archive entry with an absolute name, which lies outside the home.
    EXPECT_FALSE(fs::exists(fs::path("/tmp/evil")));
  }
  std::string exe() const { return (data_ / "chromium/chrome-linux64/chrome").string(); }

  static fs::path base_;
  static fake_downloads::Fixtures* fixtures_;
  static fake_downloads::Server* server_;
  fs::path home_, data_;
};
fs::path ChromiumDownload::base_;
fake_downloads::Fixtures* ChromiumDownload::fixtures_ = nullptr;
fake_downloads::Server* ChromiumDownload::server_ = nullptr;

TEST_F(ChromiumDownload, GoodArchiveReportsProgressAndInstalls) {
  const uint64_t size = fs::file_size(fixtures_->dir / "good.zip");
  // The second round installs over the build of the first, so replacing an existing `chromium` is
  // covered too.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "no stated length" : "stated length");
    serve(fake_downloads::Fixtures::index_for("good.zip"),
          chunked ? R"(,"/good.zip":{"chunked":true})" : "");
    auto o = run();
    EXPECT_EQ(o.reply, exe() + " downloaded");
    // At least two "downloading" events and the "unpacking" one, which needs an archive of more
    // than 2000000 bytes.
    ASSERT_GE(o.events.size(), 3u);
    uint64_t last = 0;
    // Stops one short of the end, because the last event is the "unpacking" one and follows no
    // step rule.
    for (size_t i = 0; i + 1 < o.events.size(); ++i) {
      EXPECT_EQ(o.events[i].stage, "downloading");
      EXPECT_GT(o.events[i].downloaded - last, 1000000u);
      last = o.events[i].downloaded;
    }
    for (const auto& e : o.events)
      EXPECT_EQ(e.total, chunked ? std::nullopt : std::optional<uint64_t>(size));
    EXPECT_EQ(o.events.back(), (DownloadProgress{size, o.events.back().total, "unpacking"}));
    // The execute permission has to survive the unpack, or the build could not be started.
    EXPECT_EQ(fs::status(exe()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    expect_clean();
  }
}

TEST_F(ChromiumDownload, FailuresLeaveThePreviousStateExactly) {
  const std::string p = "Couldn't download Chromium: ";
  struct Row {
    std::string label;
    std::string archive;  // named in the index
    std::string paths;    // extra server behaviour
    std::string reply;    // the reply's start; "{exe}" stands for the final executable path
  };
  // huge.zip is refused for its stated length alone, 2000000000 against a cap of 1073741824.
  // short.zip sends good.zip but states 5000 bytes more, so the transfer ends early.
  const std::vector<Row> table = {
      {"zip slip", "slip.zip", "", p + "unsafe entry in archive: chrome-linux64/../../../evil"},
      {"absolute name", "absolute.zip", "", p + "unsafe entry in archive: /tmp/evil"},
      {"link out and an entry below it", "link.zip", "",
       p + "unsafe link in archive: chrome-linux64/lib -> ../../.."},
      {"cut archive", "cut.zip", "", p + "not a readable zip archive"},
      {"no zip", "notzip.zip", "", p + "not a readable zip archive"},
      {"no chrome", "nochrome.zip", "", p + "Chromium unpacked but {exe} is missing"},
      {"chrome without its libraries", "nolib.zip", "",
       p + "Chromium unpacked but {exe} does not run: chrome: error while loading shared "
           "libraries: libfake.so"},
      {"archive status 404", "missing.zip", "",
       p + "HTTP status 404 for https://storage.googleapis.com/missing.zip"},
      {"stated length above the cap", "huge.zip", R"(,"/huge.zip":{"claim_length":2000000000})",
       p + "the archive is larger than 1073741824 bytes"},
      {"body shorter than stated", "short.zip",
       R"(,"/short.zip":{"file":"good.zip","extra_length":5000})",
       p + "request to https://storage.googleapis.com/short.zip failed: transfer closed with 5000 "
           "bytes remaining"},
  };
  for (bool with_previous : {false, true}) {
    // The second pass first installs a real build, which every failing row must then leave alone.
    if (with_previous) {
      serve(fake_downloads::Fixtures::index_for("good.zip"));
      ASSERT_EQ(run().reply, exe() + " downloaded");
    }
    // Taken once for each pass: as every row has to restore this state, it serves all of them.
    const auto before = snapshot(data_);
    for (const Row& r : table) {
      SCOPED_TRACE(r.label + (with_previous ? " (over an earlier build)" : " (no build yet)"));
      serve(fake_downloads::Fixtures::index_for(r.archive), r.paths);
      std::string want = r.reply;
      // 5 is the length of "{exe}".
      if (auto at = want.find("{exe}"); at != std::string::npos) want.replace(at, 5, exe());
      auto o = run();
      EXPECT_EQ(o.reply.substr(0, want.size()), want) << o.reply;
      EXPECT_EQ(snapshot(data_), before);
      expect_clean();
    }
  }
  // The index itself.
  const std::vector<std::pair<std::string, std::string>> index_rows = {
      {R"(,"/chrome-for-testing/last-known-good-versions-with-downloads.json":{"status":500,"body":"oops"})",
       p + "HTTP status 500 for " + browser_install::kIndexUrl},
      {R"(,"/chrome-for-testing/last-known-good-versions-with-downloads.json":{"body":"{not json"})",
       p},
  };
  // These rows repeat the index's own key after the entry `serve` writes, so the later entry is
  // the one that must take effect.
  for (const auto& [paths, want] : index_rows) {
    serve("", paths);
    EXPECT_EQ(run().reply.substr(0, want.size()), want);
  }
}

TEST_F(ChromiumDownload, ABuildThatGoesQuietButKeepsRunningIsRefusedAtTheLimit) {
  auto& limits = rt::timeouts();
  // The limits are shared by the whole program, so they are copied here and put back right after
  // the run, before any expectation is checked.
  const auto saved = limits;
  limits.browser_version_check = std::chrono::seconds(1);
  serve(fake_downloads::Fixtures::index_for("quiet.zip"));
  auto o = run();
  limits = saved;
  EXPECT_EQ(o.reply, "Couldn't download Chromium: Chromium unpacked but " + exe() +
                         " does not run: no answer within 1 s");
  EXPECT_FALSE(fs::exists(data_ / "chromium"));
  expect_clean();
}

// The program's libraries open descriptors without close-on-exec in its other threads (the export
// library's temporary files, the HTTP library's socket pairs and certificate file); the build
// checked at such a moment inherits none of them.
TEST_F(ChromiumDownload, TheVersionCheckInheritsNoDescriptorOfTheProgram) {
  const fs::path marker = base_ / "inherited-marker";
  fake_downloads::write_file(marker, "");
  // Opened without O_CLOEXEC, so a plain fork and exec would hand it on. It stays open until `run`
  // has returned and so spans the version check.
  const int fd = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  serve(fake_downloads::Fixtures::index_for("inherits.zip"));
  auto o = run();
  ::close(fd);
  EXPECT_EQ(o.reply, exe() + " downloaded");
  expect_clean();
}

TEST_F(ChromiumDownload, OneAtATimeAndStopped) {
  // The stall comes after the first 1000000 byte step, so the download has reported progress and
  // then hangs until it is stopped.
  serve(fake_downloads::Fixtures::index_for("slow.zip"),
        R"(,"/slow.zip":{"file":"good.zip","stall_after":1500000})");
  std::stop_source stop;
  // Written by the thread and read only after the join, so it needs no lock.
  Outcome first;
  std::thread t([&] { first = run(stop.get_token()); });
  // Wait for the first download's first event: it is then writing the archive.
  for (int i = 0; i < 200 && !fs::exists(data_ / "chromium-download.zip"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The file's existence shows only that writing is about to start; the extra half second lets the
  // transfer reach its stall. The loop above gives up after 200 waits of 50 ms, 10 s in all.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // This call has a stop token of its own, so the stop below concerns only the first download.
  EXPECT_EQ(run().reply, "Couldn't download Chromium: a download is already running");
  auto t0 = std::chrono::steady_clock::now();
  stop.request_stop();
  t.join();
  auto took = std::chrono::steady_clock::now() - t0;
  std::printf("stopped after %.2f s\n", std::chrono::duration<double>(took).count());
  EXPECT_EQ(first.reply, "Couldn't download Chromium: stopped");
  EXPECT_FALSE(fs::exists(data_ / "chromium-download.zip"));
  expect_clean();
}

// A download that ended between moving the build aside and moving the new one in left it as
// `chromium.old-*` with no `chromium`. The next start, and the next download whatever its outcome,
// put it back instead of deleting it.
TEST_F(ChromiumDownload, ABuildLeftAsideByAnInterruptedSwapIsRestored) {
  serve(fake_downloads::Fixtures::index_for("good.zip"));
  ASSERT_EQ(run().reply, exe() + " downloaded");
  const auto build = snapshot(data_ / "chromium");
  ASSERT_FALSE(build.empty());
  struct Row {
    std::string label;
    std::string archive;  // downloaded after the crash; empty: the program starts instead
    std::string reply;
  };
  // The rows share one data folder, and each must leave `chromium` in place for the next to move
  // aside.
  const std::vector<Row> table = {
      {"the next start", "", ""},
      {"a download that fails", "cut.zip",
       "Couldn't download Chromium: not a readable zip archive"},
      {"a download of a build that does not run", "nolib.zip",
       "Couldn't download Chromium: Chromium unpacked but " + exe() + " does not run: "},
      {"a download that installs", "good.zip", exe() + " downloaded"},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(fs::exists(data_ / "chromium"));
    // Recreates what the interrupted swap leaves: the build under an aside name and nothing at
    // `chromium`.
    fs::rename(data_ / "chromium", data_ / "chromium.old-k3j4h5g6f7");
    if (r.archive.empty()) {
      auto started = lib::setup(nullptr, {.data_dir = data_, .start_worker = false});
      ASSERT_TRUE(started) << started.error();
      // The program's state is let go before its database files are deleted below.
      started->reset();
      // `expect_clean` accepts only `chromium` and the download lock, so what the start created
      // has to go. Removing a file that is not there is no error.
      for (const char* made :
           {"leads.db", "leads.db-wal", "leads.db-shm", "settings.json", lib::kRunningLockName})
        fs::remove(data_ / made);
    } else {
      serve(fake_downloads::Fixtures::index_for(r.archive));
      const std::string reply = run().reply;
      EXPECT_EQ(reply.substr(0, r.reply.size()), r.reply) << reply;
    }
    // Holds for the installing row as well, because it unpacks the same good.zip the build came
    // from.
    EXPECT_EQ(snapshot(data_ / "chromium"), build);
    expect_clean();
  }
}

}  // namespace
