// Tab operations and the handler against the scripted fake browser: the exact protocol traffic,
// the conversions of eval, goto's time limit and the end of the connection.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/browser/browser.hpp"
#include "core/browser/tests/support.hpp"

using namespace std::chrono_literals;
using browser_test::fake_session;
using browser_test::LogCapture;
using browser_test::ScopedTimeouts;
using cdp::testing::Command;
using cdp::testing::FakeBrowser;

namespace {

json::Value obj() {
  return json::Value::object();
}

// Builds the reply body of Runtime.evaluate. A present value, even a JSON null, is put under
// "value", while nullopt gives type "undefined" and no "value" member at all. The tests of eval
// rest on that difference between null and nothing. The type is "object" for strings and numbers
// too, so only "value" tells what came back.
json::Value eval_reply(std::optional<json::Value> value) {
  json::Value result = obj();
  if (value) {
    result.add("type", "object");
    result.add("value", *value);
  } else {
    result.add("type", "undefined");
  }
  // The remote object sits one level down, under "result", which leaves room beside it for the
  // exceptionDetails that the throw case adds.
  json::Value r = obj();
  r.add("result", result);
  return r;
}

// Every Runtime.evaluate answers with the JSON text of its expression as the script's value;
// "undefined" gives no value and "throw" an exception.
void answer_expressions_as_json(FakeBrowser& fake) {
  fake.on("Runtime.evaluate", [](const Command& c) -> std::optional<json::Value> {
    std::string expr = c.params.find("expression")->as_string();
    if (expr == "undefined") return eval_reply(std::nullopt);
    // wait_for wraps its condition in !!(...), so a throwing condition arrives in the second form
    // and has to be matched before the wrapper is stripped below.
    if (expr == "throw" || expr == "!!(throw)") {
      json::Value ex = obj();
      ex.add("text", "Uncaught");
      // The reply carries an undefined result as well as exceptionDetails, so a reader has to look
      // at the exception first; otherwise it would report a missing value.
      json::Value r = eval_reply(std::nullopt);
      r.add("exceptionDetails", ex);
      return r;
    }
    // Takes off the wrapper that wait_for adds: "!!(false)" has 9 characters, so substr(3, 5)
    // leaves "false".
    if (expr.rfind("!!(", 0) == 0) expr = expr.substr(3, expr.size() - 4);
    // Text that isn't JSON, such as location.href, gives an undefined result here, not an
    // exception. That is the failure the current_url check relies on.
    auto v = json::parse(expr);
    return eval_reply(v ? std::optional<json::Value>(*v) : std::nullopt);
  });
}

}  // namespace

TEST(BrowserTabs, OpenTabSendsExactlyItsCommandsInOrder) {
  struct Case {
    bool block;
    std::vector<std::string> commands;
    // Number of background tasks the tab should own: one when requests are blocked, none
    // otherwise.
    size_t tasks;
  };
  const std::vector<std::string> page_setup = {"Target.createTarget", "Target.attachToTarget",
                                               "Page.enable", "Runtime.enable",
                                               "Emulation.setDeviceMetricsOverride"};
  std::vector<Case> cases = {
      {false, {"Emulation.setFocusEmulationEnabled", "Network.enable"}, 0},
      {true, {"Emulation.setFocusEmulationEnabled", "Network.enable", "Fetch.enable"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block ? "blocking" : "not blocking");
    // A new fake for each case keeps the recorded commands of one case out of the other's list.
    FakeBrowser fake;
    auto session = fake_session(fake, c.block);
    auto tab = browser::open_tab(session);
    ASSERT_TRUE(tab) << tab.error().display();
    std::vector<std::string> want = page_setup;
    want.insert(want.end(), c.commands.begin(), c.commands.end());
    // Compares the whole list, so an extra, missing or reordered command fails the test. The
    // indexes used below are valid only for this order: 0 to 4 are the page setup, 5 and 6 the two
    // common commands, and 7 exists only when blocking.
    EXPECT_EQ(fake.methods(), want);
    EXPECT_EQ(tab->tasks.size(), c.tasks);

    auto cmds = fake.commands();
    EXPECT_EQ(json::write(cmds[0].params), R"({"url":"about:blank","newWindow":true})");
    EXPECT_EQ(json::write(cmds[5].params), R"({"enabled":true})");
    EXPECT_EQ(json::write(cmds[6].params), "{}");
    if (c.block) {
      EXPECT_EQ(json::write(cmds[7].params),
                R"({"patterns":[{"resourceType":"Image"},{"resourceType":"Media"},)"
                R"({"resourceType":"Font"}]})");
    }
  }
}

TEST(BrowserTabs, PausedRequestsAreFailedEvenAfterAFailure) {
  // Declared first so that it is destroyed last: the tab and session go before the fake and the
  // counter that the handler refers to, and the capture still takes lines logged while they shut
  // down.
  LogCapture logs;
  FakeBrowser fake;
  int seen = 0;
  fake.on("Fetch.failRequest", [&](const Command& c) -> std::optional<json::Value> {
    if (++seen == 1) {
      // The handler answers with an error itself, then returns nullopt so that no second reply is
      // made; a returned value is what gets sent as the normal result.
      fake.reply_error(c.id, -32602, "Invalid InterceptionId.");
      return std::nullopt;
    }
    return obj();
  });
  auto session = fake_session(fake, true);
  auto tab = browser::open_tab(session);
  ASSERT_TRUE(tab);
  // Both pauses are sent without waiting between them. The first is refused, so a failRequest for
  // r2 appears only if the blocking task outlives that error.
  for (const char* id : {"r1", "r2"}) {
    json::Value p = obj();
    p.add("requestId", id);
    fake.event("Fetch.requestPaused", p, tab->page.session_id());
  }
  auto second = fake.wait_for("Fetch.failRequest", 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(json::write(second->params), R"({"requestId":"r2","errorReason":"BlockedByClient"})");
  EXPECT_EQ(second->session, tab->page.session_id());
  EXPECT_TRUE(logs.has("Fetch.failRequest: Invalid InterceptionId."));
}

TEST(BrowserTabs, GotoWaitsForDomContentLoadedWithinItsLimit) {
  // Replaces the whole set of limits, not just page_load: fields not named here take the defaults
  // of rt::Timeouts until the saved set is put back.
  ScopedTimeouts limits({.page_load = 300ms});
  enum class Then { FireEvent, Nothing, ClosePage };
  struct Case {
    const char* name;
    Then then;
    bool ok;
  };
  // A page that goes away during the wait counts as success; only silence runs into the 300ms
  // limit.
  for (const Case& c : {Case{"event", Then::FireEvent, true}, Case{"silence", Then::Nothing, false},
                        Case{"page closed", Then::ClosePage, true}}) {
    SCOPED_TRACE(c.name);
    FakeBrowser fake;
    auto session = fake_session(fake, false);
    auto tab = browser::open_tab(session);
    ASSERT_TRUE(tab);
    // The handler needs the session id, so it can be installed only once the tab is open. It keeps
    // its own copy.
    const std::string sid = tab->page.session_id();
    fake.on("Page.navigate", [&, sid](const Command& cmd) -> std::optional<json::Value> {
      // The event comes before the reply, as it can for a fast page: it must not be missed.
      if (c.then == Then::FireEvent) fake.event("Page.domContentEventFired", obj(), sid);
      // Replying by hand, with nullopt returned below, fixes the order: load event, then reply,
      // then detach.
      fake.reply(cmd.id, obj());
      if (c.then == Then::ClosePage) {
        json::Value p = obj();
        p.add("sessionId", sid);
        // Sent without a session argument, since the detached session is named in the parameters
        // instead.
        fake.event("Target.detachedFromTarget", p);
      }
      return std::nullopt;
    });
    // The space in the address must reach the browser unescaped, as the check of the command's
    // parameters shows.
    auto r = browser::go_to(tab->page, "http://unresolvable.invalid/a b");
    EXPECT_EQ(bool(r), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().display(),
                "timed out: DOMContentLoaded for http://unresolvable.invalid/a b");
    }
    auto nav = fake.wait_for("Page.navigate");
    EXPECT_EQ(json::write(nav->params), R"({"url":"http://unresolvable.invalid/a b"})");
  }
}

TEST(BrowserTabs, GotoFailsOnARefusedNavigation) {
  FakeBrowser fake;
  fake.on("Page.navigate", [&](const Command& c) -> std::optional<json::Value> {
    fake.reply_error(c.id, -32000, "Cannot navigate to invalid URL");
    return std::nullopt;
  });
  auto session = fake_session(fake, false);
  auto tab = browser::open_tab(session);
  ASSERT_TRUE(tab);
  auto r = browser::go_to(tab->page, "");
  ASSERT_FALSE(r);
  // The browser's own message is kept, with only the error kind put in front.
  EXPECT_EQ(r.error().display(), "browser error: Cannot navigate to invalid URL");
}

TEST(BrowserTabs, EvalConvertsByTheRequestedType) {
  FakeBrowser fake;
  answer_expressions_as_json(fake);
  auto session = fake_session(fake, false);
  auto tab = browser::open_tab(session);
  ASSERT_TRUE(tab);
  const cdp::Page& page = tab->page;
  const std::string no_value = "unexpected JS result: No value found";

  // Successes.
  EXPECT_EQ(browser::eval<bool>(page, "true").value(), true);
  EXPECT_EQ(browser::eval<std::string>(page, R"("x")").value(), "x");
  EXPECT_EQ(browser::eval<std::optional<std::string>>(page, "null").value(), std::nullopt);
  EXPECT_EQ(browser::eval<std::optional<std::string>>(page, R"("y")").value(), "y");
  EXPECT_EQ(browser::eval<uint64_t>(page, "3").value(), 3u);
  EXPECT_EQ(browser::eval<double>(page, "2.5").value(), 2.5);
  using Pair = std::pair<double, double>;
  // The integer 1 is accepted as a double, though the text "2.5" below is not accepted as an
  // integer.
  EXPECT_EQ(browser::eval<Pair>(page, "[1, 2.5]").value(), Pair(1.0, 2.5));
  EXPECT_EQ(browser::eval<std::vector<std::string>>(page, R"(["a","b"])").value(),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(json::write(browser::eval<json::Value>(page, R"({"k":[1]})").value()), R"({"k":[1]})");

  // Failures: a value of the wrong form is a Json error with the reader's text; no value at all
  // is "No value found"; a script exception is a Cdp error.
  auto kind = [](const auto& r) { return r ? std::string("ok") : r.error().display(); };
  // True for a conversion error only. The missing-value error has the same prefix, so it is ruled
  // out by its full text.
  auto json_err = [](const std::string& d) {
    return d.rfind("unexpected JS result: ", 0) == 0 && d != "unexpected JS result: No value found";
  };
  EXPECT_TRUE(json_err(kind(browser::eval<bool>(page, "1"))));
  // Null is a value of the wrong type here, unlike "undefined" on the next line, which is no value
  // at all.
  EXPECT_TRUE(json_err(kind(browser::eval<bool>(page, "null"))));
  EXPECT_EQ(kind(browser::eval<bool>(page, "undefined")), no_value);
  EXPECT_TRUE(json_err(kind(browser::eval<std::string>(page, "null"))));
  EXPECT_TRUE(json_err(kind(browser::eval<std::optional<std::string>>(page, "1"))));
  // Negative and fractional numbers are refused, not wrapped or cut down to fit.
  EXPECT_TRUE(json_err(kind(browser::eval<uint64_t>(page, "-1"))));
  EXPECT_TRUE(json_err(kind(browser::eval<uint64_t>(page, "2.5"))));
  // A pair takes exactly two elements; a third one is an error and isn't dropped.
  EXPECT_TRUE(json_err(kind(browser::eval<Pair>(page, "[1,2,3]"))));
  EXPECT_TRUE(json_err(kind(browser::eval<Pair>(page, R"([1,"2"])"))));
  EXPECT_TRUE(json_err(kind(browser::eval<std::vector<std::string>>(page, R"(["a",1])"))));
  EXPECT_EQ(kind(browser::eval<json::Value>(page, "undefined")), no_value);
  EXPECT_EQ(kind(browser::eval<bool>(page, "throw")), "browser error: Uncaught");
  // The reader's text shows a long text by its first 40 bytes.
  EXPECT_EQ(
      browser::FromJs<bool>::read(json::Value("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ"))
          .error(),
      R"(invalid type: string "abcdefghijklmnopqrstuvwxyz0123456789ABCD...", expected a boolean)");

  // current_url reads location.href as text, and gives "" on any failure.
  EXPECT_EQ(browser::current_url(page), "");
}

TEST(BrowserTabs, WaitForPollsUntilTrueOrTheLimit) {
  FakeBrowser fake;
  answer_expressions_as_json(fake);
  auto session = fake_session(fake, false);
  auto tab = browser::open_tab(session);
  ASSERT_TRUE(tab);
  auto count_evals = [&] {
    size_t n = 0;
    for (const auto& m : fake.methods()) n += m == "Runtime.evaluate";
    return n;
  };

  EXPECT_FALSE(browser::wait_for(tab->page, "false", 0ms));
  EXPECT_EQ(count_evals(), 1u);  // a zero limit still evaluates once
  // The double negation turns any truthy result into a real boolean, which matters because
  // eval<bool> refuses a value such as 1.
  EXPECT_EQ(fake.commands().back().params.find("expression")->as_string(), "!!(false)");

  EXPECT_TRUE(browser::wait_for(tab->page, "true", 0ms));

  auto t0 = std::chrono::steady_clock::now();
  // An exception counts as "not yet true": it neither ends the wait early nor reaches the caller,
  // so the full 350ms must pass.
  EXPECT_FALSE(browser::wait_for(tab->page, "throw", 350ms));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 350ms);
}

TEST(BrowserTabs, MouseSendsDeltasOnlyForAWheel) {
  FakeBrowser fake;
  auto session = fake_session(fake, false);
  auto tab = browser::open_tab(session);
  ASSERT_TRUE(tab);
  ASSERT_TRUE(browser::mouse(tab->page, "mouseMoved", 200, 300.5, 0));
  ASSERT_TRUE(browser::mouse(tab->page, "mouseWheel", 200, 300, 10000));
  auto cmds = fake.commands();
  // Each mouse call is expected to send one command, so the last two are the move and the wheel.
  auto moved = cmds[cmds.size() - 2].params;
  auto wheel = cmds.back().params;
  EXPECT_EQ(moved.find("type")->as_string(), "mouseMoved");
  EXPECT_EQ(moved.find("y")->as_double(), 300.5);
  EXPECT_EQ(moved.find("deltaX"), nullptr);
  EXPECT_EQ(moved.find("deltaY"), nullptr);
  // The counts catch stray members: three for a move, and two more, deltaX and deltaY, for the
  // wheel.
  EXPECT_EQ(moved.members().size(), 3u);
  EXPECT_EQ(wheel.find("deltaX")->as_double(), 0.0);
  EXPECT_EQ(wheel.find("deltaY")->as_double(), 10000.0);
  EXPECT_EQ(wheel.members().size(), 5u);
}

TEST(BrowserTabs, ConnectionEndFiresClosedSignalAndFailsPendingCalls) {
  LogCapture logs;
  FakeBrowser fake;
  fake.ignore("Runtime.evaluate");
  // The 30s command timeout is far above the 2s bound checked below, so a quick failure can come
  // only from the hang-up.
  auto session = fake_session(fake, true, 30s);
  auto tab = browser::open_tab(session);
  ASSERT_TRUE(tab);
  auto closed = session.closed_signal();
  EXPECT_FALSE(closed.stop_requested());

  auto pending = std::async(
      std::launch::async, [&] { return browser::eval<bool>(tab->page, "new Promise(() => {})"); });
  // Waits until the command has reached the fake; otherwise the hang-up could come before the call
  // and no pending call would be tested.
  fake.wait_for("Runtime.evaluate");
  auto t0 = std::chrono::steady_clock::now();
  fake.hang_up();
  auto r = pending.get();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Cdp);

  rt::Notify woke;
  // If the stop was already requested, the callback runs at once in this constructor, so
  // registering after the hang-up can't miss it. The notifier is declared first because it must
  // outlive the callback.
  std::stop_callback cb(closed, [&] { woke.notify(); });
  EXPECT_TRUE(woke.wait_for(std::stop_token{}, 2s));

  // A tab closed after the browser went returns normally and logs why, at debug level.
  browser::close_tab(std::move(*tab));
  EXPECT_TRUE(logs.has("tab close: browser connection closed"));
}

TEST(BrowserTabs, DroppingATabStopsItsTasksWithoutClosingThePage) {
  FakeBrowser fake;
  auto session = fake_session(fake, true);
  {
    auto tab = browser::open_tab(session);
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->tasks.size(), 1u);
  }  // joins the request-blocking task; a hang here would time the test out
  auto methods = fake.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "Page.close"), 0);

  // The session must still be usable after a tab was dropped. Closing this second tab explicitly
  // does send Page.close, in contrast to the drop above.
  auto tab = browser::open_tab(session);
  ASSERT_TRUE(tab);
  browser::close_tab(std::move(*tab));
  EXPECT_TRUE(fake.wait_for("Page.close"));
}

TEST(BrowserClose, ABrowserThatDoesNotAnswerCloseIsGivenUpOnAtTheLimit) {
  ScopedTimeouts limits({.browser_close = 300ms});
  LogCapture logs;
  FakeBrowser fake;
  fake.ignore("Browser.close");
  auto session = fake_session(fake, false);
  auto t0 = std::chrono::steady_clock::now();
  browser::close(std::move(session));
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that close really waited for an answer. The upper one lies below the
  // session's 5s command timeout, so it was the 300ms limit that ended the wait.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(logs.has("browser didn't close in time; killing it"));
}
