#pragma once
// What the launchers of the Python test servers share: the source tree, starting a script that
// prints one "PORT ..." line once it listens, stopping it, and one plain HTTP/1.1 exchange with
// its control paths on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace cv_test {

inline std::filesystem::path source_dir() {
  const char* d = std::getenv("CV_SOURCE_DIR");
  if (d) return d;
  // Built from the source tree: this header sits in tests/tools.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// A temporary file name unique to this process and call: "<stem>-<pid>-<n>.json".
inline std::filesystem::path temp_config_path(const std::string& stem) {
  static std::atomic<int> n{0};
  return std::filesystem::temp_directory_path() /
         (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".json");
}

// One python3 script run as a server; stopped (SIGTERM, then reaped) by stop() or the destructor.
class ScriptProcess {
 public:
  ScriptProcess() = default;
  ~ScriptProcess() { stop(); }
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;

  // Starts `script` (a path in the source tree) with `args` and returns the first line it prints
  // on its standard output, without the line end. Throws when it cannot start or prints nothing.
  std::string start(const std::string& script, const std::vector<std::string>& args = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    const std::string name = std::filesystem::path(script).filename().string();
    const std::string path = (source_dir() / script).string();
    std::vector<const char*> argv = {"/usr/bin/python3", path.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      throw std::runtime_error("cannot start " + name);
    }
    FILE* out = ::fdopen(fds[0], "r");
    char line[2048] = {0};
    bool got = out && std::fgets(line, sizeof line, out);
    if (out)
      std::fclose(out);
    else
      ::close(fds[0]);
    if (!got) {
      stop();
      throw std::runtime_error(name + " did not report its port");
    }
    std::string first = line;
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
    return first;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// One HTTP/1.1 request to 127.0.0.1:`port` with Connection: close; the response body ("" when
// the response has no header end). A server that stops answering fails the call after 30 s
// instead of hanging the test. `who` names the server in the error when it cannot be reached.
inline std::string control_request(int port, const std::string& method, const std::string& path,
                                   const std::string& body, const std::string& who) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach " + who);
  }
  std::string req =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  for (size_t off = 0; off < req.size();) {
    ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string resp;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    resp.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t at = resp.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : resp.substr(at + 4);
}

}  // namespace cv_test
