#pragma once
// The UTF-8 rule the writer applies to every text, shared with the canonical-form checks.
#include <cstddef>
#include <string_view>

namespace json::detail {

// Length of the valid UTF-8 sequence at s[i] (a byte of 0x80 or more), or 0 when the bytes there
// are not one: no overlong forms, no UTF-16 surrogates, nothing above U+10FFFF. On 0, `bad` is
// set to how many bytes form the maximal invalid prefix (each replaced by one U+FFFD).
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad);

}  // namespace json::detail
