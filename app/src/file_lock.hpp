#pragma once
// A lock on a file in the data folder, shared by the programs that use the folder (windows, the
// headless host). The system lets go of it when its holder ends, however it ends, so a crashed or
// killed program never leaves it behind. Each holder opens the file anew, so two holders in one
// program exclude each other as two programs do. The descriptor is close-on-exec: the programs
// a holder starts (the browser) never hold it.
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/rt/result.hpp"

namespace lib {

// What failed ("cannot create <path>", "cannot lock <path>") and the system's reason.
struct FileLockError {
  std::string what;
  std::string cause;
};

class FileLock {
 public:
  enum class Kind { Shared, Exclusive };

  // Opens `path` (created 0600 when absent, never through a link) without locking it.
  static Result<FileLock, FileLockError> open(const std::filesystem::path& path);

  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // closing lets go of the lock

  // Takes a lock of `kind` when no other holder's lock stands in the way; false when one does.
  Result<bool, FileLockError> try_lock(Kind kind);
  // The same, waiting up to `limit` while another holder's lock stands in the way; false when it
  // still does then. Turning an exclusive lock into a shared one lets go of it for a moment, in
  // which another holder may take it.
  Result<bool, FileLockError> lock(Kind kind, std::chrono::milliseconds limit);

 private:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace lib
