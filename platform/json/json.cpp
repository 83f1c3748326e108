#include "platform/json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/json/utf8.hpp"
#include "platform/json/writer.hpp"

namespace json {

// ---- Value --------------------------------------------------------------------------------

Value::Value(bool b) : kind_(Kind::Bool), v_(b) {}
Value::Value(int64_t v) : kind_(Kind::Int), v_(v) {}
Value::Value(uint64_t v) : kind_(Kind::Uint), v_(v) {}
Value::Value(double v) : kind_(Kind::Float), v_(v) {}
Value::Value(std::string s) : kind_(Kind::String), v_(std::move(s)) {}
Value::Value(std::string_view s) : kind_(Kind::String), v_(std::string(s)) {}
Value::Value(const char* s) : kind_(Kind::String), v_(std::string(s)) {}
Value::Value(Array a) : kind_(Kind::Array), v_(std::move(a)) {}
Value::Value(Object o) : kind_(Kind::Object), v_(std::move(o)) {}

namespace {
[[noreturn]] void wrong_kind(const char* wanted) {
  throw std::logic_error(std::string("json value is not ") + wanted);
}
}  // namespace

bool Value::as_bool() const {
  if (kind_ != Kind::Bool) wrong_kind("a boolean");
  return std::get<bool>(v_);
}

int64_t Value::as_int() const {
  if (kind_ == Kind::Int) return std::get<int64_t>(v_);
  if (kind_ == Kind::Uint) {
    uint64_t u = std::get<uint64_t>(v_);
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  }
  wrong_kind("a signed 64-bit integer");
}

uint64_t Value::as_uint() const {
  if (kind_ == Kind::Uint) return std::get<uint64_t>(v_);
  if (kind_ == Kind::Int) {
    int64_t i = std::get<int64_t>(v_);
    if (i >= 0) return static_cast<uint64_t>(i);
  }
  wrong_kind("an unsigned 64-bit integer");
}

double Value::as_double() const {
  switch (kind_) {
    case Kind::Int:
      return static_cast<double>(std::get<int64_t>(v_));
    case Kind::Uint:
      return static_cast<double>(std::get<uint64_t>(v_));
    case Kind::Float:
      return std::get<double>(v_);
    default:
      wrong_kind("a number");
  }
}

const std::string& Value::as_string() const {
  if (kind_ != Kind::String) wrong_kind("a string");
  return std::get<std::string>(v_);
}

const Array& Value::items() const {
  if (kind_ != Kind::Array) wrong_kind("an array");
  return std::get<Array>(v_);
}

Array& Value::items() {
  if (kind_ != Kind::Array) wrong_kind("an array");
  return std::get<Array>(v_);
}

const Object& Value::members() const {
  if (kind_ != Kind::Object) wrong_kind("an object");
  return std::get<Object>(v_);
}

Object& Value::members() {
  if (kind_ != Kind::Object) wrong_kind("an object");
  return std::get<Object>(v_);
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  const Object& o = std::get<Object>(v_);
  for (auto it = o.rbegin(); it != o.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

Value& Value::add(std::string key, Value v) {
  members().emplace_back(std::move(key), std::move(v));
  return *this;
}

Value& Value::push(Value v) {
  items().push_back(std::move(v));
  return *this;
}

bool Value::operator==(const Value& other) const {
  // Numbers compare by value across kinds: 5 built in code (Int) equals 5 read from text (Uint).
  if (is_number() && other.is_number()) {
    if (kind_ == Kind::Float || other.kind_ == Kind::Float) {
      if (kind_ != other.kind_) return false;
      return std::get<double>(v_) == std::get<double>(other.v_);
    }
    if (kind_ == Kind::Int && std::get<int64_t>(v_) < 0) {
      return other.kind_ == Kind::Int && std::get<int64_t>(other.v_) == std::get<int64_t>(v_);
    }
    if (other.kind_ == Kind::Int && std::get<int64_t>(other.v_) < 0) return false;
    return as_uint() == other.as_uint();
  }
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return std::get<bool>(v_) == std::get<bool>(other.v_);
    case Kind::String:
      return std::get<std::string>(v_) == std::get<std::string>(other.v_);
    case Kind::Array:
      return std::get<Array>(v_) == std::get<Array>(other.v_);
    case Kind::Object:
      return std::get<Object>(v_) == std::get<Object>(other.v_);
    default:
      return false;
  }
}

// ---- Reading ------------------------------------------------------------------------------

// nlohmann's parser serves as the tokenizer only: this handler builds our own document, which
// keeps members in text order with duplicates, and numbers with their kind and text.
class DomBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit DomBuilder(int max_depth) : max_depth_(max_depth) {}

  bool null() override;
  bool boolean(bool b) override { return add(Value(b)); }
  bool number_integer(number_integer_t v) override {
    Value x(static_cast<int64_t>(v));
    x.raw_ = std::to_string(v);
    return add(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value x(static_cast<uint64_t>(v));
    x.raw_ = std::to_string(v);
    return add(std::move(x));
  }
  bool number_float(number_float_t v, const string_t& raw) override {
    Value x(static_cast<double>(v));
    x.raw_ = raw;
    return add(std::move(x));
  }
  bool string(string_t& s) override { return add(Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }  // never produced by the JSON reader
  bool start_object(std::size_t) override { return open(Value(Object{})); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value(Array{})); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_position_ = position;
    error_text_ = ex.what();
    return false;
  }

  Value root;
  bool root_done = false;
  bool too_deep = false;
  size_t error_position_ = 0;
  std::string error_text_;

 private:
  Value* place(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      root_done = true;
      return &root;
    }
    Value* top = stack_.back();
    if (top->kind_ == Kind::Array) {
      auto& a = std::get<Array>(top->v_);
      a.push_back(std::move(v));
      return &a.back();
    }
    auto& o = std::get<Object>(top->v_);
    o.emplace_back(std::move(key_), std::move(v));
    key_.clear();
    return &o.back().second;
  }
  bool add(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value v) {
    if (static_cast<int>(stack_.size()) + 1 >= max_depth_) {
      too_deep = true;
      return false;
    }
    Value* p = place(std::move(v));
    root_done = false;  // only a closed root counts as complete
    stack_.push_back(p);
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (stack_.empty()) root_done = true;
    return true;
  }

  int max_depth_;
  std::vector<Value*> stack_;
  std::string key_;
};

// GCC 12 at -O2 follows the null value's move into its array or object through the variant's bool
// and double alternatives and warns (-Wmaybe-uninitialized) that they may be read unset: a false
// positive of that compiler, as the move reads only the alternative the index names, and a null
// value has none.
#ifndef __clang__  // clang knows not every one of these names
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
bool DomBuilder::null() {
  return add(Value());
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

namespace {
ParseError make_error(std::string_view text, size_t position, std::string what) {
  // position counts characters read, so the character at fault is at position - 1.
  size_t line = 1, column = 0;
  size_t end = std::min(position, text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  ParseError e;
  e.line = line;
  e.column = column;
  e.message = what + " at line " + std::to_string(line) + " column " + std::to_string(column);
  return e;
}

// nlohmann's message carries its own prefix and position; keep only the description.
std::string describe_syntax_error(const std::string& what) {
  std::string_view w = what;
  if (!w.empty() && w[0] == '[') {
    if (auto p = w.find("] "); p != std::string_view::npos) w.remove_prefix(p + 2);
  }
  if (w.substr(0, 11) == "parse error") {
    if (auto p = w.find(": "); p != std::string_view::npos) w.remove_prefix(p + 2);
  }
  return std::string(w);
}
}  // namespace

Result<Value, ParseError> parse(std::string_view text, const ParseOptions& opts) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, 3) == kBom) {
    if (opts.refuse_bom) return fail(make_error(text, 1, "byte-order mark before the value"));
    text.remove_prefix(3);
  }
  DomBuilder b(opts.max_depth);
  bool ok =
      nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  if (ok) return std::move(b.root);
  if (b.too_deep) {
    // The handler refused the opening bracket; find it for the position.
    size_t depth = 0, pos = 0;
    bool in_string = false, escaped = false;
    for (; pos < text.size(); ++pos) {
      char c = text[pos];
      if (in_string) {
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"')
          in_string = false;
        continue;
      }
      if (c == '"')
        in_string = true;
      else if (c == '[' || c == '{') {
        if (static_cast<int>(++depth) >= opts.max_depth) break;
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
    return fail(make_error(text, pos + 1, "recursion limit exceeded"));
  }
  if (b.root_done) return fail(make_error(text, b.error_position_, "trailing characters"));
  if (b.error_text_.find("unexpected end of input") != std::string::npos) {
    return fail(make_error(text, b.error_position_, "EOF while parsing a value"));
  }
  return fail(make_error(text, b.error_position_, describe_syntax_error(b.error_text_)));
}

// ---- Writing ------------------------------------------------------------------------------

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

namespace detail {
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[i + k]);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}
}  // namespace detail

namespace {
// Whether the eight bytes at `p` are all printable ASCII other than the quote and the backslash,
// so they are copied as they stand. A word-at-a-time test: most texts are mostly such bytes.
bool plain_word(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  auto has_zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t control = (x - 0x20 * kOnes) & ~x & kHigh;  // a byte below 0x20
  return ((x & kHigh) | control | has_zero_byte(x ^ ('"' * kOnes)) |
          has_zero_byte(x ^ ('\\' * kOnes))) == 0;
}

// The length of the leading run of `s` that goes into a JSON string as it stands: printable
// ASCII other than the quote and the backslash, and valid UTF-8 sequences.
size_t plain_prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    while (s.size() - i >= 8 && plain_word(s.data() + i)) i += 8;
    if (i == s.size()) break;
    // A short rest is taken as the last eight bytes, which overlap what was already seen.
    if (s.size() - i < 8 && s.size() >= 8 && plain_word(s.data() + s.size() - 8)) {
      return s.size();
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x80) break;
    size_t bad = 0;
    const size_t len = detail::utf8_sequence(s, i, bad);
    if (len == 0) break;
    i += len;
  }
  return i;
}

// Writes s[from..] escaped to `p`, which has room for 6 bytes per byte; answers the end. Invalid
// UTF-8 becomes U+FFFD, one per maximal invalid prefix.
char* escape_rest(char* p, std::string_view s, size_t from) {
  auto put = [&p](const char* text, size_t n) {
    std::memcpy(p, text, n);
    p += n;
  };
  size_t i = from;
  while (i < s.size()) {
    const size_t run = plain_prefix(s.substr(i));
    put(s.data() + i, run);
    i += run;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t bad = 0;
      detail::utf8_sequence(s, i, bad);
      put("\xEF\xBF\xBD", 3);
      i += bad;
      continue;
    }
    switch (c) {
      case '"':
        put("\\\"", 2);
        break;
      case '\\':
        put("\\\\", 2);
        break;
      case '\b':
        put("\\b", 2);
        break;
      case '\t':
        put("\\t", 2);
        break;
      case '\n':
        put("\\n", 2);
        break;
      case '\f':
        put("\\f", 2);
        break;
      case '\r':
        put("\\r", 2);
        break;
      default:
        put("\\u00", 4);
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
    }
    ++i;
  }
  return p;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  const size_t plain = plain_prefix(s);
  if (plain == s.size()) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  const size_t old = out.size();
  out.resize(old + max_string_bytes(s.size()));
  char* p = out.data() + old;
  *p++ = '"';
  std::memcpy(p, s.data(), plain);
  p = escape_rest(p + plain, s, plain);
  *p++ = '"';
  out.resize(static_cast<size_t>(p - out.data()));
}

namespace {

// The shortest text of a short decimal (a rating, a coordinate): |d| in [1e-4, 1e15) equal to
// m / 10^k for an integer m of at most 15 digits, found directly instead of through the general
// shortest-digits search. With at most 15 significant digits no other decimal of as few digits
// reads back as the same double, so the smallest such k gives the very digits of that search,
// and m has no trailing zero unless k is 0. Answers the length, or 0 when `d` is not such a
// decimal.
size_t short_decimal_to(double d, char* buf) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const double a = std::fabs(d);
  if (!(a >= 1e-4 && a < 1e15)) return 0;
  for (int k = 0; k < 16; ++k) {
    const double scaled = a * kPow10[k];
    if (scaled >= 1e15) return 0;
    const double m = std::nearbyint(scaled);
    if (m / kPow10[k] != a) continue;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(m)).ptr;
    const int length = static_cast<int>(end - digits);
    char* out = buf;
    if (std::signbit(d)) *out++ = '-';
    auto put = [&out](const char* from, int n) {
      std::memcpy(out, from, static_cast<size_t>(n));
      out += n;
    };
    const int point = length - k;  // digits before the decimal point
    if (k == 0) {
      put(digits, length);
      put(".0", 2);
    } else if (point > 0) {
      put(digits, point);
      *out++ = '.';
      put(digits + point, k);
    } else {
      put("0.", 2);
      std::memset(out, '0', static_cast<size_t>(-point));
      out += -point;
      put(digits, length);
    }
    return static_cast<size_t>(out - buf);
  }
  return 0;
}

}  // namespace

size_t format_double_to(double d, char* buf) {
  if (!std::isfinite(d)) {
    std::memcpy(buf, "null", 4);
    return 4;
  }
  if (const size_t n = short_decimal_to(d, buf)) return n;
  // Shortest round-trip digits, laid out as plain decimals for moderate magnitudes and with an
  // exponent otherwise: 2.0, 0.001, 1e16, 1.5e-7.
  char sci[64];
  const auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  char* out = buf;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[32];
  int length = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  ++p;  // past 'e'
  if (*p == '+') ++p;
  int exp10 = 0;
  std::from_chars(p, r.ptr, exp10);
  const int kk = exp10 + 1;  // value = 0.DIGITS x 10^kk
  const int k = kk - length;
  auto put = [&out](const char* from, int n) {
    std::memcpy(out, from, static_cast<size_t>(n));
    out += n;
  };
  auto zeros = [&out](int n) {
    std::memset(out, '0', static_cast<size_t>(n));
    out += n;
  };
  if (k >= 0 && kk <= 16) {
    put(digits, length);
    zeros(k);
    put(".0", 2);
  } else if (kk > 0 && kk <= 16) {
    put(digits, kk);
    *out++ = '.';
    put(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    put("0.", 2);
    zeros(-kk);
    put(digits, length);
  } else {
    *out++ = digits[0];
    if (length > 1) {
      *out++ = '.';
      put(digits + 1, length - 1);
    }
    *out++ = 'e';
    out = std::to_chars(out, buf + kDoubleChars, kk - 1).ptr;
  }
  return static_cast<size_t>(out - buf);
}

std::string format_double(double d) {
  char buf[kDoubleChars];
  return std::string(buf, format_double_to(d, buf));
}

void append_double(std::string& out, double d) {
  char buf[kDoubleChars];
  out.append(buf, format_double_to(d, buf));
}

// ---- Appender ------------------------------------------------------------------------------

void Appender::grow(size_t n) {
  // The size runs ahead of the text by what is asked, and by up to 1 MiB more once the text is
  // that long, so the zero-filling of the run-ahead stays a small part of the text written.
  const size_t ahead = std::max(n, std::min<size_t>(at_, size_t(1) << 20));
  out_.resize(at_ + ahead);
}

void Appender::string(std::string_view s) {
  const size_t plain = plain_prefix(s);
  if (plain == s.size()) {
    room(s.size() + 2);
    char* p = out_.data() + at_;
    *p++ = '"';
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '"';
    at_ += s.size() + 2;
    return;
  }
  room(max_string_bytes(s.size()));
  char* const start = out_.data() + at_;
  char* p = start;
  *p++ = '"';
  std::memcpy(p, s.data(), plain);
  p = escape_rest(p + plain, s, plain);
  *p++ = '"';
  at_ += static_cast<size_t>(p - start);
}

void Appender::number(double d) {
  room(kDoubleChars);
  at_ += format_double_to(d, out_.data() + at_);
}

void Appender::integer(int64_t v) {
  room(24);
  char* p = out_.data() + at_;
  at_ += static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

std::string write(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

std::string write_pretty(const Value& v) {
  std::string out;
  Writer(out, Style::Pretty).value(v);
  return out;
}

}  // namespace json
