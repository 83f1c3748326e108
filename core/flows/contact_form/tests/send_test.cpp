// Auto-send in headless Chromium against the contact test sites: which sends are confirmed,
// the reasons of those that are not, one submission per send, stops, hostile values, and the
// hand script that submits for a user.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/flows/contact_form/tests/support.hpp"

namespace {

using contact_form_test::Browser;
using Clock = std::chrono::steady_clock;
class Send : public Browser {};

// The posted value of a field in a logged request, or "<absent>".
std::string posted(const json::Value& request, const std::string& name) {
  for (const auto& f : request.find("fields")->items())
    if (f.items()[0].as_string() == name) return f.items()[1].as_string();
  return "<absent>";
}

}  // namespace

namespace {

struct SendCase {
  std::string shape;
  std::string page;
  std::optional<std::string> reason;  // none: sent
  bool pressed;
  size_t submissions;
};

}  // namespace

class SendTable : public Send {
 protected:
  void check(const std::vector<SendCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.shape);
      const std::string s = site(c.shape);
      open(server_->url(s, c.page));
      ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
      const auto start = Clock::now();
      auto out = contact_form::submit_and_confirm(page());
      const auto took = Clock::now() - start;
      ASSERT_TRUE(out) << out.error().display();
      EXPECT_EQ(out->reason, c.reason);
      EXPECT_EQ(out->pressed, c.pressed);
      EXPECT_FALSE(out->stopped);
      // A send that was never pressed answers at once.
      if (!c.pressed) {
        EXPECT_LT(took, rt::timeouts().send_confirm_window);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second post would show
      EXPECT_EQ(server_->submissions(s), c.submissions);
    }
  }
};

TEST_F(SendTable, ConfirmedOrRefusedAtOnce) {
  check({
      {"plain", "contact", std::nullopt, true, 1},      // redirect to a thank-you page
      {"ajax", "contact", std::nullopt, true, 1},       // thanks shown in place
      {"ajax-gone", "contact", std::nullopt, true, 1},  // form removed after its submit
      {"no-button", "contact", std::nullopt, true, 1},  // requestSubmit
      {"captcha", "contact", std::nullopt, true, 1},    // the engine leaves captchas to the blocker
      {"captcha-invisible", "contact", std::nullopt, true, 1},
      {"bare-textarea", "contact", "Couldn't send: no send button", false, 0},
      {"multistep", "contact", "Couldn't send: form not found", false, 0},
      {"iframe", "contact", "Couldn't send: form not found", false, 0},
      {"iframe-hsforms", "contact", "Couldn't send: form not found", false, 0},
      {"noform", "", "Couldn't send: form not found", false, 0},
  });
}

TEST_F(SendTable, NotConfirmedWithinTheWindow) {
  const std::string confirm = "Couldn't confirm it sent";
  check({
      {"validated", "contact", confirm + ": Please enter a valid phone number", true, 0},
      {"errors", "contact", confirm, true, 1},
      {"home-redirect", "contact", confirm, true, 1},
      {"early-text", "contact", confirm, true, 0},
      {"multistep-late-email", "contact", confirm, true, 0},
  });
}

TEST_F(Send, TheSentMessageCarriesTheFilledValues) {
  const std::string s = site("plain");
  open(server_->url(s));
  ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
  auto out = contact_form::submit_and_confirm(page());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->sent());
  const auto log = server_->log(s);
  ASSERT_EQ(log.find("submissions")->items().size(), 1u);
  const auto& sub = log.find("submissions")->items()[0];
  EXPECT_TRUE(sub.find("browser")->as_bool());
  EXPECT_EQ(posted(sub, "first_name"), "Ada");
  EXPECT_EQ(posted(sub, "last_name"), "Lovelace King");
  EXPECT_EQ(posted(sub, "email"), "ada@example.test");
  EXPECT_EQ(posted(sub, "email_confirm"), "ada@example.test");
  EXPECT_EQ(posted(sub, "phone"), "+44 20 7946 0000");
  EXPECT_EQ(posted(sub, "subject"), "Hello");
  EXPECT_EQ(posted(sub, "message"), "A short note.\r\nSecond line.");  // forms post CRLF
  EXPECT_EQ(posted(sub, "topic"), "support");
  EXPECT_EQ(posted(sub, "heard"), "friend");
  EXPECT_EQ(posted(sub, "privacy"), "on");
  EXPECT_EQ(posted(sub, "marketing_consent"), "<absent>");
  EXPECT_EQ(posted(sub, "nl_email"), "<absent>");  // the newsletter form is another form
}

TEST_F(Send, TheBrowsersOwnValidationMessageIsTheReason) {
  const std::string s = site("validated-native");
  open(server_->url(s));
  ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
  const std::string message =
      eval<std::string>("document.querySelector('#budget').validationMessage");
  ASSERT_FALSE(message.empty());
  auto out = contact_form::submit_and_confirm(page());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->reason, "Couldn't confirm it sent: " + message);
  EXPECT_EQ(server_->submissions(s), 0u);
}

TEST_F(Send, AfterANavigationTheFormIsNotFound) {
  const std::string s = site("plain");
  open(server_->url(s));
  ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
  open(server_->url(s, ""));
  EXPECT_EQ(contact_form::submit_state(page()), flows::SubmitState{});
  auto out = contact_form::submit_and_confirm(page());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->reason, "Couldn't send: form not found");
  EXPECT_FALSE(out->pressed);
}

TEST_F(Send, AStopEndsTheWaitAndSaysTheFormWasPressed) {
  const std::string s = site("plain");
  open(server_->url(s));
  ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
  server_->hold(s, "send");  // the post gets no answer: no sign either way
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop.request_stop();
  });
  const auto start = Clock::now();
  auto out = contact_form::submit_and_confirm(page(), stop.get_token());
  const auto took = Clock::now() - start;
  server_->release(s, "send");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->pressed);
  EXPECT_TRUE(out->stopped);
  EXPECT_FALSE(out->sent());
  EXPECT_LT(took, rt::timeouts().send_confirm_window);
  // The press went out: its post reaches the site, if need be after the stop.
  EXPECT_EQ(server_->submissions_once(s, 1), 1u);
}

// A submit handler that opens a dialog holds the click's answer until the dialog closes, yet the
// page has had the press: a stop meanwhile is a stop after the press.
TEST_F(Send, AStopWhileTheClickWaitsOnADialogSaysTheFormWasPressed) {
  const std::string s = site("submit-alert");
  open(server_->url(s));
  ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
  auto dialogs = page().subscribe({"Page.javascriptDialogOpening"});
  ASSERT_TRUE(dialogs) << dialogs.error().message;
  std::stop_source stop;
  std::atomic<bool> dialog_opened{false};
  std::jthread stopper([&] {
    dialog_opened =
        dialogs->next_until({}, rt::Clock::now() + std::chrono::seconds(15)).has_value();
    stop.request_stop();
  });
  auto out = contact_form::submit_and_confirm(page(), stop.get_token());
  stopper.join();
  ASSERT_TRUE(dialog_opened);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->pressed);
  EXPECT_TRUE(out->stopped);
  EXPECT_FALSE(out->sent());
  // Once the dialog is closed the post goes out: the press was real.
  json::Value accept = json::Value::object();
  accept.add("accept", true);
  ASSERT_TRUE(page().call("Page.handleJavaScriptDialog", std::move(accept)));
  ASSERT_TRUE(browser::wait_for(page(), "location.pathname.endsWith('/thank-you')",
                                std::chrono::seconds(15)));
  EXPECT_EQ(server_->submissions(s), 1u);
}

TEST_F(Send, NothingIsPressedAfterAStop) {
  const std::string s = site("plain");
  open(server_->url(s));
  ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
  std::stop_source stop;
  stop.request_stop();
  auto out = contact_form::submit_and_confirm(page(), stop.get_token());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_FALSE(out->pressed);
  EXPECT_TRUE(out->stopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server_->submissions(s), 0u);
  EXPECT_EQ(contact_form::submit_state(page()), flows::SubmitState{});
}

TEST_F(Send, HostileValuesArriveUnchangedAndRunNothing) {
  const std::string hostile =
      "\"quoted\" 'single' back\\slash \xE2\x80\xA8 </script> \"});window.__pwned=1;({\"";
  auto v = values(true);
  v.name = "O'Brien \"});window.__pwned=1;({\" </script>";
  v.subject = hostile;
  v.message = hostile + "\nline two\r\nline three";
  v.custom = {{"topic", "\"});window.__pwned=1;({\""}};
  const std::string s = site("plain");
  open(server_->url(s));
  auto r = contact_form::fill_form(page(), v);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->found);
  EXPECT_EQ(eval<std::vector<std::string>>(
                "[document.querySelector('#first_name').value, "
                "document.querySelector('#last_name').value, "
                "document.querySelector('#subject').value, "
                "document.querySelector('#message').value, String(window.__pwned)]"),
            (std::vector<std::string>{"O'Brien", "\"});window.__pwned=1;({\" </script>", hostile,
                                      hostile + "\nline two\nline three", "undefined"}));
  auto out = contact_form::submit_and_confirm(page());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->sent());
  const auto log = server_->log(s);
  ASSERT_EQ(log.find("submissions")->items().size(), 1u);
  const auto& sub = log.find("submissions")->items()[0];
  EXPECT_EQ(posted(sub, "last_name"), "\"});window.__pwned=1;({\" </script>");
  EXPECT_EQ(posted(sub, "subject"), hostile);
  EXPECT_EQ(posted(sub, "message"), hostile + "\r\nline two\r\nline three");
}

TEST_F(Send, TheHandScriptSubmitsAndFollowsLinksLikeAUser) {
  const std::string s = site("plain");
  open(server_->url(s, ""));
  // The waits end as soon as the page is there; their length is only room for a loaded machine.
  server_->hand(s, "follow", "Contact us");
  // The path changes when the new page commits, before it is parsed: fill once it has loaded.
  ASSERT_TRUE(browser::wait_for(
      page(), "location.pathname.endsWith('/contact') && document.readyState === 'complete'",
      std::chrono::seconds(15)));
  auto filled = contact_form::fill_form(page(), values(false));
  ASSERT_TRUE(filled) << filled.error().display();
  ASSERT_TRUE(filled->found);
  server_->hand(s, "submit");
  ASSERT_TRUE(browser::wait_for(page(), "location.pathname.endsWith('/thank-you')",
                                std::chrono::seconds(15)));
  const auto log = server_->log(s);
  ASSERT_EQ(log.find("submissions")->items().size(), 1u);
  EXPECT_EQ(posted(log.find("submissions")->items()[0], "privacy"), "on");
  EXPECT_EQ(posted(log.find("submissions")->items()[0], "first_name"), "Ada");
}
