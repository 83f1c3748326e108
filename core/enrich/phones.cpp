#include "core/enrich/phones.hpp"

#include <unordered_set>

#include "core/enrich/contact_links.hpp"
#include "core/enrich/unicode.hpp"
#include "platform/url/url.hpp"

namespace enrich {

const regex::Regex& tel_link_re() {
  static const regex::Regex re = regex::Regex::fixed(R"((?i)href\s*=\s*["']tel:([^"']+)["'])");
  return re;
}
const regex::Regex& phone_re() {
  static const regex::Regex re = regex::Regex::fixed(
      R"((?:\+\d{2,3}[\s.-]?\(?0?\)?\d{1,3}[\s.-]?\d{3}[\s.-]?\d{3,4}|\b0\d{2}[\s.-]?\d{3}[\s.-]?\d{4})\b)");
  return re;
}
const regex::Regex& whatsapp_re() {
  static const regex::Regex re = regex::Regex::fixed(
      R"((?i)(?:wa\.me/|api\.whatsapp\.com/send/?\?phone=|whatsapp://send\?phone=)\+?(\d[\d\s%-]{6,20}\d))");
  return re;
}

namespace {

// The phone pattern with its final `\b` spelled out for the linear engine, whose own `\b` is
// ASCII: after the number (always a digit, a word character) comes a Unicode non-word character
// or the end of the text. The character is taken into the match but not into group 1, so the
// engine still gives the pattern's own choice among the ways a number can be read: of
// "+271 234 567 8901é" it is "+271 234 567", as with a Unicode `\b`. The `\b` in front of a
// national number is checked by find_phones (the engine sees no character before a search's
// start).
const regex::Regex& phone_scan_re() {
  static const regex::Regex re = regex::Regex::fixed(
      R"(((?:\+\d{2,3}[\s.-]?\(?0?\)?\d{1,3}[\s.-]?\d{3}[\s.-]?\d{3,4}|\b0\d{2}[\s.-]?\d{3}[\s.-]?\d{4}))(?:\W|$))");
  return re;
}

}  // namespace

namespace {

std::string ascii_digits(std::string_view s) {
  std::string d;
  for (char c : s) {
    if (c >= '0' && c <= '9') d.push_back(c);
  }
  return d;
}

// The cleaned number, or none when it does not have 9 to 13 digits.
std::optional<std::string> clean_phone(std::string_view raw) {
  const std::string decoded = url::percent_decode(raw);
  std::string_view t = uni::trim(uni::is_valid_utf8(decoded) ? std::string_view(decoded) : raw);
  while (t.starts_with("//")) t.remove_prefix(2);
  const std::size_t n = ascii_digits(t).size();
  if (n < 9 || n > 13) return std::nullopt;
  return std::string(t);
}

// For texts of 9 to 13 digits, two are the same number exactly when their last 9 digits agree,
// so those digits key a set that replaces the comparison with every listed number.
struct PhoneList {
  std::vector<std::string> list;
  std::unordered_set<std::string> keys;
  void push(std::string_view raw) {
    auto p = clean_phone(raw);
    if (!p) return;
    const std::string d = ascii_digits(*p);
    if (!keys.insert(d.substr(d.size() - 9)).second) return;
    list.push_back(std::move(*p));
  }
};

bool word_before(std::string_view t, std::size_t i) {
  return i > 0 && uni::is_word(uni::decode(t, uni::prev_start(t, i)).cp);
}

}  // namespace

void push_phone(std::vector<std::string>& list, std::string_view raw) {
  auto p = clean_phone(raw);
  if (!p) return;
  for (const auto& x : list) {
    if (same_phone(x, *p)) return;
  }
  list.push_back(std::move(*p));
}

std::vector<std::string> find_phones(std::string_view html) {
  PhoneList out;
  for (const auto& m : tel_link_re().all(html)) out.push(m.group_or_empty(1));
  const std::string text = visible_text(html);
  const std::string_view t = text;
  // `\b` must hold for Unicode word characters: the end is part of the scan pattern; a national
  // number directly preceded by a word character (an accented letter, a digit of another script)
  // is no number, and the search goes on one character after its start.
  std::size_t p = 0;
  while (p < t.size()) {
    auto m = phone_scan_re().first(t.substr(p));
    if (!m) break;
    const std::string_view number = m->group_or_empty(1);
    const std::size_t s = static_cast<std::size_t>(number.data() - t.data());
    if (t[s] == '0' && word_before(t, s)) {
      p = s + 1;
      continue;
    }
    out.push(number);
    p = s + number.size();
  }
  return std::move(out.list);
}

std::optional<std::string> whatsapp_number(std::string_view text) {
  auto m = whatsapp_re().first(text);
  if (!m) return std::nullopt;
  const std::string decoded = url::percent_decode(m->group_or_empty(1));
  const std::string d = uni::is_valid_utf8(decoded) ? ascii_digits(decoded) : std::string();
  if (d.size() < 8 || d.size() > 15) return std::nullopt;
  return "+" + d;
}

}  // namespace enrich
