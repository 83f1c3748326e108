#pragma once
// URLs parsed, joined and serialised the way a browser does it, so that the addresses we store
// and compare are the same texts the browser reports for the same links.
//
// http and https (and the other special schemes) get the full treatment: host lower-casing,
// IDNA to ASCII, IPv4 number forms, IPv6, default ports dropped, dot segments resolved and the
// browser's percent-encode sets. Any other scheme parses too, with an opaque host or path, so a
// caller can see what it is and skip it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/result.hpp"

namespace url {

enum class UrlError {
  kNoScheme,     // relative reference and no usable base
  kInvalidHost,  // empty, forbidden code point, bad IDNA, bad IPv4 or IPv6
  kInvalidPort,  // not a number, or above 65535
  kMissingHost,  // credentials with nothing after them, or a special URL without a host
};

std::string_view to_string(UrlError e);

enum class HostKind {
  kNone,    // no host at all (mailto:x, or a non-special path-only URL)
  kEmpty,   // an empty host ("file:///x", "sc://")
  kDomain,  // an ASCII domain after IDNA
  kIpv4,
  kIpv6,
  kOpaque,  // host of a non-special scheme, kept percent-encoded
};

class Url {
 public:
  // Scheme without the ":", lower case ("https").
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  bool is_http() const { return scheme_ == "http" || scheme_ == "https"; }

  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::kNone; }
  // The serialised host without the port: lower-case ASCII domain, dotted IPv4, or IPv6 in
  // brackets. Empty when there is none.
  const std::string& host() const { return host_; }
  // Only a non-default port is kept.
  std::optional<std::uint16_t> port() const { return port_; }
  // host() plus ":port" when a port is kept.
  std::string host_port() const;

  bool has_opaque_path() const { return opaque_path_; }
  // The serialised path: "/a/b" for hierarchical URLs ("/" for http(s) with no path), the
  // raw text for an opaque path.
  std::string path() const;

  // Without the leading "?" / "#". Absent differs from empty ("http://a/?" has an empty query).
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  void clear_fragment() { fragment_.reset(); }

  // The whole URL as text, exactly as a browser serialises it.
  std::string href() const;
  // href() without the fragment.
  std::string href_without_fragment() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::kNone;
  std::string host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> segments_;  // hierarchical path
  std::string opaque_;                 // opaque path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` as a browser does, resolving it against `base` when given (a relative link on
// a page is parsed with the page's URL as base). Leading and trailing C0 controls and spaces are
// trimmed and tabs and newlines anywhere are dropped. Bytes that are not valid UTF-8 count as
// U+FFFD.
Result<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

// Shorthand for parse(input, &base).
inline Result<Url, UrlError> join(const Url& base, std::string_view input) {
  return parse(input, &base);
}

// Every "%" followed by two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// A value of a form-encoded query: "+" is a blank, %XX escapes are decoded, and the bytes are
// read as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_form_value(std::string_view text);

// The value of the first query parameter whose decoded name is exactly `name`, decoded as a form
// value. Absent when the URL has no query or no such parameter.
std::optional<std::string> query_param(const Url& u, std::string_view name);

}  // namespace url
