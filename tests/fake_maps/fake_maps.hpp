#pragma once
// Starts the fake Maps server (fake_maps.py) for one test and stops it again. The browser finds
// it through the chromium-fake-maps wrapper, which reads the port from CV_FAKE_MAPS_PORT.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

extern char** environ;

namespace fake_maps {

inline std::filesystem::path source_dir() {
  const char* d = std::getenv("CV_SOURCE_DIR");
  if (d) return d;
  // Built from the source tree: this header sits in tests/fake_maps.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// The browser path tests hand to the program.
inline std::filesystem::path browser_wrapper() {
  return source_dir() / "tests/fake_maps/chromium-fake-maps";
}

class Server {
 public:
  // `scenarios_json`: a JSON object of scenarios by place type (see fake_maps.py).
  explicit Server(const std::string& scenarios_json = "{}") {
    config_ =
        std::filesystem::temp_directory_path() /
        ("fake-maps-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".json");
    std::ofstream(config_) << scenarios_json;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::string script = (source_dir() / "tests/fake_maps/fake_maps.py").string();
    std::string cfg = config_.string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), "--config", cfg.c_str(), nullptr};
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start fake_maps.py");
    }
    FILE* out = ::fdopen(fds[0], "r");
    char line[128] = {0};
    if (!out || !std::fgets(line, sizeof line, out) || std::sscanf(line, "PORT %d", &port_) != 1) {
      if (out) std::fclose(out);
      stop();
      throw std::runtime_error("fake_maps.py did not report its port");
    }
    std::fclose(out);
    ::setenv("CV_FAKE_MAPS_PORT", std::to_string(port_).c_str(), 1);
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }

  // GET /__stats: what the server has served so far, as JSON text ("" when it cannot be read).
  std::string stats() const {
    std::string cmd =
        "/usr/bin/python3 -c 'import ssl, sys, urllib.request; "
        "c = ssl.create_default_context(); c.check_hostname = False; c.verify_mode = "
        "ssl.CERT_NONE; "
        "sys.stdout.write(urllib.request.urlopen(\"https://127.0.0.1:" +
        std::to_string(port_) + "/__stats\", context=c, timeout=5).read().decode())'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      if (::pclose(p) != 0) out.clear();
    }
    return out;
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
  std::filesystem::path config_;
};

}  // namespace fake_maps
