#pragma once
// The browser's child process: started in a process group of its own with the protocol socket
// as its fds 3 and 4, reaped by a thread of its own so that waits can have deadlines.
#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cdp/cdp.hpp"

namespace cdp {

class Child {
 public:
  // Starts `exe` with `args`; `protocol_fd` becomes the child's fds 3 and 4. Its standard input
  // and outputs go to /dev/null.
  static Res<std::unique_ptr<Child>> spawn(const std::filesystem::path& exe,
                                           const std::vector<std::string>& args, int protocol_fd);
  ~Child();  // kills the group when the process still runs, then reaps it
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The wait status once the process has exited; Timeout or Stopped otherwise.
  Res<int> wait(std::stop_token st, rt::Clock::time_point deadline);
  std::optional<int> status() const;
  // SIGKILL to the whole process group, then waits for the process without a limit.
  Res<void> kill();

 private:
  explicit Child(pid_t pid);
  void reap();

  pid_t pid_;
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::optional<int> status_;
  std::thread reaper_;
};

}  // namespace cdp
