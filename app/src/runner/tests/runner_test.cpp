// The run side that needs no browser: failure texts of failed runs, and the run's event sink
// (store first, then the event; a store failure still reports the place).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/src/events.hpp"
#include "app/src/run_queue.hpp"
#include "app/src/runner/run_events.hpp"
#include "app/src/runner/worker.hpp"
#include "app/src/settings.hpp"
#include "platform/json/json.hpp"
#include "store/store.hpp"

namespace {

// Keeps events in the order they were emitted. The lock matters where the worker thread emits
// while the test polls `events`; the RunEvents tests emit from their own thread and read it
// directly. As emit is noexcept, an allocation that fails inside it ends the process.
struct Recorder : lib::EventSink {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> events;
  void emit(std::string_view event, std::string payload) noexcept override {
    std::lock_guard lk(m);
    events.emplace_back(std::string(event), std::move(payload));
  }
};

store::Place place(std::string name, std::string pid) {
  store::Place p;
  p.name = std::move(name);
  p.place_id = std::move(pid);
  p.category = "Cafe";
  p.address = "1 Main Street";
  return p;
}

}  // namespace

TEST(FailureText, EachCauseOnce) {
  struct Case {
    CoreError error;
    std::string want;
  } cases[] = {
      // A step's text already holds its source's: no doubling.
      {CoreError::at("navigate", CoreError::timeout("DOMContentLoaded for https://x/")),
       "navigate: timed out: DOMContentLoaded for https://x/"},
      {CoreError::at("scroll", CoreError::cdp(InnerError("connection closed"))),
       "scroll: browser error: connection closed"},
      // Causes the text does not hold yet are appended in turn.
      {CoreError::cdp(InnerError("launch failed", "", {"spawn: No such file or directory"})),
       "browser error: launch failed: spawn: No such file or directory"},
      {CoreError::at("open tab", CoreError::cdp(InnerError("refused", "", {"pipe closed"}))),
       "open tab: browser error: refused: pipe closed"},
      {CoreError::config("bad profile"), "could not configure the browser: bad profile"},
  };
  for (const auto& c : cases) EXPECT_EQ(runner::failure_text(c.error), c.want) << c.error.display();
}

class RunEventsTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side out of each other's database. A
  // fatal failure here makes gtest skip the test body.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cv-runevents-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto s = store::open((dir_ / "leads.db").string());
    ASSERT_TRUE(s) << s.error().display();
    store_ = std::make_shared<store::Store>(std::move(*s));
    project_ = store_->create_project("P")->id;
    run_ =
        store_->create_search_run(project_, "cafes", "Leeds", 1, 0, store::RunStatus::Running)->id;
  }
  // The store goes first so that the database is closed before its folder is deleted; the tests in
  // one process reuse the same path and need it empty.
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::shared_ptr<store::Store> store_;
  int64_t project_ = 0, run_ = 0;
};

TEST_F(RunEventsTest, StoresThenEmits) {
  auto rec = std::make_shared<Recorder>();
  runner::RunEvents ev(rec, store_, run_, project_);
  ev.on_place(place("A", "p1"), 1);
  ev.on_place(place("A", "p1"), 2);  // already in the project: not new
  ev.on_progress(search::SearchStage::Search, 2, std::nullopt, "A");
  ev.on_warning("Grid cell 1.0000,2.0000 failed: x");
  // The cell {1, 2, 13} comes out as lat 1.0, lng 2.0 and zoom 13.0, the next argument as depth,
  // and Split{120} as the status word with its count in `found`.
  ev.on_cell({1, 2, 13}, 1, search::CellStatus{search::CellStatus::Split{120}});
  ASSERT_EQ(rec->events.size(), 5u);
  EXPECT_EQ(rec->events[0].first, "scrape://place");
  EXPECT_EQ(rec->events[0].second, "{\"run_id\":" + std::to_string(run_) +
                                       ",\"project_id\":" + std::to_string(project_) +
                                       ",\"total\":1,\"is_new\":true,\"name\":\"A\",\"category\":"
                                       "\"Cafe\",\"address\":\"1 Main Street\"}");
  EXPECT_NE(rec->events[1].second.find("\"is_new\":false"), std::string::npos);
  EXPECT_EQ(rec->events[2].second,
            "{\"run_id\":" + std::to_string(run_) +
                ",\"stage\":\"search\",\"done\":2,\"total\":null,\"name\":\"A\"}");
  EXPECT_EQ(rec->events[3].first, "scrape://warning");
  EXPECT_EQ(rec->events[4].second,
            "{\"run_id\":" + std::to_string(run_) +
                ",\"center\":{\"lat\":1.0,\"lng\":2.0,\"zoom\":13.0},\"depth\":1,"
                "\"status\":\"split\",\"found\":120}");
  // The two on_place calls passed totals 1 and 2, yet the row counts new places: the repeat leaves
  // it at 1.
  auto stored = store_->get_run(run_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->found, 1);
}

TEST_F(RunEventsTest, StoreFailureStillReportsThePlace) {
  auto rec = std::make_shared<Recorder>();
  // A project that does not exist: the write fails, the event still goes out, as not new; the
  // run is asked to stop once, at the first failure, which the sink keeps.
  int stops = 0;
  // The fixture's fresh database holds one project, so an id 100 higher names none and the write
  // fails. The callback counts stop requests; run_search passes one that stops the run.
  runner::RunEvents ev(rec, store_, run_, project_ + 100, [&stops] { ++stops; });
  EXPECT_FALSE(ev.save_failure());
  ev.on_place(place("B", "p2"), 1);
  ev.on_place(place("C", "p3"), 2);
  ASSERT_EQ(rec->events.size(), 2u);
  EXPECT_NE(rec->events[0].second.find("\"is_new\":false"), std::string::npos);
  EXPECT_EQ(stops, 1);
  ASSERT_TRUE(ev.save_failure());
  EXPECT_EQ(ev.save_failure()->rfind("database error: ", 0), 0u) << *ev.save_failure();
}

namespace {

// Runs two queued searches on the real worker. The first throws on its way in (its options
// cannot be copied while the address space is capped); the second finds no browser. Exits 0
// when the first ended "failed" with the exception's text and the second still ran.
[[noreturn]] void worker_outlives_a_throwing_run() {
  ::setenv("PATH", "", 1);
  ::unsetenv("CHROME");
  const auto dir =
      std::filesystem::temp_directory_path() / ("cv-worker-throw-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto s = store::open((dir / "leads.db").string());
  // Exit codes tell the steps apart: 3 for the store, 4 for the memory cap, 1 for a wrong outcome,
  // 0 for success.
  if (!s) std::_Exit(3);
  auto store = std::make_shared<store::Store>(std::move(*s));
  const int64_t project = store->create_project("P")->id;
  auto rec = std::make_shared<Recorder>();
  auto settings = std::make_shared<lib::SharedSettings>();
  settings->value.browser_path = (dir / "no-such-browser").string();
  settings->value.auto_find_emails = false;
  auto runs = std::make_shared<runner::RunQueue>();
  runner::RunnerContext ctx{rec, dir, store, settings, runs};

  auto job = [&](std::string place_type) {
    auto options = search::SearchOptions::make(std::move(place_type), "Leeds");
    // The row gets the short "cafes" even for the huge job, so what the worker reads back and
    // sends for it stays small under the cap.
    const int64_t id =
        store->create_search_run(project, "cafes", "Leeds", 1, 0, store::RunStatus::Queued)->id;
    return runner::RunJob{runner::SearchJob{std::move(options)}, id, project};
  };
  // 64 MiB of place type against 16 MiB of headroom: run_one copies the options into run_search's
  // by-value parameter inside its try block, and that copy throws bad_alloc. The string is built
  // before the cap, and moving the job into the queue copies no text.
  runner::RunJob huge = job(std::string(64 << 20, 'c'));
  runner::RunJob plain = job("cafes");
  const int64_t first = huge.run_id, second = plain.run_id;
  // Started before the cap, since a new thread's stack takes address space too.
  std::jthread worker([ctx](std::stop_token st) { runner::run_worker(ctx, st); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker waits for a job

  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  // The first statm field is the mapped size in pages. With 50000 pages of 4096 bytes the cap is
  // 204800000 + 16777216 = 221577216 bytes.
  const rlim_t cap = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (16 << 20);
  rlimit lim{cap, RLIM_INFINITY};
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(4);
  runs->push(std::move(huge));
  // Polls up to 300 times at 50 ms, about 15 seconds, for the done event of one run. The lock is
  // dropped before the sleep, or the worker could not emit.
  auto done_with = [&](int64_t id) -> std::optional<std::string> {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard lk(rec->m);
        for (const auto& [name, payload] : rec->events) {
          if (name != "scrape://done") continue;
          auto v = json::parse(payload);
          if (v && v->is_object() && v->find("id")->as_int() == id) return payload;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  };
  auto a = done_with(first);
  // The cap is lifted once the first run has ended, so that the second fails for want of a browser
  // and not of memory.
  lim.rlim_cur = RLIM_INFINITY;
  ::setrlimit(RLIMIT_AS, &lim);
  runs->push(std::move(plain));
  auto b = done_with(second);
  std::fprintf(stderr, "first: %s\nsecond: %s\n", a ? a->c_str() : "none", b ? b->c_str() : "none");
  // The stop ends wait_next with no job and run_worker returns; the join comes before the folder
  // is deleted under the store.
  worker.request_stop();
  worker.join();
  std::filesystem::remove_all(dir);
  const bool ok = a && a->find("\"status\":\"failed\"") != std::string::npos &&
                  a->find("\"error\":\"std::bad_alloc\"") != std::string::npos && b &&
                  b->find("\"error\":\"No browser found.") != std::string::npos;
  std::_Exit(ok ? 0 : 1);
}

}  // namespace

TEST(RunWorkerDeathTest, SurvivesARunThatThrowsAndRunsTheNext) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators cannot run under a capped space";
#endif
  // The threadsafe style starts the child by running the test binary afresh instead of going on
  // from a fork. The cap and the _Exit stay in that child, and "first: " is looked for in its
  // stderr.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(worker_outlives_a_throwing_run(), ::testing::ExitedWithCode(0), "first: ");
}
