#pragma once
// Drives corvantis-headless as a child process: one JSON command per line in, replies and
// events per line out, collected by a reader thread.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/json/json.hpp"
#include "tests/proc.hpp"

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

// The direct children of `parent` (the browser a host launched).
inline std::vector<pid_t> children_of(pid_t parent) {
  return proc::children_of(parent);
}

class Headless {
 public:
  // `env` entries ("NAME=value") are added to this process's environment for the child.
  Headless(const std::filesystem::path& data_home, std::vector<std::string> env = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The host starts with only its standard descriptors, whatever this process holds.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // The given entries replace this process's entries of the same names.
    env.push_back("XDG_DATA_HOME=" + data_home.string());
    std::vector<std::string> envs = env;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      bool replaced = false;
      for (const auto& mine : env)
        replaced |= entry.substr(0, entry.find('=') + 1) ==
                    std::string_view(mine).substr(0, mine.find('=') + 1);
      if (!replaced) envs.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {CV_HEADLESS_PATH, nullptr};
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start corvantis-headless");
    in_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_loop(fd); });
  }
  ~Headless() {
    close_input();
    if (pid_ > 0) {
      // Give it the chance to finish cleanly (it waits for owed replies), then insist.
      for (int i = 0; i < 100 && !exited(); ++i) std::this_thread::sleep_for(100ms);
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
      }
    }
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid() const { return pid_; }

  int64_t send(const std::string& cmd, const std::string& args_json) {
    int64_t id = next_id_++;
    std::string line =
        "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args_json + "}\n";
    if (::write(in_, line.data(), line.size()) != ssize_t(line.size()))
      throw std::runtime_error("write");
    return id;
  }
  // The reply's "ok" value; throws with the "err" text.
  json::Value call(const std::string& cmd, const std::string& args_json,
                   std::chrono::milliseconds limit = 30s) {
    int64_t id = send(cmd, args_json);
    auto line = wait_for(
        [&](const json::Value& v) {
          const json::Value* i = v.find("id");
          return i && i->is_number() && i->as_int() == id;
        },
        limit);
    if (!line) throw std::runtime_error("no reply to " + cmd);
    if (const json::Value* err = line->find("err"))
      throw std::runtime_error(cmd + ": " + json::write(*err));
    return *line->find("ok");
  }

  // The first line (from the start of the output) that matches and was not consumed before.
  std::optional<json::Value> wait_for(const std::function<bool(const json::Value&)>& match,
                                      std::chrono::milliseconds limit) {
    std::unique_lock lk(m_);
    auto deadline = std::chrono::steady_clock::now() + limit;
    size_t scanned = 0;
    for (;;) {
      for (; scanned < lines_.size(); ++scanned)
        if (match(lines_[scanned])) return lines_[scanned];
      if (eof_) return std::nullopt;
      if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && scanned == lines_.size())
        return std::nullopt;
    }
  }
  // The payload of an event with this name whose payload matches.
  std::optional<json::Value> wait_event(
      const std::string& name, std::chrono::milliseconds limit,
      const std::function<bool(const json::Value&)>& payload_match = nullptr) {
    auto line = wait_for(
        [&](const json::Value& v) {
          const json::Value* e = v.find("event");
          return e && e->is_string() && e->as_string() == name &&
                 (!payload_match || payload_match(*v.find("payload")));
        },
        limit);
    if (!line) return std::nullopt;
    return *line->find("payload");
  }
  // Every event payload of that name so far.
  std::vector<json::Value> events(const std::string& name) {
    std::lock_guard lk(m_);
    std::vector<json::Value> out;
    for (const auto& v : lines_) {
      const json::Value* e = v.find("event");
      if (e && e->is_string() && e->as_string() == name) out.push_back(*v.find("payload"));
    }
    return out;
  }

  // Waits for the host to exit by itself; true when it did within `limit`.
  bool wait_exit(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && !exited()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Ends the host at once, as a crash would: none of its own clean-up runs.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  bool exited() {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }
  void read_loop(int fd) {
    FILE* f = ::fdopen(fd, "r");
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
      if (c != '\n') {
        line += char(c);
        continue;
      }
      auto v = json::parse(line);
      line.clear();
      if (!v) continue;
      std::lock_guard lk(m_);
      lines_.push_back(std::move(*v));
      cv_.notify_all();
    }
    std::fclose(f);
    std::lock_guard lk(m_);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int64_t next_id_ = 1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<json::Value> lines_;
  bool eof_ = false;
};

}  // namespace e2e
