// The capture task against a scripted browser: which responses are fetched, how bodies are
// decoded, and that a failed fetch loses only its own response.
#include <gtest/gtest.h>

#include "core/search/capture.hpp"
#include "platform/cdp/tests/fake_browser.hpp"

using cdp::testing::FakeBrowser;

namespace {

// The request id is what ties this event to its later loadingFinished; the URL alone decides
// whether the response counts as Maps data.
json::Value received(const std::string& id, const std::string& url) {
  json::Value resp = json::Value::object();
  resp.add("url", url);
  json::Value p = json::Value::object();
  p.add("requestId", id);
  p.add("response", resp);
  return p;
}

json::Value finished(const std::string& id) {
  json::Value p = json::Value::object();
  p.add("requestId", id);
  return p;
}

// The place record sits at index 6 of the root and its name at index 11 of the record, after
// eleven nulls. The leading ")]}'" line is part of the body, as in the other fixtures.
std::string place_body(const std::string& name) {
  return ")]}'\n[null,[],null,null,null,null,[null,null,null,null,null,null,null,null,null,null,"
         "null,\"" +
         name + "\"]]";
}

std::string base64(const std::string& s) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() is unsigned: size() - 2 would wrap round for an empty
  // or one-byte string. Each full group of three bytes gives four symbols, so "hel" becomes
  // "aGVs".
  for (; i + 2 < s.size(); i += 3) {
    uint32_t n = uint8_t(s[i]) << 16 | uint8_t(s[i + 1]) << 8 | uint8_t(s[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += a[(n >> k) & 63];
  }
  // One byte left over: its 8 bits fill two symbols, the second padded with zero bits, so "a"
  // gives "YQ==". The top symbol needs no mask, since n has at most 24 bits.
  if (i + 1 == s.size()) {
    uint32_t n = uint8_t(s[i]) << 16;
    out += a[n >> 18];
    out += a[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == s.size()) {
    // Two bytes left over give three symbols and one pad: "hi" is 0x686900 here and comes out as
    // "aGk=".
    uint32_t n = uint8_t(s[i]) << 16 | uint8_t(s[i + 1]) << 8;
    out += a[n >> 18];
    out += a[(n >> 12) & 63];
    out += a[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

TEST(Capture, ResponseKinds) {
  using K = search::ResponseKind;
  // The third row shows that tbm=map wins over the place path when a URL has both, the fourth that
  // it counts anywhere in the URL, and the last that case matters.
  struct Case {
    const char* url;
    std::optional<K> kind;
  } cases[] = {
      {"https://www.google.com/search?tbm=map&q=x", K::Search},
      {"https://www.google.com/maps/preview/place?q=x", K::Place},
      {"https://www.google.com/maps/preview/place?tbm=map", K::Search},
      {"https://www.google.com/tbm=map/app.js", K::Search},
      {"https://www.google.com/maps/search/x", std::nullopt},
      {"https://www.google.com/search?TBM=MAP", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(search::response_kind(c.url), c.kind) << c.url;
}

TEST(Capture, Base64AndUtf8) {
  EXPECT_EQ(search::decode_base64("aGk="), "hi");
  EXPECT_EQ(search::decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(search::decode_base64(""), "");
  // In "aG=k" the padding comes too early, and "a===" carries six bits, too few for a byte. "aGl="
  // differs from "aGk=" only in the last symbol's two lowest bits, which must be zero because no
  // byte uses them.
  for (const char* bad :
       {"aGk", "aG=k", "a===", "aGk*", "aGl="})  // no padding, bad char, stray bits
    EXPECT_FALSE(search::decode_base64(bad)) << bad;
  EXPECT_EQ(search::to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // "b" is one.
  EXPECT_EQ(search::to_valid_utf8("a\xFF"
                                  "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(search::to_valid_utf8("a\xE2\x82"), "a\xEF\xBF\xBD");  // cut-off sequence
  // A0 is not allowed as the second byte after ED, so no longer sequence forms and each of the
  // three bytes is replaced by itself. The cut-off E2 82 above is a valid start and gives one
  // replacement for both bytes.
  EXPECT_EQ(search::to_valid_utf8("\xED\xA0\x80"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(Capture, FetchesOnlyMapsResponsesInOrder) {
  FakeBrowser fake;
  auto [browser, handler] = fake.connect();
  auto page = browser.new_page(json::Value::object());
  ASSERT_TRUE(page) << page.error().message;

  // The request id picks the outcome: a base64 body, a body that is not base64, an error, or plain
  // text for any other id. Returning nullopt after reply_error leaves the error as the only answer
  // to that command.
  fake.on("Network.getResponseBody",
          [&](const cdp::testing::Command& c) -> std::optional<json::Value> {
            std::string id = c.params.find("requestId")->as_string();
            json::Value r = json::Value::object();
            if (id == "place") {
              r.add("body", base64(place_body("Caf\xC3\xA9 A")));
              r.add("base64Encoded", true);
            } else if (id == "bad64") {
              r.add("body", "%%%");
              r.add("base64Encoded", true);
            } else if (id == "gone") {
              fake.reply_error(c.id, -32000, "No resource with given identifier found");
              return std::nullopt;
            } else {
              r.add("body", place_body("B"));
              r.add("base64Encoded", false);
            }
            return r;
          });

  std::vector<std::string> names;
  auto state = std::make_shared<search::SearchState>(
      [&](const store::Place& p) { names.push_back(p.name); });
  // The subscription is taken before the first event is sent, so the task misses none even if it
  // starts late.
  auto events = page->subscribe({search::RESPONSE_RECEIVED, search::LOADING_FINISHED});
  ASSERT_TRUE(events);
  rt::Task task([pg = *page, state, ev = std::move(*events)](std::stop_token st) mutable {
    search::listen_responses(std::move(pg), std::move(state), std::move(ev), st);
  });

  const std::string s = page->session_id();
  fake.event("Network.responseReceived", received("js", "https://www.google.com/app.js"), s);
  fake.event("Network.loadingFinished", finished("js"), s);       // not a Maps response: no fetch
  fake.event("Network.loadingFinished", finished("unknown"), s);  // never seen: no fetch
  fake.event("Network.responseReceived", received("gone", "https://www.google.com/search?tbm=map"),
             s);
  fake.event("Network.loadingFinished", finished("gone"), s);  // fetch fails: lost
  fake.event("Network.responseReceived",
             received("place", "https://www.google.com/maps/preview/place?x"), s);
  fake.event("Network.responseReceived",
             received("failed", "https://www.google.com/search?tbm=map&p=2"), s);
  // "place" finishes after "failed" was announced, so a finish has to be matched by its id and not
  // to the latest response. "failed" gets no loadingFinished and is therefore not fetched.
  fake.event("Network.loadingFinished", finished("place"), s);  // base64 body
  fake.event("Network.responseReceived",
             received("bad64", "https://www.google.com/maps/preview/place?y"), s);
  fake.event("Network.loadingFinished", finished("bad64"), s);  // undecodable: empty body
  fake.event("Network.responseReceived",
             received("plain", "https://www.google.com/maps/preview/place?z"), s);
  fake.event("Network.loadingFinished", finished("plain"), s);

  ASSERT_TRUE(fake.wait_for("Network.getResponseBody", 4));
  // The fourth command only shows that the last body was asked for; its ingest comes later. The
  // loop gives that up to 100 times 20 ms, about two seconds, before the checks below decide.
  for (int i = 0; i < 100 && state->generation() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  task.abort();
  // The callback fills names while the task runs, so names is read only after the join.
  task.join();

  std::vector<std::string> fetched;
  for (const auto& c : fake.commands())
    if (c.method == "Network.getResponseBody")
      fetched.push_back(c.params.find("requestId")->as_string());
  EXPECT_EQ(fetched, (std::vector<std::string>{"gone", "place", "bad64", "plain"}));
  EXPECT_EQ(state->generation(), 3u);  // place, bad64 (empty), plain; "gone" was lost
  EXPECT_EQ(names, (std::vector<std::string>{"Caf\xC3\xA9 A", "B"}));
}
