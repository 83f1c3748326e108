// A whole search run of 500 places against the fake Maps server in the real Chromium: the first
// search, then a 3 x 3 grid with 4 tabs at a time, every place stored in a real lead store.
// Reports the wall time and the CPU time of this process against Chromium's (all processes of
// the browser's process group, their reaped children included).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "app/src/events.hpp"
#include "app/src/runner/run_events.hpp"
#include "core/browser/browser.hpp"
#include "core/scraper/scrape.hpp"
#include "store/store.hpp"
#include "tests/fake_maps/fake_maps.hpp"
#include "tests/proc.hpp"

namespace {

double own_cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of every live process in the process group, with the children each has reaped.
double group_cpu_seconds(pid_t pgid) {
  double ticks = 0;
  for (const proc::Stat& s : proc::processes())
    if (s.pgrp == pgid) ticks += double(s.utime + s.stime) + double(s.cutime + s.cstime);
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

void BM_SearchRun500Places(benchmark::State& state) {
  fake_maps::Server server(
      R"({"cafes": {"places": 500, "area": {"lat": 51.5, "lng": -0.12, "span": 8000}}})");
  auto dir =
      std::filesystem::temp_directory_path() / ("cv-bench-search-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  uint64_t found = 0;
  double wall = 0, ours = 0, chromium = 0;
  for (auto _ : state) {
    std::filesystem::remove(dir / "leads.db");
    auto st = store::open((dir / "leads.db").string());
    if (!st) {
      state.SkipWithError("store");
      break;
    }
    auto store = std::make_shared<store::Store>(std::move(*st));
    int64_t project = store->create_project("bench")->id;
    int64_t run =
        store->create_search_run(project, "cafes", "Testville", 3, 0, store::RunStatus::Running)
            ->id;
    auto sink = std::make_shared<runner::RunEvents>(std::make_shared<lib::NullEventSink>(), store,
                                                    run, project);

    auto t0 = std::chrono::steady_clock::now();
    double cpu0 = own_cpu_seconds();
    browser::LaunchOptions lo;
    lo.chrome_path = fake_maps::browser_wrapper();
    lo.block_resources = true;
    auto session = browser::launch(lo);
    if (!session) {
      state.SkipWithError(session.error().display().c_str());
      break;
    }
    auto opts = search::SearchOptions::make("cafes", "Testville");
    opts.grid = 3;
    opts.workers = 4;
    auto places = scraper::scrape(*session, opts, sink, {});
    chromium += group_cpu_seconds(session->browser.pid());
    browser::close(std::move(*session));
    ours += own_cpu_seconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    found += places ? places->size() : 0;
  }
  std::filesystem::remove_all(dir);
  double n = double(state.iterations());
  state.counters["places"] = double(found) / n;
  state.counters["wall_s"] = wall / n;
  state.counters["our_cpu_s"] = ours / n;
  state.counters["chromium_cpu_s"] = chromium / n;
}
BENCHMARK(BM_SearchRun500Places)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
