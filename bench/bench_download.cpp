// The browser download's speed and memory against the fake download hosts.
//
// BM_Download200MB: install_browser's whole path (version index, the archive streamed to disk,
// the unpack into a new folder, the --version check, the swap) for an archive of about 200 MB:
// a chrome stand-in and 204 files of 1 MiB (deflated: random bytes with a tail of text, so the
// archive stays about as large as what it holds and inflating has some work to do). Counters:
// download MB/s (from the first byte asked for to the "unpacking" event), the unpack-check-swap
// time, and the growth of this process's peak resident memory over the run, which stays flat
// because the archive is streamed in both directions. The archive is made on disk before the first
// run, file by file, so making it does not raise the peak either.
//
// Needs a build with tests (the http test hooks): build/release/bench/bench_download
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/src/browser_install/download.hpp"
#include "platform/http/http.hpp"
#include "tests/fake_downloads/fixtures.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 204;
constexpr size_t kFileBytes = 1 << 20;

double peak_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// The archive, written through libzip from files on disk so no 200 MB buffer exists.
void make_archive(const fs::path& dir, const fs::path& zip_path) {
  fs::create_directories(dir / "src");
  fake_downloads::write_file(dir / "src/chrome", fake_downloads::chrome_stand_in());
  for (int i = 0; i < kFiles; ++i) {
    std::string data = fake_downloads::random_bytes(kFileBytes - 65536, unsigned(i + 1));
    while (data.size() < kFileBytes)
      data += "part of a browser build, file " + std::to_string(i) + "\n";
    data.resize(kFileBytes);
    fake_downloads::write_file(dir / "src" / ("lib" + std::to_string(i) + ".so"), data);
  }
  int err = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  auto add = [&](const std::string& name, const fs::path& file, mode_t mode) {
    zip_source_t* src = zip_source_file(z, file.c_str(), 0, -1);
    zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX,
                                     zip_uint32_t(mode) << 16);
  };
  zip_dir_add(z, "chrome-linux64", ZIP_FL_ENC_UTF_8);
  add("chrome-linux64/chrome", dir / "src/chrome", S_IFREG | 0755);
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = "lib" + std::to_string(i) + ".so";
    add("chrome-linux64/" + n, dir / "src" / n, S_IFREG | 0644);
  }
  if (zip_close(z) != 0)
    throw std::runtime_error(std::string("cannot write the benchmark archive: ") + zip_strerror(z));
  fs::remove_all(dir / "src");
}

void BM_Download200MB(benchmark::State& state) {
  if (!http::test_hooks_built()) {
    state.SkipWithError("this build lacks the http test hooks (build with tests)");
    return;
  }
  // The fake download hosts' script is found through the source tree.
  ::setenv("CV_SOURCE_DIR", CV_SOURCE_TREE, 0);
  const fs::path base =
      fs::temp_directory_path() / ("bench-download-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path served = base / "served";
  fs::create_directories(served);
  make_archive(base / "make", served / "big.zip");
  const double archive_mb = double(fs::file_size(served / "big.zip")) / 1e6;
  fake_downloads::Server server;
  server.set_env();
  std::string index;
  json::write_string(index, fake_downloads::Fixtures::index_for("big.zip"));
  server.configure(
      R"({"root":")" + served.string() +
      R"(","paths":{"/chrome-for-testing/last-known-good-versions-with-downloads.json":{"body":)" +
      index + "}}}");
  const fs::path data = base / "data";
  fs::create_directories(data);

  const double peak_before = peak_mb();
  double download_s = 0, unpack_s = 0;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Clock::time_point unpacking = start;
    auto r =
        browser_install::install_chromium(data, [&](const browser_install::DownloadProgress& p) {
          if (p.stage == "unpacking") unpacking = Clock::now();
        });
    const auto end = Clock::now();
    if (!r) {
      state.SkipWithError(r.error().reply_text().c_str());
      break;
    }
    download_s += std::chrono::duration<double>(unpacking - start).count();
    unpack_s += std::chrono::duration<double>(end - unpacking).count();
  }
  const double n = double(state.iterations());
  state.counters["archive_MB"] = archive_mb;
  state.counters["download_MB_per_s"] = n > 0 && download_s > 0 ? archive_mb * n / download_s : 0;
  state.counters["unpack_check_swap_s"] = n > 0 ? unpack_s / n : 0;
  state.counters["peak_growth_MB"] = peak_mb() - peak_before;
  fs::remove_all(base);
}
BENCHMARK(BM_Download200MB)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
