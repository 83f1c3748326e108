// URL parse + serialise throughput over the browser's own test inputs (http and https entries,
// joined to their bases where they have one).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace {

// Measures how fast URLs are parsed and written back. The test inputs are loaded and their bases
// parsed once, on first use, so the timed loop covers only parsing and serialising. Two further
// cases need no data file: a relative link joined to a page, and a host with non-ASCII letters.
struct Input {
  std::string text;
  std::optional<url::Url> base;
};

std::filesystem::path fixture_dir() {
  if (const char* src = std::getenv("CV_SOURCE_DIR"); src && *src)
    return std::filesystem::path(src) / "tests" / "data" / "wpt-url";
  // Two steps up from bench/bench_url.cpp give the source root.
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data" / "wpt-url";
}

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> out;
    std::ifstream f(fixture_dir() / "urltestdata.json");
    // An empty list is kept for the whole process, and the benchmark then reports an error instead
    // of timing nothing.
    if (!f) return out;
    for (const auto& e : nlohmann::json::parse(f)) {
      // The array also holds plain strings, which serve as comments between the test cases.
      if (!e.is_object()) continue;
      Input in{e["input"].get<std::string>(), std::nullopt};
      if (e.contains("base") && e["base"].is_string()) {
        auto b = url::parse(e["base"].get<std::string>());
        if (!b || !b->is_http()) continue;
        in.base = *b;
      } else if (!(in.text.starts_with("http:") || in.text.starts_with("https:"))) {
        continue;
      }
      out.push_back(std::move(in));
    }
    return out;
  }();
  return all;
}

void BM_ParseAndSerialiseWptInputs(benchmark::State& state) {
  const auto& in = inputs();
  if (in.empty()) {
    state.SkipWithError("URL test data not found");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& i : in) {
      // The pointer refers into the static list, so it stays valid throughout the run.
      auto u = url::parse(i.text, i.base ? &*i.base : nullptr);
      if (u) {
        std::string href = u->href();
        bytes += href.size();
        benchmark::DoNotOptimize(href);
      }
    }
  }
  // Inputs that fail to parse count as items too, though they add no bytes.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_ParseAndSerialiseWptInputs);

// A typical page link joined to its page: the common case of the website check.
void BM_JoinTypicalLink(benchmark::State& state) {
  auto base = url::parse("https://www.joes-plumbing.example/services/boilers/index.html");
  for (auto _ : state) {
    // Resolves to /services/contact-us/?ref=nav#form on the same host.
    auto u = url::join(*base, "../contact-us/?ref=nav#form");
    benchmark::DoNotOptimize(u->href());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JoinTypicalLink);

void BM_InternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    // The literal is split because the c of "cher" is a hex digit and would extend the \xBC
    // escape.
    auto u = url::parse(
        "https://www.b\xC3\xBC"
        "cher-m\xC3\xBCller.example/kontakt");
    benchmark::DoNotOptimize(u->href());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternationalHost);

}  // namespace

BENCHMARK_MAIN();
