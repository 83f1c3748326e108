// The HTTP client against the local site server: redirects, the total deadline, the body limit
// over compressed bodies, failure classes, the refusal of local addresses and other schemes, and
// a stop that aborts a transfer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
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
  for (const Case& k :
       {Case{"/big", 3'000'000, 3'000'000, true}, Case{"/big", 5'000'001, 5'000'000, false},
        Case{"/big", 4'999'999, 4'999'999, true}, Case{"/gzip-bomb", 3'000'000, 3'000'000, true},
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
  for (const std::string& u :
       std::vector<std::string>{server->url("plain.sites.localhost"),
                                "http://127.0.0.1:" + std::to_string(server->port()) + "/",
                                "http://[::1]:" + std::to_string(server->port()) + "/",
                                std::string("file:///etc/passwd")}) {
    auto r = get(strict, u);
    ASSERT_FALSE(r) << u;
    EXPECT_EQ(r.error().failure(), http::Failure::Other) << u;
    EXPECT_NE(r.error().with_causes().find("refused"), std::string::npos)
        << r.error().with_causes();
  }
  EXPECT_EQ(server->log(), "[]");

  // Redirects are checked hop by hop, even for a client that may reach this machine... except
  // that one reaches 127.0.0.1 itself, so only the scheme rule is left to test there.
  auto lenient = client(true);
  auto to_file = get(lenient, server->url("plain.sites.localhost", "/to-file"));
  ASSERT_FALSE(to_file);
  EXPECT_NE(to_file.error().with_causes().find("only http and https"), std::string::npos);
}

// A forward proxy on 127.0.0.1 that answers every request itself ("proxied") and counts them: a
// request it was meant to carry shows here, one that went around it shows at the site server.
class CountingProxy {
 public:
  CountingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot start the test proxy");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingProxy() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accept below
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  void serve() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, size_t(n));
      }
      ++requests_;
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied";
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Sets the proxy variables for one case and puts the old values back after it.
class ProxyEnv {
 public:
  explicit ProxyEnv(const std::map<std::string, std::string>& set) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnv() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

// This machine's own name when it resolves to 127.0.0.1 (as /etc/hosts often has it): a name that
// reaches the site server without being a localhost name.
std::optional<std::string> loopback_host_name() {
  char name[256] = {0};
  if (::gethostname(name, sizeof name - 1) != 0 || !*name) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  bool loopback = false;
  for (addrinfo* a = found; a; a = a->ai_next)
    loopback |=
        reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  ::freeaddrinfo(found);
  if (!loopback || http::is_local_address(name)) return std::nullopt;
  return std::string(name);
}

// With a proxy set, the client alone decides which hosts bypass it, and a host it sends past the
// proxy has its connected address checked. Every way of writing a local name in an address or
// in no_proxy is refused before anything reaches the site server (or the proxy).
TEST_F(ClientTest, ProxyVariablesNeverOpenAWayToLocalAddresses) {
  CountingProxy proxy;
  auto strict = client(false);
  const std::optional<std::string> own = loopback_host_name();
  if (!own)
    std::printf("no name of this machine resolves to 127.0.0.1: the cases with one are left out\n");
  struct Case {
    bool proxied;          // http_proxy names the counting proxy
    const char* no_proxy;  // "{own}" stands for the machine's own name
    const char* host;
  };
  const std::vector<Case> table = {
      {true, nullptr, "localhost."},
      {true, "localhost", "localhost."},
      {true, "LOCALHOST", "localhost."},
      {true, "localhost.", "localhost"},
      {true, "localhost.", "localhost."},
      {true, ".localhost", "plain.sites.localhost."},
      {true, ".sites.localhost.", "plain.sites.localhost."},
      {true, "example.org,\t{own}", "{own}"},
      {true, "example.org\t{own}", "{own}"},
      {true, "example.org,\t.{own}.", "{own}."},
      {true, " {own}. ,example.org", "{own}"},
      {true, "{own}", "{own}."},
      {true, "*", "{own}."},
      // No proxy at all: the connected address is checked, as always.
      {false, nullptr, "localhost."},
      {false, nullptr, "plain.sites.localhost."},
      {false, nullptr, "{own}"},
      {false, nullptr, "{own}."},
  };
  auto with_own = [&](std::string s) {
    for (size_t at; (at = s.find("{own}")) != std::string::npos;) s.replace(at, 5, *own);
    return s;
  };
  for (const Case& k : table) {
    const bool needs_own =
        std::string(k.host).find("{own}") != std::string::npos ||
        (k.no_proxy && std::string(k.no_proxy).find("{own}") != std::string::npos);
    if (needs_own && !own) continue;
    std::map<std::string, std::string> vars;
    if (k.proxied) vars["http_proxy"] = proxy.url();
    if (k.no_proxy) vars["no_proxy"] = with_own(k.no_proxy);
    const std::string u = server->url(with_own(k.host));
    SCOPED_TRACE(u + (k.proxied ? " through the proxy" : " direct") + ", no_proxy=\"" +
                 (k.no_proxy ? with_own(k.no_proxy) : "") + "\"");
    ProxyEnv env(vars);
    auto r = get(strict, u);
    if (r) {
      ADD_FAILURE() << "answered: " << r->body;
      continue;
    }
    // A name with a trailing dot may not resolve here at all, which sends nothing either;
    // anything that was looked up and connected to must be the refusal.
    if (r.error().failure() != http::Failure::Resolve) {
      EXPECT_NE(r.error().with_causes().find("the address is on this machine or its network"),
                std::string::npos)
          << r.error().with_causes();
    }
  }
  EXPECT_EQ(server->log(), "[]");
  EXPECT_EQ(proxy.requests(), 0);

  // The proxy itself is reached for an outside name, so its silence above means something.
  ProxyEnv env({{"http_proxy", proxy.url()}, {"no_proxy", "localhost"}});
  auto outside = get(strict, "http://outside.example/");
  ASSERT_TRUE(outside) << outside.error().with_causes();
  EXPECT_EQ(outside->body, "proxied");
  EXPECT_EQ(proxy.requests(), 1);
}

TEST(LocalAddress, Table) {
  struct Case {
    const char* ip;
    bool local;
  };
  for (const Case& c : {Case{"127.0.0.1", true},
                        Case{"127.255.1.2", true},
                        Case{"10.1.2.3", true},
                        Case{"172.16.0.1", true},
                        Case{"172.31.255.255", true},
                        Case{"172.32.0.1", false},
                        Case{"192.168.1.1", true},
                        Case{"169.254.169.254", true},
                        Case{"100.64.0.1", true},
                        Case{"0.0.0.0", true},
                        Case{"224.0.0.1", true},
                        Case{"255.255.255.255", true},
                        Case{"8.8.8.8", false},
                        Case{"93.184.216.34", false},
                        Case{"::1", true},
                        Case{"::", true},
                        Case{"[::1]", true},
                        Case{"fe80::1", true},
                        Case{"fd00::1", true},
                        Case{"ff02::1", true},
                        Case{"::ffff:127.0.0.1", true},
                        Case{"::ffff:8.8.8.8", false},
                        Case{"2001:4860:4860::8888", false},
                        Case{"64:ff9b::7f00:1", true},
                        Case{"[64:ff9b::10.0.0.1]", true},
                        Case{"64:ff9b::a9fe:a9fe", true},
                        Case{"64:ff9b::808:808", false},
                        Case{"example.com", false}}) {
    EXPECT_EQ(http::is_local_address(c.ip), c.local) << c.ip;
  }
}

}  // namespace
