#pragma once
// Starts the contact test sites (contact_sites.py) for one test suite and talks to their
// control endpoints: a site's request and submission log, delays and holds, and the hand script.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/json/json.hpp"
#include "tests/tools/script_server.hpp"

namespace contact_sites {

using cv_test::source_dir;

// The browser path tests hand to the program.
inline std::filesystem::path browser_wrapper() {
  return source_dir() / "tests/tools/chromium-test";
}

class Server {
 public:
  Server() {
    std::string line = process_.start("tests/contact_sites/contact_sites.py");
    if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1)
      throw std::runtime_error("contact_sites.py did not report its port");
  }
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
  // A post the browser sends on its own after a press may arrive some time after the press
  // returned: the submissions once there are n, or as many as arrived within the wait.
  size_t submissions_once(const std::string& site, size_t n,
                          std::chrono::milliseconds wait = std::chrono::seconds(15)) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    size_t got = submissions(site);
    while (got < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      got = submissions(site);
    }
    return got;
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
  // Queues an action for the site's hand script: "submit", "press" (the send button alone), or
  // "follow" a link by its text.
  void hand(const std::string& site, const std::string& action,
            const std::string& text = "") const {
    control("/__hand",
            R"({"site":")" + site + R"(","action":")" + action + R"(","text":")" + text + R"("})");
  }

 private:
  void control(const std::string& path, const std::string& body) const {
    request("POST", path, body);
  }
  std::string request(const std::string& method, const std::string& path,
                      const std::string& body) const {
    return cv_test::control_request(port_, method, path, body, "contact_sites.py");
  }
  cv_test::ScriptProcess process_;
  int port_ = 0;
};

}  // namespace contact_sites
