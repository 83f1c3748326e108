#pragma once
// Decoding a command's arguments, apart from the command bodies. A body asks for each argument
// by key and type; an argument that does not decode ends the command with the argument message
// (thrown as ArgFailure, which only the command runner catches and answers).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/record.hpp"

namespace lib::detail {

// One invoke as a body sees it.
struct Call {
  std::string_view name;
  const json::Value& args;
  bool bytes = false;  // the bridge delivered raw bytes instead of a JSON value
};

struct ArgFailure {
  std::string text;
};

// The value of `key`, or nullptr when it is absent (or null and not required). Throws the
// argument message for a bytes payload and for a missing required key.
const json::Value* find_arg(const Call& c, std::string_view key, bool required);
[[noreturn]] void throw_arg(const Call& c, std::string_view key, std::string_view reason);

template <class T>
std::optional<T> decode_arg(const Call& c, std::string_view key, bool required) {
  const json::Value* v = find_arg(c, key, required);
  if (!v) return std::nullopt;
  auto r = json::from_value<T>(*v, json::Mode::Args);
  if (!r) throw_arg(c, key, r.error());
  return std::move(*r);
}

// A required argument.
template <class T>
T need(const Call& c, std::string_view key) {
  return std::move(*decode_arg<T>(c, key, true));
}

// An optional argument: absent or null gives none.
template <class T>
std::optional<T> maybe(const Call& c, std::string_view key) {
  return decode_arg<T>(c, key, false);
}

// A text argument that names a file or a program: besides its type, it must hold no NUL byte,
// which the system calls would take as its end.
std::string need_path(const Call& c, std::string_view key);
// The reader message for a path text that holds a NUL byte.
std::string no_nul_path(std::string_view path);

using Keys = std::vector<std::string>;

}  // namespace lib::detail
