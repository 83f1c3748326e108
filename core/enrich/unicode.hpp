#pragma once
// The few Unicode facts the page analysis needs, independent of the user's locale: case mapping,
// letter and case classes, word characters and White_Space. Inputs are valid UTF-8 (fetched pages
// are decoded with U+FFFD replacement before they get here); a stray byte still never reads past
// the end of a text and counts as one character that belongs to no class.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace enrich::uni {

struct Char {
  std::uint32_t cp;  // U+FFFD for a stray byte
  std::size_t len;   // bytes taken, at least 1
};

// The character that begins at byte i (i < text.size()).
Char decode(std::string_view text, std::size_t i);
// Whether every byte belongs to a well-formed UTF-8 sequence.
bool is_valid_utf8(std::string_view text);
// The start of the character that ends right before byte i (i > 0).
std::size_t prev_start(std::string_view text, std::size_t i);

bool is_upper(std::uint32_t cp);   // upper-case or title-case letter
bool is_lower(std::uint32_t cp);   // lower-case letter
bool is_letter(std::uint32_t cp);  // a letter of any script
// The pattern engine's Unicode `\w` (letter, mark, decimal digit, letter number, connector or one
// of the two joiners): a word side of a Unicode `\b`.
bool is_word(std::uint32_t cp);
bool is_white_space(std::uint32_t cp);  // the White_Space property

// Full case mappings (one character can map to several: "ß" upper-cases to "SS").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// White_Space removed at both ends.
std::string_view trim(std::string_view text);
// The pieces between runs of White_Space, none empty.
std::vector<std::string_view> split_white_space(std::string_view text);
// The first n characters (all of the text when it is shorter); never splits a character.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace enrich::uni
