/*
 * Turns JSON values into typed results or into the exact error text a caller sees. The message
 * builders come first: unexpected words the value that was met, and the invalid_* functions join
 * that wording to what was expected. members_of and the primitive readers are what the header's
 * read templates run on; a failed check returns one of these messages in a Status. The two word
 * readers at the end map a string, a one-key map or a position to an index into the caller's word
 * list. No state is kept between calls.
 */
#include "platform/json/record.hpp"

#include <unordered_map>

namespace json {

// ---- The value met ------------------------------------------------------------------------

std::string unexpected_float(double d) {
  return "floating point `" + format_double(d) + "`";
}

std::string debug_quoted(std::string_view s) {
  // Quoted with the escapes a reader of the message expects; non-ASCII stays as it is.
  std::string out = "\"";
  for (char ch : s) {
    // Plain char may be signed. Without this cast a UTF-8 byte from 0x80 up could be negative,
    // pass the test for c < 0x20 and be escaped instead of copied.
    auto c = static_cast<unsigned char>(ch);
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
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

std::string unexpected_str(std::string_view s) {
  return "string " + debug_quoted(s);
}

// Text and float values show their content, while arrays and objects give just a word, so a
// message does not grow with a nested value. Int and Uint share one wording, which hides the
// storage kind from the reader.
std::string unexpected(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int:
      return "integer `" + std::to_string(v.as_int()) + "`";
    case Kind::Uint:
      return "integer `" + std::to_string(v.as_uint()) + "`";
    case Kind::Float:
      return unexpected_float(v.as_double());
    case Kind::String:
      return unexpected_str(v.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "null";
}

// ---- Messages -----------------------------------------------------------------------------

std::string invalid_type_met(std::string_view met, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(met).append(", expected ").append(expected);
  return out;
}

std::string invalid_type(const Value& met, std::string_view expected) {
  return invalid_type_met(unexpected(met), expected);
}

// The readers use this wording when the kind is acceptable but the content is not, such as a
// number out of range; a wrong kind goes to invalid_type_met. This form takes ready wording, for
// callers that want to name the value themselves.
std::string invalid_value_met(std::string_view met, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(met).append(", expected ").append(expected);
  return out;
}

std::string invalid_value(const Value& met, std::string_view expected) {
  return invalid_value_met(unexpected(met), expected);
}

std::string invalid_length(size_t n, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(n) + ", expected ";
  out.append(expected);
  return out;
}

std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out.append(key).append("`");
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out.append(key).append("`");
  return out;
}

std::string unknown_variant(std::string_view met, std::span<const std::string_view> words) {
  std::string out = "unknown variant `";
  out.append(met).append("`, ");
  // Built with append rather than operator+: g++ 12 at -O2 and above warns falsely (restrict)
  // about the operator+ form.
  auto quoted = [](std::string_view w) {
    std::string q;
    q.reserve(w.size() + 2);
    q.append("`").append(w).append("`");
    return q;
  };
  // The wording depends on how many words there are; an empty list gets its own ending, without
  // "expected".
  switch (words.size()) {
    case 0:
      out += "there are no variants";
      break;
    case 1:
      out += "expected " + quoted(words[0]);
      break;
    case 2:
      out += "expected " + quoted(words[0]) + " or " + quoted(words[1]);
      break;
    default:
      out += "expected one of ";
      for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ", ";
        out += quoted(words[i]);
      }
  }
  return out;
}

std::string struct_with(std::string_view name, size_t n) {
  std::string out = "struct ";
  out.append(name).append(" with ").append(std::to_string(n)).append(" elements");
  return out;
}

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

// The header's arg passes this text to arg_error as the reason, so the command and key appear
// twice: "invalid args `params` for command `start_search`: command start_search missing required
// key params".
std::string missing_arg(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out.append(command).append(" missing required key ").append(key);
  return out;
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return out;
}

// ---- Members ------------------------------------------------------------------------------

Members members_of(const Value& object, const Ctx& ctx) {
  // The result holds pointers into this object, not copies, so the object must outlive it and stay
  // unchanged.
  const Object& o = object.members();
  Members out;
  out.reserve(o.size());
  // Repeats must survive here, because read_members and read_tagged detect them to report a
  // duplicate field.
  if (ctx.mode == Mode::Column) {
    for (const Member& m : o) out.push_back(&m);
    return out;
  }
  // A repeated key keeps the place where it first stood and takes its last value.
  if (o.size() <= 16) {
    for (const Member& m : o) {
      bool replaced = false;
      // A reference to the stored pointer, so that the assignment below changes the slot in out
      // and not a local copy.
      for (const Member*& prev : out) {
        if (prev->first == m.first) {
          prev = &m;
          replaced = true;
          break;
        }
      }
      if (!replaced) out.push_back(&m);
    }
    return out;
  }
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(o.size());
  for (const Member& m : o) {
    // out.size() is the slot the member takes if its key is new. For a known key emplace leaves
    // the entry alone, so it->second still gives the first occurrence's slot.
    auto [it, fresh] = index.emplace(m.first, out.size());
    if (fresh) {
      out.push_back(&m);
    } else {
      out[it->second] = &m;
    }
  }
  return out;
}

// ---- Primitive readers --------------------------------------------------------------------

namespace detail {

// Accepts both integer kinds and writes out only on success. With the i8 range, 127 passes and 200
// fails with "invalid value: integer `200`, expected i8".
Status read_signed(const Value& v, int64_t lo, int64_t hi, std::string_view name, int64_t& out) {
  if (v.kind() == Kind::Int) {
    int64_t i = v.as_int();
    if (i < lo || i > hi) return fail(invalid_value(v, name));
    out = i;
    return {};
  }
  if (v.kind() == Kind::Uint) {
    uint64_t u = v.as_uint();
    // The cast needs hi to be non-negative, which holds for the type maximum that read passes. A
    // lower bound check is not needed as long as lo is not above zero.
    if (u > static_cast<uint64_t>(hi)) return fail(invalid_value(v, name));
    out = static_cast<int64_t>(u);
    return {};
  }
  return fail(invalid_type(v, name));
}

Status read_unsigned(const Value& v, uint64_t hi, std::string_view name, uint64_t& out) {
  if (v.kind() == Kind::Int) {
    int64_t i = v.as_int();
    // The sign is tested before the cast: -1 would turn into 18446744073709551615 and pass as a
    // u64.
    if (i < 0 || static_cast<uint64_t>(i) > hi) return fail(invalid_value(v, name));
    out = static_cast<uint64_t>(i);
    return {};
  }
  if (v.kind() == Kind::Uint) {
    uint64_t u = v.as_uint();
    if (u > hi) return fail(invalid_value(v, name));
    out = u;
    return {};
  }
  return fail(invalid_type(v, name));
}

Status read_f64(const Value& v, double& out) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  out = v.as_double();
  return {};
}

Status read_bool(const Value& v, bool& out) {
  if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
  out = v.as_bool();
  return {};
}

Status read_string(const Value& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  out = v.as_string();
  return {};
}

}  // namespace detail

namespace {
// Matching is exact and case-sensitive, and the first equal word wins. Callers use the index in
// their own table, so words must keep that table's order.
Result<size_t, std::string> word_index(std::string_view met,
                                       std::span<const std::string_view> words) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == met) return i;
  }
  return fail(unknown_variant(met, words));
}
}  // namespace

Result<size_t, std::string> read_word_or_map(const Value& v,
                                             std::span<const std::string_view> words) {
  if (v.is_string()) return word_index(v.as_string(), words);
  if (v.is_object()) {
    const Object& o = v.members();
    // A repeated key counts once, with its last value, as in any argument object.
    const Member* only = o.empty() ? nullptr : &o.back();
    // Every key must equal the last one's. An empty object skips the loop, so the null pointer is
    // not dereferenced, and the break is needed for the same reason once a key differs.
    for (const Member& m : o) {
      if (m.first != only->first) {
        only = nullptr;
        break;
      }
    }
    if (!only) return fail(invalid_value_met("map", "map with a single key"));
    // The word is checked before its payload, so {"x":1} with an unknown x reports the variant,
    // not the 1.
    auto index = word_index(only->first, words);
    if (!index) return index;
    if (!only->second.is_null()) return fail(invalid_type(only->second, "unit"));
    return index;
  }
  return fail(invalid_type(v, "string or map"));
}

Result<size_t, std::string> read_variant_tag(const Value& v,
                                             std::span<const std::string_view> words,
                                             bool allow_index) {
  if (v.is_string()) return word_index(v.as_string(), words);
  // The sign check guards the as_uint call below, which also serves Int values; a negative number
  // ends as a wrong type.
  bool non_negative_int = v.kind() == Kind::Uint || (v.kind() == Kind::Int && v.as_int() >= 0);
  if (allow_index && non_negative_int) {
    uint64_t i = v.as_uint();
    // Compared at 64 bits before narrowing to size_t. With three words, 2 is accepted and 3 fails
    // with "expected variant index 0 <= i < 3".
    if (i < words.size()) return static_cast<size_t>(i);
    return fail(invalid_value(v, "variant index 0 <= i < " + std::to_string(words.size())));
  }
  return fail(invalid_type(v, "variant identifier"));
}

}  // namespace json
