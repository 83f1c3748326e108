// The JSON layer on the sizes the system meets: a page of lead rows written for the interface,
// and the same text parsed back; one lead-filter argument read through the typed layer.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/record.hpp"

namespace bench_json {

// Times generated rows going to JSON text, the text going to an untyped value, and that value
// going to typed rows, each step as its own benchmark. The row count comes in as the benchmark's
// argument, and the input is built before the timed loop, so only the one conversion is measured.
// The rows depend on nothing but their index, which keeps the text the same size from run to run.
struct Lead {
  std::string key, name, address, website;
  std::optional<double> rating, lat, lng;
  std::optional<int64_t> review_count;
  std::vector<std::string> categories, emails;
};
// Nothing here calls this by name: the library finds it by argument-dependent lookup through the
// tag, so it must stay in the row type's namespace. The static record is built once and returned
// by reference.
const json::Record<Lead>& json_record(json::tag<Lead>) {
  static const json::Record<Lead> r{"Lead",
                                    {
                                        json::field("key", &Lead::key),
                                        json::field("name", &Lead::name),
                                        json::field("address", &Lead::address),
                                        json::field("website", &Lead::website),
                                        json::field("rating", &Lead::rating),
                                        json::field("review_count", &Lead::review_count),
                                        json::field("lat", &Lead::lat),
                                        json::field("lng", &Lead::lng),
                                        json::field("categories", &Lead::categories),
                                        json::field("emails", &Lead::emails),
                                    }};
  return r;
}

std::vector<Lead> page(size_t n) {
  std::vector<Lead> rows(n);
  for (size_t i = 0; i < n; ++i) {
    Lead& l = rows[i];
    l.key = "ChIJ" + std::to_string(i * 7919);
    // The two-byte UTF-8 letter and the quotation marks, which JSON must escape, keep the name
    // from being a plain copy.
    l.name = "Caf\xC3\xA9 Nord \"" + std::to_string(i) + "\"";
    l.address = "12 High Street, London EC1A 1BB, United Kingdom";
    l.website = "https://example-" + std::to_string(i) + ".co.uk/";
    l.rating = 4.3;
    l.review_count = static_cast<int64_t>(i * 3);
    // Each row moves by 0.0001, so row 10 has 51.5084 and the numbers to write differ in their
    // digits.
    l.lat = 51.5074 + static_cast<double>(i) * 1e-4;
    l.lng = -0.1278;
    l.categories = {"Coffee shop", "Cafe", "Breakfast restaurant"};
    l.emails = {"hello@example.co.uk"};
  }
  return rows;
}

void BM_WritePage(benchmark::State& state) {
  auto rows = page(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    // A new string each time means the growth of its memory is part of the measured cost.
    std::string out = json::to_json(rows);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WritePage)->Arg(200)->Arg(1000)->Arg(5000);

// The same into a buffer that keeps its capacity: the writer's own cost, without the fresh pages
// a growing text needs.
void BM_WritePageReusedBuffer(benchmark::State& state) {
  auto rows = page(static_cast<size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    // The writer appends, so without this the text would grow with each iteration and the size
    // used after the loop would no longer be that of one page.
    out.clear();
    json::append_json(out, rows);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(out.size() * state.iterations()));
}
BENCHMARK(BM_WritePageReusedBuffer)->Arg(200)->Arg(1000)->Arg(5000);

void BM_ParsePage(benchmark::State& state) {
  std::string text = json::to_json(page(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ParsePage)->Arg(200)->Arg(1000)->Arg(5000);

void BM_ReadPage(benchmark::State& state) {
  // Parsing happens once, before the loop, so the timing covers only turning values into rows. No
  // byte rate is set, as the loop reads no text.
  auto v = *json::parse(json::to_json(page(static_cast<size_t>(state.range(0)))));
  for (auto _ : state) {
    auto rows = json::from_value<std::vector<Lead>>(v, json::Mode::Column);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ReadPage)->Arg(200)->Arg(1000)->Arg(5000);

}  // namespace bench_json

BENCHMARK_MAIN();
