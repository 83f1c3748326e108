// The data folder's running lock at start-up: a lock file that cannot be used, and another
// program that holds the lock while it starts (or hangs while starting).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>

#include "app/src/tests/core_fixture.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"
#include "store/store.hpp"

extern char** environ;

namespace {

using coretest::read_file;
using coretest::TempDir;
using coretest::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a crashed or killed program left behind: one running, one queued, one done.
struct LeftRuns {
  int64_t project = 0, running = 0, queued = 0, done = 0;
};

LeftRuns leave_runs(const fs::path& dir) {
  auto st = store::open((dir / "leads.db").string());
  EXPECT_TRUE(st) << st.error().display();
  LeftRuns r;
  r.project = st->create_project("P")->id;
  r.running = st->create_search_run(r.project, "a", "b", 1, 0, store::RunStatus::Running)->id;
  r.queued = st->create_search_run(r.project, "a", "b", 1, 0, store::RunStatus::Queued)->id;
  r.done = st->create_search_run(r.project, "a", "b", 1, 0, store::RunStatus::Done)->id;
  return r;
}

std::string status_of(store::Store& st, int64_t run) {
  auto r = st.get_run(run);
  return r ? std::string(store::run_status_word(r->status)) : "missing";
}

Result<std::shared_ptr<lib::AppState>, std::string> start(const fs::path& dir) {
  lib::SetupOptions o;
  o.data_dir = dir;
  o.start_worker = false;
  return lib::setup(nullptr, o);
}

// Another process holding the running lock exclusively, as a program in the middle of its start
// does, for `seconds`; it ends with the object.
class Holder {
 public:
  Holder(const fs::path& file, double seconds) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string secs = std::to_string(seconds);
    const char* argv[] = {"/usr/bin/python3",
                          "-c",
                          "import fcntl, os, sys, time\n"
                          "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
                          "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                          "os.write(1, b'held\\n')\n"
                          "time.sleep(float(sys.argv[2]))\n",
                          file.c_str(),
                          secs.c_str(),
                          nullptr};
    const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start python3");
    // The pipe stays open for the holder's life: a closed one would end it at its next write.
    out_ = out[0];
    char buf[16] = {};
    const ssize_t n = ::read(out_, buf, sizeof buf - 1);
    if (n <= 0 || std::string_view(buf).find("held") == std::string_view::npos) {
      end();
      throw std::runtime_error("the holder did not take the lock");
    }
  }
  ~Holder() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    ::close(out_);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace

// A running lock that cannot be opened or taken (a link, a folder, a network folder without
// locks) tells nothing about other programs: the start does as it did before there was a lock,
// stops what was left running, and says why in the log. The link is never followed.
TEST(RunningLock, UnusableLockStillStopsLeftRunsAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& outside)> make;
    const char* cause;
  };
  const Case cases[] = {
      {"a link to a file",
       [](const fs::path& dir, const fs::path& outside) {
         write_file(outside / "target", "keep");
         fs::create_symlink(outside / "target", dir / lib::kRunningLockName);
       },
       "Too many levels of symbolic links"},
      {"a dangling link",
       [](const fs::path& dir, const fs::path& outside) {
         fs::create_symlink(outside / "absent", dir / lib::kRunningLockName);
       },
       "Too many levels of symbolic links"},
      {"a folder",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directories(dir / lib::kRunningLockName);
       },
       "Is a directory"},
  };
  // The subscriber is process-wide and outlives this test, so its stream must too.
  static std::ostringstream log;
  logging::install_for_tests(*logging::Filter::parse("info"),
                             std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.str("");
    TempDir tmp;
    const fs::path dir = tmp.path() / "app.corvantis.desktop";
    const fs::path outside = tmp.path() / "elsewhere";
    fs::create_directories(dir);
    fs::create_directories(outside);
    const LeftRuns left = leave_runs(dir);
    c.make(dir, outside);

    auto state = start(dir);
    ASSERT_TRUE(state) << state.error();
    auto& st = *(*state)->store;
    EXPECT_EQ(status_of(st, left.running), "stopped");
    EXPECT_EQ(status_of(st, left.queued), "stopped");
    EXPECT_EQ(status_of(st, left.done), "done");
    EXPECT_FALSE((*state)->running.has_value());
    const std::string text = log.str();
    EXPECT_NE(text.find("warn"), std::string::npos) << text;
    EXPECT_NE(text.find((dir / lib::kRunningLockName).string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    EXPECT_NE(text.find("runs left running are stopped"), std::string::npos) << text;
    // Nothing was made or written through the link.
    EXPECT_EQ(fs::is_symlink(dir / lib::kRunningLockName), c.name != std::string("a folder"));
    EXPECT_FALSE(fs::exists(outside / "absent"));
    if (fs::exists(outside / "target")) {
      EXPECT_EQ(read_file(outside / "target"), "keep");
    }
  }
}

// Another program holds the lock exclusively only while it starts. A start waits for it, but not
// for ever: one that stopped or hangs there fails this start with the reason, and what was left
// running stays as it was. One that lets go in time is waited for.
TEST(RunningLock, AStartWaitsForAnotherStartOnlySoLong) {
  const auto saved = rt::timeouts();
  struct Case {
    const char* name;
    double held_seconds;
    std::chrono::milliseconds limit;
    bool starts;
  };
  for (const Case& c :
       {Case{"held past the limit", 60, 1s, false}, Case{"let go in time", 0.3, 10s, true}}) {
    SCOPED_TRACE(c.name);
    rt::timeouts().running_lock_wait = c.limit;
    TempDir tmp;
    const fs::path dir = tmp.path() / "app.corvantis.desktop";
    fs::create_directories(dir);
    const LeftRuns left = leave_runs(dir);
    Holder holder(dir / lib::kRunningLockName, c.held_seconds);

    const auto t0 = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] { return start(dir); });
    if (pending.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the start still waits after 30 s";
      holder.end();  // lets the start go on, so the test can end
    }
    auto state = pending.get();
    const auto waited = std::chrono::steady_clock::now() - t0;
    if (c.starts) {
      ASSERT_TRUE(state) << state.error();
      EXPECT_TRUE((*state)->running.has_value());
      // The other program was alive when this one started: its runs are its own.
      EXPECT_EQ(status_of(*(*state)->store, left.running), "running");
      continue;
    }
    ASSERT_FALSE(state) << "started";
    EXPECT_EQ(
        state.error(),
        "another program starting on this data folder has held " +
            (dir / lib::kRunningLockName).string() +
            " for 1 s; wait for it to finish starting, or end it if it hangs, and start again");
    EXPECT_GE(waited, 1s);
    holder.end();
    auto st = store::open((dir / "leads.db").string());
    ASSERT_TRUE(st);
    EXPECT_EQ(status_of(*st, left.running), "running");
    EXPECT_EQ(status_of(*st, left.queued), "queued");
  }
  rt::timeouts() = saved;
}
