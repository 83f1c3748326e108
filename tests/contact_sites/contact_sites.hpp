#pragma once
// Starts the contact test sites (contact_sites.py) for one test suite and talks to their
// control endpoints: a site's request and submission log, delays and holds, and the hand script.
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

#include "platform/json/json.hpp"

extern char** environ;

namespace contact_sites {

inline std::filesystem::path source_dir() {
  const char* d = std::getenv("CV_SOURCE_DIR");
  if (d) return d;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// The browser path tests hand to the program.
inline std::filesystem::path browser_wrapper() {
  return source_dir() / "tests/tools/chromium-test";
}

class Server {
 public:
  Server() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::string script = (source_dir() / "tests/contact_sites/contact_sites.py").string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), nullptr};
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start contact_sites.py");
    }
    FILE* out = ::fdopen(fds[0], "r");
    char line[128] = {0};
    if (!out || !std::fgets(line, sizeof line, out) || std::sscanf(line, "PORT %d", &port_) != 1) {
      if (out) std::fclose(out);
      stop();
      throw std::runtime_error("contact_sites.py did not report its port");
    }
    std::fclose(out);
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A page of a site: site is "<shape>/<tag>", page "" (home), "contact", "thank-you", ...
  std::string url(const std::string& site, const std::string& page = "contact") const {
    return origin() + "/" + site + "/" + page;
  }

  // {"requests": [...], "submissions": [...]} of one site.
  json::Value log(const std::string& site) const {
    auto v = json::parse(request("GET", "/__log?site=" + site, ""));
    if (!v) throw std::runtime_error("bad /__log answer");
    return std::move(*v);
  }
  size_t submissions(const std::string& site) const {
    return log(site).find("submissions")->items().size();
  }
  // Delays (delay_ms) or holds (hold) a page's answers; page "*" is every page of the site.
  void delay(const std::string& site, const std::string& page, int ms) const {
    control("/__rule", R"({"site":")" + site + R"(","page":")" + page + R"(","delay_ms":)" +
                           std::to_string(ms) + "}");
  }
  void hold(const std::string& site, const std::string& page) const {
    control("/__rule", R"({"site":")" + site + R"(","page":")" + page + R"(","hold":true})");
  }
  void release(const std::string& site, const std::string& page) const {
    control("/__release", R"({"site":")" + site + R"(","page":")" + page + R"("})");
  }
  // Queues an action for the site's hand script: "submit", or "follow" a link by its text.
  void hand(const std::string& site, const std::string& action,
            const std::string& text = "") const {
    control("/__hand",
            R"({"site":")" + site + R"(","action":")" + action + R"(","text":")" + text + R"("})");
  }

 private:
  void control(const std::string& path, const std::string& body) const {
    request("POST", path, body);
  }
  // One HTTP/1.1 exchange with Connection: close; the answer's body.
  std::string request(const std::string& method, const std::string& path,
                      const std::string& body) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot reach contact_sites.py");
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
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      resp.append(buf, static_cast<size_t>(n));
    ::close(fd);
    auto split = resp.find("\r\n\r\n");
    return split == std::string::npos ? std::string() : resp.substr(split + 4);
  }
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
};

}  // namespace contact_sites
