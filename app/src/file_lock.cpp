/*
 * Holds an flock lock through an owned descriptor: opening only creates the descriptor, and both
 * locking calls ask the kernel without blocking, so contention comes back as false and other
 * failures as errors.
 */
#include "app/src/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace lib {

namespace {

int flock_op(FileLock::Kind kind) {
  return kind == FileLock::Kind::Shared ? LOCK_SH : LOCK_EX;
}

// Takes errno by value, since building the text may change errno before strerror reads it.
FileLockError lock_error(const std::string& path, int e) {
  return {"cannot lock " + path, std::strerror(e)};
}

}  // namespace

Result<FileLock, FileLockError> FileLock::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(FileLockError{"cannot create " + path.string(), std::strerror(errno)});
  return FileLock(fd, path.string());
}

// The source keeps -1, so its destructor closes nothing and the lock lives on here.
FileLock::FileLock(FileLock&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool, FileLockError> FileLock::try_lock(Kind kind) {
  if (::flock(fd_, flock_op(kind) | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return fail(lock_error(path_, errno));
}

Result<bool, FileLockError> FileLock::lock(Kind kind, std::chrono::milliseconds limit) {
  // flock has no time limit of its own: asked without blocking, again and again.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::flock(fd_, flock_op(kind) | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(lock_error(path_, errno));
    // Checked after an attempt, so a zero limit still tries once.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // With a 50 ms limit, tries fall at about 0, 20, 40 and 50 ms.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
}

}  // namespace lib
