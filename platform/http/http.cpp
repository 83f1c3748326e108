#include "platform/http/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/rt/ascii.hpp"
#include "platform/url/url.hpp"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Failure failure_of(CURLcode c) {
  switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return Failure::Tls;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::Resolve;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::Timeout;
    default:
      return Failure::Other;
  }
}

bool local_v4(uint32_t a) {  // host byte order
  auto in = [&](uint32_t net, int bits) {
    uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    return (a & mask) == net;
  };
  return in(0x00000000, 8)      // "this network", unspecified
         || in(0x0A000000, 8)   // private
         || in(0x64400000, 10)  // shared (carrier-grade NAT)
         || in(0x7F000000, 8)   // loopback
         || in(0xA9FE0000, 16)  // link-local
         || in(0xAC100000, 12)  // private
         || in(0xC0000000, 24)  // protocol assignments
         || in(0xC0A80000, 16)  // private
         || in(0xC6120000, 15)  // benchmarking
         || in(0xE0000000, 4)   // multicast
         || in(0xF0000000, 4);  // reserved, broadcast
}

bool local_v6(const unsigned char* b) {
  static const unsigned char zero[16] = {};
  if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // ::, ::1
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, zero, 12) == 0 ||
      std::memcmp(b, nat64, 12) == 0) {
    // IPv4-mapped and IPv4-compatible forms carry an IPv4 address, and so does the well-known
    // NAT64 prefix 64:ff9b::/96: its translator connects to the address it embeds.
    uint32_t v4 =
        (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15];
    return local_v4(v4);
  }
  if ((b[0] & 0xfe) == 0xfc) return true;                  // unique-local fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // link-local fe80::/10
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true;  // site-local fec0::/10
  if (b[0] == 0xff) return true;                           // multicast
  return false;
}

bool local_sockaddr(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    return local_v4(ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr));
  }
  if (sa->sa_family == AF_INET6) {
    return local_v6(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr);
  }
  return true;  // anything else (a Unix socket) is this machine
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// A host name as DNS means it: "example.org." and "example.org" name the same host.
std::string_view without_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

// Whether `host` is listed in a no_proxy text: "*", or entries (separated by commas, blanks or
// tabs; a leading "." and trailing dots ignored) that equal the host or one of its parent domains.
bool no_proxy_matches(std::string_view list, std::string_view host) {
  host = without_trailing_dots(host);
  size_t i = 0;
  while (i < list.size()) {
    size_t j = list.find_first_of(", \t", i);
    if (j == std::string_view::npos) j = list.size();
    std::string_view e = list.substr(i, j - i);
    i = j + 1;
    if (e.empty()) continue;
    if (e == "*") return true;
    if (e.front() == '.') e.remove_prefix(1);
    e = without_trailing_dots(e);
    if (e.empty()) continue;
    if (ascii::iequals(host, e)) return true;
    if (host.size() > e.size() && host[host.size() - e.size() - 1] == '.' &&
        ascii::iequals(host.substr(host.size() - e.size()), e))
      return true;
  }
  return false;
}

// The proxy for this address from the usual variables, or none. We decide it ourselves and hand
// libcurl the answer (and tell it to read no variable of its own), so we know whether the socket
// we see is the proxy's.
std::optional<std::string> proxy_for(const url::Url& u) {
  std::string host = u.host();
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const char* no = env("no_proxy");
  if (!no) no = env("NO_PROXY");
  if (no && no_proxy_matches(no, host)) return std::nullopt;
  const char* p = nullptr;
  if (u.scheme() == "http") {
    p = env("http_proxy");  // libcurl never reads HTTP_PROXY in capitals
  } else {
    p = env("https_proxy");
    if (!p) p = env("HTTPS_PROXY");
  }
  if (!p) p = env("all_proxy");
  if (!p) p = env("ALL_PROXY");
  if (!p) return std::nullopt;
  return std::string(p);
}

// A host that names this machine without a lookup.
bool local_name(const url::Url& u) {
  if (u.host_kind() == url::HostKind::kIpv4 || u.host_kind() == url::HostKind::kIpv6)
    return is_local_address(u.host());
  const std::string_view h = without_trailing_dots(u.host());
  return h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"));
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop of a request collects.
struct Hop {
  long status = 0;
  std::optional<std::string> content_type;
  std::optional<std::string> location;
  std::string body;
  size_t limit = 0;
  bool truncated = false;
  bool check_socket = true;
  bool allow_local = false;
  bool refused = false;
  char errbuf[CURL_ERROR_SIZE] = {0};

  void reset() {
    status = 0;
    content_type.reset();
    location.reset();
    body.clear();
    truncated = false;
    refused = false;
    errbuf[0] = 0;
  }
  bool redirecting() const { return is_redirect(status) && location.has_value(); }
};

size_t on_header(char* data, size_t size, size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (an interim 1xx or the next one): only the last one counts.
    hop->content_type.reset();
    hop->location.reset();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      hop->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim_ows(line.substr(colon + 1));
  if (ascii::iequals(name, "content-type")) {
    if (!hop->content_type) hop->content_type = std::string(value);
  } else if (ascii::iequals(name, "location")) {
    if (!hop->location) hop->location = std::string(value);
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  size_t len = size * n;
  if (hop->redirecting()) return len;  // a redirect's body is never read
  size_t room = hop->limit - hop->body.size();
  if (len >= room) {
    // The limit is reached: keep exactly `limit` bytes and stop reading here.
    hop->body.append(data, room);
    hop->truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  hop->body.append(data, len);
  return len;
}

curl_socket_t on_open_socket(void* p, curlsocktype, curl_sockaddr* addr) {
  auto* hop = static_cast<Hop*>(p);
  if (hop->check_socket && !hop->allow_local && local_sockaddr(&addr->addr)) {
    hop->refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

Error refused_error(const std::string& url, std::string why) {
  return Error(Failure::Other, "request to " + url + " refused",
               {Cause{Failure::Other, std::move(why)}});
}

}  // namespace

bool Error::any(Failure f) const {
  if (failure_ == f) return true;
  for (const Cause& c : causes_)
    if (c.failure == f) return true;
  return false;
}

std::string Error::with_causes() const {
  std::string s = text_;
  for (const Cause& c : causes_) {
    s += ": ";
    s += c.text;
  }
  return s;
}

bool is_local_address(std::string_view ip) {
  std::string s(ip);
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) return local_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) return local_v6(v6.s6_addr);
  return false;
}

struct Client::Shared {
  ClientOptions options;
  CURLSH* share = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Multi handles lent to one request at a time. Each keeps its connections and, above all, its
  // parsed store of trusted roots, which costs tens of milliseconds to build per handle.
  mutable std::mutex pool_m;
  mutable std::vector<CURLM*> pool;

  ~Shared() {
    for (CURLM* m : pool) curl_multi_cleanup(m);
    if (share) curl_share_cleanup(share);
  }
  CURLM* take_multi() const {
    {
      std::lock_guard lk(pool_m);
      if (!pool.empty()) {
        CURLM* m = pool.back();
        pool.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void give_back(CURLM* m) const {
    std::lock_guard lk(pool_m);
    pool.push_back(m);
  }
  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* p) {
    static_cast<const Shared*>(p)->locks[d].lock();
  }
  static void unlock(CURL*, curl_lock_data d, void* p) {
    static_cast<const Shared*>(p)->locks[d].unlock();
  }
};

Result<Client, Error> Client::create(ClientOptions options) {
  global_init();
  auto s = std::make_shared<Shared>();
  s->options = std::move(options);
  s->share = curl_share_init();
  if (!s->share) return fail(Error(Failure::Other, "cannot create the HTTP client"));
  // The DNS cache and TLS sessions are shared between threads. Connections are not: libcurl
  // documents that sharing its connection cache between concurrent threads is unsafe, so each
  // request keeps its own connections (reused across its redirects).
  curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(s->share, CURLSHOPT_USERDATA, s.get());
  for (curl_lock_data d : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_PSL}) {
    if (CURLSHcode c = curl_share_setopt(s->share, CURLSHOPT_SHARE, d); c != CURLSHE_OK)
      return fail(Error(Failure::Other, "cannot create the HTTP client",
                        {Cause{Failure::Other, curl_share_strerror(c)}}));
  }
  return Client(std::move(s));
}

const ClientOptions& Client::options() const {
  return s_->options;
}

Result<Response, Error> Client::send(const Request& request, std::stop_token st) const {
  const ClientOptions& o = s_->options;
  auto limit = o.deadline;
  if (request.deadline && *request.deadline < limit) limit = *request.deadline;
  const Clock::time_point deadline = Clock::now() + limit;

  auto parsed = url::parse(request.url);
  if (!parsed)
    return fail(Error(Failure::Other, "invalid address: " + request.url,
                      {Cause{Failure::Other, std::string(url::to_string(parsed.error()))}}));
  url::Url current = std::move(*parsed);

  // The easy handle is declared after the multi handle's lease, so it is cleaned up first.
  auto give_back = [this](CURLM* m) { s_->give_back(m); };
  std::unique_ptr<CURLM, decltype(give_back)> multi(s_->take_multi(), give_back);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy || !multi) return fail(Error(Failure::Other, "cannot create an HTTP request"));
  CURL* e = easy.get();
  Hop hop;
  hop.limit = request.body_limit;
  hop.allow_local = o.allow_local;

  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, s_->share);
  curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (o.decode_bodies) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (o.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file->c_str());
  // The system's roots from its bundle file alone: libcurl keeps the parsed bundle with the multi
  // handle only when no certificate folder is set, and parsing it again costs tens of
  // milliseconds per request. Debian builds the bundle from that same folder.
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // the path is already a browser's
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &hop);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, hop.errbuf);
  if (request.method == Method::Head) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);

  std::atomic<bool> stopped{false};
  std::stop_callback on_stop(st, [&] {
    stopped = true;
    curl_multi_wakeup(multi.get());
  });

  for (unsigned redirects = 0;; ++redirects) {
    const std::string target = current.href_without_fragment();
    if (!current.is_http())
      return fail(refused_error(target, "only http and https addresses are fetched"));
    auto proxy = proxy_for(current);
    hop.reset();
    // Through a proxy the socket is the proxy's, so the host named in the address is judged
    // instead; a name that needs no lookup to be local is refused either way.
    hop.check_socket = !proxy;
    if (!o.allow_local && local_name(current))
      return fail(refused_error(target, "the address is on this machine or its network"));

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return fail(Error(Failure::Timeout, "request to " + target + " failed",
                        {Cause{Failure::Timeout, "the request's deadline passed"}}));
    curl_easy_setopt(e, CURLOPT_URL, target.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    // Our decision stands: libcurl would otherwise read no_proxy again, more broadly than we do,
    // and go around a proxy we believe in use (with the connected-address check off).
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxy ? "" : "*");
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(left.count()));

    curl_multi_add_handle(multi.get(), e);
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!stopped) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi.get(), &running);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        finished = true;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi.get(), e);
    if (!finished) {
      Error err(Failure::Other, "request to " + target + " stopped");
      err.stopped_ = true;
      return fail(std::move(err));
    }
    if (result == CURLE_WRITE_ERROR && hop.truncated) result = CURLE_OK;
    if (result != CURLE_OK) {
      if (hop.refused)
        return fail(refused_error(target, "the address is on this machine or its network"));
      Failure f = failure_of(result);
      std::string detail = hop.errbuf[0] ? std::string(hop.errbuf) : curl_easy_strerror(result);
      return fail(Error(f, "request to " + target + " failed", {Cause{f, std::move(detail)}}));
    }

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    hop.status = status;
    if (hop.redirecting()) {
      if (redirects >= o.max_redirects)
        return fail(Error(Failure::Other, "request to " + request.url + " failed",
                          {Cause{Failure::Other, "too many redirects"}}));
      auto next = url::join(current, *hop.location);
      if (!next)
        return fail(Error(Failure::Other, "request to " + target + " failed",
                          {Cause{Failure::Other, "invalid redirect address: " + *hop.location}}));
      // A fragment-less Location keeps the fragment of the address it came from.
      if (!next->fragment() && current.fragment()) {
        auto with = url::parse(next->href() + "#" + *current.fragment());
        if (with) next = std::move(with);
      }
      current = std::move(*next);
      continue;
    }

    Response r;
    r.url = current.href();
    r.status = uint16_t(status);
    r.content_type = std::move(hop.content_type);
    r.body = std::move(hop.body);
    r.truncated = hop.truncated;
    return r;
  }
}

}  // namespace http
