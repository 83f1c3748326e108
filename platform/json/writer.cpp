/*
 * Turns a sequence of calls into JSON text appended directly to the caller's string. Values pass
 * through before_value(), which places the comma and line break, while key() places its own and
 * sets after_key_ so that the value stays behind the colon. stack_ holds one level per open
 * container with its item count, and separators and closing brackets depend on it. Each begin
 * needs its matching end, and key() needs an open object, because the writer does not check the
 * order of calls.
 */
#include "platform/json/writer.hpp"

#include <charconv>

namespace json {

void Writer::newline_indent(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// Only array elements get separators here: a member's value just clears the flag, and a top-level
// value has no level to count in. For [1,2] the count is 0 before the 1, so no comma, and 1 before
// the 2, so one comma.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (top.count > 0) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent(stack_.size());
  ++top.count;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::integer(int64_t v) {
  before_value();
  // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot run out
  // of room and its error code is not examined.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::uinteger(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::number(double d) {
  before_value();
  append_double(out_, d);  // "null" when not finite
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  write_string(out_, s);
  return *this;
}

Writer& Writer::raw(std::string_view json_text) {
  before_value();
  // The text is not re-indented, so in pretty style it stays in its own layout.
  out_.append(json_text);
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return null();
    case Kind::Bool:
      return boolean(v.as_bool());
    case Kind::Int:
      return integer(v.as_int());
    case Kind::Uint:
      return uinteger(v.as_uint());
    case Kind::Float:
      return number(v.as_double());
    case Kind::String:
      return string(v.as_string());
    case Kind::Array:
      begin_array();
      // Recursion goes one call deeper for each level of nesting in the value.
      for (const Value& x : v.items()) value(x);
      return end_array();
    case Kind::Object:
      begin_object();
      for (const auto& [k, x] : v.members()) {
        key(k);
        value(x);
      }
      return end_object();
  }
  return *this;
}

Writer& Writer::begin_object() {
  // This must come before the push: the object is counted as an item of its parent, not of itself.
  before_value();
  out_.push_back('{');
  stack_.push_back({true, 0});
  return *this;
}

Writer& Writer::key(std::string_view k) {
  Level& top = stack_.back();
  if (top.count > 0) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent(stack_.size());
  // The member is counted here, because before_value() returns early for its value and does not
  // count it.
  ++top.count;
  write_string(out_, k);
  out_.append(style_ == Style::Pretty ? ": " : ":");
  after_key_ = true;
  return *this;
}

Writer& Writer::end_object() {
  // The count is read before the pop discards it. The indent then uses the reduced depth, which
  // lines the bracket up with the line that opened it; an empty container stays "{}".
  size_t count = stack_.back().count;
  stack_.pop_back();
  if (count > 0 && style_ == Style::Pretty) newline_indent(stack_.size());
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, 0});
  return *this;
}

Writer& Writer::end_array() {
  size_t count = stack_.back().count;
  stack_.pop_back();
  if (count > 0 && style_ == Style::Pretty) newline_indent(stack_.size());
  out_.push_back(']');
  return *this;
}

}  // namespace json
