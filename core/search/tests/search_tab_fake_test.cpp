// One Maps search against the scripted fake browser, for what a real browser only does on a busy
// machine: the last page's body still on its way when the list shows its end.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "core/browser/tests/support.hpp"
#include "core/search/capture.hpp"
#include "core/search/tab.hpp"

using cdp::testing::Command;
using cdp::testing::FakeBrowser;

namespace {

json::Value obj() {
  return json::Value::object();
}

json::Value eval_reply(json::Value value) {
  json::Value result = obj();
  result.add("type", "object");
  result.add("value", std::move(value));
  json::Value r = obj();
  r.add("result", std::move(result));
  return r;
}

// A search response with one place per name, in the layout the parser reads.
std::string search_body(const std::vector<std::string>& names) {
  json::Value root = json::Value::array();
  for (int i = 0; i < 64; ++i) root.push(json::Value());
  json::Value list = json::Value::array();
  for (const auto& name : names) {
    json::Value place = json::Value::array();
    for (int i = 0; i < 79; ++i) place.push(json::Value());
    place.items()[11] = json::Value(name);
    place.items()[78] = json::Value("id-" + name);
    json::Value entry = json::Value::array();
    entry.push(json::Value());
    entry.push(std::move(place));
    list.push(std::move(entry));
  }
  root.push(std::move(list));
  return ")]}'\n" + json::write(root);
}

json::Value body_reply(const std::string& body) {
  json::Value r = obj();
  r.add("body", body);
  r.add("base64Encoded", false);
  return r;
}

json::Value network_event(const std::string& id, bool with_response) {
  json::Value p = obj();
  p.add("requestId", id);
  if (with_response) {
    json::Value resp = obj();
    resp.add("url", "https://www.google.com/search?tbm=map&q=cafes&page=" + id);
    p.add("response", std::move(resp));
  }
  return p;
}

}  // namespace

// The page has shown the end of the list, so the browser has reported both of its data responses
// finished, but the second body is still being fetched when the scrolling ends. The search takes
// it in before it closes the tab: closing first would lose the list's last page.
TEST(SearchTabFake, TheLastPageStillBeingFetchedWhenTheListEndsIsKept) {
  FakeBrowser fake;
  auto session = browser_test::fake_session(fake, false);
  const std::string tab_session = "S-T1";

  fake.on("Page.navigate", [&](const Command&) -> std::optional<json::Value> {
    fake.event("Page.domContentEventFired", obj(), tab_session);
    for (const char* id : {"1", "2"}) {
      fake.event(search::RESPONSE_RECEIVED, network_event(id, true), tab_session);
      fake.event(search::LOADING_FINISHED, network_event(id, false), tab_session);
    }
    return obj();
  });
  fake.on("Runtime.evaluate", [](const Command& c) -> std::optional<json::Value> {
    const std::string expr = c.params.find("expression")->as_string();
    if (expr == "location.href")
      return eval_reply(json::Value("https://www.google.com/maps/search/cafes/?hl=en"));
    if (expr == search::FEED_CENTER_SCRIPT) {
      json::Value xy = json::Value::array();
      xy.push(json::Value(200.0));
      xy.push(json::Value(400.0));
      return eval_reply(std::move(xy));
    }
    if (expr == search::FEED_LINKS_SCRIPT) return eval_reply(json::Value(uint64_t(3)));
    // The results are there, the feed too, and it shows the end of the list.
    return eval_reply(json::Value(true));
  });
  // The first body comes at once; the second only once the tab is closing, or after a while
  // when the search waits for it.
  std::future<void> late;
  fake.on("Network.getResponseBody", [&](const Command& c) -> std::optional<json::Value> {
    if (c.params.find("requestId")->as_string() == "1") return body_reply(search_body({"A", "B"}));
    late = std::async(std::launch::async, [&fake, id = c.id] {
      (void)fake.wait_for("Page.close", 1, std::chrono::seconds(2));
      fake.reply(id, body_reply(search_body({"C"})));
    });
    return std::nullopt;
  });

  std::mutex m;
  std::vector<std::string> seen;
  auto out = search::search_tab(
      session, "cafes", std::nullopt,
      [&](const store::Place& p) {
        std::lock_guard lk(m);
        seen.push_back(p.name);
      },
      {}, 0);
  ASSERT_TRUE(out) << out.error().display();
  std::vector<std::string> names;
  for (const auto& p : out->places) names.push_back(p.name);
  const std::vector<std::string> all = {"A", "B", "C"};
  EXPECT_EQ(names, all);
  std::lock_guard lk(m);
  EXPECT_EQ(seen, all);
}
