/*
 * Turns a request path into a file body with its content type and, for pages, a script policy.
 * serve() drives the steps: the path is decoded and matched to a table name, then the compressed
 * bytes are expanded. The matched name, not the requested path, decides the type and the hashes.
 * Nothing is kept between calls, and a path without a match or a body that fails to expand gives
 * an empty optional.
 */
#include "platform/shell/assets.hpp"

#include <brotli/decode.h>

#include "platform/log/log.hpp"

namespace shell {
namespace {

constexpr std::string_view kLog = "corvantis_lib::shell";

// Gives -1 for a non-digit, since 0 is a valid digit value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies `in` to `out`, replacing every maximal invalid UTF-8 subsequence with U+FFFD.
void append_valid_utf8(std::string& out, std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    size_t len = 0;
    // Bounds for the second byte only. The narrower ones below shut out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte, or a lead that no valid sequence starts with: C0, C1, F5 and
      // up.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j < len && i + j < in.size(); ++j) {
      const auto b = static_cast<unsigned char>(in[i + j]);
      const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (j == len) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips only the bytes that fitted, so the one that broke the sequence is read again as a
      // possible lead: E2 82 41 gives one U+FFFD and then "A".
      i += j;
    }
  }
}

// Table paths start with "/" and names do not, hence the size + 1. The result points into the
// table and is null when nothing matches.
const Asset* find(const InterfaceAssets& assets, std::string_view name) {
  for (const auto& a : assets.table) {
    if (a.path.size() == name.size() + 1 && a.path[0] == '/' && a.path.substr(1) == name) {
      return &a;
    }
  }
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // A malformed or cut-off escape stays as literal text: "%4" and "%zz" pass through unchanged.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int h = hex_value(path[i + 1]), l = hex_value(path[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  // Validation waits until all escapes are decoded, because one character may span several: %C3%A9
  // is a single "é".
  append_valid_utf8(out, bytes);
  return out;
}

std::optional<std::string> resolve_asset_name(const InterfaceAssets& assets,
                                              std::string_view path) {
  std::string_view p = path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = percent_decode_path(p);
  std::string name;
  if (decoded.empty()) {
    name = "index.html";
  } else {
    name = decoded[0] == '/' ? decoded.substr(1) : decoded;
  }
  if (find(assets, name)) return name;
  // For "/about/" the tries are "about", "about.html", "about/index.html" and "index.html". A
  // missing script or image therefore also resolves to the index page.
  for (const std::string& alt : {name + ".html", name + "/index.html", std::string("index.html")}) {
    logging::debug(kLog, "asset {} not found, trying {}", name, alt);
    if (find(assets, alt)) return alt;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view name) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  };
  for (const auto& t : kTypes) {
    if (ends_with(name, t.ext)) return std::string(t.type);
  }
  return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  std::vector<std::string> directives;
  size_t pos = 0;
  // A policy ending in ";" makes one more pass with pos equal to the size; its empty piece is
  // dropped.
  while (pos <= policy.size()) {
    size_t semi = policy.find(';', pos);
    if (semi == std::string_view::npos) semi = policy.size();
    std::string_view d = policy.substr(pos, semi - pos);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (!d.empty()) directives.emplace_back(d);
    pos = semi + 1;
  }
  bool found = false;
  for (auto& d : directives) {
    // The space in the prefix keeps script-src-elem and the like from matching.
    if (d == "script-src" || d.rfind("script-src ", 0) == 0) {
      found = true;
      std::string sources = d.size() > 10 ? d.substr(11) : "";
      // Padding both sides with spaces makes the search match a whole source, also at either end
      // of the list.
      if ((" " + sources + " ").find(" 'self' ") == std::string::npos) {
        sources = sources.empty() ? "'self'" : "'self' " + sources;
      }
      d = "script-src " + sources;
      for (const auto& h : hashes) d += " " + h;
    }
  }
  if (!found) {
    std::string d = "script-src 'self'";
    for (const auto& h : hashes) d += " " + h;
    directives.push_back(d);
  }
  std::string out;
  for (size_t i = 0; i < directives.size(); ++i) {
    if (i) out += "; ";
    out += directives[i];
  }
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  std::string out;
  size_t avail_in = data.size();
  const uint8_t* next_in = data.data();
  BrotliDecoderResult r;
  do {
    uint8_t buf[1 << 16];
    size_t avail_out = sizeof(buf);
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof(buf) - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(s);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<ServedFile> serve(const InterfaceAssets& assets, std::string_view path) {
  auto name = resolve_asset_name(assets, path);
  if (!name) return std::nullopt;
  // Never null: resolve_asset_name returns only names that find() has just matched.
  const Asset* a = find(assets, *name);
  auto body = brotli_decompress(a->brotli);
  if (!body) {
    logging::error(kLog, "embedded asset {} cannot be decompressed", *name);
    return std::nullopt;
  }
  ServedFile f{*name, content_type_for(*name), std::move(*body), std::nullopt};
  if (ends_with(*name, ".html")) {
    // A copy, so one page's hashes do not pile up in the shared list.
    std::vector<std::string> hashes = assets.bundle_hashes;
    if (auto it = assets.page_hashes.find("/" + *name); it != assets.page_hashes.end()) {
      hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    }
    f.csp = policy_with_hashes(kContentSecurityPolicy, hashes);
  }
  return f;
}

}  // namespace shell
