#pragma once
// The browser's child process: started in a process group of its own with the protocol socket
// as its fds 3 and 4, reaped by a thread of its own so that waits can have deadlines.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/cdp/cdp.hpp"

namespace cdp {

// The last lines of a stream in bounded memory: at most kLines lines that are not blank, each cut
// to its first kLineBytes bytes.
class LineTail {
 public:
  static constexpr size_t kLines = 8;
  static constexpr size_t kLineBytes = 512;

  void add(std::string_view bytes);
  // The stream has ended: a last line without its line break counts too.
  void finish();
  const std::deque<std::string>& lines() const { return lines_; }

 private:
  void end_line();
  std::deque<std::string> lines_;
  std::string partial_;
  bool cut_ = false;  // the line being read is longer than is kept
};

class Child {
 public:
  // Starts `exe` with `args`; `protocol_fd` becomes the child's fds 3 and 4. Its standard input
  // and output go to /dev/null. Its error output is read by a thread of its own for as long as it
  // runs, so that it never blocks on it, and only its last lines are kept.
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
  // For a process that has ended: ends the reading of its error output once everything it wrote
  // has been read (a helper that outlived it is not waited for), and gives the lines kept.
  const std::deque<std::string>& last_error_lines();

 private:
  Child(pid_t pid, int error_fd, int wake_fd);
  void reap();
  void read_errors();
  void stop_reading_errors();

  pid_t pid_;
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::optional<int> status_;
  std::thread reaper_;
  int error_fd_;         // the read end of the error output, non-blocking
  int wake_fd_;          // an eventfd that ends the reader
  LineTail error_tail_;  // the reader's alone until it has been joined
  std::thread error_reader_;
};

}  // namespace cdp
