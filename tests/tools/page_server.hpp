#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for browser tests: fixed pages by path, each with its
// content type and an optional delay, and a record of every path the browser asked for. One
// thread per connection; every response closes its connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv_test {

class PageServer {
 public:
  struct Page {
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  PageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~PageServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> ws;
    {
      std::lock_guard lk(m_);
      ws.swap(workers_);
    }
    for (auto& w : ws) w.join();
    ::close(fd_);
  }

  void add(const std::string& path, Page p) {
    std::lock_guard lk(m_);
    pages_[path] = std::move(p);
  }
  void add(const std::string& path, std::string body,
           std::string type = "text/html; charset=utf-8") {
    add(path, Page{std::move(type), std::move(body), {}});
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requested() const {
    std::lock_guard lk(m_);
    return requested_;
  }
  bool was_requested(const std::string& path) const {
    for (const auto& p : requested())
      if (p == path) return true;
    return false;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      std::lock_guard lk(m_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    std::string req;
    char buf[8192];
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    // A connection the browser opened ahead of need and left idle carries no request yet: it is
    // closed unanswered (the browser asks again on a new one), for an answer sent now would be
    // taken as the answer to whatever the browser sends on it later.
    if (req.find("\r\n\r\n") == std::string::npos) {
      ::close(c);
      return;
    }
    std::string path = "/";
    if (auto sp = req.find(' '); sp != std::string::npos) {
      auto sp2 = req.find(' ', sp + 1);
      path = req.substr(sp + 1, sp2 - sp - 1);
    }
    Page page;
    bool found = false;
    {
      std::lock_guard lk(m_);
      requested_.push_back(path);
      auto q = path.find('?');
      if (auto it = pages_.find(path.substr(0, q)); it != pages_.end()) {
        page = it->second;
        found = true;
      }
    }
    if (page.delay.count() > 0) {
      // Sleep in slices so the server can shut down while a slow page waits.
      auto until = std::chrono::steady_clock::now() + page.delay;
      while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string status = found ? "200 OK" : "404 Not Found";
    std::string body = found ? page.body : "not found";
    std::string resp = "HTTP/1.1 " + status + "\r\nContent-Type: " + page.content_type +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    size_t off = 0;
    while (off < resp.size()) {
      ssize_t n = ::send(c, resp.data() + off, resp.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::map<std::string, Page> pages_;
  std::vector<std::string> requested_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace cv_test
