// Parsing Maps search responses: a body of about 1 MB made of real captured place arrays (the
// current list form), parsed whole into places. Reports places per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/parse/parse.hpp"
#include "core/search/state.hpp"

namespace {

std::string fixture(const std::string& name) {
  const char* dir = std::getenv("CV_SOURCE_DIR");
  std::filesystem::path base = dir ? std::filesystem::path(dir)
                                   : std::filesystem::path(__FILE__).parent_path().parent_path();
  std::ifstream f(base / "tests/data/maps" / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The real response's places repeated (each copy with its own place id) until the body holds
// about `bytes` bytes.
const std::string& big_body(size_t bytes) {
  static std::string body = [&] {
    auto root = parse::parse_json_body(fixture("search-root64-derived.txt"));
    if (!root) std::abort();
    json::Array originals = root->items()[64].items();
    json::Array& list = root->items()[64].items();
    size_t copy = 0;
    while (json::write(*root).size() < bytes) {
      ++copy;
      for (json::Value e : originals) {
        auto& id = e.items()[1].items()[78];
        id = json::Value(id.as_string() + "-" + std::to_string(copy));
        list.push_back(std::move(e));
      }
    }
    return ")]}'\n" + json::write(*root);
  }();
  return body;
}

void BM_ParseSearchResponse1MB(benchmark::State& state) {
  const std::string& body = big_body(1 << 20);
  size_t places = 0;
  for (auto _ : state) {
    auto out = parse::parse_search_response(body);
    places += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["places/s"] = benchmark::Counter(double(places), benchmark::Counter::kIsRate);
  state.counters["places/body"] = double(places) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_ParseSearchResponse1MB)->Unit(benchmark::kMillisecond);

// The same body through a tab's search state: parse, de-duplicate, hand each new place on.
void BM_IngestSearchResponse1MB(benchmark::State& state) {
  const std::string& body = big_body(1 << 20);
  size_t places = 0;
  for (auto _ : state) {
    search::SearchState st([&](const store::Place&) { ++places; });
    st.ingest(search::ResponseKind::Search, body);
  }
  state.counters["places/s"] = benchmark::Counter(double(places), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IngestSearchResponse1MB)->Unit(benchmark::kMillisecond);

// The JSON reading alone, for comparison.
void BM_JsonBody1MB(benchmark::State& state) {
  const std::string& body = big_body(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(parse::parse_json_body(body));
}
BENCHMARK(BM_JsonBody1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
