#pragma once
// The JSON document model shared by every record, the settings file, the browser protocol and
// the command bridge. Objects keep their members in text order, duplicates included; numbers
// keep their kind and their raw text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/rt/result.hpp"

namespace json {

enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  Value() = default;                   // null
  Value(std::nullptr_t) {}             // null
  Value(bool b);                       // NOLINT
  Value(int v) : Value(int64_t{v}) {}  // NOLINT
  Value(int64_t v);                    // NOLINT
  Value(uint64_t v);                   // NOLINT
  Value(double v);                     // NOLINT: a non-finite double writes as null
  Value(std::string s);                // NOLINT
  Value(std::string_view s);           // NOLINT
  Value(const char* s);                // NOLINT
  Value(Array a);                      // NOLINT
  Value(Object o);                     // NOLINT
  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const {
    return kind_ == Kind::Int || kind_ == Kind::Uint || kind_ == Kind::Float;
  }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Accessors; calling one on the wrong kind throws std::logic_error.
  bool as_bool() const;
  int64_t as_int() const;    // Int, or a Uint that fits
  uint64_t as_uint() const;  // Uint, or a non-negative Int
  double as_double() const;  // any number kind
  const std::string& as_string() const;
  const Array& items() const;
  Array& items();
  const Object& members() const;
  Object& members();
  // The number as it stood in the text ("4.0", "1e3"); empty for numbers built in code.
  const std::string& raw_number() const { return raw_; }

  // Object helpers. `find` returns the last member with the key (the command-argument rule);
  // nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Appends a member (objects) or an element (arrays); returns *this for chaining.
  Value& add(std::string key, Value v);
  Value& push(Value v);

  bool operator==(const Value& other) const;

 private:
  Kind kind_ = Kind::Null;
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> v_;
  std::string raw_;
  friend class DomBuilder;
};

struct ParseOptions {
  int max_depth = 128;     // arrays and objects nested this many levels deep or more fail
  bool refuse_bom = true;  // a UTF-8 byte-order mark before the value fails the read
};

struct ParseError {
  std::string message;  // e.g. "trailing characters at line 1 column 5"
  size_t line = 0;
  size_t column = 0;
};

// Strict reading: one value, only space, tab, line feed and carriage return around it.
Result<Value, ParseError> parse(std::string_view text, const ParseOptions& opts = {});

// Compact form: no white space, keys in member order, the escaping rules of the system.
std::string write(const Value& v);
// Two-space indented form, used for settings.json.
std::string write_pretty(const Value& v);
// Appends `s` as a JSON string literal (quotes included) to `out`; invalid UTF-8 becomes U+FFFD.
void write_string(std::string& out, std::string_view s);
// The most bytes such a literal takes for a text of `n` bytes.
constexpr size_t max_string_bytes(size_t n) {
  return 6 * n + 2;
}
// Shortest round-trip text of a finite double that always holds a "." or an exponent ("2.0").
std::string format_double(double d);
// The same text ("null" when not finite) into `buf` of at least kDoubleChars bytes; answers its
// length. No allocation, for writers that put out many numbers.
inline constexpr size_t kDoubleChars = 40;
size_t format_double_to(double d, char* buf);
void append_double(std::string& out, double d);

// Appends JSON text to a string through a cursor, for writers that put out a great many small
// pieces (a lead list of a hundred megabytes): the string's size runs ahead of the text and is
// cut back to it by done() (and at the end of the appender's life), so a piece costs a bounds
// check and a copy rather than a call that may grow the string. Until done(), the string holds
// unwritten bytes after the text: read it only through text().
class Appender {
 public:
  explicit Appender(std::string& out) : out_(out), at_(out.size()) {}
  ~Appender() { done(); }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  // Text that is already JSON (or part of it), copied as it stands.
  void raw(std::string_view text) {
    room(text.size());
    std::memcpy(out_.data() + at_, text.data(), text.size());
    at_ += text.size();
  }
  void raw(char c) {
    room(1);
    out_[at_++] = c;
  }
  // The same texts as write_string, Writer::number and Writer::integer.
  void string(std::string_view s);
  void number(double d);
  void integer(int64_t v);

  size_t size() const { return at_; }
  std::string_view text() const { return std::string_view(out_.data(), at_); }
  // Room for `n` bytes in all before the string must grow (address space only until written).
  void reserve(size_t n) { out_.reserve(n); }
  void done() { out_.resize(at_); }

 private:
  void room(size_t n) {
    if (out_.size() - at_ < n) grow(n);
  }
  void grow(size_t n);
  std::string& out_;
  size_t at_;
};

}  // namespace json
