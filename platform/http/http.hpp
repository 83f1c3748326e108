#pragma once
// The HTTP client over libcurl. One Client is shared by every thread of a run: the DNS cache and
// TLS sessions live in one share handle with its own locks; each request gets its own easy
// handle. Redirects are followed here, not by libcurl, so every hop's address is joined the way
// a browser joins it and checked before anything is sent to it.
//
// Addresses of other people's choosing (lead websites and their redirects) must not reach this
// machine or its network: unless `allow_local` is set, a request to a loopback, private,
// link-local, unique-local, multicast or unspecified address fails before a byte is sent, and so
// does any scheme other than http and https. The address checked is the one actually connected
// to, so a public name that resolves to a local address is refused too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/result.hpp"

namespace http {

// What kind of failure an error is; callers decide on this, never on the wording.
enum class Failure {
  Tls,      // the TLS handshake or the certificate
  Resolve,  // the host name did not resolve
  Timeout,  // the request's deadline passed
  Other,    // refused, reset, too many redirects, a refused address, stopped, ...
};

struct Cause {
  Failure failure = Failure::Other;
  std::string text;
  bool operator==(const Cause&) const = default;
};

// A failed request or client build: its own class and text, and the causes under it, outermost
// first, each with its class.
class Error {
 public:
  Error(Failure failure, std::string text, std::vector<Cause> causes = {})
      : failure_(failure), text_(std::move(text)), causes_(std::move(causes)) {}
  Failure failure() const { return failure_; }
  const std::string& display() const { return text_; }
  const std::vector<Cause>& causes() const { return causes_; }
  // Whether the error or any of its causes is of this class.
  bool any(Failure f) const;
  // The display text followed by ": " and each cause's text.
  std::string with_causes() const;
  // True for a request that ended because its stop token asked it to.
  bool stopped() const { return stopped_; }
  // True for a download whose body was above its byte cap.
  bool too_large() const { return too_large_; }

 private:
  friend class Client;
  friend struct DownloadAccess;
  Failure failure_;
  std::string text_;
  std::vector<Cause> causes_;
  bool stopped_ = false;
  bool too_large_ = false;
};

enum class Method { Get, Head };

struct ClientOptions {
  std::string user_agent;
  // One total deadline per request: from the start of connecting to the end of the body,
  // across every redirect.
  std::chrono::milliseconds deadline = std::chrono::seconds(15);
  unsigned max_redirects = 10;  // one more fails the request
  // Ask for gzip, deflate and brotli and decode them; body sizes count decoded bytes.
  bool decode_bodies = true;
  // Lets requests reach loopback and private addresses. Only tests set it.
  bool allow_local = false;
  // Trust these roots (a PEM file) instead of the system's. Only tests set it.
  std::optional<std::string> ca_file;
};

struct Request {
  Method method = Method::Get;
  std::string url;  // absolute http or https address
  // A shorter deadline than the client's; the shorter of the two applies.
  std::optional<std::chrono::milliseconds> deadline;
  // Reading stops once the body holds this many bytes; the body is cut to exactly this size
  // and the request still succeeds (Response::truncated).
  size_t body_limit = std::numeric_limits<size_t>::max();
};

struct Response {
  std::string url;                          // the final address, serialised as a browser does
  uint16_t status = 0;                      // of the final response
  std::optional<std::string> content_type;  // the final response's Content-Type, as sent
  std::string body;                         // decoded bytes, at most body_limit
  bool truncated = false;                   // the body limit was reached
};

class Client {
 public:
  // Fails only when libcurl cannot be set up.
  static Result<Client, Error> create(ClientOptions options);

  // Sends the request and follows its redirects. A stop request aborts the transfer at once and
  // fails the request (Error::stopped). Safe to call from any number of threads at once.
  Result<Response, Error> send(const Request& request, std::stop_token st = {}) const;

  const ClientOptions& options() const;

 private:
  struct Shared;
  explicit Client(std::shared_ptr<const Shared> s) : s_(std::move(s)) {}
  std::shared_ptr<const Shared> s_;
};

// Whether an IP address (dotted IPv4 or IPv6 text, brackets allowed) is one a request must not
// reach: loopback, private, shared, link-local, unique-local, multicast, unspecified, reserved,
// and an IPv6 address that carries one of those IPv4 addresses (IPv4-mapped, NAT64 64:ff9b::/96).
// A text that is no IP address gives false.
bool is_local_address(std::string_view ip);

}  // namespace http

// ---- downloads from fixed HTTPS addresses ------------------------------------------------------
// The browser build and the updater fetch from a few well-known hosts, not from addresses of
// other people's choosing: HTTPS only (redirects too, at most 10), certificates checked, no
// compressed encodings asked for (so a stated length is the file's size), a connect time-out, a
// stall limit, a byte cap and a stop token that aborts within a second.
//
// In builds with tests, two variables point these requests at a local server:
// CV_TEST_HTTP_CONNECT_TO ("host:port:127.0.0.1:port" entries, comma-separated; while it is set a
// host it does not map is refused before connecting) and CV_TEST_HTTP_CA_FILE (the certificate
// trusted instead of the system's). Product builds have neither.
namespace http {

struct DownloadOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // Fewer than `stall_bytes` in this window ends the transfer (libcurl's "too slow" message).
  std::chrono::milliseconds stall_window = std::chrono::seconds(60);
  long stall_bytes = 1024;
  // The whole request, when set (small documents).
  std::optional<std::chrono::milliseconds> deadline;
  // The body may hold at most this many bytes: a stated length above it fails before the first
  // byte is handed over, and a body that passes it is cut off (Error::too_large).
  uint64_t max_bytes = std::numeric_limits<uint64_t>::max();
};

struct DownloadHandlers {
  // Once the final response's headers are in (status 200 to 399): its stated length, if any.
  std::function<void(std::optional<uint64_t> length)> on_start;
  // Each piece of the body in order; false aborts the transfer with the handler's reason.
  std::function<bool(std::string_view bytes)> on_data;
};

// An on_data handler that writes each piece whole into the open file `fd`, then hands its size
// to `after` (when set). A failed write ends the transfer; its reason is left in `write_error`.
std::function<bool(std::string_view bytes)> write_to(
    int fd, std::string& write_error, std::function<void(size_t written)> after = {});

struct Downloaded {
  long status = 0;
  std::optional<uint64_t> length;  // the stated length
  uint64_t received = 0;
};

// Streams the body of a GET to the handlers. Status 400 to 599 fails "HTTP status {code} for
// {url}"; transport errors carry libcurl's own message as their cause.
Result<Downloaded, Error> download(const std::string& url, const DownloadOptions& options,
                                   const DownloadHandlers& handlers, std::stop_token st = {});

struct Document {
  long status = 0;
  std::string body;
};

// A small document read whole (status 400 to 599 fails as above).
Result<Document, Error> get_document(const std::string& url, const DownloadOptions& options,
                                     std::stop_token st = {});

// Whether this build has the test variables above.
bool test_hooks_built();

}  // namespace http
