// Browser control against Debian's Chromium (through the test wrapper) and pages served on
// 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/browser/browser.hpp"
#include "core/browser/tests/support.hpp"
#include "tests/tools/page_server.hpp"

extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using browser_test::LogCapture;
using browser_test::ScopedTimeouts;

namespace {

fs::path wrapper() {
  const char* src = std::getenv("CV_SOURCE_DIR");
  return fs::path(src ? src : ".") / "tests/tools/chromium-test";
}

browser::LaunchOptions hidden(bool block = false) {
  browser::LaunchOptions o;
  o.chrome_path = wrapper();
  o.block_resources = block;
  return o;
}

// True once no process of the group is left (the group id is the browser's pid).
bool group_gone(pid_t pgid, std::chrono::milliseconds within = 3s) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class ScratchDir {
 public:
  ScratchDir() {
    path_ = fs::temp_directory_path() /
            ("cv-browser-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// A private X server for the visible browser, on whatever display number is free.
class Xvfb {
 public:
  Xvfb() {
    int p[2];
    if (::pipe(p) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                          "1600x1200x24", "-nolisten",  "tcp", nullptr};
    int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(p[0]);
      return;
    }
    std::string number;
    char c;
    while (::read(p[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(p[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace

TEST(RealBrowser, TemporaryProfileNavigateEvaluateWaitAndClose) {
  cv_test::PageServer server;
  server.add("/", R"(<!doctype html><title>Hello page</title><body><p id="p">hi</p>
    <script>setTimeout(() => { const d = document.createElement('div');
      d.id = 'late'; document.body.append(d); }, 300);</script>)");

  auto s = browser::launch(hidden());
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_TRUE(s->temp_profile);
  const fs::path profile = s->temp_profile->path();
  const pid_t pid = s->browser.pid();

  // Named after our process and the launch counter; made for our user alone.
  const std::string prefix = "tarnwick-chrome-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(profile.parent_path(), fs::temp_directory_path());
  EXPECT_EQ(profile.filename().string().rfind(prefix, 0), 0u) << profile;
  struct stat st {};
  ASSERT_EQ(::stat(profile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto tab = browser::open_tab(*s);
  ASSERT_TRUE(tab) << tab.error().display();
  ASSERT_TRUE(browser::go_to(tab->page, server.url("/")));
  EXPECT_EQ(browser::current_url(tab->page), server.url("/"));
  EXPECT_EQ(browser::eval<std::string>(tab->page, "document.title").value(), "Hello page");
  EXPECT_EQ(browser::eval<bool>(tab->page, "Promise.resolve(true)").value(), true);
  using Pair = std::pair<double, double>;
  EXPECT_EQ(browser::eval<Pair>(tab->page, "[innerWidth, innerHeight]").value(), Pair(1280, 900));
  auto undefined = browser::eval<bool>(tab->page, "undefined");
  ASSERT_FALSE(undefined);
  EXPECT_EQ(undefined.error().display(), "unexpected JS result: No value found");
  auto threw = browser::eval<bool>(tab->page, "(() => { throw new Error('boom'); })()");
  ASSERT_FALSE(threw);
  EXPECT_EQ(threw.error().kind(), CoreError::Kind::Cdp);
  EXPECT_NE(threw.error().display().find("boom"), std::string::npos);

  // An element is truthy; a condition that never holds gives false at the limit.
  EXPECT_TRUE(browser::wait_for(tab->page, "document.querySelector('#late')", 5000ms));
  EXPECT_FALSE(browser::wait_for(tab->page, "document.querySelector('#never')", 200ms));
  ASSERT_TRUE(browser::mouse(tab->page, "mouseMoved", 100, 100, 0));
  ASSERT_TRUE(browser::mouse(tab->page, "mouseWheel", 100, 100, 10000));

  // A second temporary launch takes the next number, and a launch with a given folder between
  // them takes none.
  ScratchDir given;
  auto with_dir = browser::launch([&] {
    auto o = hidden();
    o.profile_dir = given.path() / "profile";
    return o;
  }());
  ASSERT_TRUE(with_dir) << with_dir.error().display();
  EXPECT_FALSE(with_dir->temp_profile);
  auto second = browser::launch(hidden());
  ASSERT_TRUE(second) << second.error().display();
  auto number = [&](const fs::path& p) {
    return std::stoull(p.filename().string().substr(prefix.size()));
  };
  EXPECT_EQ(number(second->temp_profile->path()), number(profile) + 1);
  const pid_t pid2 = second->browser.pid(), pid3 = with_dir->browser.pid();
  const fs::path profile2 = second->temp_profile->path();

  // Closing the tab ends the streams of its page, as the search's capture task relies on.
  auto events = tab->page.subscribe({"Network.responseReceived"});
  ASSERT_TRUE(events);
  browser::close_tab(std::move(*tab));
  auto end = events->next_until(std::stop_token{}, rt::Clock::now() + 5s);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), rt::Wait::Closed);

  auto t0 = std::chrono::steady_clock::now();
  browser::close(std::move(*s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // closed at once, no kill needed
  EXPECT_FALSE(fs::exists(profile));
  browser::close(std::move(*second));
  EXPECT_FALSE(fs::exists(profile2));
  browser::close(std::move(*with_dir));
  // A given profile folder belongs to its owner and stays.
  EXPECT_TRUE(fs::is_directory(given.path() / "profile"));
  EXPECT_TRUE(group_gone(pid));
  EXPECT_TRUE(group_gone(pid2));
  EXPECT_TRUE(group_gone(pid3));
}

// A page's markup is cut where it is built: at most the limit in the page's own characters,
// and a character written as two halves (outside the Basic Multilingual Plane) whole or not at
// all; half of one would arrive as U+FFFD.
TEST(RealBrowser, MarkupIsCutInThePageNeverInsideACharacter) {
  auto s = browser::launch(hidden());
  ASSERT_TRUE(s) << s.error().display();
  auto tab = browser::open_tab(*s);
  ASSERT_TRUE(tab) << tab.error().display();
  ASSERT_TRUE(browser::eval<bool>(
      tab->page, "document.documentElement.replaceChildren('ab\\u{1F600}c'); true"));
  const std::string face = "\xF0\x9F\x98\x80";
  struct Case {
    size_t limit;
    std::string markup;
  };
  for (const Case& c : {Case{100, "<html>ab" + face + "c</html>"}, Case{10, "<html>ab" + face},
                        Case{9, "<html>ab"}, Case{8, "<html>ab"}, Case{0, ""}}) {
    auto m = browser::read_markup(tab->page, c.limit);
    ASSERT_TRUE(m) << c.limit << ": " << m.error().display();
    EXPECT_EQ(*m, c.markup) << c.limit;
  }
  browser::close_tab(std::move(*tab));
  browser::close(std::move(*s));
}

TEST(RealBrowser, BlockedImagesMediaAndFontsNeverReachTheServer) {
  cv_test::PageServer server;
  server.add("/", R"(<!doctype html><head><link rel="stylesheet" href="/style.css">
    <style>@font-face { font-family: F; src: url(/font.woff2); } body { font-family: F; }</style>
    </head><body>text<img src="/img.png"><video src="/clip.mp4" autoplay muted></video>
    <script src="/app.js"></script></body>)");
  server.add("/style.css", "p { color: red }", "text/css");
  server.add("/app.js", "window.appRan = true;", "application/javascript");
  server.add("/img.png", "x", "image/png");
  server.add("/font.woff2", "x", "font/woff2");
  server.add("/clip.mp4", "x", "video/mp4");

  auto s = browser::launch(hidden(true));
  ASSERT_TRUE(s) << s.error().display();
  const pid_t pid = s->browser.pid();
  auto tab = browser::open_tab(*s);
  ASSERT_TRUE(tab) << tab.error().display();
  ASSERT_EQ(tab->tasks.size(), 1u);
  ASSERT_TRUE(browser::go_to(tab->page, server.url("/")));
  EXPECT_TRUE(browser::wait_for(tab->page, "window.appRan === true", 5000ms));
  // Let any late request come in before looking.
  EXPECT_TRUE(browser::wait_for(tab->page, "document.readyState === 'complete'", 5000ms));
  std::this_thread::sleep_for(300ms);

  EXPECT_TRUE(server.was_requested("/app.js"));
  EXPECT_TRUE(server.was_requested("/style.css"));
  for (const char* blocked : {"/img.png", "/font.woff2", "/clip.mp4"})
    EXPECT_FALSE(server.was_requested(blocked)) << blocked;
  EXPECT_TRUE(browser::eval<bool>(tab->page,
                                  "document.querySelector('img').complete && "
                                  "document.querySelector('img').naturalWidth === 0")
                  .value());

  browser::close_tab(std::move(*tab));
  browser::close(std::move(*s));
  EXPECT_TRUE(group_gone(pid));
}

TEST(RealBrowser, KilledFromOutsideFiresClosedAndFailsPendingCallsAtOnce) {
  LogCapture logs;
  auto s = browser::launch(hidden());
  ASSERT_TRUE(s) << s.error().display();
  const pid_t pid = s->browser.pid();
  const fs::path profile = s->temp_profile->path();
  auto tab = browser::open_tab(*s);
  ASSERT_TRUE(tab);
  auto closed = s->closed_signal();

  auto pending = std::async(
      std::launch::async, [&] { return browser::eval<bool>(tab->page, "new Promise(() => {})"); });
  std::this_thread::sleep_for(200ms);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(-pid, SIGKILL), 0);
  auto r = pending.get();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Cdp);

  rt::Notify woke;
  std::stop_callback cb(closed, [&] { woke.notify(); });
  EXPECT_TRUE(woke.wait_for(std::stop_token{}, 3s));

  // Closing what is left is quick and quiet: the close fails, the wait returns at once.
  browser::close_tab(std::move(*tab));
  t0 = std::chrono::steady_clock::now();
  browser::close(std::move(*s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_TRUE(logs.has("browser close: "));
  EXPECT_FALSE(logs.has("killing it"));
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(group_gone(pid));
}

TEST(RealBrowser, ABrowserThatIgnoresCloseIsKilledAfterTheLimit) {
  ScopedTimeouts limits({.browser_close = 1000ms});
  LogCapture logs;
  auto s = browser::launch(hidden());
  ASSERT_TRUE(s) << s.error().display();
  const pid_t pid = s->browser.pid();
  const fs::path profile = s->temp_profile->path();
  // A stopped browser reads no command and answers nothing; only SIGKILL ends it.
  ASSERT_EQ(::kill(-pid, SIGSTOP), 0);
  auto t0 = std::chrono::steady_clock::now();
  browser::close(std::move(*s));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 6s);
  EXPECT_TRUE(logs.has("browser didn't close in time; killing it"));
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(group_gone(pid));
}

TEST(RealBrowser, LaunchFailuresSayWhyAndLeaveNothingBehind) {
  ScratchDir scratch;
  // A file where the profile folder's parent should be.
  std::ofstream(scratch.path() / "file") << "x";
  {
    auto o = hidden();
    o.profile_dir = scratch.path() / "file" / "profile";
    auto r = browser::launch(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("could not configure the browser: " +
                                            (scratch.path() / "file" / "profile").string() + ": ",
                                        0),
              0u)
        << r.error().display();
  }
  {
    // Not a browser: it exits without ever speaking the protocol.
    auto o = hidden();
    o.chrome_path = "/bin/true";
    auto before = fs::directory_iterator(fs::temp_directory_path());
    auto r = browser::launch(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("browser error: ", 0), 0u) << r.error().display();
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
      std::string name = e.path().filename().string();
      std::string mine = "tarnwick-chrome-" + std::to_string(::getpid()) + "-";
      if (name.rfind(mine, 0) == 0) ADD_FAILURE() << "left behind: " << e.path();
    }
  }
  {
    // A browser that never answers is given up on at the launch limit.
    ScopedTimeouts limits({.browser_launch = 500ms});
    const fs::path silent = scratch.path() / "silent-browser";
    std::ofstream(silent) << "#!/bin/sh\nexec sleep 30\n";
    fs::permissions(silent, fs::perms::owner_all);
    auto o = hidden();
    o.chrome_path = silent;
    auto t0 = std::chrono::steady_clock::now();
    auto r = browser::launch(o);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "browser error: " + silent.string() + ": the browser did not answer within 0 s");
  }
}

// A browser that ends before it answers says why: the last line of its error output that says
// something, without Chromium's log prefix or its pointer to a bug report; nothing printed keeps
// the plain text.
TEST(LaunchFailure, TheBrowsersLastWordsSayWhy) {
  ScratchDir scratch;
  const fs::path escaped_pid = scratch.path() / "escaped.pid";
  struct Row {
    std::string label;
    std::string script;  // the stand-in's body (sh)
    std::string reason;  // after "the browser exited before it answered"
  };
  const std::string root_line =
      "[15378:15378:1217/145905.826114:ERROR:content/browser/zygote_host/"
      "zygote_host_impl_linux.cc:103] Running as root without --no-sandbox is not supported. See "
      "https://crbug.com/638180.";
  const std::vector<Row> table = {
      {"nothing printed", "exit 1", ""},
      {"only blank lines", "printf '\\n  \\n\\t\\r\\n' >&2; exit 1", ""},
      {"a launcher's noise, then Chromium's reason",
       "echo '/usr/bin/chromium: 9: [: 25274486784: unexpected operator' >&2\necho '" + root_line +
           "' >&2\nexit 1",
       ": Running as root without --no-sandbox is not supported"},
      {"the reason, then blank lines",
       "echo 'chrome: error while loading shared libraries: libnss3.so: cannot open shared object "
       "file: No such file or directory' >&2; printf '\\n\\n   \\n' >&2; exit 127",
       ": chrome: error while loading shared libraries: libnss3.so: cannot open shared object "
       "file: No such file or directory"},
      {"carriage returns and no closing line break", "printf 'first\\r\\nlast words' >&2; exit 1",
       ": last words"},
      // Far more than a pipe holds: a reader that stopped early would leave the stand-in blocked
      // until the launch limit, which would then be the text.
      {"ten megabytes of lines before the reason",
       "yes 'noise noise noise noise noise noise noise noise noise' | head -n 200000 >&2\n"
       "echo 'Profile in use by another process' >&2; exit 21",
       ": Profile in use by another process"},
      {"a line far longer than the text keeps", "head -c 300000 /dev/zero | tr '\\0' x >&2; exit 1",
       ": " + std::string(512, 'x')},
      {"control characters", "printf 'bad\\033[31m\\001 profile\\n' >&2; exit 1",
       ": bad [31m  profile"},
      // A helper that left the process group keeps the error output open after the browser ended.
      {"a helper still holding the output",
       "setsid sh -c 'echo $$ > " + escaped_pid.string() +
           "; exec sleep 600' 3>&- 4>&- &\nwhile [ ! -s " + escaped_pid.string() +
           " ]; do sleep 0.01; done\necho 'Missing X server or $DISPLAY' >&2; exit 1",
       ": Missing X server or $DISPLAY"},
  };
  int n = 0;
  for (const Row& r : table) {
    SCOPED_TRACE(r.label);
    const fs::path stand_in = scratch.path() / ("browser-" + std::to_string(n++));
    std::ofstream(stand_in) << "#!/bin/sh\n" << r.script << "\n";
    fs::permissions(stand_in, fs::perms::owner_all);
    auto o = hidden();
    o.chrome_path = stand_in;
    auto launched = browser::launch(o);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().display(), "browser error: " + stand_in.string() +
                                              ": the browser exited before it answered" + r.reason);
    if (fs::exists(escaped_pid)) {
      std::ifstream in(escaped_pid);
      pid_t escaped = 0;
      in >> escaped;
      if (escaped > 0) ::kill(escaped, SIGKILL);
      fs::remove(escaped_pid);
    }
  }
}

// As root, Debian's Chromium without the test wrapper's --no-sandbox refuses to start, and the
// error says so (the program never adds that switch itself).
TEST(LaunchFailure, ChromiumAsRootWithoutTheSandboxSwitchSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root is refused";
  auto o = hidden();
  o.chrome_path = "/usr/bin/chromium";
  auto launched = browser::launch(o);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().display(),
            "browser error: /usr/bin/chromium: the browser exited before it answered: Running as "
            "root without --no-sandbox is not supported");
}

// The error output keeps flowing after start-up: a browser that writes a great deal of it (every
// verbose log line) never blocks on it and goes on answering.
TEST(RealBrowser, ABrowserWritingMuchErrorOutputKeepsAnswering) {
  cv_test::PageServer server;
  server.add("/", "<!doctype html><title>chatty</title><p>hi</p>");
  const char* old = std::getenv("CV_TEST_CHROMIUM_FLAGS");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("CV_TEST_CHROMIUM_FLAGS",
           ((saved ? *saved + " " : std::string()) + "--enable-logging=stderr --v=2").c_str(), 1);
  auto s = browser::launch(hidden());
  if (saved)
    ::setenv("CV_TEST_CHROMIUM_FLAGS", saved->c_str(), 1);
  else
    ::unsetenv("CV_TEST_CHROMIUM_FLAGS");
  ASSERT_TRUE(s) << s.error().display();
  auto tab = browser::open_tab(*s);
  ASSERT_TRUE(tab) << tab.error().display();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(browser::go_to(tab->page, server.url("/"))) << i;
    EXPECT_EQ(browser::eval<std::string>(tab->page, "document.title").value(), "chatty");
  }
  browser::close(std::move(*s));
}

// The folder's name cannot be foretold: a folder planted under the name the next launch would
// have had in the old scheme changes nothing, and is never touched.
TEST(RealBrowser, AnExistingTemporaryFolderIsNeverReused) {
  auto s = browser::launch(hidden());
  ASSERT_TRUE(s) << s.error().display();
  const std::string prefix = "tarnwick-chrome-" + std::to_string(::getpid()) + "-";
  const std::string name = s->temp_profile->path().filename().string();
  const uint64_t n = std::stoull(name.substr(prefix.size()));
  // The launch's number, then a random part.
  EXPECT_EQ(name.size(), prefix.size() + std::to_string(n).size() + 7) << name;
  browser::close(std::move(*s));

  const fs::path planted = fs::temp_directory_path() / (prefix + std::to_string(n + 1));
  fs::create_directory(planted);
  std::ofstream(planted / "marker") << "someone else's";
  auto r = browser::launch(hidden());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE(r->temp_profile->path(), planted);
  browser::close(std::move(*r));
  EXPECT_TRUE(fs::exists(planted / "marker"));  // not touched
  fs::remove_all(planted);
}

// A session dropped without browser::close (an exception on the way out, say) still ends its
// browser and removes its folder.
TEST(RealBrowser, ADroppedSessionTakesItsBrowserAndFolderWithIt) {
  fs::path profile;
  pid_t pid = -1;
  {
    auto s = browser::launch(hidden());
    ASSERT_TRUE(s) << s.error().display();
    profile = s->temp_profile->path();
    pid = s->browser.pid();
    ASSERT_TRUE(fs::is_directory(profile));
  }
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(group_gone(pid));
}

// At start, the folders of processes that are gone are removed; those of live processes, of
// other users, and anything that is not a plain folder stay.
TEST(LeftoverProfiles, OnlyThoseOfGoneProcessesOfThisUserAreRemoved) {
  ScratchDir tmp;
  const char* old = std::getenv("TMPDIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);

  pid_t dead = ::fork();
  if (dead == 0) std::_Exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead);
  auto folder = [&](const std::string& name) {
    fs::create_directory(tmp.path() / name);
    std::ofstream(tmp.path() / name / "Cookies") << "x";
    return tmp.path() / name;
  };
  const fs::path gone_old = folder("tarnwick-chrome-" + d + "-0");
  const fs::path gone_new = folder("tarnwick-chrome-" + d + "-1-Ab3dEf");
  const fs::path mine = folder("tarnwick-chrome-" + std::to_string(::getpid()) + "-7-xyzxyz");
  const fs::path init = folder("tarnwick-chrome-1-0-xyzxyz");
  const fs::path other_user = folder("tarnwick-chrome-" + d + "-2-qwerty");
  // Only root can hand a folder to another user; without it, that case is left out.
  const bool as_root = ::chown(other_user.c_str(), 65534, 65534) == 0;
  const fs::path unrelated = folder("tarnwick-chromeX-" + d + "-0");
  const fs::path target = folder("keep-me");
  fs::create_directory_symlink(target, tmp.path() / ("tarnwick-chrome-" + d + "-3"));
  std::ofstream(tmp.path() / ("tarnwick-chrome-" + d + "-4")) << "a file";

  browser::remove_leftover_profiles();
  if (saved)
    ::setenv("TMPDIR", saved->c_str(), 1);
  else
    ::unsetenv("TMPDIR");

  EXPECT_FALSE(fs::exists(gone_old));
  EXPECT_FALSE(fs::exists(gone_new));
  for (const fs::path& kept : {mine, init, unrelated, target / "Cookies"})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  if (as_root) {
    EXPECT_TRUE(fs::exists(other_user / "Cookies"));
  }
  EXPECT_TRUE(fs::is_symlink(tmp.path() / ("tarnwick-chrome-" + d + "-3")));
  EXPECT_TRUE(fs::exists(tmp.path() / ("tarnwick-chrome-" + d + "-4")));
}

TEST(RealBrowser, VisibleWindowEndsTheSessionWhenTheUserClosesIt) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const char* old = std::getenv("DISPLAY");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DISPLAY", x.display().c_str(), 1);

  auto o = hidden();
  o.visible = true;
  auto s = browser::launch(o);
  if (saved)
    ::setenv("DISPLAY", saved->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  ASSERT_TRUE(s) << s.error().display();
  const pid_t pid = s->browser.pid();
  auto tab = browser::open_tab(*s);
  ASSERT_TRUE(tab) << tab.error().display();
  using Pair = std::pair<double, double>;
  EXPECT_EQ(browser::eval<Pair>(tab->page, "[outerWidth, outerHeight]").value(), Pair(1280, 900));
  EXPECT_EQ(browser::eval<Pair>(tab->page, "[innerWidth, innerHeight]").value(), Pair(1280, 900));

  // The user closes every window: the browser quits and the closed signal fires.
  auto closed = s->closed_signal();
  auto targets = s->browser.call("Target.getTargets");
  ASSERT_TRUE(targets);
  for (const auto& t : targets->find("targetInfos")->items()) {
    if (t.find("type")->as_string() != "page") continue;
    json::Value p = json::Value::object();
    p.add("targetId", *t.find("targetId"));
    (void)s->browser.call("Target.closeTarget", p);
  }
  rt::Notify woke;
  std::stop_callback cb(closed, [&] { woke.notify(); });
  EXPECT_TRUE(woke.wait_for(std::stop_token{}, 10s));

  browser::close(std::move(*s));
  EXPECT_TRUE(group_gone(pid));
}
