#pragma once
// A streaming JSON writer: compact (no white space at all) or pretty (two-space indent, one
// member or element per line, ": " between key and value). Commas and indentation are placed by
// the writer, so callers only say what comes next. Texts are escaped by the system's rules
// (write_string in json.hpp) and non-finite doubles come out as null.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace json {

enum class Style { Compact, Pretty };

class Writer {
 public:
  // Appends to `out`; the caller owns the text.
  explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  Writer& null();
  Writer& boolean(bool b);
  Writer& integer(int64_t v);
  Writer& uinteger(uint64_t v);
  Writer& number(double d);  // a non-finite value writes null
  Writer& string(std::string_view s);
  Writer& value(const Value& v);
  // A value already written as compact JSON elsewhere, inserted unchanged.
  Writer& raw(std::string_view json_text);

  Writer& begin_object();
  Writer& key(std::string_view k);  // the next value written is this member's value
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();

  Style style() const { return style_; }
  std::string& out() { return out_; }

 private:
  void before_value();
  void newline_indent(size_t depth);

  struct Level {
    bool object;
    size_t count;
  };
  std::string& out_;
  Style style_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

}  // namespace json
