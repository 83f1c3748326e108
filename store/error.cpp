/*
 * Builds the store's error texts: display() for the user, without the code, and debug() for logs,
 * with the code and the text quoted.
 */
#include "store/error.hpp"

#include "platform/json/record.hpp"

namespace store {

std::string debug_quote(std::string_view text) {
  return json::debug_quoted(text);
}

StoreError StoreError::not_found(std::string_view thing, int64_t id) {
  std::string t(thing);
  t += ' ';
  t += std::to_string(id);
  return not_found(std::move(t));
}

std::string StoreError::display() const {
  switch (kind) {
    case Kind::Sql:
      return "database error: " + text + (nothing_changed ? "; nothing was changed" : "");
    case Kind::NotFound:
      return "not found: " + text;
    case Kind::Invalid:
      return "invalid value: " + text;
  }
  return text;
}

// A Sql error with code 5 reads Sql(code: 5, message: "database is locked"); the other kinds carry
// only the quoted text, and nothing_changed adds its note before the closing bracket.
std::string StoreError::debug() const {
  const char* name = kind == Kind::Sql ? "Sql" : kind == Kind::NotFound ? "NotFound" : "Invalid";
  std::string out = name;
  out += '(';
  if (kind == Kind::Sql) {
    out += "code: " + std::to_string(code) + ", message: ";
  }
  out += debug_quote(text);
  if (nothing_changed) out += ", nothing changed";
  out += ')';
  return out;
}

}  // namespace store
