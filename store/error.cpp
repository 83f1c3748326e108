#include "store/error.hpp"

#include <cstdio>

namespace store {

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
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
      return "database error: " + text;
    case Kind::NotFound:
      return "not found: " + text;
    case Kind::Invalid:
      return "invalid value: " + text;
  }
  return text;
}

std::string StoreError::debug() const {
  const char* name = kind == Kind::Sql ? "Sql" : kind == Kind::NotFound ? "NotFound" : "Invalid";
  std::string out = name;
  out += '(';
  if (kind == Kind::Sql) {
    out += "code: " + std::to_string(code) + ", message: ";
  }
  out += debug_quote(text);
  out += ')';
  return out;
}

}  // namespace store
