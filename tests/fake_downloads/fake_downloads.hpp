#pragma once
// Starts the fake download hosts (fake_downloads.py) for one test and stops them again. The
// program under test reaches them through the http test hooks (env()); the test itself talks to
// the control port over plain HTTP.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/tools/script_server.hpp"

namespace fake_downloads {

inline constexpr const char* kIndexHost = "googlechromelabs.github.io";
inline constexpr const char* kStorageHost = "storage.googleapis.com";
inline constexpr const char* kUpdateHost = "updates.corvantis.test";

using cv_test::source_dir;

class Server {
 public:
  Server() {
    std::string line = process_.start("tests/fake_downloads/fake_downloads.py");
    char ca[1000] = {0};
    if (std::sscanf(line.c_str(), "PORT %d %999s %d", &port_, ca, &control_) != 3)
      throw std::runtime_error("fake_downloads.py did not report its port");
    ca_ = ca;
  }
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
    return cv_test::control_request(control_, method, path, body, "fake_downloads.py");
  }

 private:
  cv_test::ScriptProcess process_;
  int port_ = 0;
  int control_ = 0;
  std::string ca_;
};

}  // namespace fake_downloads
