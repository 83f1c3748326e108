#pragma once
// The Chromium download behind install_browser: the version index, the archive streamed into the
// data folder with progress events, the unpack into a new folder, a check that the build runs,
// and only then the swap into `chromium`. A failure leaves the previous build (or none) as it was.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/browser_install/browser_install.hpp"
#include "platform/rt/result.hpp"

namespace browser_install {

inline constexpr const char* kIndexUrl =
    "https://googlechromelabs.github.io/chrome-for-testing/"
    "last-known-good-versions-with-downloads.json";
inline constexpr const char* kUserAgent = "Corvantis";
inline constexpr const char* kBuildListPointer = "/channels/Stable/downloads/chrome";
inline constexpr const char* kArchiveName = "chromium-download.zip";
// Held by the one download running on a data folder, whichever process runs it.
inline constexpr const char* kLockName = "chromium-download.lock";
inline constexpr uint64_t kMaxArchiveBytes = 1073741824;   // 1 GiB
inline constexpr uint64_t kMaxUnpackedBytes = 2147483648;  // 2 GiB
inline constexpr uint64_t kMaxUnpackedEntries = 20000;
inline constexpr uint64_t kProgressStep = 1000000;  // an event after more than this many bytes

// The payload of "browser://download".
struct DownloadProgress {
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  std::string stage;  // "downloading" or "unpacking"
  std::string serialize() const;
  bool operator==(const DownloadProgress&) const = default;
};

// The progress rule: an event each time the count passes the count at the last event by more
// than kProgressStep, then one "unpacking" event with the final count.
class ProgressCounter {
 public:
  explicit ProgressCounter(std::optional<uint64_t> total) : total_(total) {}
  std::optional<DownloadProgress> add(uint64_t chunk);
  DownloadProgress unpacking() const { return {count_, total_, "unpacking"}; }

 private:
  std::optional<uint64_t> total_;
  uint64_t count_ = 0;
  uint64_t at_last_event_ = 0;
};

// "no Chromium build listed for linux64"
std::string no_build_error();

// A failure: its description and the causes under it, outermost first.
struct InstallError {
  std::string description;
  std::vector<std::string> causes;
  // "Couldn't download Chromium: {description}: {cause}..."
  std::string reply_text() const;
};

// The chosen build's url from the version index's text.
Result<std::string, InstallError> pick_build_url(std::string_view index_text);

// The whole download; `emit` receives every progress event. Safe to call from several threads
// and programs on one data folder: a second call while one runs fails at once.
Result<BrowserStatus, InstallError> install_chromium(
    const std::filesystem::path& data_dir, const std::function<void(const DownloadProgress&)>& emit,
    std::stop_token st = {});

// At start: a build that an interrupted download left moved aside, with none in its place, is put
// back (unless a download is running, which does so itself).
void restore_interrupted_install(const std::filesystem::path& data_dir);

}  // namespace browser_install
