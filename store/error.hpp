#pragma once
// The lead store's error value. Its display text is what a failed command shows the user, so
// the three prefixes are fixed; the carried text says what went wrong.
#include <cstdint>
#include <string>
#include <string_view>

namespace store {

struct StoreError {
  enum class Kind { Sql, NotFound, Invalid };

  Kind kind = Kind::Sql;
  // Sql: the database library's extended result code (0 when a column could not be read as the
  // wanted type); unused otherwise.
  int code = 0;
  // Sql: the database library's message, unchanged; NotFound: what is missing ("flow 7");
  // Invalid: the refused value ("a profile needs a name").
  std::string text;
  // Sql: the failure ended a write transaction, which was rolled back: none of its changes were
  // written.
  bool nothing_changed = false;

  static StoreError sql(int code, std::string message) {
    return StoreError{Kind::Sql, code, std::move(message)};
  }
  // Any database-layer error with `code` and `message` members converts without change.
  template <class DbErr>
  requires requires(const DbErr& e) {
    e.code;
    e.message;
  }
  static StoreError from_db(const DbErr& e) {
    return sql(static_cast<int>(e.code), std::string(e.message));
  }
  static StoreError not_found(std::string what) {
    return StoreError{Kind::NotFound, 0, std::move(what)};
  }
  // "project 3", "template 12": the thing and its id in decimal.
  static StoreError not_found(std::string_view thing, int64_t id);
  static StoreError invalid(std::string what) {
    return StoreError{Kind::Invalid, 0, std::move(what)};
  }

  // "database error: ...", "not found: ...", "invalid value: ..."; a rolled-back write's
  // "database error: ...; nothing was changed".
  std::string display() const;
  // Log lines only: Sql("..."), NotFound("..."), Invalid("...").
  std::string debug() const;

  bool operator==(const StoreError&) const = default;
};

// A text in the quoted form of the debug texts: between double quotes, with the quote, the
// backslash and control characters escaped. Shared by the error types' debug forms.
std::string debug_quote(std::string_view text);

}  // namespace store
