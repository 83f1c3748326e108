#pragma once
// The HTTP side of the website check: the client one run shares among all its leads, and the
// fetch of one page with its body limit and its HTML test.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"
#include "platform/rt/result.hpp"

namespace audit {

// The address to fetch for a website text: trimmed, and "http://" put in front unless it already
// begins with "http://" or "https://" in any case. Empty for an empty text.
std::string normalize_url(std::string_view website);
// The same address with the other scheme; only lower-case "https://" and "http://" are swapped.
std::string swap_scheme(std::string_view address);
// "ssl_error", "dns_error", "timeout" or "unreachable": the first of these classes that the
// error or any of its causes has (TLS or certificate, name resolution, time-out), else the last.
std::string_view classify_fetch_error(const http::Error& error);

// The desktop browser the website check presents itself as.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0 Safari/537.36";

// The most of a page's body that is read.
inline constexpr size_t kBodyLimit = 3'000'000;

// Tests that serve sites on 127.0.0.1 set this variable to "1"; nothing else does.
inline constexpr const char* kLocalSitesVar = "CORVANTIS_TEST_LOCAL_SITES";

struct FetchedPage {
  std::string final_url;  // after every redirect, as a browser writes it
  uint16_t status = 0;
  std::string html;  // the body as UTF-8 (U+FFFD for bad bytes) when it is HTML, else empty
  double elapsed_secs = 0;
};

// The website check's client settings: the browser's user agent, the site_request deadline,
// 10 redirects, compressed bodies, the system's roots, local addresses refused unless the test
// variable allows them.
http::ClientOptions client_options();
// A client with those settings.
Result<http::Client, http::Error> http_client();

// Whether a response with this Content-Type is read as HTML: no header, a value that is not
// plain visible ASCII, or one that holds "html" in any case.
bool is_html_type(const std::optional<std::string>& content_type);

// GETs the page and reads at most kBodyLimit bytes of it; the status is not judged. A caller may
// pass a shorter deadline than the client's. Fails with the client's error.
Result<FetchedPage, http::Error> fetch_page(
    const http::Client& client, std::string_view address, std::stop_token st = {},
    std::optional<std::chrono::milliseconds> deadline = std::nullopt);

}  // namespace audit
