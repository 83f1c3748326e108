#pragma once
// The interface's files, compiled into the executable brotli-compressed, and the rules by which
// the app:// scheme answers a request from them.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Asset {
  std::string_view path;                 // "/index.html", "/assets/index-1a2b3c4d.js"
  std::span<const std::uint8_t> brotli;  // the file, compressed
};

struct InterfaceAssets {
  std::vector<Asset> table;
  // Script hashes ("'sha256-...'") added to the script-src of every page served.
  std::vector<std::string> bundle_hashes;
  // Hashes of the inline scripts of each page, by path; empty lists for pages without any.
  std::map<std::string, std::vector<std::string>> page_hashes;
};

// The policy of every page, before the served page's script-src is added. The page talks to the
// back end through the web view's script messages and fetches large replies from its own
// scheme; it may connect to nothing else.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'";

struct ServedFile {
  std::string name;                // the table key that answered, without the leading "/"
  std::string content_type;        // "text/html", "text/javascript", ...
  std::string body;                // decompressed
  std::optional<std::string> csp;  // set for HTML pages
};

// Decodes %XX escapes; bytes that do not form valid UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

// Resolves a request path the way the scheme handler does: trailing "/" dropped, escapes
// decoded, empty meaning index.html, then the exact name, name + ".html", name + "/index.html"
// and finally "index.html". Empty only when the table has none of them.
std::optional<std::string> resolve_asset_name(const InterfaceAssets& assets, std::string_view path);

// Resolves, decompresses and types one request; the HTML page gets its policy header.
std::optional<ServedFile> serve(const InterfaceAssets& assets, std::string_view path);

// The policy with its script-src directive created when missing, 'self' first in it, then the
// given hashes appended.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes);

std::string content_type_for(std::string_view name);

// Brotli helpers (also used by the build's packer).
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data);

}  // namespace shell
