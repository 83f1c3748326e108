/*
 * Turns the text of a URL's host into one normalised form, or returns nothing when the host must
 * be refused. parse_host picks the path: brackets mean IPv6, an opaque host is only checked and
 * percent-encoded, and the rest is decoded, mapped to ASCII by domain_to_ascii and then tested for
 * IPv4. That order matters, because decoding and mapping can both produce dots, digits or
 * forbidden bytes that the later checks have to see. Non-ASCII labels go through libidn2, with
 * label_with_hyphens and the local Punycode encoder as a fallback for its two hyphen errors. The
 * functions share no state and hand failure up as an empty optional.
 */
#include "platform/url/host.hpp"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/rt/ascii.hpp"
#include "platform/url/text.hpp"

namespace url::detail {

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// '%' and most control characters are absent here because opaque hosts may carry them;
// forbidden_domain_byte adds them for domains.
bool forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_byte(unsigned char c) {
  return forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// The result has at least one part, so callers may use back() unchecked: "" gives one empty part
// and "a." gives "a" and "". The parts are views into the argument and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// --- IPv4 -------------------------------------------------------------------------------

// One part of an IPv4 address: decimal, "0x" hex or leading-zero octal. Values are capped just
// above 2^32 so that long digit runs cannot overflow.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" gets here, and it counts as zero. A plain "0" has one character, so it stays
  // decimal and goes through the loop.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    v = v * radix + static_cast<unsigned>(d);
    // The cap lies above the largest limit parse_ipv4 applies, 2^32, so a capped value is still
    // refused there.
    if (v > (std::uint64_t{1} << 33)) v = std::uint64_t{1} << 33;
  }
  return v;
}

// Decides whether a name must be an IPv4 address, looking only at the last part after dropping one
// trailing dot. All-digit parts count even when they are not valid numbers: "a.09" answers true
// although 09 is bad octal, so parse_host refuses it instead of keeping it as a domain.
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave. For "127.1" there are two numbers,
  // so the limit is 2^24 and the address is 1 + (127 << 24), written 127.0.0.1. With four numbers
  // the limit is 256.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t addr = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) addr += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((addr >> shift) & 0xff);
    if (shift) out += '.';
  }
  return out;
}

// --- IPv6 -------------------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> addr{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end yields -1, which no byte can equal, so lookahead needs no bounds checks
  // and a zero byte is not taken for the end.
  auto c = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };
  auto digit = [](int ch) { return ch >= '0' && ch <= '9'; };

  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    // compress holds the index of the first piece after the "::". The piece skipped by the
    // increment stays zero, so "::" stands for at least one zero piece.
    compress = ++piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && c(p) != -1 && hex_value(static_cast<char>(c(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c(p))));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are really the first decimal number of an embedded IPv4
      // address, so step back and read them again.
      p -= length;
      // The IPv4 tail fills two pieces, so at most six may come before it.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (c(p) != -1) {
        int v = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!digit(c(p))) return std::nullopt;
        while (digit(c(p))) {
          int n = c(p) - '0';
          if (v == -1) {
            v = n;
          } else if (v == 0) {
            // A second digit after a zero is a leading zero: "0" is accepted, "01" is not.
            return std::nullopt;
          } else {
            v = v * 10 + n;
          }
          if (v > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece, high byte first: 1.2 becomes 0x0102. The piece
        // index therefore moves only after the second and fourth numbers.
        addr[piece] = static_cast<std::uint16_t>(addr[piece] * 0x100 + v);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single colon at the end is refused. In "1::" the next character is another colon, so the
      // loop goes on and handles the compression.
      if (c(p) == -1) return std::nullopt;
    } else if (c(p) != -1) {
      // Also catches a fifth hex digit and a zone suffix such as "%eth0".
      return std::nullopt;
    }
    addr[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For "1::2"
    // compress is 2 and piece is 3, so one swap moves the 2 from index 2 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(addr[piece], addr[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (addr[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && addr[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs: 1:0:0:2:3:0:0:4 becomes
    // [1::2:3:0:0:4].
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // Past index 0 the previous piece has already written one colon, so only the second is
      // added.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", addr[static_cast<std::size_t>(i)]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- IDNA -------------------------------------------------------------------------------

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

std::optional<std::string> idn2_label(const std::string& label, int* rc_out = nullptr) {
  char* raw = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                          reinterpret_cast<std::uint8_t**>(&raw), IDN2_NONTRANSITIONAL);
  // Takes ownership before the result code is checked, so the buffer is freed on each return.
  std::unique_ptr<char, Idn2Free> out(raw);
  if (rc_out) *rc_out = rc;
  if (rc != IDN2_OK || !out) return std::nullopt;
  return std::string(out.get());
}

// Punycode (RFC 3492) of one label's code points, without the "xn--" prefix.
std::optional<std::string> punycode_encode(const std::u32string& in) {
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  // Picks the bias for the next delta. After a first delta of 745 with six points handled, 745 /
  // 700 gives 1, the loop is skipped and 36 * 1 / 39 gives a bias of 0.
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return static_cast<std::uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
  };
  std::string out;
  for (char32_t c : in)
    if (c < 0x80) out += static_cast<char>(c);
  const std::size_t basic = out.size();
  std::size_t handled = basic;
  if (basic > 0) out += '-';
  std::uint64_t n = 0x80, delta = 0;
  std::uint32_t bias = 72;
  while (handled < in.size()) {
    std::uint64_t m = UINT64_MAX;
    for (char32_t c : in)
      if (c >= n && c < m) m = c;
    // Delta counts the insertion states skipped so far. For "bücher" five basic characters are
    // out, so it grows by (0xFC - 0x80) * 6 = 744, and the "b" before the "ü" makes it 745.
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : in) {
      if (c < n) ++delta;
      if (c == n) {
        std::uint64_t q = delta;
        // Writes delta as digits of varying base, lowest first. 745 with bias 72 gives 10, 21 and
        // 0, that is "kva", so "bücher" encodes to "bcher-kva".
        for (std::uint32_t k = kBase;; k += kBase) {
          std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
          if (q < t) break;
          out += digit(static_cast<std::uint32_t>(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out += digit(static_cast<std::uint32_t>(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
    if (delta > (std::uint64_t{1} << 40)) return std::nullopt;  // absurd input, not a label
  }
  return out;
}

// The code points of an ASCII label, decoding it when it is Punycode.
std::optional<std::u32string> label_code_points(const std::string& ascii) {
  std::u32string out;
  if (!ascii.starts_with("xn--")) {
    for (char c : ascii) out += static_cast<char32_t>(static_cast<unsigned char>(c));
    return out;
  }
  std::uint32_t* raw = nullptr;
  int rc = idn2_to_unicode_8z4z(ascii.c_str(), &raw, 0);
  std::unique_ptr<std::uint32_t, void (*)(void*)> owned(raw, idn2_free);
  if (rc != IDN2_OK || !raw) return std::nullopt;
  for (const std::uint32_t* p = raw; *p; ++p) out += static_cast<char32_t>(*p);
  return out;
}

// libidn2 refuses a label that begins or ends with a hyphen or has hyphens in its third and
// fourth places; the browser accepts such labels. The parts between the hyphens are mapped and
// checked on their own, and the label is then encoded whole.
std::optional<std::string> label_with_hyphens(std::string_view label) {
  std::u32string mapped;
  bool ascii_only = true;
  for (std::size_t start = 0;;) {
    std::size_t dash = label.find('-', start);
    std::string_view piece =
        label.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (!piece.empty()) {
      // An ASCII piece holds no hyphen, so it cannot look like Punycode to label_code_points; a
      // mapped one may come back as "xn--" and is decoded again.
      std::optional<std::string> ascii =
          is_ascii(piece) ? std::optional(ascii::lower(piece)) : idn2_label(std::string(piece));
      // A dot produced by the mapping would split the label in two, so it is refused.
      if (!ascii || ascii->find('.') != std::string::npos) return std::nullopt;
      auto points = label_code_points(*ascii);
      if (!points) return std::nullopt;
      for (char32_t c : *points) {
        // Right-to-left labels have bidi rules about their ends that the pieces alone cannot
        // show, so they stay refused.
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
            (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
            (c >= 0x1E800 && c <= 0x1EFFF))
          return std::nullopt;
        ascii_only = ascii_only && c < 0x80;
      }
      mapped += *points;
    }
    if (dash == std::string_view::npos) break;
    mapped += U'-';
    start = dash + 1;
  }
  // Mapping can leave plain ASCII, as with full-width letters, and such a label must not get the
  // "xn--" prefix. Otherwise it is encoded whole: "ab--é" becomes "xn--ab---epa".
  if (ascii_only) {
    std::string out;
    for (char32_t c : mapped) out += static_cast<char>(c);
    return out;
  }
  auto encoded = punycode_encode(mapped);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // An all-ASCII name only changes case; this is also what the browser does with a
  // Punycode label it cannot decode.
  if (is_ascii(domain)) return ascii::lower(domain);

  std::string out;
  bool first = true;
  for (std::string_view label : split_dots(domain)) {
    // Empty labels keep their dots, so a trailing dot survives: "é." becomes "xn--9ca.".
    if (!first) out += '.';
    first = false;
    if (is_ascii(label)) {
      // Labels are checked one by one so that hyphen placement and label length, which the
      // browser does not check, never fail a name. A Punycode label next to a non-ASCII one
      // must decode, though.
      std::string lower = ascii::lower(label);
      if (lower.starts_with("xn--") && !idn2_label(lower)) return std::nullopt;
      out += lower;
      continue;
    }
    std::string text(label);
    // Capital sharp s maps to the small sharp s, not to "ss", in current Unicode tables.
    for (std::size_t pos; (pos = text.find("\xE1\xBA\x9E")) != std::string::npos;)
      text.replace(pos, 3, "\xC3\x9F");
    int rc = IDN2_OK;
    auto ascii = idn2_label(text, &rc);
    // Only the two hyphen errors get a second try; any other refusal by the library stands.
    if (!ascii && (rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND))
      ascii = label_with_hyphens(text);
    if (!ascii) return std::nullopt;
    out += *ascii;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<ParsedHost> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    // The opening and closing brackets are two separate characters here, since a lone "[" fails
    // the check above, so the length cannot wrap.
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return ParsedHost{HostKind::kIpv6, std::move(*v6)};
  }
  if (opaque) {
    for (char c : input)
      if (forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    for (char c : input) percent_encode_byte(out, c, EncodeSet::kC0Control);
    return ParsedHost{out.empty() ? HostKind::kEmpty : HostKind::kOpaque, std::move(out)};
  }
  std::string domain = valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Checked after decoding because escapes can hide delimiters: "a%2Fb" has become "a/b" by now
  // and is refused.
  for (char c : *ascii)
    if (forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return ParsedHost{HostKind::kIpv4, std::move(*v4)};
  }
  return ParsedHost{HostKind::kDomain, std::move(*ascii)};
}

}  // namespace url::detail
