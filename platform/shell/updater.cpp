/*
 * Asks an update host for a newer version and installs it into a per-user folder tree, working on
 * background threads. Updater::check turns the host's answer into an offer stored in found_ under
 * mu_, and Updater::install copies that offer, so a check that found something has to come first.
 * Install keeps a fixed order: download into a private folder, verify the signature, unpack into a
 * hidden folder, rename it to its version, then switch the `current` link. Service runs both
 * operations on threads that share one stop token and delivers the replies from them. Expected
 * failures travel as text in Result.
 */
#include "platform/shell/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"
#include "platform/shell/minisign.hpp"
#include "platform/zip/zip.hpp"

namespace updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "corvantis_lib::updater";

// An empty string is not numeric, which is how number() comes to refuse a blank part such as the
// middle of "1..2".
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A version number: digits without a leading zero, small enough for 64 bits.
std::optional<uint64_t> number(std::string_view s) {
  // Eighteen digits stay below 10^18, well under the 64-bit limit of about 1.8 * 10^19, so the
  // loop below cannot overflow. "0" passes and "01" does not.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + uint64_t(c - '0');
  return v;
}

// A name part nobody can guess, for links made beside the ones they replace.
std::string random_suffix() {
  // sodium_init may be called repeatedly: it returns 1 when already initialised, and only a
  // negative result means failure.
  if (sodium_init() < 0) std::abort();  // no usable random source: nothing safe to do
  unsigned char bytes[6];
  randombytes_buf(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string s;
  // Each byte gives two characters, high half first, so 0x3f becomes "3f" and the suffix is 12
  // characters long.
  for (unsigned char b : bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

// Reads errno when called, so it must directly follow the failed call, before anything else can
// overwrite the value.
std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A link named `name` in `root` pointing at `target`, made beside it and renamed over it, so the
// link is replaced in one step and never missing.
Result<void, std::string> switch_link(const fs::path& root, const std::string& name,
                                      const std::string& target) {
  // The names start with ".current-" or ".previous-", the prefixes remove_leftovers() looks for,
  // so a link stranded between symlink and rename is cleared by the next install.
  const fs::path tmp = root / ("." + name + "-" + random_suffix());
  if (::symlink(target.c_str(), tmp.c_str()) != 0)
    return fail(errno_text("cannot create " + tmp.string()));
  if (::rename(tmp.c_str(), (root / name).c_str()) != 0) {
    // The message is built before the unlink, which could change errno.
    std::string e = errno_text("cannot switch " + (root / name).string());
    ::unlink(tmp.c_str());
    return fail(e);
  }
  return {};
}

// Leftovers of an install that was cut short: download and staging folders, temporary links.
void remove_leftovers(const fs::path& root) {
  std::error_code ec;
  for (const fs::path& dir : {root, root / "versions"}) {
    // A folder that cannot be read sets ec and is passed over silently; opening the next one
    // resets it.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string n = it->path().filename().string();
      // In `versions` a leading dot is enough to mark a leftover, covering both the ".new-" and
      // ".old-" folders of install(). Real version folders start with a digit, because
      // parse_version() accepts nothing else.
      const bool stale = dir == root ? n.starts_with(".update-") || n.starts_with(".current-") ||
                                           n.starts_with(".previous-")
                                     : n.starts_with(".");
      // Kept apart from ec, so one entry that cannot be removed does not end the loop.
      std::error_code rm;
      if (stale) fs::remove_all(it->path(), rm);
    }
  }
}

// Gives the object with just its event name; "Started" and "Progress" get a "data" member added by
// the caller, "Finished" goes out as it is.
json::Value progress(std::string_view event) {
  json::Value v = json::Value::object();
  v.add("event", std::string(event));
  return v;
}

}  // namespace

// Fixed at compile time for the two named processors and asked of the kernel otherwise. The result
// goes into the check's query and into the archive name the signature has to cover.
std::string build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  struct utsname u {};
  ::uname(&u);
  return u.machine;
#endif
}

// Splits at the first '-', so later hyphens belong to the pre-release: "1.0.0-rc-1" gives the core
// "1.0.0" and the single identifier "rc-1". No accepted text contains a slash or starts with a
// dot, which install() relies on when it uses the version as a folder name.
std::optional<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view core = text;
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    while (true) {
      size_t dot = pre.find('.');
      std::string_view id = pre.substr(0, dot);
      // Catches both "a..b" and a trailing dot: after "a." the remaining text is empty and the
      // next round ends here.
      if (id.empty()) return std::nullopt;
      for (char c : id) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return std::nullopt;
      }
      // Only purely numeric identifiers are held to this: "01" fails while "0" and "0a" pass.
      // compare() depends on it when it ranks numbers by their length.
      if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(core.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    core.remove_prefix(dot == std::string_view::npos ? core.size() : dot + 1);
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release ranks below its release.
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Without leading zeros the longer number is the larger, so "2" ranks below "11"; equal
      // lengths can be compared as text. This also works for identifiers too long for 64 bits.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher: "0.1.2-alpha" comes
  // before "0.1.2-alpha.1".
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// Has three outcomes: an error, an empty optional for no update, or the offer. The fields are
// validated before the versions are compared, so a malformed offer is an error even when it is not
// newer.
Result<std::optional<Update>, std::string> read_answer(long status, std::string_view body,
                                                       std::string_view running) {
  if (status == 204) return std::optional<Update>();
  if (status != 200)
    return fail("unexpected answer from the update host: status " + std::to_string(status));
  auto doc = json::parse(body);
  if (!doc) return fail("invalid update answer: " + doc.error().message);
  if (!doc->is_object()) return fail(std::string("invalid update answer: not a JSON object"));
  // The pointer refers into `doc`, so its text is copied out while `doc` lives. Null stands for an
  // absent key and for a value of another type alike.
  auto text = [&](std::string_view key) -> const std::string* {
    const json::Value* v = doc->find(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
  };
  auto missing = [](std::string_view key) {
    return "invalid update answer: \"" + std::string(key) + "\" is missing or not a text";
  };
  Update u;
  for (auto [key, out] : {std::pair<std::string_view, std::string*>{"version", &u.version},
                          {"url", &u.url},
                          {"signature", &u.signature}}) {
    const std::string* s = text(key);
    if (!s) return fail(missing(key));
    *out = *s;
  }
  // Notes are optional: absent or null leaves them empty, and any other non-text value is an
  // error.
  if (const json::Value* notes = doc->find("notes"); notes && !notes->is_null()) {
    if (!notes->is_string()) return fail(missing("notes"));
    u.notes = notes->as_string();
  }
  auto offered = parse_version(u.version);
  if (!offered) return fail("invalid update version: " + u.version);
  // The length test comes first so that begin() + 6 stays inside the string. Case is ignored, so
  // "HTTPS:" passes too.
  if (u.url.size() < 6 ||
      !std::equal(u.url.begin(), u.url.begin() + 6, "https:", [](char a, char b) {
        return char(std::tolower(static_cast<unsigned char>(a))) == b;
      }))
    return fail("refusing an update download that is not https: " + u.url);
  auto current = parse_version(running);
  // If the running version does not parse, the comparison is skipped and any valid offer counts as
  // newer. With "0.2.0" running, an offered "0.2.0-rc.1" ranks lower and gives no update.
  if (current && compare(*offered, *current) <= 0) return std::optional<Update>();
  return std::optional<Update>(std::move(u));
}

std::string endpoint(std::string_view host, std::string_view arch, std::string_view running) {
  std::string t = "https://" + std::string(host) +
                  "/api/update?target={{target}}&arch={{arch}}&current_version={{current_version}}";
  // Replaces the first match only, which is enough as each placeholder occurs once. For x86_64
  // running 0.2.0 the query ends as target=linux&arch=x86_64&current_version=0.2.0.
  auto put = [&t](std::string_view key, std::string_view value) {
    if (size_t at = t.find(key); at != std::string::npos) t.replace(at, key.size(), value);
  };
  put("{{target}}", "linux");
  put("{{arch}}", arch);
  put("{{current_version}}", running);
  return t;
}

std::optional<fs::path> per_user_root(const fs::path& exe, std::string_view running) {
  const fs::path bin = exe.parent_path();
  const fs::path version_dir = bin.parent_path();
  const fs::path versions = version_dir.parent_path();
  if (exe.filename() != "corvantis" || bin.filename() != "bin" ||
      version_dir.filename() != running || versions.filename() != "versions")
    return std::nullopt;
  const fs::path root = versions.parent_path();
  struct stat sb {};
  // lstat looks at `current` itself instead of following it. A real folder of that name is
  // refused; switch_link() could not rename a link over it.
  if (::lstat((root / "current").c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode)) return std::nullopt;
  std::error_code e1, e2;
  // Resolving both sides keeps a linked parent folder from making equal paths differ. A dangling
  // `current` sets e1 and also yields no root.
  const fs::path a = fs::canonical(root / "current", e1);
  const fs::path b = fs::canonical(version_dir, e2);
  if (e1 || e2 || a != b) return std::nullopt;
  return root;
}

Updater::Updater(Config config) : config_(std::move(config)) {
  // Must be taken before any install: once `current` names a new version it no longer resolves to
  // this program's folder, and per_user_root() would return nothing.
  root_at_start_ = per_user_root(config_.exe, config_.running_version);
}

fs::path Updater::restart_target() const {
  // The path runs through the link, so it leads to whichever version `current` names when the
  // restart happens.
  if (root_at_start_) return *root_at_start_ / "current" / "bin" / "corvantis";
  return "/proc/self/exe";
}

Result<std::string, std::string> Updater::check(std::stop_token st) {
  if (!configured()) return fail(std::string(kNotConfigured));
  // Checked before the request, so an unusable key is reported without contacting the host.
  if (auto key = minisign::read_public_key(config_.pubkey); !key) return fail(key.error());
  const rt::Timeouts& t = rt::timeouts();
  http::DownloadOptions o;
  o.user_agent = config_.user_agent;
  o.connect_timeout = t.download_connect;
  o.stall_window = t.download_stall;
  o.deadline = t.small_document;
  o.max_bytes = kMaxAnswerBytes;
  auto doc =
      http::get_document(endpoint(config_.host, config_.arch, config_.running_version), o, st);
  if (!doc) return fail(doc.error().stopped() ? std::string("stopped") : doc.error().with_causes());
  auto answer = read_answer(doc->status, doc->body, config_.running_version);
  if (!answer) return fail(answer.error());
  // The text "null" is valid JSON, so both outcomes use the same string reply.
  if (!*answer) return std::string("null");
  json::Value v = json::Value::object();
  v.add("version", (*answer)->version);
  v.add("current_version", config_.running_version);
  v.add("notes", (*answer)->notes);
  {
    // Held for the assignment alone, not during the request. The reply was filled before this,
    // because the move empties the answer.
    std::lock_guard lock(mu_);
    found_ = std::move(**answer);
  }
  return json::write(v);
}

Result<void, std::string> Updater::install(const ProgressFn& emit, std::stop_token st) {
  if (!configured()) return fail(std::string(kNotConfigured));
  std::optional<Update> update;
  {
    // Works on a copy, so a check running alongside can replace found_ without changing this
    // install.
    std::lock_guard lock(mu_);
    update = found_;
  }
  if (!update) return fail(std::string("no update to install"));
  // A second install fails at once instead of queueing; the lock is held until this function
  // returns.
  std::unique_lock busy(installing_, std::try_to_lock);
  if (!busy.owns_lock()) return fail(std::string("an update is already being installed"));
  const std::string& running = config_.running_version;
  // Looked up afresh rather than taken from root_at_start_. After a switch the same process gets
  // no root here, so another install has to wait for the restart.
  const auto root = per_user_root(config_.exe, running);
  if (!root)
    return fail("this copy of Corvantis is not a per-user install (" + config_.exe.string() +
                "), so it cannot update itself");
  auto key = minisign::read_public_key(config_.pubkey);
  if (!key) return fail(key.error());
  // The version names a folder: checked again here, whatever the check let through.
  if (!parse_version(update->version) || update->version == running)
    return fail("invalid update version: " + update->version);

  // Has to run under the install lock and before this install makes its own folders, whose names
  // match the same prefixes.
  remove_leftovers(*root);
  const fs::path versions = *root / "versions";
  const std::string name = "corvantis-" + update->version + "-linux-" + config_.arch + ".zip";
  fs::path download_dir, staging, installed;
  int fd = -1;
  // Whatever fails, what this install made goes again; `installed` is cleared once switched to.
  struct Cleanup {
    // References, so the destructor sees the values at the time of return. Emptying a path is how
    // the code below gives up its removal.
    fs::path &download_dir, &staging, &installed;
    int& fd;
    ~Cleanup() {
      std::error_code e;
      if (fd >= 0) ::close(fd);
      if (!download_dir.empty()) fs::remove_all(download_dir, e);
      if (!staging.empty()) fs::remove_all(staging, e);
      if (!installed.empty()) fs::remove_all(installed, e);
    }
  } cleanup{download_dir, staging, installed, fd};

  // mkdtemp writes the chosen name over the X's, hence the writable string. download_dir is set
  // only on success, so a failure leaves Cleanup nothing to remove.
  std::string tmpl = (*root / ".update-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    return fail(errno_text("cannot create a folder in " + root->string()));
  download_dir = tmpl;
  const fs::path archive = download_dir / name;
  // Opened for reading too, because the download, the signature check and the unpacking all use
  // this one descriptor. O_EXCL makes an already existing file an error.
  fd = ::open(archive.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text("cannot create " + archive.string()));

  // 1. The download, with progress at most about ten times a second.
  using Clock = std::chrono::steady_clock;
  const rt::Timeouts& t = rt::timeouts();
  http::DownloadOptions o;
  o.user_agent = config_.user_agent;
  o.connect_timeout = t.download_connect;
  o.stall_window = t.download_stall;
  o.max_bytes = kMaxArchiveBytes;
  // Bytes written since the last event. Each chunkLength is therefore an increment, and the
  // receiver has to add them up.
  uint64_t pending = 0;
  Clock::time_point last_event = Clock::now();
  std::string write_error;
  auto flush = [&] {
    if (pending == 0) return;
    json::Value data = json::Value::object();
    data.add("chunkLength", pending);
    json::Value ev = progress("Progress");
    ev.add("data", std::move(data));
    emit(json::write(ev));
    pending = 0;
    last_event = Clock::now();
  };
  http::DownloadHandlers h;
  h.on_start = [&](std::optional<uint64_t> length) {
    json::Value data = json::Value::object();
    data.add("contentLength", length ? json::Value(*length) : json::Value());
    json::Value ev = progress("Started");
    ev.add("data", std::move(data));
    emit(json::write(ev));
    last_event = Clock::now();
  };
  // With writes 30, 60 and 110 ms after the last event, the first two only add to `pending` and
  // the third sends the sum of all three.
  h.on_data = http::write_to(fd, write_error, [&](size_t written) {
    pending += written;
    if (Clock::now() - last_event >= std::chrono::milliseconds(100)) flush();
  });
  auto got = http::download(update->url, o, h, st);
  if (!got) {
    // Comes first so that a failed local write is reported as such and not as a transfer problem.
    if (!write_error.empty()) return fail("cannot write " + archive.string() + ": " + write_error);
    if (got.error().stopped()) return fail(std::string("stopped"));
    if (got.error().too_large())
      return fail("the update is larger than " + std::to_string(kMaxArchiveBytes) + " bytes");
    return fail(got.error().with_causes());
  }
  // Sends what has gathered since the last timed event; without it the increments would add up to
  // less than the download. "Finished" then marks the end of the download, not of the install.
  flush();
  emit(json::write(progress("Finished")));

  // 2. The signature, over the bytes on disk, before anything is unpacked.
  auto signature = minisign::base64_decode(update->signature);
  if (!signature)
    return fail(std::string("the update's signature does not verify: the signature is not base64"));
  if (auto ok = minisign::verify(fd, *signature, *key, name); !ok)
    return fail("the update's signature does not verify: " + ok.error());
  if (st.stop_requested()) return fail(std::string("stopped"));

  // 3. Unpack beside the other versions from the same open file, then name it.
  tmpl = (versions / ("." + update->version + ".new-XXXXXX")).string();
  // Staging lies inside `versions`, so the later rename to the final name stays within one
  // filesystem and happens in one step.
  if (!::mkdtemp(tmpl.data()))
    return fail(errno_text("cannot create a folder in " + versions.string()));
  staging = tmpl;
  auto unpacked = unzip::unpack_fd(fd, staging, {kMaxUnpackedEntries, kMaxUnpackedBytes});
  if (!unpacked) return fail(unpacked.error());
  struct stat sb {};
  const fs::path program = staging / "bin" / "corvantis";
  // lstat makes a link in the program's place fail as well. Without this test `current` could be
  // switched to a version that cannot start.
  if (::lstat(program.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode) || !(sb.st_mode & S_IXUSR))
    return fail(std::string("the update has no bin/corvantis"));
  // The last point where a stop is honoured; from here the install runs on to success or an error.
  if (st.stop_requested()) return fail(std::string("stopped"));
  const fs::path target = versions / update->version;
  // A folder cannot be renamed over one that has content, so the old one moves aside first. Its
  // dotted name lets a later remove_leftovers() finish an interrupted removal.
  if (::lstat(target.c_str(), &sb) == 0) {
    // A folder of that name from an earlier attempt; never the running one (checked above).
    const fs::path aside = versions / ("." + update->version + ".old-" + random_suffix());
    if (::rename(target.c_str(), aside.c_str()) != 0)
      return fail(errno_text("cannot move " + target.string()));
    std::error_code e;
    fs::remove_all(aside, e);
  }
  if (::rename(staging.c_str(), target.c_str()) != 0)
    return fail(errno_text("cannot move the update to " + target.string()));
  // The staging path no longer exists. Removal passes to `installed`, so a failed switch takes the
  // new version folder away again.
  staging.clear();
  installed = target;

  // 4. The switch: one rename replaces `current`; then `previous` names the version that ran.
  if (auto sw = switch_link(*root, "current", "versions/" + update->version); !sw)
    return fail(sw.error());
  // `current` now points into this folder, so Cleanup must leave it alone.
  installed.clear();
  // Only logged, because the new version is already in place and an error would report the install
  // as failed.
  if (auto prev = switch_link(*root, "previous", "versions/" + running); !prev)
    logging::warn(kLog, "the previous version is not linked: {}", prev.error());
  std::error_code ec;
  for (auto it = fs::directory_iterator(versions, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string n = it->path().filename().string();
    std::error_code rm;
    // The running version stays because its program is still in use and `previous` points at it.
    if (n != update->version && n != running) fs::remove_all(it->path(), rm);
  }
  {
    // The offer is used up; another install needs a new check first.
    std::lock_guard lock(mu_);
    found_.reset();
  }
  logging::info(kLog, "installed {}; it runs after the restart", update->version);
  return {};
}

bool Service::spawn(std::function<void(std::stop_token)> work) {
  // Covers both the stop test and the push, so stop() either finds the new thread in threads_ or
  // makes this call return false.
  std::lock_guard lock(threads_mu_);
  if (stop_.stop_requested()) return false;
  // Threads that have finished are let go; a check every few hours never piles them up anyway.
  std::erase_if(threads_, [](const Worker& w) { return w.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The work gets the token of stop_, not the jthread's own, so one request reaches all workers.
  // `done` is set last, which keeps the join short when a finished worker is erased.
  threads_.push_back(Worker{std::jthread([work = std::move(work), st = stop_.get_token(), done] {
                              work(st);
                              done->store(true);
                            }),
                            done});
  return true;
}

void Service::check(Reply reply) {
  // Shared because either the thread or the refusal below calls the reply. When spawn() returns
  // false the lambda is gone, but the reply is still held here.
  auto shared = std::make_shared<Reply>(std::move(reply));
  if (!spawn([this, shared](std::stop_token st) { (*shared)(updater_.check(st)); }))
    (*shared)(fail(std::string("stopped")));
}

void Service::install(ProgressFn progress, Reply reply) {
  auto shared = std::make_shared<Reply>(std::move(reply));
  if (!spawn([this, progress = std::move(progress), shared](std::stop_token st) {
        auto done = updater_.install(progress, st);
        // Turns the valueless success into text so that install and check can share one Reply
        // type.
        if (done) return (*shared)(std::string("null"));
        (*shared)(fail(done.error()));
      }))
    (*shared)(fail(std::string("stopped")));
}

void Service::stop() {
  std::vector<Worker> threads;
  {
    std::lock_guard lock(threads_mu_);
    stop_.request_stop();
    // The threads are taken out under the lock but joined without it. A reply may call check() or
    // install(), which need the same mutex, and joining while holding it would deadlock. A later
    // stop(), such as the destructor's, finds an empty list.
    threads.swap(threads_);
  }
  for (auto& w : threads)
    if (w.thread.joinable()) w.thread.join();
}

}  // namespace updater
