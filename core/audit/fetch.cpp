/*
 * Turns a website text into one fetched page: normalize_url makes the address, http_client builds
 * a client from client_options, and fetch_page sends a single GET with it and times it. A failed
 * send comes back as the client's error, which classify_fetch_error turns into one of the status
 * words that score.cpp scores.
 */
#include "core/audit/fetch.hpp"

#include <cstdlib>

#include "platform/rt/ascii.hpp"
#include "platform/rt/timeouts.hpp"
#include "platform/url/text.hpp"
#include "store/text.hpp"

namespace audit {

std::string normalize_url(std::string_view website) {
  std::string_view t = store::trim_ws(website);
  if (t.empty()) return {};
  if (ascii::istarts_with(t, "http://") || ascii::istarts_with(t, "https://"))
    return std::string(t);
  return "http://" + std::string(t);
}

std::string swap_scheme(std::string_view address) {
  if (address.starts_with("https://")) return "http://" + std::string(address.substr(8));
  if (address.starts_with("http://")) return "https://" + std::string(address.substr(7));
  return std::string(address);
}

std::string_view classify_fetch_error(const http::Error& error) {
  // The order decides when an error has several classes: one with both Tls and Timeout comes out
  // as "ssl_error".
  if (error.any(http::Failure::Tls)) return "ssl_error";
  if (error.any(http::Failure::Resolve)) return "dns_error";
  if (error.any(http::Failure::Timeout)) return "timeout";
  return "unreachable";
}

http::ClientOptions client_options() {
  http::ClientOptions o;
  o.user_agent = std::string(kUserAgent);
  o.deadline = rt::timeouts().site_request;
  o.max_redirects = 10;
  o.decode_bodies = true;
  const char* local = std::getenv(kLocalSitesVar);
  // getenv gives null for an unset variable, and a string_view must not be built from null, so the
  // pointer is tested first.
  o.allow_local = local && std::string_view(local) == "1";
  return o;
}

Result<http::Client, http::Error> http_client() { return http::Client::create(client_options()); }

bool is_html_type(const std::optional<std::string>& content_type) {
  if (!content_type) return true;
  std::string lower;
  lower.reserve(content_type->size());
  for (char ch : *content_type) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The cast keeps bytes over 127 from turning negative where char is signed. One such byte
    // anywhere makes the answer true at once, even without "html".
    if ((c < 32 || c > 126) && c != '\t') return true;
    lower.push_back(ascii::lower(ch));
  }
  return lower.find("html") != std::string::npos;
}

Result<FetchedPage, http::Error> fetch_page(const http::Client& client, std::string_view address,
                                            std::stop_token st,
                                            std::optional<std::chrono::milliseconds> deadline) {
  const auto start = std::chrono::steady_clock::now();
  http::Request req;
  req.method = http::Method::Get;
  req.url = std::string(address);
  req.deadline = deadline;
  req.body_limit = kBodyLimit;
  auto r = client.send(req, st);
  if (!r) return fail(std::move(r.error()));
  FetchedPage page;
  // Taken before the body is converted, so the time covers send and not the UTF-8 repair.
  page.elapsed_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  page.final_url = std::move(r->url);
  page.status = r->status;
  if (is_html_type(r->content_type)) page.html = url::detail::valid_utf8(r->body);
  return page;
}

}  // namespace audit
