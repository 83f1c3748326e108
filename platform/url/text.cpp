#include "platform/url/text.hpp"

#include <array>

namespace url::detail {

namespace {

constexpr std::array<bool, 128> make_set(EncodeSet set) {
  std::array<bool, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t[0x7f] = true;
  auto add = [&t](std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] = true;
  };
  switch (set) {
    case EncodeSet::kC0Control:
      break;
    case EncodeSet::kFragment:
      add(" \"<>`");
      break;
    case EncodeSet::kQuery:
      add(" \"#<>");
      break;
    case EncodeSet::kSpecialQuery:
      add(" \"#<>'");
      break;
    case EncodeSet::kPath:
      add(" \"#<>?^`{}");
      break;
    case EncodeSet::kUserinfo:
      add(" \"#<>?^`{}/:;=@[\\]|");
      break;
  }
  return t;
}

constexpr std::array<std::array<bool, 128>, 6> kSets = {
    make_set(EncodeSet::kC0Control), make_set(EncodeSet::kFragment),
    make_set(EncodeSet::kQuery),     make_set(EncodeSet::kSpecialQuery),
    make_set(EncodeSet::kPath),      make_set(EncodeSet::kUserinfo),
};

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

void percent_encode_byte(std::string& out, char byte, EncodeSet set) {
  const auto b = static_cast<unsigned char>(byte);
  if (b < 0x80 && !kSets[static_cast<std::size_t>(set)][b]) {
    out += byte;
    return;
  }
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xf];
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one. Follows the
// decoder's rules: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* bad_len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  *bad_len = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  // A broken sequence is replaced by one U+FFFD covering its valid prefix.
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      *bad_len = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) {
      *bad_len = k;
      return 0;
    }
    lo = 0x80;
    hi = 0xbf;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t bad;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = sequence_length(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t bad;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = sequence_length(bytes, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string clean_input(std::string_view input) {
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string_view core = input.substr(b, e - b);
  std::string out;
  out.reserve(core.size());
  for (char c : core) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  if (!is_valid_utf8(out)) return valid_utf8(out);
  return out;
}

}  // namespace url::detail
