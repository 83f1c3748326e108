#pragma once
// The shell's updater, without GTK: the check against the update host, the download, the
// signature check, the unpack and the switch of a per-user install, and what a restart runs.
//
// A per-user install keeps each version in a folder of its own and points a link at the one
// that runs:
//   <root>/versions/<version>/bin/corvantis
//   <root>/current  -> versions/<version>
//   <root>/previous -> versions/<version before>
// An update is unpacked beside the others and `current` is switched with one rename, so a
// crash at any moment leaves either the old or the new version runnable. Nothing downloaded
// runs before the restart.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/rt/result.hpp"

namespace updater {

inline constexpr uint64_t kMaxArchiveBytes = 268435456;    // 256 MiB
inline constexpr uint64_t kMaxUnpackedBytes = 1073741824;  // 1 GiB
inline constexpr uint64_t kMaxUnpackedEntries = 10000;
inline constexpr uint64_t kMaxAnswerBytes = 1048576;  // the update answer
inline constexpr const char* kNotConfigured = "updates are not configured in this build";
inline constexpr const char* kProgressEvent = "updater://progress";

// The processor this build runs on, as the kernel names it ("x86_64", "aarch64").
std::string build_arch();

// A plain semantic version: MAJOR.MINOR.PATCH, optionally "-" and a pre-release of
// [0-9A-Za-z.-] (no build metadata). It names a folder, so nothing else is accepted.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};
std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence: negative, 0 or positive.
int compare(const Version& a, const Version& b);

// What the update host offers.
struct Update {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// Reads the update host's answer: 204 or a version not newer than `running` is no update.
Result<std::optional<Update>, std::string> read_answer(long status, std::string_view body,
                                                       std::string_view running);

// The check's address for this host, processor and running version.
std::string endpoint(std::string_view host, std::string_view arch, std::string_view running);

// The install's root when `exe` (a real path) is <root>/versions/<running>/bin/corvantis and
// <root>/current is a link that resolves to that version folder.
std::optional<std::filesystem::path> per_user_root(const std::filesystem::path& exe,
                                                   std::string_view running);

struct Config {
  std::string host;    // the update host; empty when this build has none
  std::string pubkey;  // the minisign public key, 152 characters of base64; empty likewise
  std::string running_version;
  std::string arch = build_arch();
  std::filesystem::path exe;  // the running executable's real path
  std::string user_agent = "Corvantis";
};

// Receives each "updater://progress" payload.
using ProgressFn = std::function<void(const std::string& payload_json)>;

class Updater {
 public:
  explicit Updater(Config config);

  // Asks the update host. Replies {"version","current_version","notes"} for a newer version
  // (and keeps it for install), or null.
  Result<std::string, std::string> check(std::stop_token st = {});

  // Downloads, verifies, unpacks and switches to the update the last check found.
  Result<void, std::string> install(const ProgressFn& progress, std::stop_token st = {});

  // What a restart executes: the `current` link's program in a per-user install (as found at
  // start, before any switch), else the running file.
  std::filesystem::path restart_target() const;

 private:
  bool configured() const { return !config_.host.empty() && !config_.pubkey.empty(); }
  Config config_;
  std::optional<std::filesystem::path> root_at_start_;
  std::mutex mu_;  // guards found_
  std::optional<Update> found_;
  std::mutex installing_;
};

// Runs the updater's operations on threads of their own, never on the caller's; the replies
// come from those threads. stop() (and the destructor) ends a download at once and waits for
// every thread.
class Service {
 public:
  using Reply = std::function<void(Result<std::string, std::string>)>;
  explicit Service(Config config) : updater_(std::move(config)) {}
  ~Service() { stop(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void check(Reply reply);
  void install(ProgressFn progress, Reply reply);  // replies "null" once installed
  void stop();
  std::filesystem::path restart_target() const { return updater_.restart_target(); }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // False once stopped: the work is not started.
  bool spawn(std::function<void(std::stop_token)> work);
  Updater updater_;
  std::stop_source stop_;
  std::mutex threads_mu_;
  std::vector<Worker> threads_;
};

}  // namespace updater
