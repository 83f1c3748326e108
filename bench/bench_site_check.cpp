// The website check's HTTP side against the local site server.
//
// - BM_HttpPass200Sites: the HTTP pass of a website-check run over 200 sites, 8 at once, each a
//   small-business home page of about 30 KB with its own address (so one GET and the HTTPS test's
//   HEAD per lead, no further pages and no rendering), stored in a real leads.db. Then `curl
//   --parallel --parallel-max 8` fetches the same pages, read from the server's log, once alone
//   and once with a HEAD request to each page's https address as our HTTPS test sends. Counters:
//   the wall times, their ratios, our CPU time (user + system of this process) and curl's.
// - BM_FetchPage3MB and BM_FetchPageGzipBomb: one fetch_page of a 3,000,000-byte page and of a
//   gzip body that decodes to 1 GB (cut at 3,000,000 bytes): decoded MB/s, this process's peak
//   resident memory during the fetches and its growth over the resident size before them. Run
//   each in a process of its own (--benchmark_filter=BM_FetchPage3MB, then ...GzipBomb), so the
//   one before leaves no freed pages behind.
//
// Run by hand on a Release build: build/release/bench/bench_site_check
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/src/events.hpp"
#include "app/src/run_queue.hpp"
#include "app/src/runner/site_check.hpp"
#include "app/src/runner/worker.hpp"
#include "app/src/settings.hpp"
#include "core/audit/fetch.hpp"
#include "platform/log/log.hpp"
#include "store/store.hpp"
#include "tests/proc.hpp"
#include "tests/sites/site_server.hpp"

extern char** environ;

namespace {

constexpr int kSites = 200;

using sites::json_text;

// A typical small-business home page: scripts and styles in the head, navigation, text, a
// footer with the address, phone and profiles. About 30 KB.
std::string business_page(int i) {
  std::string p = "<!DOCTYPE html><html><head><meta name=viewport content=\"width=device-width\">"
                  "<title>Bakery " + std::to_string(i) + "</title><style>";
  for (int k = 0; k < 150; ++k) p += ".c" + std::to_string(k) + "{margin:0 auto;padding:4px}";
  p += "</style><script src=\"https://www.googletagmanager.com/gtag/js?id=G-1\"></script></head><body>"
       "<nav><a href=\"/\">Home</a><a href=\"/menu\">Menu</a><a href=\"/contact\">Contact</a></nav>";
  for (int k = 0; k < 40; ++k)
    p += "<section><h2>Fresh bread " + std::to_string(k) +
         "</h2><p>We bake sourdough, rye and spelt loaves every morning from local flour, and "
         "our cakes are made to order for birthdays, weddings and every celebration.</p></section>";
  p += "<footer><p>Write to info@b" + std::to_string(i) +
       ".sites.localhost</p><a href=\"tel:+44 20 7946 0" + std::to_string(100 + i % 800) +
       "\">Call</a><a href=\"https://www.facebook.com/bakery" + std::to_string(i) +
       "\">Facebook</a><p>&copy; 2025</p></footer></body></html>";
  return p;
}

std::string config() {
  std::string s = "{\"sites\": {";
  for (int i = 0; i < kSites; ++i) {
    if (i) s += ", ";
    s += json_text("b" + std::to_string(i) + ".sites.localhost") +
         ": {\"pages\": {\"/\": {\"body\": " + json_text(business_page(i)) + "}}}";
  }
  s += ", \"big.sites.localhost\": {\"pages\": {\"/\": {\"parts\": [{\"repeat\": \"<p>bread</p>\", "
       "\"times\": 300000}]}, \"/bomb\": {\"encoding\": \"gzip\", \"parts\": [\"<p>x</p>\", "
       "{\"repeat\": \" \", \"times\": 1073741824}]}}}";
  return s + "}}";
}

sites::Server& server() {
  static sites::Server s(config());
  return s;
}

double cpu_seconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
}
double self_cpu() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return cpu_seconds(r);
}
// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
long status_kb(std::string_view key) {
  return proc::status_number("/proc/self/status", std::string(key) + ":");
}
// Starts the peak resident size again from the current one, so the figure is the fetches' own
// and not the server set-up's (the 200 sites' configuration is several MB).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void fetch_bench(benchmark::State& state, const std::string& path) {
  ::setenv(audit::kLocalSitesVar, "1", 1);
  auto client = audit::http_client().value();
  const std::string url = server().url("big.sites.localhost", path);
  reset_peak();
  const long before = status_kb("VmRSS");
  size_t bytes = 0;
  for (auto _ : state) {
    auto page = audit::fetch_page(client, url);
    if (!page) {
      state.SkipWithError(page.error().with_causes().c_str());
      return;
    }
    bytes += page->html.size();
    benchmark::DoNotOptimize(page->html.data());
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["peak_growth_MB"] = double(status_kb("VmHWM") - before) / 1024.0;
  state.counters["peak_MB"] = double(status_kb("VmHWM")) / 1024.0;
}

void BM_FetchPage3MB(benchmark::State& state) { fetch_bench(state, "/"); }
void BM_FetchPageGzipBomb(benchmark::State& state) { fetch_bench(state, "/bomb"); }

struct NullEvents : lib::EventSink {
  void emit(std::string_view, std::string) noexcept override {}
};

void BM_HttpPass200Sites(benchmark::State& state) {
  ::setenv(audit::kLocalSitesVar, "1", 1);
  const auto dir = std::filesystem::temp_directory_path() /
                   ("cv-bench-sites-" + std::to_string(::getpid()));
  double ours = 0, curl = 0, cpu = 0, curl_cpu = 0, curl_https = 0, curl_https_cpu = 0;
  size_t our_requests = 0, curl_requests = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto st = std::make_shared<store::Store>(store::open((dir / "leads.db").string()).value());
    const int64_t project = st->create_project("Bench")->id;
    const int64_t search = st->create_search_run(project, "bakery", "Bench", 1, 0,
                                                 store::RunStatus::Done)->id;
    for (int i = 0; i < kSites; ++i) {
      store::Place p;
      p.name = "Bakery " + std::to_string(i);
      p.place_id = "b" + std::to_string(i);
      p.website = server().url("b" + std::to_string(i) + ".sites.localhost");
      (void)st->upsert_place(project, search, p);
    }
    auto run = st->create_enrich_run(project, kSites);
    runner::RunJob job;
    job.kind = runner::EnrichJob{};
    job.run_id = run->id;
    job.project_id = project;
    auto settings = std::make_shared<lib::SharedSettings>();
    runner::RunnerContext ctx{std::make_shared<NullEvents>(), dir, st, settings, nullptr};
    server().clear_log();
    state.ResumeTiming();

    const double c0 = self_cpu();
    auto t0 = std::chrono::steady_clock::now();
    auto end = runner::run_site_checks(ctx, job, std::get<runner::EnrichJob>(job.kind), {});
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += self_cpu() - c0;
    if (end.status != store::RunStatus::Done) state.SkipWithError("the run did not end done");

    // The same pages with curl, from the server's log; then again with the HTTPS test's HEAD
    // request to each site's https address, which fails as ours does (the server's certificate
    // is signed by the test CA, which neither side is given).
    state.PauseTiming();
    const std::string log = server().log();
    const auto cfg = dir / "curl.cfg", cfg_https = dir / "curl-https.cfg";
    {
      std::ofstream out(cfg), out_https(cfg_https);
      const std::string host_key = "\"host\": \"", path_key = "\"path\": \"";
      for (size_t at = log.find(host_key); at != std::string::npos; at = log.find(host_key, at + 1)) {
        size_t h = at + host_key.size();
        std::string host = log.substr(h, log.find('"', h) - h);
        size_t p = log.find(path_key, h) + path_key.size();
        std::string path = log.substr(p, log.find('"', p) - p);
        size_t m = log.rfind("\"method\": \"", at) + 11;
        ++our_requests;
        if (log.compare(m, 3, "GET") != 0) continue;
        ++curl_requests;
        const std::string url = server().url(host, path);
        out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
        out_https << "url = \"" << url << "\"\noutput = \"/dev/null\"\ncompressed\nnext\n"
                  << "url = \"https://" << url.substr(7) << "\"\nhead\noutput = \"/dev/null\"\nnext\n";
      }
    }
    auto run_curl = [](const std::filesystem::path& config, double& wall, double& cpu_s) {
      const std::string cfg_s = config.string();
      const char* argv[] = {"/usr/bin/curl", "--parallel", "--parallel-max", "8", "--compressed",
                            "-s", "-K", cfg_s.c_str(), nullptr};
      pid_t pid = 0;
      auto t1 = std::chrono::steady_clock::now();
      posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
      int status = 0;
      rusage ru{};
      ::wait4(pid, &status, 0, &ru);
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
      cpu_s += cpu_seconds(ru);
    };
    run_curl(cfg, curl, curl_cpu);
    run_curl(cfg_https, curl_https, curl_https_cpu);
    ++runs;
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.counters["ours_wall_s"] = ours / runs;
  state.counters["curl_wall_s"] = curl / runs;
  state.counters["ratio"] = ours / curl;
  state.counters["ours_cpu_s"] = cpu / runs;
  state.counters["curl_cpu_s"] = curl_cpu / runs;
  state.counters["curl_https_test_wall_s"] = curl_https / runs;
  state.counters["curl_https_test_cpu_s"] = curl_https_cpu / runs;
  state.counters["ratio_https_test"] = ours / curl_https;
  // Requests the server answered for ours (the failed HTTPS tests never reach it) and for curl.
  state.counters["ours_requests"] = double(our_requests) / runs;
  state.counters["curl_requests"] = double(curl_requests) / runs;
}

}  // namespace

BENCHMARK(BM_FetchPage3MB)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchPageGzipBomb)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpPass200Sites)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
