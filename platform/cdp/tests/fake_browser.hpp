#pragma once
// A scripted browser on the other end of a socketpair: it reads the client's NUL-separated
// commands, records them, and answers through per-method rules. Tests of the protocol client and
// of the browser module use it in place of Chromium.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cdp/cdp.hpp"
#include "platform/json/json.hpp"

namespace cdp::testing {

struct Command {
  uint64_t id = 0;
  std::string method;
  std::string session;
  json::Value params;
};

class FakeBrowser {
 public:
  // A rule gives the result to answer with, or nullopt to leave the command unanswered.
  using Rule = std::function<std::optional<json::Value>(const Command&)>;

  FakeBrowser() {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    client_fd_ = sv[0];
    fd_ = sv[1];
    rules_["Target.createTarget"] = [this](const Command&) {
      json::Value r = json::Value::object();
      r.add("targetId", "T" + std::to_string(++targets_));
      return r;
    };
    rules_["Target.attachToTarget"] = [](const Command& c) {
      json::Value r = json::Value::object();
      const json::Value* t = c.params.find("targetId");
      r.add("sessionId", "S-" + (t ? t->as_string() : std::string("?")));
      return r;
    };
    reader_ = std::thread([this] { read_loop(); });
  }
  ~FakeBrowser() {
    hang_up();
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    if (client_fd_ >= 0) ::close(client_fd_);
  }

  // The client's end; hand it to cdp::socket_transport once.
  int take_client_fd() { return std::exchange(client_fd_, -1); }

  // Connects a Browser handle to this fake.
  std::pair<Browser, Handler> connect(
      std::chrono::milliseconds command_timeout = std::chrono::seconds(5),
      std::optional<Viewport> vp = std::nullopt) {
    return Browser::connect(socket_transport(take_client_fd()), command_timeout, vp);
  }

  void on(const std::string& method, Rule r) {
    std::lock_guard lk(m_);
    rules_[method] = std::move(r);
  }
  // Leaves every command of `method` unanswered.
  void ignore(const std::string& method) {
    on(method, [](const Command&) { return std::nullopt; });
  }

  // One message; the NUL separator is added.
  void send_raw(std::string text) {
    text.push_back('\0');
    send_bytes(text);
  }
  // Bytes as given, separators included, in one write.
  void send_bytes(const std::string& text) {
    std::lock_guard lk(write_m_);
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  void reply(uint64_t id, const json::Value& result) {
    json::Value m = json::Value::object();
    m.add("id", id);
    m.add("result", result);
    send_raw(json::write(m));
  }
  void reply_error(uint64_t id, int code, const std::string& message) {
    json::Value e = json::Value::object();
    e.add("code", code);
    e.add("message", message);
    json::Value m = json::Value::object();
    m.add("id", id);
    m.add("error", e);
    send_raw(json::write(m));
  }
  void event(const std::string& method, json::Value params, const std::string& session = "") {
    json::Value m = json::Value::object();
    m.add("method", method);
    m.add("params", std::move(params));
    if (!session.empty()) m.add("sessionId", session);
    send_raw(json::write(m));
  }
  // Ends the connection as a dying browser would.
  void hang_up() {
    std::lock_guard lk(write_m_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  std::vector<Command> commands() const {
    std::lock_guard lk(m_);
    return log_;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& c : commands()) out.push_back(c.method);
    return out;
  }
  // Waits until `n` commands of `method` have arrived; returns the last of them.
  std::optional<Command> wait_for(const std::string& method, size_t n = 1,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lk(m_);
    std::optional<Command> found;
    cv_.wait_for(lk, limit, [&] {
      size_t seen = 0;
      for (const auto& c : log_)
        if (c.method == method && ++seen == n) found = c;
      return found.has_value();
    });
    return found;
  }

 private:
  void read_loop() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
      size_t pos;
      while ((pos = buf.find('\0')) != std::string::npos) {
        std::string msg = buf.substr(0, pos);
        buf.erase(0, pos + 1);
        handle(msg);
      }
    }
  }
  void handle(const std::string& text) {
    auto v = json::parse(text);
    if (!v) return;
    Command c;
    if (const json::Value* id = v->find("id")) c.id = id->as_uint();
    if (const json::Value* m = v->find("method")) c.method = m->as_string();
    if (const json::Value* s = v->find("sessionId")) c.session = s->as_string();
    if (const json::Value* p = v->find("params")) c.params = *p;
    Rule rule;
    {
      std::lock_guard lk(m_);
      log_.push_back(c);
      if (auto it = rules_.find(c.method); it != rules_.end()) rule = it->second;
    }
    cv_.notify_all();
    std::optional<json::Value> result =
        rule ? rule(c) : std::optional<json::Value>(json::Value::object());
    if (result) reply(c.id, *result);
  }

  int fd_ = -1;
  int client_fd_ = -1;
  int targets_ = 0;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::mutex write_m_;
  std::map<std::string, Rule> rules_;
  std::vector<Command> log_;
  std::thread reader_;
};

}  // namespace cdp::testing
