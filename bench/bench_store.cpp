// The lead store's hot paths: the lead table's query over a large project, marking every lead
// of it at once, marking 20,000 of them do-not-contact, and the search upsert that stores every
// place a run finds.
//
// Each query shape runs as a page of 100 (count and rows) and as the full result with no limit
// (every row written as JSON, as the query_places reply is); x_scan is its time as a multiple of
// one full scan of the project's rows (SELECT COUNT(*) ... NOT INDEXED), measured in the same run.
// The Headless cases send query_places with no limit to corvantis-headless on the same file and
// time it to the reply's last byte.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/json/record.hpp"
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

// One project of 100,000 generated leads, built once with a bulk insert, in the folder layout
// the headless host reads (XDG_DATA_HOME/app.corvantis.desktop/leads.db).
struct LargeProject {
  BenchDir dir;
  std::filesystem::path data_home = dir.path;
  std::filesystem::path path = dir.path / "app.corvantis.desktop" / "leads.db";
  std::unique_ptr<store::Store> store;
  int64_t project = 0;

  LargeProject() {
    std::filesystem::create_directories(path.parent_path());
    auto s = store::open(path.string());
    if (!s) std::abort();
    store = std::make_unique<store::Store>(std::move(*s));
    project = store->create_project("Bench").value().id;
    const int64_t run =
        store->create_search_run(project, "cafe", "Leeds", 4, 0, store::RunStatus::Done)->id;

    auto db = store::db::Db::open(path.string()).value();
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
    // As after a restart: the generated leads live in the database file, not in the WAL, and
    // the store is opened afresh on them.
    if (!db.exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
    store.reset();
    auto again = store::open(path.string());
    if (!again) std::abort();
    store = std::make_unique<store::Store>(std::move(*again));
  }
};

LargeProject& large() {
  static LargeProject p;
  return p;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One full scan of the project's rows, read from the table itself: the unit the lead queries
// are measured in. The median of several runs, measured once per process on the warm file.
double scan_seconds() {
  static const double t = [] {
    auto& p = large();
    auto db = store::db::Db::open(p.path.string()).value();
    if (!db.exec("PRAGMA cache_size = -65536")) std::abort();
    auto st = db.prepare("SELECT COUNT(*) FROM places NOT INDEXED WHERE project_id = ?").value();
    std::vector<double> runs;
    for (int i = 0; i < 15; ++i) {
      st.reset();
      if (!st.bind(1, p.project)) std::abort();
      const auto t0 = Clock::now();
      if (!st.step().value() || st.int64(0).value() != kLeads) std::abort();
      runs.push_back(seconds_since(t0));
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }();
  return t;
}

// The time of one iteration as a multiple of one full scan.
void report(benchmark::State& state, double seconds, int64_t total, size_t bytes = 0) {
  const double per = seconds / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["matches"] = static_cast<double>(total);
  state.counters["x_scan"] = per / scan_seconds();
  state.counters["scan_ms"] = scan_seconds() * 1e3;
  if (bytes) state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_FullScan(benchmark::State& state) {
  auto& p = large();
  auto db = store::db::Db::open(p.path.string()).value();
  if (!db.exec("PRAGMA cache_size = -65536")) std::abort();
  auto st = db.prepare("SELECT COUNT(*) FROM places NOT INDEXED WHERE project_id = ?").value();
  double spent = 0;
  for (auto _ : state) {
    st.reset();
    if (!st.bind(1, p.project)) std::abort();
    const auto t0 = Clock::now();
    if (!st.step().value()) std::abort();
    spent += seconds_since(t0);
  }
  report(state, spent, kLeads);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A page of 100, as the count and the rows.
void run_page(benchmark::State& state, const store::PlaceFilter& filter) {
  auto& p = large();
  int64_t total = 0;
  double spent = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto page = p.store->query_places(p.project, filter, 0, 100);
    spent += seconds_since(t0);
    if (!page || page->rows.size() != 100) {
      state.SkipWithError("query failed");
      break;
    }
    total = page->total;
    benchmark::DoNotOptimize(page);
  }
  report(state, spent, total);
}

// Every match with no limit, written as the query_places reply is: each row straight from the
// statement's columns into the JSON text.
void run_full(benchmark::State& state, const store::PlaceFilter& filter) {
  auto& p = large();
  size_t bytes = 0;
  double spent = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::string out;
    auto r = p.store->query_places_json(p.project, filter, 0, 0, out);
    if (!r) {
      state.SkipWithError("query failed");
      break;
    }
    spent += seconds_since(t0);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  report(state, spent, p.store->query_places(p.project, filter, 0, 1).value().total, bytes);
}

// The same through the lead records, as the other lead commands read rows: each row read into a
// PlaceRow, then written.
void BM_FullThroughRecords_Everything(benchmark::State& state) {
  auto& p = large();
  int64_t total = 0;
  double spent = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::string out;
    json::Writer w(out);
    w.begin_object().key("rows").begin_array();
    auto n = p.store->each_place(p.project, {}, 0, 0, [&w](const store::PlaceRow& r) {
      json::write(w, r);
      return true;
    });
    if (!n) {
      state.SkipWithError("query failed");
      break;
    }
    w.end_array().key("total").integer(*n).end_object();
    spent += seconds_since(t0);
    total = *n;
    benchmark::DoNotOptimize(out);
  }
  report(state, spent, total);
}
BENCHMARK(BM_FullThroughRecords_Everything)->Unit(benchmark::kMillisecond)->Iterations(3);

// The lead table as usually opened: leads with a website and a decent rating, hottest first.
store::PlaceFilter typical() {
  store::PlaceFilter f;
  f.website = store::WebsiteFilter::Has;
  f.min_rating = 3.5;
  f.sort = "lead_score";
  f.desc = true;
  return f;
}

// The search box with a name sort.
store::PlaceFilter search_by_name() {
  store::PlaceFilter f;
  f.search = "bakery";
  f.sort = "name";
  return f;
}

// Column filters with JSON channel tests and a category.
store::PlaceFilter channels_and_category() {
  store::PlaceFilter f;
  f.category = "Cafe";
  f.columns.push_back(store::ColumnFilter{
      "channels", store::ColumnOp{store::ColumnOp::AnyOf{{"facebook", "whatsapp"}}}});
  f.columns.push_back(
      store::ColumnFilter{"email_check", store::ColumnOp{store::ColumnOp::AnyOf{{"found"}}}});
  return f;
}

// The whole project in its default order, as the list first opens.
store::PlaceFilter everything() {
  return {};
}

// A quick-filter chip.
store::PlaceFilter has_website() {
  store::PlaceFilter f;
  f.website = store::WebsiteFilter::Has;
  return f;
}

#define CV_SHAPE(name, make)                                              \
  void BM_Page_##name(benchmark::State& s) {                              \
    run_page(s, make());                                                  \
  }                                                                       \
  BENCHMARK(BM_Page_##name)->Unit(benchmark::kMillisecond)->MinTime(1.0); \
  void BM_Full_##name(benchmark::State& s) {                              \
    run_full(s, make());                                                  \
  }                                                                       \
  BENCHMARK(BM_Full_##name)->Unit(benchmark::kMillisecond)->Iterations(3);

CV_SHAPE(TypicalFilter, typical)
CV_SHAPE(SearchSortByName, search_by_name)
CV_SHAPE(ChannelsAndCategory, channels_and_category)
CV_SHAPE(HasWebsite, has_website)
CV_SHAPE(Everything, everything)

#undef CV_SHAPE

// The headless host beside this benchmark, started on the project's folder.
struct Headless {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  std::string buffer;

  explicit Headless(const std::filesystem::path& data_home) {
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" /
        "corvantis-headless";
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in = to_child[1];
    out = from_child[0];
  }
  ~Headless() {
    ::close(in);
    char buf[65536];
    while (::read(out, buf, sizeof buf) > 0) {
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  void send(const std::string& line) {
    if (::write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
  }
  // The next line that answers a request (events are skipped). Only the bytes read since the
  // last look are searched for the line's end: a reply of 100 MB arrives in thousands of reads.
  std::string reply() {
    size_t searched = 0;
    for (;;) {
      const auto nl = buffer.find('\n', searched);
      if (nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        searched = 0;
        if (line.rfind("{\"id\":", 0) == 0) return line;
        continue;
      }
      searched = buffer.size();
      char buf[1 << 16];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return {};
      buffer.append(buf, static_cast<size_t>(n));
    }
  }
};

// Every lead of the project with no limit through the headless host, from the request to the
// reply's last byte, with every column as the interface asks.
void run_headless(benchmark::State& state, const std::string& filter) {
  auto& p = large();
  Headless host(p.data_home);
  host.send(R"({"id":0,"cmd":"list_projects","args":{}})"
            "\n");
  if (host.reply().empty()) {
    state.SkipWithError("the headless host did not answer");
    return;
  }
  size_t bytes = 0;
  double spent = 0;
  int id = 1;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    host.send(R"({"id":)" + std::to_string(id++) + R"(,"cmd":"query_places","args":{"projectId":)" +
              std::to_string(p.project) + R"(,"filter":)" + filter + "}}\n");
    const std::string line = host.reply();
    spent += seconds_since(t0);
    if (line.find("\"ok\":") == std::string::npos) {
      state.SkipWithError("query_places failed");
      return;
    }
    bytes = line.size();
  }
  report(state, spent, 0, bytes);
}

void BM_Headless_Everything(benchmark::State& s) {
  run_headless(s, "{}");
}
BENCHMARK(BM_Headless_Everything)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_Headless_HasWebsite(benchmark::State& s) {
  run_headless(s, R"({"website":"has"})");
}
BENCHMARK(BM_Headless_HasWebsite)->Unit(benchmark::kMillisecond)->Iterations(3);

// "Mark as Contacted" on the whole project: update_places with every one of its 100,000 keys, as
// the lead table sends it after "select all". Alternate runs mark the leads back as new, so the
// project is left as it was.
void BM_UpdatePlaces_AllLeads(benchmark::State& state) {
  auto& p = large();
  std::vector<std::string> keys;
  {
    auto db = store::db::Db::open(p.path.string()).value();
    auto st = db.prepare("SELECT key FROM places WHERE project_id = ?").value();
    if (!st.bind(1, p.project)) std::abort();
    while (st.step().value()) keys.push_back(st.text(0).value());
  }
  bool contacted = false;
  for (auto _ : state) {
    contacted = !contacted;
    auto n = p.store->update_places(p.project, keys, std::string(contacted ? "contacted" : "new"),
                                    std::nullopt);
    if (!n || *n != keys.size()) {
      state.SkipWithError("update_places failed");
      break;
    }
  }
  if (contacted) (void)p.store->update_places(p.project, keys, std::string("new"), std::nullopt);
  state.counters["keys"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_UpdatePlaces_AllLeads)->Unit(benchmark::kMillisecond)->Iterations(4);

// "Do not contact" on 20,000 leads of the project at once, as the lead table sends it after a
// large selection. Alternate runs clear the mark again, so the project is left as it was.
void BM_SetDoNotContact_20000(benchmark::State& state) {
  auto& p = large();
  std::vector<std::string> keys;
  {
    auto db = store::db::Db::open(p.path.string()).value();
    auto st = db.prepare("SELECT key FROM places WHERE project_id = ? LIMIT 20000").value();
    if (!st.bind(1, p.project)) std::abort();
    while (st.step().value()) keys.push_back(st.text(0).value());
  }
  bool on = false;
  for (auto _ : state) {
    on = !on;
    auto n = p.store->set_do_not_contact(p.project, keys, on);
    if (!n || *n != keys.size()) {
      state.SkipWithError("set_do_not_contact failed");
      break;
    }
  }
  if (on) (void)p.store->set_do_not_contact(p.project, keys, false);
  state.counters["keys"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_SetDoNotContact_20000)->Unit(benchmark::kMillisecond)->Iterations(4);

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
