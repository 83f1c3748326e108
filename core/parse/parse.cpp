#include "core/parse/parse.hpp"

#include <cstdint>
#include <limits>

#include "platform/log/log.hpp"
#include "platform/url/url.hpp"

namespace parse {
namespace {

constexpr std::string_view kTarget = "tarnwick_core::parse";

// Length in bytes of a Unicode white-space character at the start of `s`, or 0. Bodies may
// begin with any of them before the guard.
size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return b(2) >= 0x80 ? 3 : 0;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

const json::Value* at(const json::Value& v, size_t i) {
  if (!v.is_array() || v.items().size() <= i) return nullptr;
  return &v.items()[i];
}

// Follows a path of array indexes; null when any step is missing or not an array.
const json::Value* path(const json::Value& v, std::initializer_list<size_t> steps) {
  const json::Value* cur = &v;
  for (size_t i : steps) {
    cur = at(*cur, i);
    if (!cur) return nullptr;
  }
  return cur;
}

std::string str(const json::Value* v) {
  return v && v->is_string() ? v->as_string() : std::string();
}

std::optional<double> num(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->as_double();
}

// An integer that fits a signed 64-bit integer; a float or a larger integer is no count.
std::optional<int64_t> int64(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->kind() == json::Kind::Int) return v->as_int();
  if (v->kind() == json::Kind::Uint &&
      v->as_uint() <= uint64_t(std::numeric_limits<int64_t>::max()))
    return int64_t(v->as_uint());
  return std::nullopt;
}

std::string address_of(const json::Value& r, const std::string& name) {
  if (auto s = str(at(r, 39)); !s.empty()) return s;
  if (const json::Value* parts = at(r, 2); parts && parts->is_array()) {
    std::string joined;
    for (const json::Value& p : parts->items()) {
      if (!p.is_string() || p.as_string().empty()) continue;
      if (!joined.empty()) joined += ", ";
      joined += p.as_string();
    }
    if (!joined.empty()) return joined;
  }
  std::string line = str(at(r, 18));
  if (line.empty()) return {};
  std::string prefix = name + ", ";
  if (line.starts_with(prefix)) return line.substr(prefix.size());
  return line;
}

std::string website_of(const json::Value& r) {
  std::string w = str(path(r, {7, 0}));
  if (w.empty()) return {};
  if (w.size() >= 5 && w.starts_with("/url?")) {
    // A Google redirect link: the real address is its "q" parameter.
    auto u = url::parse(std::string(MAPS_ORIGIN) + w);
    if (!u) return {};
    auto q = url::query_param(*u, "q");
    if (!q) return {};
    w = std::move(*q);
  }
  // Links back to Google are no website of the business.
  if (w.find("google.com/maps") != std::string::npos ||
      w.find("google.com/search") != std::string::npos)
    return {};
  return w;
}

}  // namespace

std::string encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else if (c == ' ') {
      // "%20" becomes "+"; an input "%20" was written "%2520" and stays.
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<json::Value> parse_json_body(std::string_view body) {
  while (size_t n = leading_space(body)) body.remove_prefix(n);
  if (body.size() > 3 && body.starts_with(")]}'")) body.remove_prefix(4);
  auto v = json::parse(body);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::vector<store::Place> places_from_root(const json::Value& root) {
  std::vector<const json::Value*> entries;
  if (const json::Value* list = at(root, 64);
      list && list->is_array() && root.items().size() >= 65) {
    for (const json::Value& e : list->items()) {
      const json::Value* p = at(e, 1);
      if (p && !p->is_null()) entries.push_back(p);
    }
  }
  if (entries.empty()) {
    // The older form: root[0][1] is a list of entries, each place at entry[14].
    if (const json::Value* list = path(root, {0, 1}); list && list->is_array()) {
      for (const json::Value& e : list->items()) {
        const json::Value* p = at(e, 14);
        if (p && !p->is_null()) entries.push_back(p);
      }
    }
  }
  std::vector<store::Place> out;
  out.reserve(entries.size());
  for (const json::Value* e : entries) {
    if (auto p = place_from_entry(*e)) out.push_back(std::move(*p));
  }
  return out;
}

std::vector<store::Place> parse_search_response(std::string_view body) {
  auto root = parse_json_body(body);
  if (!root) {
    logging::debug(kTarget, "Unparseable search response");
    return {};
  }
  return places_from_root(*root);
}

std::optional<MapViewport> viewport_from_root(const json::Value& root) {
  const json::Value* v = path(root, {1, 0});
  if (!v || !v->is_array() || v->items().size() != 3) return std::nullopt;
  for (const json::Value& n : v->items())
    if (!n.is_number()) return std::nullopt;
  return MapViewport{v->items()[0].as_double(), v->items()[1].as_double(),
                     v->items()[2].as_double()};
}

std::optional<MapViewport> parse_viewport(std::string_view body) {
  auto root = parse_json_body(body);
  if (!root) return std::nullopt;
  return viewport_from_root(*root);
}

std::optional<store::Place> place_from_entry(const json::Value& r) {
  if (!r.is_array() || r.items().size() < 12) return std::nullopt;
  const json::Value& name = r.items()[11];
  if (!name.is_string() || name.as_string().empty()) return std::nullopt;

  store::Place p;
  p.name = name.as_string();
  p.address = address_of(r, p.name);
  if (const json::Value* cats = at(r, 13); cats && cats->is_array()) {
    for (const json::Value& c : cats->items())
      if (c.is_string()) p.categories.push_back(c.as_string());
  }
  if (!p.categories.empty()) p.category = p.categories.front();
  p.place_id = str(at(r, 78));
  if (!p.place_id.empty()) {
    // Appended piece by piece: the same text as a chain of `+` on a temporary draws false
    // -Warray-bounds and -Wstringop-overflow warnings from GCC 12 at -O2 on the temporary's move.
    p.url = MAPS_ORIGIN;
    p.url += "/maps/search/?api=1&query=";
    p.url += encode_query(p.name);
    p.url += "&query_place_id=";
    p.url += p.place_id;
  }
  p.phone = str(path(r, {178, 0, 0}));
  p.phone_intl = str(path(r, {178, 0, 1, 1, 0}));
  p.website = website_of(r);
  p.rating = num(path(r, {4, 7}));
  // The review count sits at r[4][8]; r[37][1] holds the number of photos.
  p.review_count = int64(path(r, {4, 8}));
  p.lat = num(path(r, {9, 2}));
  p.lng = num(path(r, {9, 3}));
  p.cid = str(at(r, 10));
  return p;
}

}  // namespace parse
