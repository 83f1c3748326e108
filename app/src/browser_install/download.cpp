#include "app/src/browser_install/download.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "app/src/file_lock.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"
#include "platform/zip/zip.hpp"

extern char** environ;

namespace browser_install {

namespace fs = std::filesystem;

namespace {

InstallError err(std::string description, std::vector<std::string> causes = {}) {
  return InstallError{std::move(description), std::move(causes)};
}

InstallError from_http(const http::Error& e) {
  if (e.stopped()) return err("stopped");
  std::vector<std::string> causes;
  for (const auto& c : e.causes()) causes.push_back(c.text);
  return err(e.display(), std::move(causes));
}

InstallError io_error(const std::string& what) {
  return err(what, {std::strerror(errno)});
}

std::string random_suffix() {
  static std::mutex mu;
  static std::mt19937_64 rng(std::random_device{}());
  std::lock_guard lock(mu);
  static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 10; ++i) s += chars[rng() % 36];
  return s;
}

const json::Value* at_pointer(const json::Value& root, std::string_view pointer) {
  const json::Value* v = &root;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);  // the "/"
    size_t slash = pointer.find('/');
    std::string_view key = pointer.substr(0, slash);
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    if (!v->is_object()) return nullptr;
    v = v->find(key);
    if (!v) return nullptr;
  }
  return v;
}

constexpr std::string_view kLogTarget = "corvantis_lib::browser_install";

// The download lock: an exclusive lock on `chromium-download.lock` in the data folder. Every
// program using the folder (windows, the headless host) takes it before touching the archive, the
// new and old folders or `chromium`, and holds it to the end. The system lets go of it when its
// holder ends, however it ends, so a crashed download never blocks the next one. Each taking
// opens the file anew, so two threads of one program exclude each other too. The lock, or nullopt
// while another download holds it.
Result<std::optional<lib::FileLock>, InstallError> take_download_lock(const fs::path& data_dir) {
  auto lock = lib::FileLock::open(data_dir / kLockName);
  if (!lock) return fail(err(lock.error().what, {lock.error().cause}));
  auto taken = lock->try_lock(lib::FileLock::Kind::Exclusive);
  if (!taken) return fail(err(taken.error().what, {taken.error().cause}));
  if (!*taken) return std::optional<lib::FileLock>();
  return std::optional<lib::FileLock>(std::move(*lock));
}

// A build moved aside as `chromium.old-*` with no `chromium` beside it is what a swap left that
// ended between its two steps (a file system that cannot exchange two names at once, or an older
// version of this program): it is the build. That folder, if there is one.
std::optional<fs::path> build_moved_aside(const fs::path& data_dir) {
  const fs::path current = data_dir / "chromium";
  struct stat sb {};
  if (::lstat(current.c_str(), &sb) == 0 || errno != ENOENT) return std::nullopt;
  std::error_code ec;
  for (auto it = fs::directory_iterator(data_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path p = it->path();
    if (p.filename().string().rfind("chromium.old-", 0) != 0) continue;
    const fs::path exe = p / (std::string("chrome-") + kPlatformKey) / "chrome";
    if (::lstat(p.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) continue;
    if (::lstat(exe.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
    return p;
  }
  return std::nullopt;
}

// Puts a build moved aside back in place. Called under the download lock.
void restore_moved_build(const fs::path& data_dir) {
  auto aside = build_moved_aside(data_dir);
  if (!aside) return;
  const fs::path current = data_dir / "chromium";
  if (::rename(aside->c_str(), current.c_str()) == 0) {
    logging::info(kLogTarget, "restored the Chromium build left aside as {}", aside->string());
  } else {
    logging::warn(kLogTarget, "couldn't restore the Chromium build {}: {}", aside->string(),
                  std::strerror(errno));
  }
}

// Removes the leftovers of an interrupted download: `chromium.new-*` and `chromium.old-*`.
void remove_leftovers(const fs::path& data_dir) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(data_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("chromium.new-", 0) == 0 || name.rfind("chromium.old-", 0) == 0) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
  }
}

// Runs `exe --version` with standard input from /dev/null; the reason it does not run, if any.
std::optional<std::string> version_check(const fs::path& exe, std::stop_token st) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::string("cannot start it: ") + std::strerror(errno);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  // Nothing else of ours reaches the downloaded program, whatever a library opened in another
  // thread without close-on-exec (the export library's temporary files, the HTTP library's socket
  // pairs).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string path = exe.string();
  const char* argv[] = {path.c_str(), "--version", nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::string("cannot start it: ") + std::strerror(rc);
  }
  // Both streams share one pipe: the error text is what it printed, read to its end or the limit.
  // The limit holds until the program has ended, not only until its output has: one that closes
  // its output and keeps running is still waited for only that long.
  std::string text;
  const auto limit = rt::timeouts().browser_version_check;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  bool output_open = true;
  bool reaped = false;
  int status = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || st.stop_requested()) {
      timed_out = true;
      break;
    }
    const int slice = int(std::min<int64_t>(left.count(), output_open ? 200 : 20));
    if (!output_open) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        reaped = true;
        break;
      }
      if (w < 0 && errno != EINTR) break;
      ::poll(nullptr, 0, slice);
      continue;
    }
    pollfd p{out[0], POLLIN, 0};
    int n = ::poll(&p, 1, slice);
    if (n < 0 && errno != EINTR) {
      output_open = false;
      continue;
    }
    if (n <= 0) continue;
    char buf[4096];
    ssize_t r = ::read(out[0], buf, sizeof buf);
    if (r <= 0) {
      output_open = false;
      continue;
    }
    if (text.size() < 65536) text.append(buf, size_t(r));
  }
  ::close(out[0]);
  if (timed_out) ::kill(-pid, SIGKILL);
  while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    if (st.stop_requested()) return std::string("stopped");
    return "no answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // The first line that says something, else the exit status.
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    std::string line = text.substr(i, j - i);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) return line;
    i = j + 1;
  }
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "killed by signal " + std::to_string(WTERMSIG(status));
}

http::DownloadOptions download_options() {
  const rt::Timeouts& t = rt::timeouts();
  http::DownloadOptions o;
  o.user_agent = kUserAgent;
  o.connect_timeout = t.download_connect;
  o.stall_window = t.download_stall;
  return o;
}

}  // namespace

std::string DownloadProgress::serialize() const {
  json::Value v = json::Value::object();
  v.add("downloaded", downloaded);
  v.add("total", total ? json::Value(*total) : json::Value());
  v.add("stage", stage);
  return json::write(v);
}

std::optional<DownloadProgress> ProgressCounter::add(uint64_t chunk) {
  count_ += chunk;
  if (count_ - at_last_event_ > kProgressStep) {
    at_last_event_ = count_;
    return DownloadProgress{count_, total_, "downloading"};
  }
  return std::nullopt;
}

std::string no_build_error() {
  // Appended in place: `std::string(...) + kPlatformKey` draws false -Warray-bounds and
  // -Wstringop-overread warnings from GCC 12 at -O2 on the temporary's move.
  std::string text = "no Chromium build listed for ";
  text += kPlatformKey;
  return text;
}

std::string InstallError::reply_text() const {
  std::string s = "Couldn't download Chromium: " + description;
  for (const auto& c : causes) s += ": " + c;
  return s;
}

Result<std::string, InstallError> pick_build_url(std::string_view index_text) {
  auto doc = json::parse(index_text);
  if (!doc) return fail(err(doc.error().message));
  const json::Value* list = at_pointer(*doc, kBuildListPointer);
  if (!list || !list->is_array() || list->items().empty()) return fail(err(no_build_error()));
  for (const json::Value& entry : list->items()) {
    const json::Value* platform = entry.find("platform");
    if (!platform || !platform->is_string() || platform->as_string() != kPlatformKey) continue;
    const json::Value* url = entry.find("url");
    if (!url || !url->is_string()) return fail(err(no_build_error()));
    if (url->as_string().rfind("https:", 0) != 0)
      return fail(err("refusing a download over plain HTTP: " + url->as_string()));
    return url->as_string();
  }
  return fail(err(no_build_error()));
}

void restore_interrupted_install(const fs::path& data_dir) {
  // Most starts find nothing to do, and then take no lock (which would leave its file behind in
  // the data folder of a program that never downloads).
  if (!build_moved_aside(data_dir)) return;
  auto lock = take_download_lock(data_dir);
  if (!lock) {
    logging::warn(kLogTarget, "{}", lock.error().reply_text());
    return;
  }
  // A download running elsewhere restored it before it began.
  if (!*lock) return;
  restore_moved_build(data_dir);
}

Result<BrowserStatus, InstallError> install_chromium(
    const fs::path& data_dir, const std::function<void(const DownloadProgress&)>& emit,
    std::stop_token st) {
  const rt::Timeouts& t = rt::timeouts();
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(err("cannot create " + data_dir.string(), {ec.message()}));
  // Two downloads would write the same archive and clear each other's folders: one at a time,
  // whichever program asks.
  auto lock = take_download_lock(data_dir);
  if (!lock) return fail(std::move(lock.error()));
  if (!*lock) return fail(err("a download is already running"));
  restore_moved_build(data_dir);
  remove_leftovers(data_dir);

  // The version index, a small document.
  auto small = download_options();
  small.deadline = t.small_document;
  small.max_bytes = 1048576;
  auto index = http::get_document(kIndexUrl, small, st);
  if (!index) return fail(from_http(index.error()));
  auto url = pick_build_url(index->body);
  if (!url) return fail(std::move(url.error()));

  const fs::path archive = data_dir / kArchiveName;
  fs::path staging;
  // Whatever happens from here, the archive goes, and so does a staging folder not swapped in.
  struct Cleanup {
    const fs::path& archive;
    fs::path& staging;
    ~Cleanup() {
      std::error_code e;
      fs::remove(archive, e);
      if (!staging.empty()) fs::remove_all(staging, e);
    }
  } cleanup{archive, staging};

  int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(io_error("cannot create " + archive.string()));
  ::fchmod(fd, 0600);  // an existing file keeps its mode otherwise
  std::optional<ProgressCounter> progress;
  std::string write_error;
  auto options = download_options();
  options.max_bytes = kMaxArchiveBytes;
  http::DownloadHandlers handlers;
  handlers.on_start = [&](std::optional<uint64_t> length) { progress.emplace(length); };
  handlers.on_data = http::write_to(fd, write_error, [&](size_t written) {
    if (auto event = progress->add(written)) emit(*event);
  });
  auto got = http::download(*url, options, handlers, st);
  int close_rc = ::close(fd);
  if (!got) {
    if (!write_error.empty()) return fail(err("cannot write " + archive.string(), {write_error}));
    if (got.error().too_large())
      return fail(err("the archive is larger than " + std::to_string(kMaxArchiveBytes) + " bytes"));
    return fail(from_http(got.error()));
  }
  if (close_rc != 0) return fail(io_error("cannot write " + archive.string()));
  if (!progress) progress.emplace(got->length);
  emit(progress->unpacking());

  // Unpack into a folder of our own, check the build there, then swap it in.
  std::string tmpl = (data_dir / "chromium.new-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    return fail(io_error("cannot create a folder in " + data_dir.string()));
  staging = tmpl;
  if (st.stop_requested()) return fail(err("stopped"));
  auto unpacked = unzip::unpack(archive, staging, {kMaxUnpackedEntries, kMaxUnpackedBytes});
  if (!unpacked) return fail(err(unpacked.error()));
  if (st.stop_requested()) return fail(err("stopped"));

  const fs::path final_exe = chromium_exe_path(data_dir);
  const fs::path staged_exe = staging / (std::string("chrome-") + kPlatformKey) / "chrome";
  struct stat sb {};
  if (::lstat(staged_exe.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
    return fail(err("Chromium unpacked but " + final_exe.string() + " is missing"));
  if (auto why = version_check(staged_exe, st)) {
    if (*why == "stopped") return fail(err("stopped"));
    return fail(err("Chromium unpacked but " + final_exe.string() + " does not run: " + *why));
  }

  const fs::path current = data_dir / "chromium";
  if (::lstat(current.c_str(), &sb) != 0) {
    // The first build: one rename puts it in place.
    if (::rename(staging.c_str(), current.c_str()) != 0)
      return fail(io_error("cannot move the new build to " + current.string()));
    staging.clear();
    return BrowserStatus{final_exe.string(), "downloaded"};
  }
  // One step swaps the two folders, so there is never a moment without a build; the previous
  // one now has the staging folder's name, and goes with it.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0)
    return BrowserStatus{final_exe.string(), "downloaded"};
  if (errno != EINVAL && errno != ENOSYS)
    return fail(io_error("cannot move the new build to " + current.string()));
  // A file system that cannot exchange two names: the previous build is moved aside first. Should
  // the program end between the two steps, the next start or download puts it back.
  const fs::path old = data_dir / ("chromium.old-" + random_suffix());
  if (::rename(current.c_str(), old.c_str()) != 0)
    return fail(io_error("cannot move " + current.string()));
  if (::rename(staging.c_str(), current.c_str()) != 0) {
    InstallError e = io_error("cannot move the new build to " + current.string());
    ::rename(old.c_str(), current.c_str());  // put the previous build back
    return fail(std::move(e));
  }
  staging = old;  // the previous build goes with the clean-up
  return BrowserStatus{final_exe.string(), "downloaded"};
}

}  // namespace browser_install
