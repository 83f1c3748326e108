#include "platform/cdp/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

Child::Child(pid_t pid) : pid_(pid) {
  reaper_ = std::thread([this] { reap(); });
}

Child::~Child() {
  if (!status()) (void)::kill(-pid_, SIGKILL);
  if (reaper_.joinable()) reaper_.join();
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

  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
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
  if (rc != 0)
    return fail(Error{Error::Kind::Launch, "could not start " + path + ": " + std::strerror(rc)});
  return std::unique_ptr<Child>(new Child(pid));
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
