#include "platform/cdp/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/rt/utf8.hpp"

extern char** environ;

namespace cdp {

namespace {

// posix_spawn file actions and attributes, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

bool blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

}  // namespace

void LineTail::add(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view segment = bytes.substr(0, nl);
    if (!cut_) {
      // One byte past the limit is kept until the cut, which looks at it to tell whether the
      // limit falls inside a character: one that began in an earlier piece of the output too.
      partial_.append(segment.substr(0, kLineBytes + 1 - partial_.size()));
      if (partial_.size() > kLineBytes) {
        partial_.resize(utf8::cut(partial_, kLineBytes));
        cut_ = true;
      }
    }
    if (nl == std::string_view::npos) return;
    end_line();
    bytes.remove_prefix(nl + 1);
  }
}

void LineTail::finish() {
  if (!partial_.empty()) end_line();
}

void LineTail::end_line() {
  if (!blank(partial_)) {
    lines_.push_back(std::move(partial_));
    if (lines_.size() > kLines) lines_.pop_front();
  }
  partial_.clear();
  cut_ = false;
}

Child::Child(pid_t pid, int error_fd, int wake_fd)
    : pid_(pid), error_fd_(error_fd), wake_fd_(wake_fd) {
  reaper_ = std::thread([this] { reap(); });
  error_reader_ = std::thread([this] { read_errors(); });
}

Child::~Child() {
  if (!status()) (void)::kill(-pid_, SIGKILL);
  if (reaper_.joinable()) reaper_.join();
  stop_reading_errors();
  if (error_fd_ >= 0) ::close(error_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Child::read_errors() {
  char buf[16384];
  auto take = [&]() -> ssize_t {
    ssize_t n = ::read(error_fd_, buf, sizeof buf);
    if (n > 0) error_tail_.add(std::string_view(buf, size_t(n)));
    return n;
  };
  for (;;) {
    pollfd p[2] = {{error_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents) {
      const ssize_t n = take();
      if (n > 0) continue;
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;  // the end, or a broken pipe
    }
    if (p[1].revents) {
      // Asked to stop: what is in the pipe already was written before the ask, and is read first.
      // A helper that outlived the browser and writes on and on is not followed for long.
      for (size_t budget = size_t(1) << 20; budget > 0;) {
        const ssize_t n = take();
        if (n <= 0) break;
        budget -= std::min(budget, size_t(n));
      }
      break;
    }
  }
  error_tail_.finish();
}

void Child::stop_reading_errors() {
  if (!error_reader_.joinable()) return;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  error_reader_.join();
}

const std::deque<std::string>& Child::last_error_lines() {
  stop_reading_errors();
  return error_tail_.lines();
}

Res<std::unique_ptr<Child>> Child::spawn(const std::filesystem::path& exe,
                                         const std::vector<std::string>& args, int protocol_fd) {
  // The system would run the part before a NUL byte: some other program than the one named.
  if (exe.native().find('\0') != std::string::npos)
    return fail(Error{Error::Kind::Launch, "the browser path holds a NUL character"});
  // dup2 onto the same number would keep the close-on-exec flag, so the socket must come from a
  // descriptor other than 3 and 4; one at 10 or above is never either.
  int spare = ::fcntl(protocol_fd, F_DUPFD_CLOEXEC, 10);
  if (spare < 0)
    return fail(Error{Error::Kind::Launch, std::string("dup: ") + std::strerror(errno)});

  // The error output is where a browser that cannot start says why.
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(spare);
    return fail(Error{Error::Kind::Launch, std::string("pipe: ") + std::strerror(e)});
  }
  ::fcntl(errors[0], F_SETFL, O_NONBLOCK);
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    const int e = errno;
    for (int fd : {spare, errors[0], errors[1]}) ::close(fd);
    return fail(Error{Error::Kind::Launch, std::string("eventfd: ") + std::strerror(e)});
  }

  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, errors[1], 2);
  posix_spawn_file_actions_adddup2(&s.actions, spare, 3);
  posix_spawn_file_actions_adddup2(&s.actions, spare, 4);
  // Nothing else of ours reaches the browser, whatever a library opened without close-on-exec
  // (the export library's temporary files, say).
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 5);

  // Own process group, so the browser and all its helpers can be killed together; default
  // signal dispositions and an empty mask, whatever our threads have set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);

  std::string path = exe.string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &s.actions, &s.attr, argv.data(), environ);
  ::close(spare);
  ::close(errors[1]);
  if (rc != 0) {
    ::close(errors[0]);
    ::close(wake);
    return fail(Error{Error::Kind::Launch, "could not start " + path + ": " + std::strerror(rc)});
  }
  return std::unique_ptr<Child>(new Child(pid, errors[0], wake));
}

void Child::reap() {
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  {
    std::lock_guard lk(m_);
    status_ = r == pid_ ? st : -1;
  }
  cv_.notify_all();
}

std::optional<int> Child::status() const {
  std::lock_guard lk(m_);
  return status_;
}

Res<int> Child::wait(std::stop_token st, rt::Clock::time_point deadline) {
  std::unique_lock lk(m_);
  if (!cv_.wait_until(lk, st, deadline, [&] { return status_.has_value(); })) {
    if (st.stop_requested()) return fail(Error{Error::Kind::Stopped, "stopped"});
    return fail(Error{Error::Kind::Timeout, "the browser process is still running"});
  }
  return *status_;
}

Res<void> Child::kill() {
  if (status()) return {};
  if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH)
    return fail(Error{Error::Kind::Io, std::string("kill: ") + std::strerror(errno)});
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return status_.has_value(); });
  return {};
}

}  // namespace cdp
