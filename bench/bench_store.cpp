// The lead store's two hot paths: the lead table's query over a large project, and the search
// upsert that stores every place a run finds.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "store/db.hpp"
#include "store/store.hpp"

namespace {

constexpr int kLeads = 100'000;

struct BenchDir {
  std::filesystem::path path;
  BenchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cv-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const char* const kCategories[] = {"Cafe",    "Bakery",      "Restaurant", "Bar",
                                   "Florist", "Hair salon",  "Plumber",    "Dentist",
                                   "Gym",     "Coffee shop", "Pub",        "Hotel"};

// One project of 100,000 generated leads, built once with a bulk insert.
struct LargeProject {
  BenchDir dir;
  std::unique_ptr<store::Store> store;
  int64_t project = 0;

  LargeProject() {
    auto s = store::open((dir.path / "leads.db").string());
    if (!s) std::abort();
    store = std::make_unique<store::Store>(std::move(*s));
    project = store->create_project("Bench").value().id;
    const int64_t run =
        store->create_search_run(project, "cafe", "Leeds", 4, 0, store::RunStatus::Done)->id;

    auto db = store::db::Db::open((dir.path / "leads.db").string()).value();
    auto tx = store::db::Tx::begin(db).value();
    auto ins = db.prepare(
                     "INSERT INTO places (project_id, key, name, place_id, url, address, phone, "
                     "phone_intl, website, rating, review_count, category, categories, lat, lng, "
                     "cid, reviews, first_run, created_at, updated_at, lead_score, lead_reasons, "
                     "email, emails, socials, health, signals, enrich_status, whatsapp, runs_ads) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                     "?, ?, ?, ?, ?, ?, ?)")
                   .value();
    std::mt19937_64 rng(42);
    for (int i = 0; i < kLeads; ++i) {
      const std::string id = "ChIJ" + std::to_string(rng());
      const char* cat = kCategories[rng() % std::size(kCategories)];
      const char* cat2 = kCategories[rng() % std::size(kCategories)];
      const bool has_site = rng() % 10 < 7;
      const bool has_email = has_site && rng() % 2;
      const std::string site = has_site ? "https://shop" + std::to_string(i) + ".example" : "";
      char created[32];
      std::snprintf(created, sizeof created, "2024-%02d-%02dT%02d:%02d:%02dZ",
                    1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28),
                    static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                    static_cast<int>(rng() % 60));
      ins.reset();
      auto ok = ins.bind_all(
          project, id, std::string(cat) + " number " + std::to_string(i), id,
          "https://maps.example/?cid=" + std::to_string(i), std::to_string(i) + " High Street",
          "0113 496 " + std::to_string(1000 + i % 9000), "+44 113 496 " + std::to_string(i), site,
          rng() % 8 ? std::optional<double>(1.0 + static_cast<double>(rng() % 41) / 10.0)
                    : std::nullopt,
          rng() % 8 ? std::optional<int64_t>(static_cast<int64_t>(rng() % 2000)) : std::nullopt,
          std::string(cat), std::string(cat) + ", " + cat2, 53.8, -1.5, std::to_string(rng()),
          std::string("Great place | Friendly staff"), run, std::string(created),
          std::string(created),
          has_site ? std::optional<int64_t>(static_cast<int64_t>(rng() % 101)) : int64_t{100},
          std::string(has_site ? "No HTTPS; Slow site" : "No website"),
          std::string(has_email ? "info@shop" + std::to_string(i) + ".example" : ""),
          std::string(has_email ? "info@shop" + std::to_string(i) + ".example" : ""),
          std::string(rng() % 3 ? "{\"facebook\":\"https://facebook.com/x\"}" : ""),
          std::string(has_site ? "{\"lead_score\":40,\"lead_reasons\":[\"No HTTPS\"],"
                                 "\"site_status\":\"ok\",\"https\":\"no\"}"
                               : ""),
          std::string("{\"analytics\":true,\"meta_pixel\":false,\"google_ads\":false}"),
          std::string(has_site ? "found" : "no_website"),
          std::string(rng() % 5 ? "" : "+441134960000"), static_cast<int64_t>(rng() % 4 == 0));
      if (!ok || !ins.run()) std::abort();
    }
    if (!tx.commit()) std::abort();
    // As after a restart: the generated leads live in the database file, not in the WAL.
    if (!db.exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
  }
};

LargeProject& large() {
  static LargeProject p;
  return p;
}

void run_query(benchmark::State& state, const store::PlaceFilter& filter) {
  auto& p = large();
  int64_t total = 0;
  for (auto _ : state) {
    auto page = p.store->query_places(p.project, filter, 0, 100);
    if (!page || page->rows.size() != 100) {
      state.SkipWithError("query failed");
      break;
    }
    total = page->total;
    benchmark::DoNotOptimize(page);
  }
  state.counters["matches"] = static_cast<double>(total);
}

// The lead table as usually opened: leads with a website and a decent rating, hottest first.
void BM_QueryPlaces_TypicalFilter(benchmark::State& state) {
  store::PlaceFilter f;
  f.website = store::WebsiteFilter::Has;
  f.min_rating = 3.5;
  f.sort = "lead_score";
  f.desc = true;
  run_query(state, f);
}
BENCHMARK(BM_QueryPlaces_TypicalFilter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The search box with a name sort: every lead's text columns are scanned.
void BM_QueryPlaces_SearchSortByName(benchmark::State& state) {
  store::PlaceFilter f;
  f.search = "bakery";
  f.sort = "name";
  run_query(state, f);
}
BENCHMARK(BM_QueryPlaces_SearchSortByName)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Column filters with JSON channel tests and a category.
void BM_QueryPlaces_ChannelsAndCategory(benchmark::State& state) {
  store::PlaceFilter f;
  f.category = "Cafe";
  f.columns.push_back(store::ColumnFilter{
      "channels", store::ColumnOp{store::ColumnOp::AnyOf{{"facebook", "whatsapp"}}}});
  f.columns.push_back(
      store::ColumnFilter{"email_check", store::ColumnOp{store::ColumnOp::AnyOf{{"found"}}}});
  run_query(state, f);
}
BENCHMARK(BM_QueryPlaces_ChannelsAndCategory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

store::Place bench_place(int64_t i) {
  store::Place p;
  p.name = "Cafe number " + std::to_string(i);
  p.place_id = "ChIJ" + std::to_string(i);
  p.url = "https://maps.example/?cid=" + std::to_string(i);
  p.address = std::to_string(i) + " High Street";
  p.phone = "0113 496 0000";
  p.phone_intl = "+44 113 496 0000";
  p.website = i % 3 ? "https://shop.example" : "";
  p.rating = 4.2;
  p.review_count = 120;
  p.category = "Cafe";
  p.categories = {"Cafe", "Bakery"};
  p.lat = 53.8;
  p.lng = -1.5;
  p.cid = std::to_string(i * 7);
  p.reviews = {"Great coffee", "Friendly staff"};
  return p;
}

// New places, each its own transaction, as a run stores them while it searches.
void BM_UpsertPlace_New(benchmark::State& state) {
  BenchDir dir;
  auto s = store::open((dir.path / "leads.db").string()).value();
  const int64_t project = s.create_project("Bench").value().id;
  const int64_t run =
      s.create_search_run(project, "cafe", "Leeds", 1, 0, store::RunStatus::Running)->id;
  int64_t i = 0;
  for (auto _ : state) {
    auto r = s.upsert_place(project, run, bench_place(i++));
    if (!r || !*r) {
      state.SkipWithError("upsert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsertPlace_New)->Unit(benchmark::kMicrosecond);

// Places the project already holds, found again by a later run (the refresh path).
void BM_UpsertPlace_Known(benchmark::State& state) {
  BenchDir dir;
  auto s = store::open((dir.path / "leads.db").string()).value();
  const int64_t project = s.create_project("Bench").value().id;
  const int64_t first =
      s.create_search_run(project, "cafe", "Leeds", 1, 0, store::RunStatus::Done)->id;
  constexpr int64_t kKnown = 10'000;
  for (int64_t i = 0; i < kKnown; ++i) (void)s.upsert_place(project, first, bench_place(i));
  const int64_t again =
      s.create_search_run(project, "cafe", "Leeds", 1, 0, store::RunStatus::Running)->id;
  int64_t i = 0;
  for (auto _ : state) {
    auto r = s.upsert_place(project, again, bench_place(i++ % kKnown));
    if (!r) {
      state.SkipWithError("upsert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsertPlace_Known)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
