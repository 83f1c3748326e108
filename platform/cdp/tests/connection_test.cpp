// The protocol client against a scripted browser on a socketpair.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/cdp/cdp.hpp"
#include "platform/cdp/tests/fake_browser.hpp"

using namespace std::chrono_literals;
using cdp::Error;
using cdp::testing::Command;
using cdp::testing::FakeBrowser;

namespace {

// Runs the protocol client against a scripted peer and checks what its callers see: replies,
// errors, events, and how soon a failure arrives. A typical test sets the fake's rules, connects,
// issues calls and then acts as the browser. The fake reads and logs commands on a thread of its
// own, so wait_for is what proves a command has arrived before a test replies, stops the call or
// hangs up. Calls meant to block run in std::async, and timed separates an early failure from one
// that came only with the 30 s limit.
json::Value obj(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  // Members are added in the order given. Tests that compare the exact text from json::write
  // depend on that order.
  for (const auto& [k, val] : members) v.add(k, val);
  return v;
}

// Elapsed time of `f`, to tell "at once" from "after the time limit".
template <class F>
std::chrono::milliseconds timed(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0);
}

}  // namespace

TEST(CdpConnection, RepliesReachTheirOwnCallersWhateverTheOrder) {
  FakeBrowser fake;
  // A method without a rule is answered at once with an empty object. Both are ignored here so
  // that the test alone decides when each reply goes out.
  fake.ignore("Slow.first");
  fake.ignore("Slow.second");
  auto [browser, handler] = fake.connect();

  auto first = std::async(std::launch::async, [&] { return browser.call("Slow.first"); });
  auto second = std::async(std::launch::async, [&] { return browser.call("Slow.second"); });
  // The two threads may send in either order, so the ids are taken from the logged commands and
  // not assumed from the order of the calls.
  auto c1 = fake.wait_for("Slow.first");
  auto c2 = fake.wait_for("Slow.second");
  ASSERT_TRUE(c1 && c2);
  // Answered in reverse, second before first. A client that matched replies to callers by arrival
  // and not by id could hand each caller the other's result.
  fake.reply(c2->id, obj({{"which", "second"}}));
  fake.reply(c1->id, obj({{"which", "first"}}));

  auto r1 = first.get();
  auto r2 = second.get();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->find("which")->as_string(), "first");
  EXPECT_EQ(r2->find("which")->as_string(), "second");
}

TEST(CdpConnection, CommandsCarryTheirSessionAndParams) {
  FakeBrowser fake;
  auto [browser, handler] = fake.connect();
  auto page = browser.new_page(obj({{"url", "about:blank"}}));
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_TRUE(page->call("Input.dispatchMouseEvent", obj({{"type", "mouseMoved"}})));

  auto cmds = fake.commands();
  ASSERT_FALSE(cmds.empty());
  // new_page has sent commands of its own, so the one under test is the last. It is in the log by
  // now, because the fake records a command before it answers it.
  const Command& last = cmds.back();
  EXPECT_EQ(last.method, "Input.dispatchMouseEvent");
  EXPECT_EQ(last.session, page->session_id());
  EXPECT_EQ(json::write(last.params), R"({"type":"mouseMoved"})");
}

TEST(CdpConnection, ProtocolErrorsAreErrorsWithTheBrowsersText) {
  FakeBrowser fake;
  // The rule sends the error itself and returns nullopt. Returning a value would make the fake
  // send a second reply with the same id.
  fake.on("Page.navigate", [&](const Command& c) -> std::optional<json::Value> {
    fake.reply_error(c.id, -32000, "Cannot navigate to invalid URL");
    return std::nullopt;
  });
  auto [browser, handler] = fake.connect();
  auto r = browser.call("Page.navigate", obj({{"url", ""}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Protocol);
  EXPECT_EQ(r.error().message, "Cannot navigate to invalid URL");
}

TEST(CdpConnection, UnansweredCallTimesOutAndItsLateReplyIsHarmless) {
  FakeBrowser fake;
  fake.ignore("Never.answered");
  // A short limit, because this test has to wait for all of it.
  auto [browser, handler] = fake.connect(300ms);
  auto r = browser.call("Never.answered");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Timeout);

  // The reply that comes after the caller gave up is dropped without disturbing the connection.
  fake.reply(fake.wait_for("Never.answered")->id, json::Value::object());
  // This method has no rule and is answered normally. Its reply follows the late one on the same
  // stream, so once this call succeeds the late reply has already been read.
  EXPECT_TRUE(browser.call("Still.working"));
  std::stop_source s;
  // The stop is requested before next is called, so that next does not wait for an item that is
  // not expected to come.
  s.request_stop();
  auto item = handler.next(s.get_token());
  EXPECT_FALSE(item.has_value()) << item->message;
}

TEST(CdpConnection, StopRequestWakesAPendingCallAtOnce) {
  FakeBrowser fake;
  fake.ignore("Never.answered");
  auto [browser, handler] = fake.connect(30s);
  std::stop_source stop;
  auto call = std::async(std::launch::async,
                         [&] { return browser.call("Never.answered", {}, stop.get_token()); });
  // Without this wait the stop could be requested before the command was sent, and the test would
  // not exercise a call that is waiting for its reply.
  fake.wait_for("Never.answered");
  cdp::Res<json::Value> r;
  auto took = timed([&] {
    stop.request_stop();
    r = call.get();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Stopped);
  // Two seconds leaves room for a slow machine and is still far below the 30 s limit, so a call
  // that merely timed out would fail here.
  EXPECT_LT(took, 2s);
}

TEST(CdpConnection, EndOfConnectionFailsEverythingAtOnce) {
  FakeBrowser fake;
  fake.ignore("Never.answered");
  auto [browser, handler] = fake.connect(30s);
  auto page = browser.new_page(obj({{"url", "about:blank"}}));
  ASSERT_TRUE(page);
  // Created while the connection is up, so that the end of the connection has an open subscription
  // to close as well as a pending call to fail.
  auto sub = page->subscribe({"Page.domContentEventFired"});
  ASSERT_TRUE(sub);

  auto call = std::async(std::launch::async, [&] { return page->call("Never.answered"); });
  fake.wait_for("Never.answered");
  cdp::Res<json::Value> r;
  auto took = timed([&] {
    // Shuts the socket down in both directions. The client's transport then reads the end of the
    // stream, with no error from the socket needed.
    fake.hang_up();
    r = call.get();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Connection);
  EXPECT_LT(took, 2s);

  // A default stop token can never be stopped and no deadline is given, so this returns only
  // because the subscription was closed.
  auto ev = sub->next(std::stop_token{});
  ASSERT_FALSE(ev);
  EXPECT_EQ(ev.error(), rt::Wait::Closed);
  auto end = handler.next(std::stop_token{});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), rt::Wait::Closed);
  EXPECT_FALSE(browser.connected());

  // Later calls and subscriptions fail without waiting.
  auto later = browser.call("Browser.getVersion");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, Error::Kind::Connection);
  EXPECT_FALSE(page->subscribe({"Network.responseReceived"}));
}

// A command the browser got but never answered may still have been carried out (a click whose
// page opened a dialog): the caller learns whether its command had gone out before the failure.
TEST(CdpConnection, AFailedCallSaysWhetherItsCommandWasWritten) {
  FakeBrowser fake;
  fake.ignore("Never.answered");
  auto [browser, handler] = fake.connect(30s);
  auto page = browser.new_page(obj({{"url", "about:blank"}}));
  ASSERT_TRUE(page);

  bool written = false;
  ASSERT_TRUE(page->call("Answered.at.once", json::Value::object(), {}, &written));
  EXPECT_TRUE(written);

  // Ended while the reply is awaited, by the caller's stop and then by the connection's end.
  for (bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "connection ended" : "stopped");
    std::stop_source stop;
    // Reset for each pass, since the flag is still true from the call before and would satisfy the
    // check below by itself.
    written = false;
    auto call = std::async(std::launch::async, [&] {
      return page->call("Never.answered", json::Value::object(), stop.get_token(), &written);
    });
    // The fake's log keeps the command of the first pass. In the second pass a count of 1 would be
    // met at once by that old entry, so it waits for 2.
    ASSERT_TRUE(fake.wait_for("Never.answered", hang_up ? 2 : 1));
    if (hang_up) {
      fake.hang_up();
    } else {
      stop.request_stop();
    }
    auto r = call.get();
    ASSERT_FALSE(r);
    // Written is true in both passes although the error kinds differ: the flag tells how far the
    // command got, not why the call failed.
    EXPECT_EQ(r.error().kind, hang_up ? Error::Kind::Connection : Error::Kind::Stopped);
    EXPECT_TRUE(written);
  }

  // Refused before anything is written.
  written = false;
  // Depends on the loop's last pass having hung up: the connection is already over, so evaluate
  // fails without sending. Running this before the loop would test something else.
  EXPECT_FALSE(page->evaluate("1", {}, &written));
  EXPECT_FALSE(written);
}

TEST(CdpConnection, SubscriptionsBufferFromCreationAndFilterBySessionAndMethod) {
  FakeBrowser fake;
  auto [browser, handler] = fake.connect();
  auto a = browser.new_page(obj({{"url", "about:blank"}}));
  // The fake numbers its targets, so the pages get the sessions S-T1 and S-T2 and their events can
  // be told apart.
  auto b = browser.new_page(obj({{"url", "about:blank"}}));
  ASSERT_TRUE(a && b);
  auto sub = a->subscribe({"Network.responseReceived", "Network.loadingFinished"});
  ASSERT_TRUE(sub);

  // Of these five events two should pass. The others each miss for one reason: another page's
  // session, a method not subscribed to, and no session at all.
  fake.event("Network.responseReceived", obj({{"requestId", "1"}}), a->session_id());
  fake.event("Network.responseReceived", obj({{"requestId", "other-tab"}}), b->session_id());
  fake.event("Network.requestWillBeSent", obj({{"requestId", "other-method"}}), a->session_id());
  fake.event("Network.responseReceived", obj({{"requestId", "browser"}}));
  fake.event("Network.loadingFinished", obj({{"requestId", "1"}}), a->session_id());
  // A round trip after the events: by its reply every event above has been routed.
  ASSERT_TRUE(browser.call("Sync.point"));

  std::vector<std::pair<std::string, std::string>> got;
  // try_next does not wait, which is why the round trip above has to come first: an event still on
  // its way would be missed and the list would come out short.
  while (auto e = sub->try_next())
    got.emplace_back(e->method, e->params.find("requestId")->as_string());
  std::vector<std::pair<std::string, std::string>> want = {{"Network.responseReceived", "1"},
                                                           {"Network.loadingFinished", "1"}};
  EXPECT_EQ(got, want);
}

TEST(CdpConnection, DetachedTargetEndsItsSubscriptionsOnly) {
  FakeBrowser fake;
  auto [browser, handler] = fake.connect();
  auto a = browser.new_page(obj({{"url", "about:blank"}}));
  auto b = browser.new_page(obj({{"url", "about:blank"}}));
  ASSERT_TRUE(a && b);
  auto sa = a->subscribe({"Page.domContentEventFired"});
  auto sb = b->subscribe({"Page.domContentEventFired"});
  ASSERT_TRUE(sa && sb);

  // The event is sent without a session of its own; the page it concerns is named only in its
  // params.
  fake.event("Target.detachedFromTarget",
             obj({{"sessionId", a->session_id()}, {"targetId", a->target_id()}}));
  // The detach event travels through the client's reader, so its effect is awaited, with a
  // deadline that turns a missing close into a failure and not a hang.
  auto end = sa->next_until(std::stop_token{}, rt::Clock::now() + 2s);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), rt::Wait::Closed);

  // This wait is meant to run its full 100 ms. TimedOut shows that the other page's subscription
  // is still open but empty, where Closed would mean that it ended too.
  auto still = sb->next_until(std::stop_token{}, rt::Clock::now() + 100ms);
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error(), rt::Wait::TimedOut);
  // The closed subscription above shows that the detach has been processed. The call fails as a
  // connection error even though the browser itself is still connected.
  auto gone = a->call("Page.navigate", obj({{"url", "about:blank"}}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, Error::Kind::Connection);
}

TEST(CdpConnection, FramingSurvivesSplitAndJoinedMessages) {
  FakeBrowser fake;
  fake.ignore("Split.reply");
  auto [browser, handler] = fake.connect();
  auto call = std::async(std::launch::async, [&] { return browser.call("Split.reply"); });
  auto c = fake.wait_for("Split.reply");
  ASSERT_TRUE(c);
  // Cut after 7 bytes, the first part is the six bytes {"id": and the first digit of the id, so
  // the client is left holding a piece that is not yet JSON.
  std::string whole = "{\"id\":" + std::to_string(c->id) + ",\"result\":{\"n\":1}}";
  // One write ends an event and starts the reply; the reply's end and its NUL come later.
  fake.send_bytes(std::string(R"({"method":"Noise.one","params":{}})") + '\0' + whole.substr(0, 7));
  // Gives the client time to read the first part by itself. Without the pause both writes could
  // arrive in one read and the split would not be tested.
  std::this_thread::sleep_for(50ms);
  fake.send_bytes(whole.substr(7) + '\0');
  auto r = call.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->find("n")->as_uint(), 1u);
}

TEST(CdpConnection, MalformedMessagesReachTheHandlerAndTheConnectionGoesOn) {
  FakeBrowser fake;
  auto [browser, handler] = fake.connect();
  // send_raw adds the NUL, so the framing is correct and only the content is bad. The next message
  // therefore starts at a clean boundary.
  fake.send_raw("this is not json");
  auto item = handler.next(std::stop_token{});
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, Error::Kind::Malformed);
  EXPECT_TRUE(browser.call("Browser.getVersion"));
}

TEST(CdpConnection, NewPageAttachesFlatAndEnablesWhatPagesNeed) {
  FakeBrowser fake;
  // The viewport is what makes the device metrics command expected below.
  auto [browser, handler] = fake.connect(5s, cdp::Viewport{1280, 900});
  auto page = browser.new_page(obj({{"url", "about:blank"}, {"newWindow", true}}));
  ASSERT_TRUE(page) << page->session_id();
  auto cmds = fake.commands();
  std::vector<std::string> want = {"Target.createTarget", "Target.attachToTarget", "Page.enable",
                                   "Runtime.enable", "Emulation.setDeviceMetricsOverride"};
  ASSERT_EQ(fake.methods(), want);
  EXPECT_EQ(json::write(cmds[0].params), R"({"url":"about:blank","newWindow":true})");
  EXPECT_EQ(json::write(cmds[1].params), R"({"targetId":"T1","flatten":true})");
  EXPECT_EQ(json::write(cmds[4].params),
            R"({"width":1280,"height":900,"deviceScaleFactor":0,"mobile":false})");
  // The first two commands create the target and attach to it, before a session exists. From index
  // 2 on each must carry the session that the attach returned.
  for (size_t i = 2; i < cmds.size(); ++i) EXPECT_EQ(cmds[i].session, "S-T1");
  EXPECT_EQ(cmds[0].session, "");
}

TEST(CdpConnection, EvaluateGivesTheValueNothingOrTheScriptError) {
  FakeBrowser fake;
  // Nothing is evaluated. The rule looks at the expression's text and gives one of three reply
  // shapes, with the number 3 for whatever it does not know.
  fake.on("Runtime.evaluate", [](const Command& c) -> std::optional<json::Value> {
    std::string expr = c.params.find("expression")->as_string();
    if (expr == "undefined") return obj({{"result", obj({{"type", "undefined"}})}});
    if (expr == "throw") {
      // A script that throws still gets a successful protocol reply with a result in it. Only
      // exceptionDetails tells it from a value, so the client has to look there.
      return obj(
          {{"result", obj({{"type", "object"}})},
           {"exceptionDetails",
            obj({{"text", "Uncaught"}, {"exception", obj({{"description", "Error: boom"}})}})}});
    }
    return obj({{"result", obj({{"type", "number"}, {"value", 3}})}});
  });
  auto [browser, handler] = fake.connect();
  auto page = browser.new_page(obj({{"url", "about:blank"}}));
  ASSERT_TRUE(page);

  auto three = page->evaluate("1 + 2");
  // Two levels are checked: the outer one says whether the evaluation succeeded, the inner one
  // whether it gave a value. For undefined the outer holds and the inner is empty.
  ASSERT_TRUE(three && *three);
  EXPECT_EQ((*three)->as_uint(), 3u);
  auto sent = fake.wait_for("Runtime.evaluate");
  EXPECT_EQ(json::write(sent->params),
            R"({"expression":"1 + 2","returnByValue":true,"awaitPromise":true})");

  auto none = page->evaluate("undefined");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto threw = page->evaluate("throw");
  ASSERT_FALSE(threw);
  EXPECT_EQ(threw.error().kind, Error::Kind::Script);
  // The text comes from the exception's description and not from the more general "Uncaught"
  // beside it.
  EXPECT_EQ(threw.error().message, "Error: boom");
}

TEST(CdpConnection, LoneSurrogatesFromPageTextDoNotLoseTheMessage) {
  struct Case {
    std::string escaped;  // the string as the browser escapes it
    std::string want;     // the UTF-8 we read
  };
  // EF BF BD is U+FFFD, the replacement character. The first expected string is split in two
  // because a hex escape takes every hex digit after it and would swallow the b. In the last case
  // the backslash itself is escaped, so ud800 is plain text and must stay as it is.
  const std::vector<Case> cases = {
      {R"(a\ud800b)",
       "a\xEF\xBF\xBD"
       "b"},                                                    // lone high surrogate
      {R"(\udc00)", "\xEF\xBF\xBD"},                            // lone low surrogate
      {R"(\ud800)", "\xEF\xBF\xBD"},                            // at the very end
      {R"(\ud83d\ude00 \u00e9)", "\xF0\x9F\x98\x80 \xC3\xA9"},  // a proper pair stays
      {R"(x\\ud800)", "x\\ud800"},                              // an escaped backslash
  };
  // The test thread writes current and the fake's reader thread reads it in the rule. Both
  // variables are declared before the fake, whose destructor joins that thread before they are
  // destroyed.
  std::mutex m;
  std::string current;
  FakeBrowser fake;
  fake.on("Runtime.evaluate", [&](const Command& c) -> std::optional<json::Value> {
    std::lock_guard lk(m);
    // The reply is put together by hand so that the escapes reach the client exactly as written in
    // the table.
    fake.send_raw("{\"id\":" + std::to_string(c.id) + ",\"result\":{\"v\":\"" + current + "\"}}");
    return std::nullopt;
  });
  auto [browser, handler] = fake.connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    {
      // The lock is released before the call. If it were held, the rule would block on it and the
      // call would wait for a reply that could not be sent.
      std::lock_guard lk(m);
      current = c.escaped;
    }
    auto r = browser.call("Runtime.evaluate");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->find("v")->as_string(), c.want);
  }
}

TEST(CdpConnection, AnUnreadableReplyFailsItsCallAtOnce) {
  FakeBrowser fake;
  fake.on("Runtime.evaluate", [&](const Command& c) -> std::optional<json::Value> {
    // The byte FF never occurs in UTF-8, so the message cannot be read as a whole, yet its id
    // stands in plain sight before the bad byte and leads to the waiting call.
    fake.send_raw("{\"id\":" + std::to_string(c.id) + ",\"result\":{\"v\":\"\xff\"}}");
    return std::nullopt;
  });
  // A client that merely dropped the reply would leave the call waiting for 30 s and then report
  // Timeout, not Malformed.
  auto [browser, handler] = fake.connect(30s);
  cdp::Res<json::Value> r;
  auto took = timed([&] { r = browser.call("Runtime.evaluate"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Malformed);
  EXPECT_LT(took, 2s);
}

// A browser that does not read its commands: the first call's write waits for room, and a second
// caller waiting for its turn to write still ends at once on its stop request.
TEST(CdpConnection, AWaitToWriteEndsOnStop) {
  // A bare socketpair in place of the fake, whose reader thread would drain the commands. Nothing
  // reads from sv[1], so the socket's buffers fill up.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  {
    auto [browser, handler] = cdp::Browser::connect(cdp::socket_transport(sv[0]), 30s);
    std::stop_source first_stop;
    // Far more than the socket buffers hold: this write blocks until it is stopped.
    auto first = std::async(std::launch::async, [&, &b = browser] {
      return b.call("Big.command", obj({{"blob", json::Value(std::string(32 << 20, 'x'))}}),
                    first_stop.get_token());
    });
    // There is no log to wait on here, so a pause gives the first call time to fill the buffers
    // and block in its write.
    std::this_thread::sleep_for(200ms);
    std::stop_source second_stop;
    auto second = std::async(std::launch::async, [&, &b = browser] {
      return b.call("Small.command", json::Value::object(), second_stop.get_token());
    });
    std::this_thread::sleep_for(100ms);
    cdp::Res<json::Value> r;
    auto took = timed([&] {
      second_stop.request_stop();
      r = second.get();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Stopped);
    EXPECT_LT(took, 2s);
    // The first call is stopped only after the second has ended. Giving up a partly written
    // message breaks the connection, so the other order could make the second call fail with
    // Connection and not Stopped.
    first_stop.request_stop();
    EXPECT_FALSE(first.get());
  }
  ::close(sv[1]);
}

// A message without end is refused once it passes the limit, and the connection ends with a
// clear error instead of taking memory until the process dies.
TEST(CdpConnection, AnOverlongMessageEndsTheConnection) {
  FakeBrowser fake;
  fake.ignore("Never.answered");
  // The transport is built here and not through fake.connect, to set a limit of 1 << 20, which is
  // 1048576 bytes, the number expected in the error text.
  auto [browser, handler] =
      cdp::Browser::connect(cdp::socket_transport(fake.take_client_fd(), 1 << 20), 30s);
  auto call =
      std::async(std::launch::async, [&, &b = browser] { return b.call("Never.answered"); });
  fake.wait_for("Never.answered");
  // The client stops reading at the limit, so the rest of this write only ends with the client.
  std::thread sender([&] {
    // About 2 MiB with neither a closing quote nor a NUL, so the limit is passed before any end of
    // message is found.
    fake.send_bytes("{\"method\":\"Page.huge\",\"params\":{\"x\":\"" + std::string(2 << 20, 'y'));
  });
  auto took = timed([&] {
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Connection);
    EXPECT_NE(r.error().message.find("longer than 1048576 bytes"), std::string::npos)
        << r.error().message;
  });
  EXPECT_LT(took, 5s);
  // The reason reaches the handler as Malformed, while the pending call above sees Connection: the
  // same event, reported once as cause and once as effect.
  auto why = handler.next(std::stop_token{});
  ASSERT_TRUE(why);
  EXPECT_EQ(why->kind, Error::Kind::Malformed);
  EXPECT_FALSE(browser.connected());
  // The client is let go before the join. In the other order the join could wait for a write that
  // is itself waiting for the client to go away.
  browser = cdp::Browser();
  sender.join();
}

namespace {
// Hands out one message, then throws from the reader thread.
class ThrowingTransport final : public cdp::Transport {
 public:
  // Claims success without sending anything and wakes receive, so the reader fails while a call is
  // under way and not before.
  cdp::Res<void> send(std::string_view, std::stop_token, rt::Clock::time_point) override {
    sent_.notify();
    return {};
  }
  cdp::Res<std::optional<std::string>> receive() override {
    sent_.wait({});
    // An exception that leaves a thread's function ends the process through std::terminate, so the
    // client has to catch this one inside its reader thread.
    throw std::runtime_error("out of memory, say");
  }
  // Wakes a receive that is still waiting because no command was ever sent.
  void shutdown() override { sent_.notify(); }

 private:
  rt::Notify sent_;
};
}  // namespace

TEST(CdpConnection, AReaderThatThrowsFailsThePendingCallsNotTheProcess) {
  auto [browser, handler] = cdp::Browser::connect(std::make_unique<ThrowingTransport>(), 30s);
  cdp::Res<json::Value> r;
  auto took = timed([&, &b = browser] { r = b.call("Browser.getVersion"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Connection);
  // The exception's own text must reach the caller, or the cause of the failure would be lost.
  EXPECT_NE(r.error().message.find("out of memory, say"), std::string::npos) << r.error().message;
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(browser.connected());
}

TEST(CdpLaunch, AnExecutablePathHoldingANulIsRefusedNotCutShort) {
  cdp::LaunchConfig cfg;
  // Adding the char '\0' keeps the NUL inside the string. Read as a C string the path would end
  // there and name /bin/true, a program other than the one configured.
  cfg.executable = std::string("/bin/true") + '\0' + " --evil";
  cfg.user_data_dir = std::filesystem::temp_directory_path();
  auto r = cdp::Browser::launch(cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, cdp::Error::Kind::Launch);
  EXPECT_NE(r.error().message.find("NUL"), std::string::npos) << r.error().message;
}
