#pragma once
// Starts the lead-website server (site_server.py) for one test and stops it again; talks to its
// control paths over a plain socket, so any test can use it without the program's own client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

extern char** environ;

namespace sites {

inline std::filesystem::path source_dir() {
  const char* d = std::getenv("CV_SOURCE_DIR");
  if (d) return d;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

class Server {
 public:
  // `config_json`: {"sites": {...}} as site_server.py describes it.
  explicit Server(const std::string& config_json = R"({"sites":{}})") {
    config_ = std::filesystem::temp_directory_path() /
              ("site-server-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) +
               ".json");
    std::ofstream(config_) << config_json;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::string script = (source_dir() / "tests/sites/site_server.py").string();
    std::string cfg = config_.string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), "--config", cfg.c_str(), nullptr};
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start site_server.py");
    }
    FILE* out = ::fdopen(fds[0], "r");
    char line[1024] = {0};
    char ca[900] = {0};
    if (!out || !std::fgets(line, sizeof line, out) ||
        std::sscanf(line, "PORT %d %899s", &port_, ca) != 2) {
      if (out) std::fclose(out);
      stop();
      throw std::runtime_error("site_server.py did not report its port");
    }
    std::fclose(out);
    ca_ = ca;
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The test CA that signed the "*.sites.localhost" certificate.
  const std::string& ca_file() const { return ca_; }
  // "http://<host>:<port><path>" (or https).
  std::string url(const std::string& host, const std::string& path = "/",
                  const std::string& scheme = "http") const {
    return scheme + "://" + host + ":" + std::to_string(port_) + path;
  }

  void configure(const std::string& config_json) { request("POST", "/__config", config_json); }
  // The requests served so far, as a JSON array of {"method", "host", "path", "tls"}.
  std::string log() { return request("GET", "/__log", ""); }
  void clear_log() { request("POST", "/__log", ""); }
  // The most browser requests (any user agent but the website check's) served at once.
  int browser_peak() {
    std::string b = request("GET", "/__peak", "");
    size_t at = b.find(':');
    return at == std::string::npos ? -1 : std::atoi(b.c_str() + at + 1);
  }
  // How many requests the log holds for this host and path (any method).
  int count(const std::string& host, const std::string& path) {
    std::string l = log();
    std::string needle = "\"host\": \"" + host + "\", \"path\": \"" + path + "\"";
    int n = 0;
    for (size_t at = l.find(needle); at != std::string::npos; at = l.find(needle, at + 1)) ++n;
    return n;
  }

  // One request to the control paths; the response body.
  std::string request(const std::string& method, const std::string& path, const std::string& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A server that stops answering fails the test instead of hanging it.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot reach site_server.py");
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
  static int& counter() {
    static int n = 0;
    return n;
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
    std::error_code ec;
    std::filesystem::remove(config_, ec);
  }
  pid_t pid_ = -1;
  int port_ = 0;
  std::string ca_;
  std::filesystem::path config_;
};

}  // namespace sites
