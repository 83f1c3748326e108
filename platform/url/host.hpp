#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace url::detail {

struct ParsedHost {
  HostKind kind;
  std::string text;  // serialised
};

// The host parser: IPv6 in brackets, an opaque host for non-special schemes, else a domain
// taken through percent-decoding and IDNA, or an IPv4 address when it ends in a number.
std::optional<ParsedHost> parse_host(std::string_view input, bool opaque);

// Domain to ASCII with the browser's options (non-transitional, hyphens and lengths not
// checked, joiners and bidi checked). Input is valid UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace url::detail
