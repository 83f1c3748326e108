#pragma once
// Starts the lead-website server (site_server.py) for one test and stops it again; talks to its
// control paths over a plain socket, so any test can use it without the program's own client.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "tests/tools/script_server.hpp"

namespace sites {

using cv_test::source_dir;

// A text as a JSON string, quotes included, for the configurations below.
inline std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

class Server {
 public:
  // `config_json`: {"sites": {...}} as site_server.py describes it.
  explicit Server(const std::string& config_json = R"({"sites":{}})") {
    config_ = cv_test::temp_config_path("site-server");
    std::ofstream(config_) << config_json;
    try {
      std::string line =
          process_.start("tests/sites/site_server.py", {"--config", config_.string()});
      char ca[900] = {0};
      if (std::sscanf(line.c_str(), "PORT %d %899s", &port_, ca) != 2)
        throw std::runtime_error("site_server.py did not report its port");
      ca_ = ca;
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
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
    return cv_test::control_request(port_, method, path, body, "site_server.py");
  }

 private:
  void stop() {
    process_.stop();
    std::error_code ec;
    std::filesystem::remove(config_, ec);
  }
  cv_test::ScriptProcess process_;
  int port_ = 0;
  std::string ca_;
  std::filesystem::path config_;
};

}  // namespace sites
