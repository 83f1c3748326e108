#pragma once
// Byte-level text helpers shared by the URL parser and the host parser.
#include <string>
#include <string_view>

namespace url::detail {

// The browser's percent-encode sets, each a superset of the one before it (apart from the
// query sets, which branch off the C0-control set).
enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
};

// Appends `byte` to `out`, as "%XX" when it belongs to `set`. Bytes of 0x80 and above always do.
void percent_encode_byte(std::string& out, char byte, EncodeSet set);

// -1 unless c is a hex digit.
int hex_value(char c);

// The text with every invalid UTF-8 sequence replaced by U+FFFD, as a browser decodes bytes.
std::string valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// What the parser sees of an input: valid UTF-8, leading and trailing C0 controls and spaces
// trimmed, tabs and newlines removed.
std::string clean_input(std::string_view input);

}  // namespace url::detail
