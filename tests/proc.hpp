#pragma once
// Reading /proc about other processes, which may end while they are read. A file that has gone,
// or whose read fails midway, reads as empty: std::ifstream would throw from the middle of a read
// ("basic_filebuf::underflow error reading the file: No such process").
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace proc {

inline std::string read(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0) out.clear();
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// A number from a /proc status file (`/proc/self/status`, `/proc/thread-self/status`,
// `/proc/<pid>/status`): the field named by `key` with its colon ("Threads:", "VmHWM:" in kB,
// "voluntary_ctxt_switches:"); -1 when the file or the field is not there.
inline long status_number(const std::string& path, const std::string& key) {
  const std::string text = read(path);
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, key.size(), key) == 0)
      return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return -1;
}

// The fields of /proc/<pid>/stat the tests look at; the times are in clock ticks.
struct Stat {
  pid_t pid = 0;
  char state = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  unsigned long utime = 0, stime = 0;
  long cutime = 0, cstime = 0;
};

// Every process that could be read now.
inline std::vector<Stat> processes() {
  std::vector<Stat> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string text = read("/proc/" + std::string(e->d_name) + "/stat");
    const auto close = text.rfind(')');  // the name may hold spaces and parentheses
    if (close == std::string::npos) continue;
    Stat s;
    s.pid = pid;
    long session, tty, tpgid;
    unsigned long flags, minflt, cminflt, majflt, cmajflt;
    if (std::sscanf(text.c_str() + close + 1,
                    " %c %d %d %ld %ld %ld %lu %lu %lu %lu %lu %lu %lu %ld %ld", &s.state, &s.ppid,
                    &s.pgrp, &session, &tty, &tpgid, &flags, &minflt, &cminflt, &majflt, &cmajflt,
                    &s.utime, &s.stime, &s.cutime, &s.cstime) == 15)
      out.push_back(s);
  }
  ::closedir(d);
  return out;
}

// The direct children of `parent`.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const Stat& s : processes())
    if (s.ppid == parent) out.push_back(s.pid);
  return out;
}

}  // namespace proc
