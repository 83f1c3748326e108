#pragma once
// Shared pieces of the browser module's tests: a session over the scripted fake browser, a log
// capture, and a scoped change of the time limits.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/browser/browser.hpp"
#include "platform/cdp/tests/fake_browser.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"

namespace browser_test {

// A session whose browser is the fake, with its handler task running as launch starts it.
inline browser::BrowserSession fake_session(
    cdp::testing::FakeBrowser& fake, bool block,
    std::chrono::milliseconds command_timeout = std::chrono::seconds(5)) {
  auto [b, h] = fake.connect(command_timeout, cdp::Viewport{1280, 900});
  browser::BrowserSession s;
  s.browser = std::move(b);
  s.block_resources = block;
  s.handler = rt::Task([h = std::move(h), closed = s.closed](std::stop_token st) mutable {
    browser::handler_loop(std::move(h), std::move(closed), st);
  });
  return s;
}

// Captures every log line (debug included) while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    logging::install_for_tests(*logging::Filter::parse("debug"), sink_);
  }
  ~LogCapture() {
    logging::install_for_tests(logging::Filter::defaults(),
                               std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  size_t count(std::string_view text) const {
    size_t n = 0;
    for (const auto& line : sink_->last_formatted())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  bool has(std::string_view text) const { return count(text) > 0; }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Sets the process-wide limits for one test and puts the old ones back after it.
class ScopedTimeouts {
 public:
  explicit ScopedTimeouts(rt::Timeouts t) : saved_(rt::timeouts()) { rt::timeouts() = t; }
  ~ScopedTimeouts() { rt::timeouts() = saved_; }

 private:
  rt::Timeouts saved_;
};

}  // namespace browser_test
