#pragma once
// Starts the fake Maps server (fake_maps.py) for one test and stops it again. The browser finds
// it through the chromium-fake-maps wrapper, which reads the port from CV_FAKE_MAPS_PORT.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/tools/script_server.hpp"

namespace fake_maps {

using cv_test::source_dir;

// The browser path tests hand to the program.
inline std::filesystem::path browser_wrapper() {
  return source_dir() / "tests/fake_maps/chromium-fake-maps";
}

class Server {
 public:
  // `scenarios_json`: a JSON object of scenarios by place type (see fake_maps.py).
  explicit Server(const std::string& scenarios_json = "{}") {
    config_ = cv_test::temp_config_path("fake-maps");
    std::ofstream(config_) << scenarios_json;
    try {
      std::string line =
          process_.start("tests/fake_maps/fake_maps.py", {"--config", config_.string()});
      if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1)
        throw std::runtime_error("fake_maps.py did not report its port");
    } catch (...) {
      stop();
      throw;
    }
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
  void stop() {
    process_.stop();
    std::error_code ec;
    std::filesystem::remove(config_, ec);
  }
  cv_test::ScriptProcess process_;
  int port_ = 0;
  std::filesystem::path config_;
};

}  // namespace fake_maps
