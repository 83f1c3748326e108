#pragma once
// Whether a text is exactly what this system's compact writer makes of a value. A JSON text we
// wrote ourselves and stored can then be copied into a reply unchanged, or read in one pass,
// instead of going through the document reader and the writer again.
//
// Each scan looks at the token at the start of `s` and answers its length, or 0 when the text
// there is not in that exact form. 0 says nothing about what the text means: the caller then
// takes the full road (json::parse and the record reader), which decides.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace json::canonical {

// A string literal as write_string writes it: valid UTF-8, and only the escapes write_string
// makes (\" \\ \b \t \n \f \r, and \u00xx in lower-case hex for the other control characters).
size_t string(std::string_view s);
// The text of such a literal (quotes included), unescaped, replacing `out`'s contents.
void unescape(std::string_view token, std::string& out);
// An integer as Writer::integer writes it ("-0" and leading zeros are not), within [lo, hi].
size_t integer(std::string_view s, int64_t lo, int64_t hi, int64_t& value);
// A finite double as format_double writes it ("2.0", "0.001", "1e16").
size_t number(std::string_view s, double& value);
// true or false.
size_t boolean(std::string_view s, bool& value);
// An array of strings: [] or ["a","b"].
size_t string_array(std::string_view s);

// The members of a record's compact object, in the record's order.
enum class Kind { String, Bool, Integer, Number, StringArray };
struct Member {
  std::string_view key;  // written without escapes
  Kind kind;
  // Left out of the object when the record holds none; a member that is not so must stand.
  bool omitted_when_none;
  int64_t lo = INT64_MIN;  // Integer: the range of the field's type
  int64_t hi = INT64_MAX;
};

// An object as the writer writes the record: members in the record's order, each at most once,
// every member that is never left out present, no null, nothing else. `each(index, token)` is
// called for every member met. Answers the object's length, or 0.
template <class Each>
size_t object(std::string_view s, std::span<const Member> members, Each&& each) {
  if (s.size() < 2 || s[0] != '{') return 0;
  size_t pos = 1;
  size_t next = 0;  // the first member that may still come
  if (s[pos] != '}') {
    for (;;) {
      if (s[pos] != '"') return 0;
      size_t m = next;
      for (; m < members.size(); ++m) {
        const std::string_view key = members[m].key;
        if (s.size() - pos > key.size() + 2 && s.compare(pos + 1, key.size(), key) == 0 &&
            s[pos + 1 + key.size()] == '"' && s[pos + 2 + key.size()] == ':') {
          break;
        }
        if (!members[m].omitted_when_none) return 0;  // a member that must stand was skipped
      }
      if (m == members.size()) return 0;
      pos += members[m].key.size() + 3;
      const std::string_view rest = s.substr(pos);
      size_t n = 0;
      switch (members[m].kind) {
        case Kind::String:
          n = string(rest);
          break;
        case Kind::Bool: {
          bool b = false;
          n = boolean(rest, b);
          break;
        }
        case Kind::Integer: {
          int64_t v = 0;
          n = integer(rest, members[m].lo, members[m].hi, v);
          break;
        }
        case Kind::Number: {
          double d = 0;
          n = number(rest, d);
          break;
        }
        case Kind::StringArray:
          n = string_array(rest);
          break;
      }
      if (n == 0) return 0;
      each(m, rest.substr(0, n));
      pos += n;
      next = m + 1;
      if (pos >= s.size()) return 0;
      if (s[pos] == '}') break;
      if (s[pos] != ',' || next == members.size()) return 0;
      ++pos;
      if (pos >= s.size()) return 0;
    }
  }
  for (size_t m = next; m < members.size(); ++m) {
    if (!members[m].omitted_when_none) return 0;
  }
  return pos + 1;
}

// An array as the writer writes a list: [] or [e,e,...], where `element(rest)` answers the
// length of one element at the start of `rest`, or 0.
template <class Element>
size_t array(std::string_view s, Element&& element) {
  if (s.size() < 2 || s[0] != '[') return 0;
  if (s[1] == ']') return 2;
  size_t pos = 1;
  for (;;) {
    const size_t n = element(s.substr(pos));
    if (n == 0) return 0;
    pos += n;
    if (pos >= s.size()) return 0;
    if (s[pos] == ']') return pos + 1;
    if (s[pos] != ',') return 0;
    ++pos;
  }
}

}  // namespace json::canonical
