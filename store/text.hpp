#pragma once
// Small text helpers shared by the store operations.
#include <string>
#include <string_view>
#include <vector>

namespace store {

// Removes every Unicode White_Space character (spaces, tabs, line breaks, no-break and
// ideographic spaces and the like) at both ends of a UTF-8 text.
std::string_view trim_ws(std::string_view s);

// Splits a list column: the empty text is the empty list; otherwise every piece between
// separators, unchanged, empty pieces kept.
std::vector<std::string> split_list(std::string_view text, std::string_view sep);

// Joins a list for a list column.
std::string join_list(const std::vector<std::string>& items, std::string_view sep);

}  // namespace store
