/*
 * Runs one browser and one site server for a whole test suite and gives each test its own tab. The
 * suite setup saves the global timeouts, shortens them and then launches; the suite teardown
 * closes the browser before the server and puts the timeouts back. A fixture that defines its own
 * suite hooks must call these, or session_ stays null and SetUp fails. Tests usually take a path
 * from site(), open it and work through page().
 */
#pragma once
// A headless Chromium and the contact test sites, shared by the engine's browser tests, with a
// shortened confirmation window.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/browser/browser.hpp"
#include "core/flows/contact_form/contact_form.hpp"
#include "platform/rt/timeouts.hpp"
#include "tests/contact_sites/contact_sites.hpp"

namespace contact_form_test {

class Browser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    saved_ = new rt::Timeouts(rt::timeouts());
    auto& t = rt::timeouts();
    t.page_load = std::chrono::seconds(10);
    t.send_confirm_window = std::chrono::seconds(5);
    t.send_poll_interval = std::chrono::milliseconds(200);
    server_ = new contact_sites::Server();
    browser::LaunchOptions lo;
    lo.chrome_path = contact_sites::browser_wrapper();
    auto s = browser::launch(lo);
    // A failed launch only leaves this function, with session_ still null; SetUp then fails each
    // test, and the teardown skips the close.
    ASSERT_TRUE(s) << s.error().display();
    session_ = new browser::BrowserSession(std::move(*s));
  }
  static void TearDownTestSuite() {
    if (session_) browser::close(std::move(*session_));
    delete session_;
    session_ = nullptr;
    delete server_;
    server_ = nullptr;
    rt::timeouts() = *saved_;
    delete saved_;
  }
  void SetUp() override {
    ASSERT_NE(session_, nullptr);
    auto t = browser::open_tab(*session_);
    ASSERT_TRUE(t) << t.error().display();
    tab_ = std::make_unique<browser::Tab>(std::move(*t));
  }
  void TearDown() override {
    if (tab_) browser::close_tab(std::move(*tab_));
    tab_.reset();
  }

  // A fresh copy of a shape, so each test reads its own log.
  static std::string site(const std::string& shape) {
    // The counter is shared by all shapes: plain/t1 may be followed by ajax/t2.
    static std::atomic<int> n{0};
    return shape + "/t" + std::to_string(++n);
  }
  const cdp::Page& page() const { return tab_->page; }
  void open(const std::string& url) {
    auto r = browser::go_to(page(), url);
    ASSERT_TRUE(r) << r.error().display();
  }
  template <class T>
  T eval(const std::string& expr) {
    // A failed evaluation marks the test as failed but lets it go on with an empty T, such as
    // false or "".
    auto r = browser::eval<T>(page(), expr);
    EXPECT_TRUE(r) << expr << ": " << r.error().display();
    return r ? *r : T{};
  }

  // The three-word name shows the split into "Ada" and "Lovelace King"; the line break in the
  // message is posted as CRLF.
  static flows::FillValues values(bool agree) {
    flows::FillValues v;
    v.name = "Ada Lovelace King";
    v.email = "ada@example.test";
    v.phone = "+44 20 7946 0000";
    v.company = "Analytical Ltd";
    v.website = "https://ada.example";
    v.subject = "Hello";
    v.message = "A short note.\nSecond line.";
    v.custom = {{"hear, heard", "Nothing | friend"}, {"topic", "Support"}};
    v.agree_required = agree;
    return v;
  }

  static inline contact_sites::Server* server_ = nullptr;
  static inline browser::BrowserSession* session_ = nullptr;
  static inline rt::Timeouts* saved_ = nullptr;
  std::unique_ptr<browser::Tab> tab_;
};

}  // namespace contact_form_test
