#pragma once
// Starts the fake download hosts (fake_downloads.py) for one test and stops them again. The
// program under test reaches them through the http test hooks (env()); the test itself talks to
// the control port over plain HTTP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace fake_downloads {

inline constexpr const char* kIndexHost = "googlechromelabs.github.io";
inline constexpr const char* kStorageHost = "storage.googleapis.com";
inline constexpr const char* kUpdateHost = "updates.corvantis.test";

inline std::filesystem::path source_dir() {
  const char* d = std::getenv("CV_SOURCE_DIR");
  if (d) return d;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

class Server {
 public:
  Server() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::string script = (source_dir() / "tests/fake_downloads/fake_downloads.py").string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), nullptr};
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start fake_downloads.py");
    }
    FILE* out = ::fdopen(fds[0], "r");
    char line[1200] = {0};
    char ca[1000] = {0};
    if (!out || !std::fgets(line, sizeof line, out) ||
        std::sscanf(line, "PORT %d %999s %d", &port_, ca, &control_) != 3) {
      if (out) std::fclose(out);
      stop();
      throw std::runtime_error("fake_downloads.py did not report its port");
    }
    std::fclose(out);
    ca_ = ca;
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  const std::string& ca_file() const { return ca_; }
  // CV_TEST_HTTP_CONNECT_TO's value: the three hosts on port 443 mapped to this server.
  std::string connect_to() const {
    std::string s;
    for (const char* h : {kIndexHost, kStorageHost, kUpdateHost}) {
      if (!s.empty()) s += ",";
      s += std::string(h) + ":443:127.0.0.1:" + std::to_string(port_);
    }
    return s;
  }
  // The two variables as "NAME=value" texts, for a child's environment.
  std::vector<std::string> env() const {
    return {"CV_TEST_HTTP_CONNECT_TO=" + connect_to(), "CV_TEST_HTTP_CA_FILE=" + ca_};
  }
  // Sets them in this process.
  void set_env() const {
    ::setenv("CV_TEST_HTTP_CONNECT_TO", connect_to().c_str(), 1);
    ::setenv("CV_TEST_HTTP_CA_FILE", ca_.c_str(), 1);
  }

  // {"root": "<folder>", "paths": {...}}, as fake_downloads.py describes it.
  void configure(const std::string& config_json) { request("POST", "/__config", config_json); }
  // [{"host","path","query"}] of every request served.
  std::string stats() { return request("GET", "/__stats", ""); }

  std::string request(const std::string& method, const std::string& path, const std::string& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(control_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot reach fake_downloads.py");
    }
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: control\r\nConnection: close\r\n" +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t off = 0; off < req.size();) {
      ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += size_t(n);
    }
    std::string resp;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      resp.append(buf, size_t(n));
    }
    ::close(fd);
    size_t at = resp.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : resp.substr(at + 4);
  }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  int port_ = 0;
  int control_ = 0;
  std::string ca_;
};

}  // namespace fake_downloads
