// The step mechanism on its own: which of a finished body, the closed signal, the stop token and
// the time limit decides, and the texts each gives.
#include <gtest/gtest.h>

#include <thread>

#include "app/src/flows/contact_form/session.hpp"

namespace cf = flows::contact_form;
using namespace std::chrono_literals;

namespace {

enum class Fire { None, Stop, Closed, Both };

struct Case {
  const char* name;
  bool body_ok;  // the body answers a value (else an error of its own)
  Fire fire;     // what fires while the body runs
  const char* expected;
};

}  // namespace

TEST(RunStep, AFinishedBodyDecidesAndSignalsRankClosedStopLimit) {
  const Case cases[] = {
      {"value, nothing fired", true, Fire::None, "value"},
      {"value while stopped", true, Fire::Stop, "value"},
      {"value while closed", true, Fire::Closed, "value"},
      {"value while both", true, Fire::Both, "value"},
      {"error, nothing fired", false, Fire::None, "body error"},
      {"error after a stop", false, Fire::Stop, "Stopped."},
      {"error after closing", false, Fire::Closed, "The outreach browser was closed."},
      {"error after both", false, Fire::Both, "The outreach browser was closed."},
  };
  for (const auto& c : cases) {
    cf::OutreachSession s;
    s.tab.emplace();
    std::stop_source closed;
    s.closed = closed.get_token();
    auto r = cf::run_step<std::string>(
        s, cf::kSending, 5s, [&](std::stop_token st) -> Result<std::string, std::string> {
          if (c.fire == Fire::Stop || c.fire == Fire::Both) s.stop.request_stop();
          if (c.fire == Fire::Closed || c.fire == Fire::Both) closed.request_stop();
          // The step's token carries what fired.
          EXPECT_EQ(st.stop_requested(), c.fire != Fire::None) << c.name;
          if (c.body_ok) return std::string("value");
          return fail(std::string("body error"));
        });
    EXPECT_EQ(r ? *r : r.error(), c.expected) << c.name;
  }
}

TEST(RunStep, TimeLimitNoTabAndAnIdleBody) {
  cf::OutreachSession s;
  EXPECT_EQ(cf::run_step<int>(s, cf::kReadingUrl, 1s, [](std::stop_token) { return 1; }).error(),
            "the outreach browser is closed");
  s.tab.emplace();
  const auto t0 = std::chrono::steady_clock::now();
  auto r =
      cf::run_step<int>(s, cf::kReadingUrl, 1s, [](std::stop_token st) -> Result<int, std::string> {
        while (!st.stop_requested()) std::this_thread::sleep_for(10ms);
        return fail(std::string("interrupted"));
      });
  EXPECT_EQ(r.error(), "Reading the URL took longer than 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // A stop that comes while the body waits ends it at once, with the stop's text.
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    s.stop.request_stop();
  });
  auto stopped =
      cf::run_step<int>(s, cf::kOpening, 60s, [](std::stop_token st) -> Result<int, std::string> {
        while (!st.stop_requested()) std::this_thread::sleep_for(10ms);
        return fail(std::string("interrupted"));
      });
  stopper.join();
  EXPECT_EQ(stopped.error(), "Stopped.");
  // A body that returns a value after its limit ran out still decides.
  cf::OutreachSession late;
  late.tab.emplace();
  auto kept = cf::run_step<int>(late, cf::kFilling, 1s, [](std::stop_token st) {
    while (!st.stop_requested()) std::this_thread::sleep_for(10ms);
    return Result<int, std::string>(7);
  });
  EXPECT_EQ(kept ? *kept : -1, 7);
}

TEST(SendVerdict, ConfirmedSendsAreKeptAndCutSendsNeverGoBack) {
  using Outcome = ::contact_form::SendOutcome;
  using Step = std::optional<Result<Outcome, std::string>>;
  enum class Sig { None, Stop, Closed };
  struct Case {
    const char* name;
    Step step;
    Sig sig;
    const char* expect;  // "state: reason" (state "sent*" or "failed*" after a press), or
                         // "error: text"
  };
  const Outcome confirmed{true, false, std::nullopt};
  const Outcome unconfirmed{true, false, std::string("Couldn't confirm it sent")};
  const Outcome cut_after_press{true, true, std::nullopt};
  const Outcome cut_before_press{false, true, std::nullopt};
  const Outcome refused{false, false, std::string("Couldn't send: no send button")};
  const Case cases[] = {
      {"confirmed", confirmed, Sig::None, "sent*: "},
      {"confirmed, stopped", confirmed, Sig::Stop, "sent*: "},
      {"confirmed, closed", confirmed, Sig::Closed, "sent*: "},
      {"unconfirmed", unconfirmed, Sig::None, "failed*: Couldn't confirm it sent"},
      {"unconfirmed, stopped", unconfirmed, Sig::Stop, "failed*: Couldn't confirm it sent"},
      {"unconfirmed, closed", unconfirmed, Sig::Closed, "failed*: Couldn't confirm it sent"},
      {"cut after the press, stopped", cut_after_press, Sig::Stop,
       "failed*: Couldn't confirm it sent: Stopped."},
      {"cut after the press, closed", cut_after_press, Sig::Closed,
       "failed*: Couldn't confirm it sent: The outreach browser was closed."},
      // The same text whether or not the press came before the limit ran out.
      {"cut after the press by the limit", cut_after_press, Sig::None,
       "failed*: Couldn't send: Sending took longer than 40s"},
      {"cut before the press by the limit", cut_before_press, Sig::None,
       "failed: Couldn't send: Sending took longer than 40s"},
      {"click refused by the page", refused, Sig::None, "failed: Couldn't send: no send button"},
      {"cut before the press, stopped", cut_before_press, Sig::Stop, "error: Stopped."},
      {"cut before the press, closed", cut_before_press, Sig::Closed,
       "error: The outreach browser was closed."},
      {"step failed, stopped", Result<Outcome, std::string>(fail(std::string("Stopped."))),
       Sig::Stop, "error: Stopped."},
      {"click failed", Result<Outcome, std::string>(fail(std::string("browser error: x"))),
       Sig::None, "failed: Couldn't send: browser error: x"},
  };
  for (const auto& c : cases) {
    auto v = cf::send_verdict(std::nullopt, c.step, c.sig == Sig::Closed, c.sig == Sig::Stop, 40s);
    const std::string got =
        v ? v->state + (v->pressed ? "*: " : ": ") + v->reason : "error: " + v.error();
    EXPECT_EQ(got, c.expect) << c.name;
  }
  // A blocker is logged as it is; a stop at that moment leaves the lead untouched.
  auto blocked =
      cf::send_verdict(std::string("CAPTCHA: needs you"), std::nullopt, false, false, 40s);
  EXPECT_EQ(blocked->reason, "CAPTCHA: needs you");
  EXPECT_FALSE(blocked->pressed);
  EXPECT_EQ(
      cf::send_verdict(std::string("CAPTCHA: needs you"), std::nullopt, false, true, 40s).error(),
      "Stopped.");
}
