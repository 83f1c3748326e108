// Browser resolution with fake executables on PATH and a fake downloaded build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/src/browser_install/browser_install.hpp"

namespace fs = std::filesystem;
using browser_install::BrowserStatus;
using browser_install::resolve_browser;

namespace {

// A scratch machine: bin folders for PATH, a data folder, and the environment set to them for
// the test's duration.
class Machine {
 public:
  // Both variables are saved before they are changed, and PATH starts empty, so a browser
  // installed on the real machine is not found through it.
  Machine() {
    // The process id separates programs running at once, the counter separates the machines within
    // one.
    root_ = fs::temp_directory_path() /
            ("cv-resolve-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(root_ / "data");
    save("PATH");
    save("CHROME");
    ::unsetenv("CHROME");
    ::setenv("PATH", "", 1);
  }
  // A variable that was not set before is unset again, since an empty value would not be the same
  // state.
  ~Machine() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    // The overload with an error code does not throw when a file cannot be removed, which matters
    // in a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path data() const { return root_ / "data"; }
  // A file at `rel` below the scratch root; executable unless told otherwise.
  fs::path file(const std::string& rel, bool executable = true) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is written
    // before the permissions change.
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read);
    return p;
  }
  fs::path dir(const std::string& rel) {
    fs::create_directories(root_ / rel);
    return root_ / rel;
  }
  // Folders are named relative to the scratch root and keep their order: {"first", "second"}
  // becomes root/first:root/second.
  void path(std::initializer_list<std::string> dirs) {
    std::string v;
    for (const auto& d : dirs) v += (v.empty() ? "" : ":") + (root_ / d).string();
    ::setenv("PATH", v.c_str(), 1);
  }
  void downloaded() { file("data/chromium/chrome-linux64/chrome"); }

 private:
  // The value is copied because a later setenv may invalidate the pointer getenv returned.
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  static inline int counter_ = 0;
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// Each block builds its own machine, whose destructor restores the environment before the next
// block starts.
TEST(BrowserResolution, CustomThenInstalledThenDownloaded) {
  {
    SCOPED_TRACE("an existing custom file wins over everything");
    Machine m;
    m.path({"bin"});
    m.file("bin/chromium");
    m.downloaded();
    fs::path custom = m.file("mine/chrome-custom");
    EXPECT_EQ(resolve_browser(custom.string(), m.data()),
              (BrowserStatus{custom.string(), "custom"}));
  }
  {
    SCOPED_TRACE(
        "a custom folder, a missing file, an empty text or a file name cut by a NUL byte falls "
        "through quietly");
    Machine m;
    m.path({"bin"});
    fs::path installed = m.file("bin/chromium");
    fs::path real = m.file("mine/chrome-custom");
    // The last text names a real executable up to its NUL byte. Read as a C string it would pass
    // for that file, so it has to be judged by its full length.
    for (std::string custom : {m.dir("a-folder").string(), (m.data() / "nothing").string(),
                               std::string(), real.string() + std::string(1, '\0') + " --evil"}) {
      EXPECT_EQ(resolve_browser(custom, m.data()), (BrowserStatus{installed.string(), "installed"}))
          << custom;
    }
    EXPECT_EQ(resolve_browser(std::nullopt, m.data()).source, "installed");
  }
  {
    SCOPED_TRACE("installed beats downloaded");
    Machine m;
    m.path({"bin"});
    fs::path installed = m.file("bin/google-chrome-stable");
    m.downloaded();
    EXPECT_EQ(resolve_browser(std::nullopt, m.data()),
              (BrowserStatus{installed.string(), "installed"}));
  }
  {
    SCOPED_TRACE("the downloaded build when nothing is installed");
    Machine m;
    m.downloaded();
    EXPECT_EQ(
        resolve_browser(std::nullopt, m.data()),
        (BrowserStatus{(m.data() / "chromium/chrome-linux64/chrome").string(), "downloaded"}));
  }
  {
    SCOPED_TRACE("a chromium folder without the executable is missing");
    Machine m;
    // Neither the folder alone nor a build for another platform counts; the file
    // chrome-linux64/chrome itself must exist.
    m.dir("data/chromium/chrome-linux64");
    m.file("data/chromium/chrome-win64/chrome.exe");
    BrowserStatus st = resolve_browser(std::nullopt, m.data());
    EXPECT_EQ(st, (BrowserStatus{std::nullopt, "missing"}));
    // With no browser the path is written as null and stays in the object.
    EXPECT_EQ(json::write(st.to_json()), R"({"path":null,"source":"missing"})");
  }
}

TEST(BrowserResolution, InstalledLookupOrder) {
  {
    SCOPED_TRACE("CHROME names an existing path: it comes first");
    Machine m;
    m.path({"bin"});
    fs::path on_path = m.file("bin/chrome");
    fs::path env = m.file("elsewhere/my-chrome");
    ::setenv("CHROME", env.c_str(), 1);
    // CHROME wins although bin/chrome could be found along PATH.
    EXPECT_EQ(resolve_browser(std::nullopt, m.data()).path, env.string());
    // CHROME naming what cannot run is passed over for the lookup along PATH.
    for (const fs::path& not_a_browser :
         {m.data() / "gone", m.dir("a-folder"), m.file("elsewhere/plain", false),
          fs::path("/dev/null")}) {
      // In order: a path that does not exist, a folder, a file without the execute permission, and
      // a device, which exists but is no regular file.
      SCOPED_TRACE(not_a_browser.string());
      ::setenv("CHROME", not_a_browser.c_str(), 1);
      EXPECT_EQ(resolve_browser(std::nullopt, m.data()).path, on_path.string());
    }
  }
  {
    SCOPED_TRACE("an empty PATH entry is not the working folder");
    Machine m;
    // By the POSIX rule an empty PATH entry means the working folder, so a browser is put there
    // that must not be picked up.
    fs::path here = m.dir("cwd");
    m.file("cwd/chromium");
    fs::path later = m.file("bin/chromium");
    // The working folder belongs to the whole process; it is put back below before the machine
    // deletes the folder it stood in.
    const fs::path before = fs::current_path();
    fs::current_path(here);
    for (const std::string& path :
         {":" + (here.parent_path() / "bin").string(), (here.parent_path() / "bin").string() + ":",
          "::" + (here.parent_path() / "bin").string()}) {
      ::setenv("PATH", path.c_str(), 1);
      EXPECT_EQ(resolve_browser(std::nullopt, m.data()).path, later.string()) << path;
    }
    ::setenv("PATH", "", 1);
    // A wholly empty PATH does not mean the working folder either.
    EXPECT_EQ(resolve_browser(std::nullopt, m.data()).source, "missing");
    fs::current_path(before);
  }
  {
    SCOPED_TRACE("names in their order, whichever PATH folder holds them");
    Machine m;
    m.path({"first", "second"});
    m.file("first/chromium");
    fs::path stable = m.file("second/google-chrome-stable");
    // The lookup tries one name in all folders before it goes on to the next name, so the stable
    // Chrome in the second folder beats the chromium in the first.
    EXPECT_EQ(resolve_browser(std::nullopt, m.data()).path, stable.string());
  }
  {
    SCOPED_TRACE("for one name, the earlier PATH folder; files that cannot run are skipped");
    Machine m;
    m.path({"first", "second", "third"});
    m.file("first/chromium", /*executable=*/false);
    fs::path second = m.file("second/chromium");
    m.file("third/chromium");
    // The first folder's file has the right name but no execute permission, and the third comes
    // too late.
    EXPECT_EQ(resolve_browser(std::nullopt, m.data()).path, second.string());
  }
  {
    SCOPED_TRACE("only Edge installed");
    Machine m;
    m.path({"bin"});
    fs::path edge = m.file("bin/microsoft-edge");
    BrowserStatus st = resolve_browser(std::nullopt, m.data());
    EXPECT_EQ(st, (BrowserStatus{edge.string(), "installed"}));
    EXPECT_EQ(json::write(st.to_json()),
              R"({"path":")" + edge.string() + R"(","source":"installed"})");
  }
  {
    SCOPED_TRACE("unstable channels are not looked for");
    Machine m;
    m.path({"bin"});
    m.file("bin/google-chrome-beta");
    m.file("bin/google-chrome-unstable");
    m.file("bin/microsoft-edge-dev");
    // Names must match exactly; a known name with another channel's ending is not accepted.
    EXPECT_EQ(resolve_browser(std::nullopt, m.data()).source, "missing");
  }
}
