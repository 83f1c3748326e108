// The HTTP client against the local site server: redirects, the total deadline, the body limit
// over compressed bodies, failure classes, the refusal of local addresses and other schemes, and
// a stop that aborts a transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/http/http.hpp"
#include "tests/sites/site_server.hpp"

namespace {

using namespace std::chrono_literals;

const char* kConfig = R"({"sites": {
  "plain.sites.localhost": {"pages": {
    "/": {"body": "<p>hello</p>"},
    "/none": {"body": "x", "content_type": null},
    "/to-file": {"redirect": "file:///etc/passwd"},
    "/to-loopback": {"redirect": "http://127.0.0.1:1/"},
    "/loop": {"redirect": "/loop"},
    "/big": {"parts": [{"repeat": "a", "times": 5000000}]},
    "/gzip-bomb": {"encoding": "gzip", "parts": ["<p>bomb@gzip.example</p>", {"repeat": " ", "times": 1073741824}]},
    "/br-bomb": {"encoding": "br", "parts": ["<p>bomb@br.example</p>", {"repeat": " ", "times": 1073741824}]},
    "/deflate": {"encoding": "deflate", "body": "<p>deflated</p>"},
    "/drip": {"drip_bps": 1, "body": "0123456789abcdefghijklmnopqrstuvwxyz"}
  }},
  "chain10.sites.localhost": {"chain": 10},
  "chain11.sites.localhost": {"chain": 11},
  "self-signed.sites.localhost": {"tls_only": true, "cert": "self", "pages": {"/": {"body": "x"}}}
}})";

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new sites::Server(kConfig); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { server->clear_log(); }

  static http::Client client(bool allow_local = true, std::chrono::milliseconds deadline = 15s) {
    http::ClientOptions o;
    o.user_agent = "test";
    o.allow_local = allow_local;
    o.deadline = deadline;
    o.ca_file = server->ca_file();
    return http::Client::create(o).value();
  }
  static Result<http::Response, http::Error> get(const http::Client& c, const std::string& url,
                                                 size_t limit = 3'000'000) {
    http::Request r;
    r.url = url;
    r.body_limit = limit;
    return c.send(r);
  }
  static sites::Server* server;
};
sites::Server* ClientTest::server = nullptr;

TEST_F(ClientTest, RedirectsUpToTenAreFollowedAndTheEleventhFails) {
  auto c = client();
  auto ten = get(c, server->url("chain10.sites.localhost"));
  ASSERT_TRUE(ten) << ten.error().with_causes();
  EXPECT_EQ(ten->url, server->url("chain10.sites.localhost", "/r/10"));
  EXPECT_EQ(ten->status, 200);

  for (const char* u : {"chain11.sites.localhost", "plain.sites.localhost/loop"}) {
    std::string host = u, path = "/";
    if (auto at = host.find('/'); at != std::string::npos) {
      path = host.substr(at);
      host = host.substr(0, at);
    }
    auto r = get(c, server->url(host, path));
    ASSERT_FALSE(r) << u;
    EXPECT_EQ(r.error().failure(), http::Failure::Other);
    EXPECT_NE(r.error().with_causes().find("too many redirects"), std::string::npos);
  }
}

TEST_F(ClientTest, BodiesAreCutAtTheLimitAfterDecoding) {
  auto c = client();
  struct Case {
    const char* path;
    size_t limit;
    size_t size;
    bool truncated;
  };
  for (const Case& k : {Case{"/big", 3'000'000, 3'000'000, true},
                        Case{"/big", 5'000'001, 5'000'000, false},
                        Case{"/big", 4'999'999, 4'999'999, true},
                        Case{"/gzip-bomb", 3'000'000, 3'000'000, true},
                        Case{"/br-bomb", 3'000'000, 3'000'000, true}}) {
    auto r = get(c, server->url("plain.sites.localhost", k.path), k.limit);
    ASSERT_TRUE(r) << k.path << ": " << r.error().with_causes();
    EXPECT_EQ(r->body.size(), k.size) << k.path;
    EXPECT_EQ(r->truncated, k.truncated) << k.path;
  }
  auto gz = get(c, server->url("plain.sites.localhost", "/gzip-bomb"));
  EXPECT_TRUE(gz->body.starts_with("<p>bomb@gzip.example</p>"));
  auto df = get(c, server->url("plain.sites.localhost", "/deflate"));
  EXPECT_EQ(df->body, "<p>deflated</p>");
}

TEST_F(ClientTest, ResponseFieldsAndHead) {
  auto c = client();
  auto r = get(c, server->url("plain.sites.localhost"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(r->body, "<p>hello</p>");
  auto none = get(c, server->url("plain.sites.localhost", "/none"));
  EXPECT_FALSE(none->content_type.has_value());
  auto missing = get(c, server->url("plain.sites.localhost", "/missing"));
  EXPECT_EQ(missing->status, 404);

  http::Request head;
  head.method = http::Method::Head;
  head.url = server->url("plain.sites.localhost");
  auto h = c.send(head);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_TRUE(h->body.empty());
  EXPECT_NE(server->log().find(R"("method": "HEAD")"), std::string::npos);
}

TEST_F(ClientTest, FailuresKeepTheirClass) {
  auto c = client();
  auto tls = get(c, server->url("self-signed.sites.localhost", "/", "https"));
  ASSERT_FALSE(tls);
  EXPECT_TRUE(tls.error().any(http::Failure::Tls)) << tls.error().with_causes();

  // The system's roots do not hold the test CA.
  http::ClientOptions sys;
  sys.allow_local = true;
  auto strict_roots = http::Client::create(sys).value();
  auto untrusted = get(strict_roots, server->url("plain.sites.localhost", "/", "https"));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().any(http::Failure::Tls));
  auto trusted = get(c, server->url("plain.sites.localhost", "/", "https"));
  ASSERT_TRUE(trusted) << trusted.error().with_causes();

  auto dns = get(c, "http://no-such-host.invalid/");
  ASSERT_FALSE(dns);
  EXPECT_TRUE(dns.error().any(http::Failure::Resolve)) << dns.error().with_causes();

  // A host name holding "ssl" on a closed port is a refused connection, nothing else.
  auto closed = get(c, "http://ssl-shop.sites.localhost:1/");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().failure(), http::Failure::Other) << closed.error().with_causes();
  EXPECT_FALSE(closed.error().any(http::Failure::Tls));

  auto bad = get(c, "not a url");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().failure(), http::Failure::Other);
}

TEST_F(ClientTest, TheDeadlineCoversTheWholeRequest) {
  // Headers come at once, then a byte a second: the deadline counts from the start.
  auto c = client(true, 1500ms);
  auto t0 = std::chrono::steady_clock::now();
  auto r = get(c, server->url("plain.sites.localhost", "/drip"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure(), http::Failure::Timeout) << r.error().with_causes();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  // A caller's shorter deadline wins over the client's.
  auto longer = client(true, 15s);
  http::Request req;
  req.url = server->url("plain.sites.localhost", "/drip");
  req.deadline = 1s;
  auto short_one = longer.send(req);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().failure(), http::Failure::Timeout);
}

TEST_F(ClientTest, AStopAbortsATransferAtOnce) {
  auto c = client();
  std::stop_source stop;
  Result<http::Response, http::Error> r = fail(http::Error(http::Failure::Other, "not run"));
  auto t0 = std::chrono::steady_clock::now();
  std::thread t([&] {
    http::Request req;
    req.url = server->url("plain.sites.localhost", "/drip");
    r = c.send(req, stop.get_token());
  });
  std::this_thread::sleep_for(300ms);
  stop.request_stop();
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().stopped());
  // Far less than the drip's 36 s or the 15 s deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(ClientTest, LocalAddressesAndOtherSchemesAreRefused) {
  auto strict = client(false);
  for (const std::string& u : std::vector<std::string>{server->url("plain.sites.localhost"),
                               "http://127.0.0.1:" + std::to_string(server->port()) + "/",
                               "http://[::1]:" + std::to_string(server->port()) + "/",
                               std::string("file:///etc/passwd")}) {
    auto r = get(strict, u);
    ASSERT_FALSE(r) << u;
    EXPECT_EQ(r.error().failure(), http::Failure::Other) << u;
    EXPECT_NE(r.error().with_causes().find("refused"), std::string::npos) << r.error().with_causes();
  }
  EXPECT_EQ(server->log(), "[]");

  // Redirects are checked hop by hop, even for a client that may reach this machine... except
  // that one reaches 127.0.0.1 itself, so only the scheme rule is left to test there.
  auto lenient = client(true);
  auto to_file = get(lenient, server->url("plain.sites.localhost", "/to-file"));
  ASSERT_FALSE(to_file);
  EXPECT_NE(to_file.error().with_causes().find("only http and https"), std::string::npos);
}

TEST(LocalAddress, Table) {
  struct Case {
    const char* ip;
    bool local;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.255.1.2", true}, Case{"10.1.2.3", true},
                        Case{"172.16.0.1", true}, Case{"172.31.255.255", true},
                        Case{"172.32.0.1", false}, Case{"192.168.1.1", true},
                        Case{"169.254.169.254", true}, Case{"100.64.0.1", true},
                        Case{"0.0.0.0", true}, Case{"224.0.0.1", true},
                        Case{"255.255.255.255", true}, Case{"8.8.8.8", false},
                        Case{"93.184.216.34", false}, Case{"::1", true}, Case{"::", true},
                        Case{"[::1]", true}, Case{"fe80::1", true}, Case{"fd00::1", true},
                        Case{"ff02::1", true}, Case{"::ffff:127.0.0.1", true},
                        Case{"::ffff:8.8.8.8", false}, Case{"2001:4860:4860::8888", false},
                        Case{"example.com", false}}) {
    EXPECT_EQ(http::is_local_address(c.ip), c.local) << c.ip;
  }
}

}  // namespace
