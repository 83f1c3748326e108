#pragma once
// Typed reading and writing of records. A record is described once, as a table of fields; the
// same table reads it (object or array form, with the exact reader messages the interface shows)
// and writes it (compact or pretty JSON, keys in declaration order).
//
// Describing a record (declare `json_record` in the record's own namespace, next to the struct,
// so it is found by argument-dependent lookup; define it in a .cpp):
//
//   struct Search {
//     std::string place;                // required: absent key fails "missing field `place`"
//     std::optional<uint64_t> workers;  // absent or null: none; written as null when none
//     std::string theme = "system";     // absent, or cut off in the array form: keeps "system"
//     std::optional<std::string> note;  // left out of the written object when none
//     std::vector<std::string> tags;    // any JSON array of strings
//     Kind kind = Kind::A;              // a word enum, see json_words below
//   };
//   const json::Record<Search>& json_record(json::tag<Search>);
//
//   // in search.cpp:
//   const json::Record<Search>& json_record(json::tag<Search>) {
//     static const json::Record<Search> r{"Search", {
//         json::field("place", &Search::place),
//         json::field("workers", &Search::workers),
//         json::field("theme", &Search::theme, json::defaulted),
//         json::field("note", &Search::note, json::omit),
//         json::field("tags", &Search::tags, json::defaulted),
//         json::field("kind", &Search::kind, json::defaulted),
//     }};
//     return r;
//   }
//
//   enum class Kind { A, B };
//   json::Words<Kind> json_words(json::tag<Kind>);   // in the .cpp:
//   json::Words<Kind> json_words(json::tag<Kind>) {
//     static constexpr std::pair<std::string_view, Kind> w[] = {{"a", Kind::A}, {"b", Kind::B}};
//     return w;
//   }
//
//   auto s = json::from_text<Search>(column_text);             // column text: strict
//   auto p = json::arg<Search>(args, "start_search", "params");  // command argument, wrapped
//   std::string text = json::to_json(s.value());                // {"place":..,"workers":null,..}
//
// Field policies (Opts):
//   (none)      std::optional members: absent or null gives none; the array form must reach the
//               field. Other members are required (absent fails "missing field `key`", and an
//               array that stops before them fails with "struct NAME with N elements").
//   required    absent fails even for an optional member.
//   defaulted   absent, or cut off in the array form: the field keeps its start value (the
//               member's initialiser, or Record::init).
//   omit        writing: std::nullopt leaves the key out instead of writing null.
//   Modifiers:  .null_is_absent() (null counts as an absent key), .early_fails(),
//               .early_default().
//
// Variants tagged by a key ("op", "status", "kind"): each alternative of a std::variant has its
// own record (fields may be empty), and `json_tagged(json::tag<V>)` names the tag key and the
// words in alternative order. Written as one flat object, tag first. `json::flatten` writes a
// nested record's or tagged variant's members straight into the enclosing object.
//
// Custom readers and writers: declare `json::Status json_read(json::tag<T>, const json::Value&,
// const json::Ctx&, T&)` and/or `void json_write(json::Writer&, const T&)` in T's namespace; the
// helpers below (members_of, read, read_members, read_word_or_map, read_variant_tag, the message
// builders) are the building blocks.
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/writer.hpp"
#include "platform/rt/result.hpp"

namespace json {

template <class T>
struct tag {
  using type = T;
};

// Success, or the reader message of the first failure.
using Status = Result<void, std::string>;

// How objects are taken: command arguments (a key that stands twice counts once, with its last
// value) or column text (a record key that stands twice fails "duplicate field").
enum class Mode { Args, Column };
struct Ctx {
  Mode mode = Mode::Args;
};

// ---- Reader messages ----------------------------------------------------------------------
// The value met: "null", "boolean `true`", "integer `5`", "floating point `4.0`",
// "string \"abc\"", "sequence", "map".
std::string unexpected(const Value& v);
std::string unexpected_float(double d);
std::string unexpected_str(std::string_view s);
// A text in double quotes with the escapes of a debug form ("\n", "\0", "\u{1}"); non-ASCII
// stays as it is. Also used for the debug forms of the error types.
std::string debug_quoted(std::string_view s);
std::string invalid_type_met(std::string_view met, std::string_view expected);
std::string invalid_type(const Value& met, std::string_view expected);
std::string invalid_value_met(std::string_view met, std::string_view expected);
std::string invalid_value(const Value& met, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" / "..., expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view met, std::span<const std::string_view> words);
// "struct NAME with N elements"
std::string struct_with(std::string_view name, size_t n);
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// ---- Argument failures (the command dispatcher) --------------------------------------------
// "invalid args `key` for command `command`: reason"
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason);
// "command COMMAND missing required key KEY"
std::string missing_arg(std::string_view command, std::string_view key);
// "command COMMAND expected a value for key KEY but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);

// ---- Objects as the mode sees them ----------------------------------------------------------
// The members of an object in text order. In Args mode each key appears once: at the place of
// its first occurrence, carrying the value of its last. Column mode keeps every member.
using Members = std::vector<const Member*>;
Members members_of(const Value& object, const Ctx& ctx);

// ---- Policies -----------------------------------------------------------------------------
enum class Absent { Auto, Required, Default };
enum class Early { Auto, Fail, Default };
enum class OnNull { Read, Absent };
enum class Emit { Null, Omit };

struct Opts {
  Absent absent = Absent::Auto;
  Early early = Early::Auto;
  OnNull on_null = OnNull::Read;
  Emit emit = Emit::Null;
  constexpr Opts null_is_absent() const {
    Opts o = *this;
    o.on_null = OnNull::Absent;
    return o;
  }
  constexpr Opts early_fails() const {
    Opts o = *this;
    o.early = Early::Fail;
    return o;
  }
  constexpr Opts early_default() const {
    Opts o = *this;
    o.early = Early::Default;
    return o;
  }
  constexpr Opts omitted() const {
    Opts o = *this;
    o.emit = Emit::Omit;
    return o;
  }
};
inline constexpr Opts required{Absent::Required, Early::Fail};
inline constexpr Opts defaulted{Absent::Default, Early::Default};
inline constexpr Opts omit{Absent::Auto, Early::Auto, OnNull::Read, Emit::Omit};

// One field of a record. Built with json::field / field_with / flatten / computed.
template <class R>
struct Field {
  std::string_view key;
  Opts opts;
  bool required_when_absent = true;  // resolved from opts and the member type
  bool default_when_early = false;   // resolved from opts and the member type
  std::function<Status(const Value&, const Ctx&, R&)> read;  // empty: written only
  std::function<void(Writer&, const R&)> write;              // writes the value
  std::function<bool(const R&)> is_none;                     // for Emit::Omit
  bool flat = false;  // `write` writes members into the enclosing object
};

template <class R>
struct Record {
  std::string_view name;  // "SearchParams": "struct SearchParams", "... with 6 elements"
  std::vector<Field<R>> fields;
  R (*init)() = nullptr;  // start value of a read; R{} when not given
};

// Word enums: the words in declaration order; the first pair of a value is its written word.
template <class E>
using Words = std::span<const std::pair<std::string_view, E>>;

// A std::variant tagged by one key; words[i] names alternative i.
struct Tagged {
  std::string_view key;   // "op"
  std::string_view name;  // "ColumnOp": "internally tagged enum ColumnOp"
  std::span<const std::string_view> words;
  bool index_tag = false;  // a non-negative integer names the alternative too
};

// ---- Customisation points found by argument-dependent lookup ---------------------------------
template <class T>
concept HasRecord = requires {
  { json_record(tag<T>{}) } -> std::same_as<const Record<T>&>;
};
template <class T>
concept HasWords = requires {
  { json_words(tag<T>{}) } -> std::convertible_to<Words<T>>;
};
template <class T>
concept HasTagged = requires {
  { json_tagged(tag<T>{}) } -> std::convertible_to<const Tagged&>;
};
template <class T>
concept HasCustomRead = requires(const Value& v, const Ctx& c, T& out) {
  { json_read(tag<T>{}, v, c, out) } -> std::same_as<Status>;
};
template <class T>
concept HasCustomWrite = requires(Writer& w, const T& t) {
  json_write(w, t);
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 8)
      return "i64";
    else if constexpr (sizeof(T) == 4)
      return "i32";
    else if constexpr (sizeof(T) == 2)
      return "i16";
    else
      return "i8";
  } else {
    if constexpr (sizeof(T) == 8)
      return "u64";
    else if constexpr (sizeof(T) == 4)
      return "u32";
    else if constexpr (sizeof(T) == 2)
      return "u16";
    else
      return "u8";
  }
}

// Range checks shared by every integer kind; `name` is the kind's word in the messages.
Status read_signed(const Value& v, int64_t lo, int64_t hi, std::string_view name, int64_t& out);
Status read_unsigned(const Value& v, uint64_t hi, std::string_view name, uint64_t& out);
Status read_f64(const Value& v, double& out);
Status read_bool(const Value& v, bool& out);
Status read_string(const Value& v, std::string& out);
}  // namespace detail

// ---- Reading ------------------------------------------------------------------------------
template <class T>
Status read(const Value& v, const Ctx& ctx, T& out);

template <class R>
Status read_members(const Members& members, const Ctx& ctx, const Record<R>& rec, R& out);
template <class R>
Status read_record(const Value& v, const Ctx& ctx, const Record<R>& rec, R& out);
template <class V>
Status read_tagged(const Members& members, const Ctx& ctx, const Tagged& t, V& out);
// An object of one plain member `key` and a tagged variant spread over the other members
// ({"col": "name", "op": "contains", "value": "x"}). `key` is read where it stands; every other
// member waits for the variant, which is read only once `key` is known to be there, so a
// missing `key` is reported before anything about the variant. `struct_name` names the object
// in a wrong-type message.
template <class K, class V>
Status read_keyed_tagged(const Value& v, const Ctx& ctx, std::string_view struct_name,
                         std::string_view key, K& key_out, const Tagged& t, V& out);

// The word of a word-or-one-key-map value ("has" or {"has": null}); index into `words`.
Result<size_t, std::string> read_word_or_map(const Value& v,
                                             std::span<const std::string_view> words);
// A variant tag given as a word, or (when `allow_index`) as its position; index into `words`.
Result<size_t, std::string> read_variant_tag(const Value& v,
                                             std::span<const std::string_view> words,
                                             bool allow_index);

template <class T>
Result<T, std::string> from_value(const Value& v, Mode mode = Mode::Args) {
  T out{};
  auto st = read(v, Ctx{mode}, out);
  if (!st) return fail(std::move(st.error()));
  return out;
}

// A column text: strict parse (no byte-order mark, depth limit, nothing but white space after
// the value), then the read in Column mode.
template <class T>
Result<T, std::string> from_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return fail(std::move(v.error().message));
  return from_value<T>(*v, Mode::Column);
}

// A required command argument: every failure, an absent argument (the missing-argument
// message) included, is wrapped into the argument message, as the dispatcher answers it.
template <class T>
Result<T, std::string> arg(const Value& args, std::string_view command, std::string_view key) {
  const Value* v = args.find(key);
  if (!v) return fail(arg_error(command, key, missing_arg(command, key)));
  auto r = from_value<T>(*v, Mode::Args);
  if (!r) return fail(arg_error(command, key, r.error()));
  return r;
}

// An optional command argument: absent or null gives none.
template <class T>
Result<std::optional<T>, std::string> opt_arg(const Value& args, std::string_view command,
                                              std::string_view key) {
  const Value* v = args.find(key);
  if (!v || v->is_null()) return std::optional<T>{};
  auto r = from_value<T>(*v, Mode::Args);
  if (!r) return fail(arg_error(command, key, r.error()));
  return std::optional<T>(std::move(*r));
}

// ---- Writing ------------------------------------------------------------------------------
template <class T>
void write(Writer& w, const T& v);
// The members of a record or tagged variant, into an object the caller has opened.
template <class T>
void write_members(Writer& w, const T& v);

template <class T>
std::string to_json(const T& v) {
  std::string out;
  Writer w(out);
  write(w, v);
  return out;
}
template <class T>
std::string to_json_pretty(const T& v) {
  std::string out;
  Writer w(out, Style::Pretty);
  write(w, v);
  return out;
}
template <class T>
void append_json(std::string& out, const T& v) {
  Writer w(out);
  write(w, v);
}

// ---- Field builders -----------------------------------------------------------------------
namespace detail {
// Whether a type has a reader (writer); a record may hold members of types that only travel one
// way (a command input is never written, a reply never read).
template <class T>
constexpr bool readable() {
  if constexpr (HasCustomRead<T> || HasRecord<T> || HasWords<T> || HasTagged<T>) {
    return true;
  } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, double> ||
                       std::is_same_v<T, std::string> || std::is_same_v<T, Value>) {
    return true;
  } else if constexpr (is_optional<T>::value || is_vector<T>::value) {
    return readable<typename T::value_type>();
  } else if constexpr (is_pair<T>::value) {
    return readable<typename T::first_type>() && readable<typename T::second_type>();
  } else {
    return false;
  }
}
template <class T>
constexpr bool writable() {
  if constexpr (HasCustomWrite<T> || HasRecord<T> || HasWords<T> || HasTagged<T>) {
    return true;
  } else if constexpr (std::is_arithmetic_v<T> ||
                       std::is_convertible_v<const T&, std::string_view> ||
                       std::is_same_v<T, Value>) {
    return true;
  } else if constexpr (is_optional<T>::value || is_vector<T>::value) {
    return writable<typename T::value_type>();
  } else if constexpr (is_pair<T>::value) {
    return writable<typename T::first_type>() && writable<typename T::second_type>();
  } else {
    return false;
  }
}

template <class R, class M>
Field<R> make_field(std::string_view key, Opts o) {
  Field<R> f;
  f.key = key;
  f.opts = o;
  constexpr bool opt_member = is_optional<M>::value;
  switch (o.absent) {
    case Absent::Auto:
      f.required_when_absent = !opt_member;
      break;
    case Absent::Required:
      f.required_when_absent = true;
      break;
    case Absent::Default:
      f.required_when_absent = false;
      break;
  }
  switch (o.early) {
    case Early::Auto:
      f.default_when_early = o.absent == Absent::Default;
      break;
    case Early::Fail:
      f.default_when_early = false;
      break;
    case Early::Default:
      f.default_when_early = true;
      break;
  }
  return f;
}
}  // namespace detail

template <class R, class M>
Field<R> field(std::string_view key, M R::*m, Opts o = {}) {
  Field<R> f = detail::make_field<R, M>(key, o);
  if constexpr (detail::readable<M>()) {
    f.read = [m](const Value& v, const Ctx& c, R& r) { return json::read(v, c, r.*m); };
  } else {
    // Reading a record that holds a member of a write-only type is a programming error.
    f.read = [key](const Value&, const Ctx&, R&) -> Status {
      return fail("no reader for field `" + std::string(key) + "`");
    };
  }
  if constexpr (detail::writable<M>()) {
    f.write = [m](Writer& w, const R& r) { json::write(w, r.*m); };
  } else {
    f.write = [key](Writer&, const R&) {
      throw std::logic_error("no writer for field `" + std::string(key) + "`");
    };
  }
  if constexpr (detail::is_optional<M>::value) {
    f.is_none = [m](const R& r) { return !(r.*m).has_value(); };
  }
  return f;
}

// A field with its own reader: `read(const Value&, const Ctx&, M&) -> Status`. Written by the
// member type's writer.
template <class R, class M, class ReadFn>
Field<R> field_with(std::string_view key, M R::*m, ReadFn read_fn, Opts o = {}) {
  Field<R> f = field(key, m, o);
  f.read = [m, read_fn](const Value& v, const Ctx& c, R& r) -> Status {
    return read_fn(v, c, r.*m);
  };
  return f;
}

// A field with its own reader and writer: `write(Writer&, const M&)`.
template <class R, class M, class ReadFn, class WriteFn>
Field<R> field_with(std::string_view key, M R::*m, ReadFn read_fn, WriteFn write_fn, Opts o = {}) {
  Field<R> f = field_with(key, m, read_fn, o);
  f.write = [m, write_fn](Writer& w, const R& r) { write_fn(w, r.*m); };
  return f;
}

// Written only: the members of a nested record or tagged variant, inline in this object.
template <class R, class M>
Field<R> flatten(M R::*m) {
  Field<R> f;
  f.flat = true;
  f.required_when_absent = false;
  f.write = [m](Writer& w, const R& r) { json::write_members(w, r.*m); };
  return f;
}

// Written only: a key whose value is computed by `write(Writer&, const R&)`.
template <class R, class WriteFn>
Field<R> computed(std::string_view key, WriteFn write_fn) {
  Field<R> f;
  f.key = key;
  f.required_when_absent = false;
  f.write = write_fn;
  return f;
}

// ---- Implementation of the templates --------------------------------------------------------
namespace detail {
template <class E>
std::vector<std::string_view> word_list(Words<E> words) {
  std::vector<std::string_view> out;
  out.reserve(words.size());
  for (const auto& [w, e] : words) out.push_back(w);
  return out;
}

template <class V, size_t I = 0>
Status read_alternative(size_t index, const Members& members, const Ctx& ctx, V& out) {
  if constexpr (I < std::variant_size_v<V>) {
    if (index == I) {
      using A = std::variant_alternative_t<I, V>;
      const Record<A>& rec = json_record(tag<A>{});
      A a = rec.init ? rec.init() : A{};
      auto st = read_members(members, ctx, rec, a);
      if (!st) return st;
      out.template emplace<I>(std::move(a));
      return {};
    }
    return read_alternative<V, I + 1>(index, members, ctx, out);
  } else {
    return {};
  }
}
}  // namespace detail

template <class R>
Status read_members(const Members& members, const Ctx& ctx, const Record<R>& rec, R& out) {
  const auto& fields = rec.fields;
  std::vector<bool> seen(fields.size(), false);     // the key stood in the object
  std::vector<bool> present(fields.size(), false);  // ... with a value that counts
  for (const Member* m : members) {
    size_t i = 0;
    for (; i < fields.size(); ++i) {
      if (fields[i].read && fields[i].key == m->first) break;
    }
    if (i == fields.size()) continue;  // not one of the record's keys
    if (seen[i] && ctx.mode == Mode::Column) return fail(duplicate_field(m->first));
    seen[i] = true;
    if (m->second.is_null() && fields[i].opts.on_null == OnNull::Absent) continue;
    present[i] = true;
    auto st = fields[i].read(m->second, ctx, out);
    if (!st) return st;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!present[i] && fields[i].read && fields[i].required_when_absent) {
      return fail(missing_field(fields[i].key));
    }
  }
  return {};
}

template <class R>
Status read_record(const Value& v, const Ctx& ctx, const Record<R>& rec, R& out) {
  if (v.is_object()) return read_members(members_of(v, ctx), ctx, rec, out);
  if (!v.is_array()) return fail(invalid_type(v, std::string("struct ").append(rec.name)));
  const Array& items = v.items();
  size_t n = 0;  // fields read in the array form
  for (size_t i = 0; i < rec.fields.size(); ++i) {
    const Field<R>& f = rec.fields[i];
    if (!f.read) continue;
    if (n < items.size()) {
      const Value& item = items[n];
      ++n;
      if (item.is_null() && f.opts.on_null == OnNull::Absent) {
        if (f.required_when_absent) return fail(missing_field(f.key));
        continue;
      }
      auto st = f.read(item, ctx, out);
      if (!st) return st;
    } else if (!f.default_when_early) {
      size_t total = 0;
      for (const auto& g : rec.fields) total += g.read ? 1 : 0;
      return fail(invalid_length(n, struct_with(rec.name, total)));
    } else {
      ++n;  // the position counts even when its default is taken
    }
  }
  if (items.size() > n) return fail(invalid_length(items.size(), kFewerElements));
  return {};
}

template <class V>
Status read_tagged(const Members& members, const Ctx& ctx, const Tagged& t, V& out) {
  const Member* tag_member = nullptr;
  for (const Member* m : members) {
    if (m->first != t.key) continue;
    if (tag_member && ctx.mode == Mode::Column) return fail(duplicate_field(t.key));
    tag_member = m;
  }
  if (!tag_member) return fail(missing_field(t.key));
  auto index = read_variant_tag(tag_member->second, t.words, t.index_tag);
  if (!index) return fail(std::move(index.error()));
  Members rest;
  rest.reserve(members.size());
  for (const Member* m : members) {
    if (m->first != t.key) rest.push_back(m);
  }
  return detail::read_alternative<V>(*index, rest, ctx, out);
}

template <class K, class V>
Status read_keyed_tagged(const Value& v, const Ctx& ctx, std::string_view struct_name,
                         std::string_view key, K& key_out, const Tagged& t, V& out) {
  if (!v.is_object()) return fail(invalid_type(v, "struct " + std::string(struct_name)));
  Members rest;
  bool have_key = false;
  for (const Member* m : members_of(v, ctx)) {
    if (m->first != key) {
      rest.push_back(m);
      continue;
    }
    if (have_key && ctx.mode == Mode::Column) return fail(duplicate_field(key));
    if (auto st = read(m->second, ctx, key_out); !st) return st;
    have_key = true;
  }
  if (!have_key) return fail(missing_field(key));
  return read_tagged(rest, ctx, t, out);
}

template <class T>
Status read(const Value& v, const Ctx& ctx, T& out) {
  if constexpr (HasCustomRead<T>) {
    return json_read(tag<T>{}, v, ctx, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::read_bool(v, out);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    int64_t x = 0;
    auto st = detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                  detail::int_name<T>(), x);
    if (st) out = static_cast<T>(x);
    return st;
  } else if constexpr (std::is_integral_v<T>) {
    uint64_t x = 0;
    auto st = detail::read_unsigned(v, std::numeric_limits<T>::max(), detail::int_name<T>(), x);
    if (st) out = static_cast<T>(x);
    return st;
  } else if constexpr (std::is_same_v<T, double>) {
    return detail::read_f64(v, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::read_string(v, out);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    auto st = read(v, ctx, inner);
    if (st) out = std::move(inner);
    return st;
  } else if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    T result;
    result.reserve(v.items().size());
    for (const Value& item : v.items()) {
      typename T::value_type x{};
      auto st = read(item, ctx, x);
      if (!st) return st;
      result.push_back(std::move(x));
    }
    out = std::move(result);
    return {};
  } else if constexpr (detail::is_pair<T>::value) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (!v.is_array()) return fail(invalid_type(v, expected));
    const Array& items = v.items();
    if (items.empty()) return fail(invalid_length(0, expected));
    if (auto st = read(items[0], ctx, out.first); !st) return st;
    if (items.size() < 2) return fail(invalid_length(1, expected));
    if (auto st = read(items[1], ctx, out.second); !st) return st;
    if (items.size() > 2) return fail(invalid_length(items.size(), kFewerElements));
    return {};
  } else if constexpr (HasRecord<T>) {
    // Always from the record's start value, never on top of what `out` held, and no partly
    // read record is left behind.
    const Record<T>& rec = json_record(tag<T>{});
    T fresh = rec.init ? rec.init() : T{};
    auto st = read_record(v, ctx, rec, fresh);
    if (st) out = std::move(fresh);
    return st;
  } else if constexpr (HasWords<T>) {
    Words<T> words = json_words(tag<T>{});
    auto list = detail::word_list(words);
    auto index = read_word_or_map(v, list);
    if (!index) return fail(std::move(index.error()));
    out = words[*index].second;
    return {};
  } else if constexpr (HasTagged<T>) {
    const Tagged& t = json_tagged(tag<T>{});
    if (!v.is_object()) {
      return fail(invalid_type(v, std::string("internally tagged enum ").append(t.name)));
    }
    return read_tagged(members_of(v, ctx), ctx, t, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type: add json_record/json_read");
  }
}

template <class T>
void write_members(Writer& w, const T& v) {
  if constexpr (HasRecord<T>) {
    for (const Field<T>& f : json_record(tag<T>{}).fields) {
      if (f.flat) {
        f.write(w, v);
        continue;
      }
      if (f.opts.emit == Emit::Omit && f.is_none && f.is_none(v)) continue;
      w.key(f.key);
      f.write(w, v);
    }
  } else if constexpr (HasTagged<T>) {
    const Tagged& t = json_tagged(tag<T>{});
    w.key(t.key);
    w.string(t.words[v.index()]);
    std::visit([&w](const auto& alt) { write_members(w, alt); }, v);
  } else {
    static_assert(sizeof(T) == 0, "only records and tagged variants have members");
  }
}

template <class T>
void write(Writer& w, const T& v) {
  if constexpr (HasCustomWrite<T>) {
    json_write(w, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    w.uinteger(static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Value>) {
    w.value(v);
  } else if constexpr (detail::is_optional<T>::value) {
    if (v) {
      write(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto& x : v) write(w, x);
    w.end_array();
  } else if constexpr (detail::is_pair<T>::value) {
    w.begin_array();
    write(w, v.first);
    write(w, v.second);
    w.end_array();
  } else if constexpr (HasRecord<T> || HasTagged<T>) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  } else if constexpr (HasWords<T>) {
    for (const auto& [word, e] : json_words(tag<T>{})) {
      if (e == v) {
        w.string(word);
        return;
      }
    }
    w.null();
  } else {
    static_assert(sizeof(T) == 0, "no JSON writer for this type: add json_record/json_write");
  }
}

}  // namespace json
