/*
 * Turns a missing, null or raw-bytes argument into either no value or an ArgFailure carrying the
 * argument message, which decode_arg and need_path both rely on.
 */
#include "app/src/commands_args.hpp"

namespace lib::detail {

const json::Value* find_arg(const Call& c, std::string_view key, bool required) {
  if (c.bytes) throw_arg(c, key, json::bytes_payload(c.name, key));
  const json::Value* v = c.args.find(key);
  // A required null passes through, so the decoder for the wanted type decides whether null fits.
  if (!v || (!required && v->is_null())) {
    if (required) throw_arg(c, key, json::missing_arg(c.name, key));
    return nullptr;
  }
  return v;
}

void throw_arg(const Call& c, std::string_view key, std::string_view reason) {
  throw ArgFailure{json::arg_error(c.name, key, reason)};
}

std::string need_path(const Call& c, std::string_view key) {
  auto path = need<std::string>(c, key);
  if (path.find('\0') != std::string::npos) throw_arg(c, key, no_nul_path(path));
  return path;
}

std::string no_nul_path(std::string_view path) {
  return json::invalid_value_met(json::unexpected_str(path), "a path without NUL bytes");
}

}  // namespace lib::detail
