// Lead export of 100,000 leads to each format, beside Python scripts (python3-xlsxwriter and the
// csv module) that write the same rows, so the figures can be read side by side. The Python
// cases time only their write (reported through manual time), not interpreter start-up or
// reading their input.
//
// The Store cases export as the export_places command does, from a store file of the same
// 100,000 leads: rows streamed from the statement into the file. Each runs in a fresh process
// (this program started again with --export-child), so peak_MiB is that export's own peak
// resident memory (getrusage), not this program's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/src/export.hpp"
#include "platform/json/record.hpp"
#include "store/db.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;
constexpr size_t kLeads = 100000;

// The folder is made on the first call and shared by every case in this process. mkdtemp
// overwrites the X's in place, so it needs the writable string t, not a literal. An export child
// is handed full paths and never calls this, so it makes no folder of its own.
fs::path work_dir() {
  static fs::path dir = [] {
    std::string t = (fs::temp_directory_path() / "cv-bench-export-XXXXXX").string();
    return fs::path(::mkdtemp(t.data()));
  }();
  return dir;
}

// Builds the rows once, on first use, from the index alone, so each run and each format gets
// identical data. The references handed out stay valid until the process exits.
const std::vector<store::PlaceRow>& leads() {
  static const std::vector<store::PlaceRow> rows = [] {
    std::vector<store::PlaceRow> out;
    out.reserve(kLeads);
    for (size_t i = 0; i < kLeads; ++i) {
      store::PlaceRow r;
      auto n = std::to_string(i);
      r.key = "ChIJ" + n;
      // The comma and the double quotes make the CSV writer quote this field and the JSON writer
      // escape it, so that work is part of the measured time.
      r.place.name = "Clinic " + n + ", \"Smile\" Dental";
      r.place.place_id = r.key;
      r.place.url = "https://www.google.com/maps/place/?q=place_id:" + r.key;
      r.place.address = n + " High Street, Leeds LS1 4AP, UK";
      r.place.phone = "0113 496 " + n;
      r.place.website = "https://clinic" + n + ".example";
      // Ratings step by 0.1 from 3.0 to 5.0 and then start over: lead 20 gets 5.0 and lead 21 gets
      // 3.0 again.
      r.place.rating = 3.0 + static_cast<double>(i % 21) / 10.0;
      r.place.review_count = static_cast<int64_t>(i % 500);
      r.place.category = "Dentist";
      r.place.categories = {"Dentist", "Orthodontist"};
      r.place.lat = 53.8 + static_cast<double>(i) * 1e-6;
      r.place.lng = -1.55;
      r.place.reviews = {"Friendly staff and a clean practice.", "Quick appointment."};
      r.status = "new";
      // Even-numbered leads carry contact and scoring data and odd ones keep the defaults, so the
      // writers meet both filled and empty cells in equal numbers.
      if (i % 2 == 0) {
        r.email = "hello@clinic" + n + ".example";
        r.emails = {r.email};
        r.enriched_at = "2026-01-01T00:00:00Z";
        r.signals.analytics = true;
        r.lead_score = static_cast<int64_t>(i % 100);
        r.lead_reasons = {"No Meta Pixel", "Slow site"};
        store::Health h;
        h.mobile_friendly = true;
        h.https = "yes";
        h.copyright_year = 2019;
        r.health = h;
        r.people = {{"Ann Example", std::string("Owner"), std::nullopt}};
      }
      out.push_back(std::move(r));
    }
    return out;
  }();
  return rows;
}

// The rows are converted once and kept, so the cases that write from memory do not time the
// conversion; BM_BuildRows measures that separately.
const std::vector<lib::exporter::ExportRow>& table() {
  static const auto rows = lib::exporter::place_rows(leads());
  return rows;
}

// The file name is all that differs between the three formats. The table is fetched before the
// loop, so building it on first use stays out of the timing, and each iteration writes to the same
// path again.
void write_format(benchmark::State& state, const char* name) {
  const auto& rows = table();
  const auto path = (work_dir() / name).string();
  for (auto _ : state) {
    auto r = lib::exporter::write_table(path, lib::exporter::header(), rows);
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}

void BM_ExportXlsx(benchmark::State& s) {
  write_format(s, "leads.xlsx");
}
void BM_ExportJsonLines(benchmark::State& s) {
  write_format(s, "leads.jsonl");
}
void BM_ExportCsv(benchmark::State& s) {
  write_format(s, "leads.csv");
}

// The same leads in a store file, written in one transaction.
const fs::path& store_file() {
  // The project is created through the Store, and the rows then go in over a second connection to
  // the same file with one prepared statement. A failure aborts the program, since the store cases
  // have nothing to measure without this file.
  static const fs::path path = [] {
    const fs::path p = work_dir() / "leads.db";
    auto st = store::open(p.string());
    if (!st) std::abort();
    const int64_t project = st->create_project("Bench").value().id;
    auto db = store::db::Db::open(p.string()).value();
    auto tx = store::db::Tx::begin(db).value();
    auto ins = db.prepare(
                     "INSERT INTO places (project_id, key, name, place_id, url, address, phone, "
                     "phone_intl, website, rating, review_count, category, categories, lat, lng, "
                     "cid, reviews, status, created_at, updated_at, email, emails, enriched_at, "
                     "lead_score, lead_reasons, health, people, signals) VALUES (?, ?, ?, ?, ?, ?, "
                     "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                   .value();
    size_t i = 0;
    for (const auto& r : leads()) {
      const auto& pl = r.place;
      char created[32];
      // Days stop at 28 so that the date exists in every month. Lead 30 gives month 1 + 6, day 1 +
      // 2 and second 30: 2025-07-03T00:00:30Z.
      std::snprintf(created, sizeof created, "2025-%02zu-%02zuT00:00:%02zuZ", 1 + i % 12,
                    1 + i % 28, i % 60);
      ++i;
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // comes before the bind on each pass.
      ins.reset();
      // Values must follow the column order of the INSERT. The list columns are bound as joined
      // text with a different separator for each: a comma for categories, a bar for reviews, a
      // semicolon for reasons. These literals repeat the lists set in leads(), so change both
      // together. The address is bound twice because emails holds just that one.
      auto ok = ins.bind_all(
          project, r.key, pl.name, pl.place_id, pl.url, pl.address, pl.phone, pl.phone_intl,
          pl.website, pl.rating, pl.review_count, pl.category, std::string("Dentist, Orthodontist"),
          pl.lat, pl.lng, pl.cid,
          std::string("Friendly staff and a clean practice. | Quick appointment."), r.status,
          std::string(created), std::string(created), r.email, r.email, r.enriched_at, r.lead_score,
          std::string(r.lead_reasons.empty() ? "" : "No Meta Pixel; Slow site"),
          r.health ? json::to_json(*r.health) : std::string(),
          r.people.empty() ? std::string() : json::to_json(r.people), json::to_json(r.signals));
      if (!ok || !ins.run()) std::abort();
    }
    if (!tx.commit()) std::abort();
    // Moves the committed rows from the write-ahead log into the main file and empties the log, so
    // the exports read from the database file itself.
    if (!db.exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
    return p;
  }();
  return path;
}

// In the child: one export of the store's project to `dst` as the command does it; prints the
// seconds it took and the process's peak resident memory in KiB.
int export_child(const std::string& db_path, const std::string& dst) {
  // Opening the store and finding the project happen before the clock starts, so the seconds cover
  // the export alone, while the peak memory is that of the whole process. The store file holds a
  // single project, hence at(0). Any non-zero exit code makes the parent report a failed export.
  auto st = store::open(db_path);
  if (!st) return 2;
  const int64_t project = st->list_projects().value().at(0).id;
  const auto t0 = std::chrono::steady_clock::now();
  auto n = lib::exporter::export_places(*st, project, store::PlaceFilter{}, dst);
  if (!n) return 4;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%f %ld %lld\n", secs, ru.ru_maxrss, static_cast<long long>(*n));
  return 0;
}

// Runs one child per iteration and takes its time and memory from the line it prints. The store
// file is built before the loop, so the child only has to open it.
void store_export(benchmark::State& state, const char* name) {
  const auto db = store_file().string();
  const auto dst = (work_dir() / name).string();
  // The link is resolved here because inside the shell that popen starts, /proc/self would mean
  // another process.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string cmd = "'" + self + "' --export-child '" + db + "' '" + dst + "'";
  double peak_kib = 0;
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[128] = {0};
    // Reads until the child closes its output or the buffer is full; the byte held back keeps the
    // text terminated for sscanf. If popen fails, n is 0 and rc is -1, so the check below catches
    // it.
    size_t n = p ? std::fread(buf, 1, sizeof buf - 1, p) : 0;
    int rc = p ? ::pclose(p) : -1;
    double secs = 0;
    long rss = 0;
    long long rows = 0;
    // The row count is compared too, so an export that lost leads fails instead of showing up as a
    // fast one.
    if (rc != 0 || n == 0 || std::sscanf(buf, "%lf %ld %lld", &secs, &rss, &rows) != 3 ||
        rows != static_cast<long long>(kLeads)) {
      state.SkipWithError("the export failed");
      return;
    }
    state.SetIterationTime(secs);
    // Keeps the highest peak of all iterations, not an average; 51200 KiB would be shown as 50
    // MiB.
    peak_kib = std::max(peak_kib, static_cast<double>(rss));
  }
  state.counters["peak_MiB"] = peak_kib / 1024.0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLeads));
}

void BM_StoreExportXlsx(benchmark::State& s) {
  store_export(s, "store.xlsx");
}
void BM_StoreExportCsv(benchmark::State& s) {
  store_export(s, "store.csv");
}
void BM_StoreExportJsonLines(benchmark::State& s) {
  store_export(s, "store.jsonl");
}

// DoNotOptimize keeps the unused result from being optimised away. The result is a temporary, so
// freeing it is timed along with building it.
void BM_BuildRows(benchmark::State& state) {
  const auto& in = leads();
  for (auto _ : state) benchmark::DoNotOptimize(lib::exporter::place_rows(in));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The Python writers read the rows from our JSON Lines export, then time only their write.
constexpr const char* kPython = R"PY(
import csv, json, sys, time
src, dst, kind = sys.argv[1], sys.argv[2], sys.argv[3]
with open(src, encoding="utf-8") as f:
    objs = [json.loads(l) for l in f]
header = list(objs[0].keys())
rows = [list(o.values()) for o in objs]
t0 = time.perf_counter()
if kind == "xlsx":
    import xlsxwriter
    wb = xlsxwriter.Workbook(dst)
    ws = wb.add_worksheet()
    bold = wb.add_format({"bold": True})
    ws.write_row(0, 0, header, bold)
    for r, row in enumerate(rows, 1):
        for c, v in enumerate(row):
            if v is None:
                continue
            if isinstance(v, bool):
                ws.write_boolean(r, c, v)
            elif isinstance(v, (int, float)):
                ws.write_number(r, c, v)
            else:
                ws.write_string(r, c, v[:32767])
    wb.close()
else:
    with open(dst, "w", newline="", encoding="utf-8-sig") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for row in rows:
            w.writerow(["" if v is None else ("True" if v is True else "False" if v is False else v) for v in row])
print(time.perf_counter() - t0)
)PY";

// The input file is written by whichever Python case runs first and reused by the other, so both
// read the same cells that the in-memory cases write.
void python_writer(benchmark::State& state, const char* kind) {
  const auto src = (work_dir() / "python-input.jsonl").string();
  if (!fs::exists(src)) {
    auto r = lib::exporter::write_table(src, lib::exporter::header(), table());
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
  }
  const auto script = (work_dir() / "writer.py").string();
  // The temporary stream closes at the end of this statement, so the script is fully on disk
  // before Python is started.
  std::ofstream(script) << kPython;
  const auto dst = (work_dir() / (std::string("python.") + kind)).string();
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + src + "' '" + dst + "' " + kind;
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[64] = {0};
    size_t n = p ? std::fread(buf, 1, sizeof buf - 1, p) : 0;
    int rc = p ? ::pclose(p) : -1;
    if (rc != 0 || n == 0) {
      state.SkipWithError("the Python writer failed (python3-xlsxwriter installed?)");
      return;
    }
    // The script prints nothing but its elapsed seconds, so the whole output parses as one number.
    state.SetIterationTime(std::strtod(buf, nullptr));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLeads));
}

void BM_PythonXlsxwriter(benchmark::State& s) {
  python_writer(s, "xlsx");
}
void BM_PythonCsv(benchmark::State& s) {
  python_writer(s, "csv");
}

}  // namespace

BENCHMARK(BM_BuildRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportJsonLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);
// UseManualTime makes the library report the seconds given to SetIterationTime. Without it the
// figure would include starting the shell and the child and opening the store.
BENCHMARK(BM_StoreExportXlsx)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StoreExportCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StoreExportJsonLines)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PythonXlsxwriter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PythonCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv) {
  // Must come before the benchmark library sees the arguments: a child that went on from here
  // would run the benchmarks itself and start children of its own.
  if (argc == 4 && std::string(argv[1]) == "--export-child") return export_child(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // Runs after all cases because they share the folder. The error_code overload keeps a failed
  // clean-up from throwing.
  fs::remove_all(work_dir(), ec);
  return 0;
}
