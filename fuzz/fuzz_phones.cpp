// Phones and the WhatsApp number. Small pages are also checked against the phone pattern run by
// the backtracking engine with the Unicode `\b` written out as look-arounds.
#include "core/enrich/contact_links.hpp"
#include "core/enrich/phones.hpp"
#include "fuzz/fuzz_common.hpp"
#include "platform/regex/regex.hpp"

namespace {

std::size_t digits(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += c >= '0' && c <= '9';
  return n;
}

// The phone pattern for the backtracking engine with `\d`, `\s` and the word characters of `\b`
// spelled as the linear engine's Unicode sets, and each `\b` as a look-around.
const regex::ShortTextRegex& reference_phone_re() {
  static const std::string d = R"(\p{Nd})";
  static const std::string sep =
      R"([\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}.-]?)";
  static const std::string w = R"([\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}])";
  static const regex::ShortTextRegex re = regex::ShortTextRegex::fixed(
      "(?:\\+" + d + "{2,3}" + sep + "\\(?0?\\)?" + d + "{1,3}" + sep + d + "{3}" + sep + d +
      "{3,4}|(?<!" + w + ")0" + d + "{2}" + sep + d + "{3}" + sep + d + "{4})(?!" + w + ")");
  return re;
}

// Tel links, then the reference pattern's matches in the visible text; none when the
// backtracking engine gives up.
std::optional<std::vector<std::string>> reference_phones(std::string_view html) {
  std::vector<std::string> out;
  for (const auto& m : enrich::tel_link_re().all(html))
    enrich::push_phone(out, m.group_or_empty(1));
  const std::string text = enrich::visible_text(html);
  auto all = reference_phone_re().all(text);
  if (!all) return std::nullopt;
  for (const auto& m : *all) enrich::push_phone(out, m.whole());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html = fuzz::page_text(data, size);
  const auto phones = enrich::find_phones(html);
  for (std::size_t i = 0; i < phones.size(); ++i) {
    FUZZ_CHECK(digits(phones[i]) >= 9 && digits(phones[i]) <= 13);
    if (phones.size() <= 2000) {
      for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(!enrich::same_phone(phones[i], phones[j]));
    }
  }
  if (html.size() <= 4096) {
    if (const auto want = reference_phones(html)) FUZZ_CHECK(phones == *want);
  }
  if (auto w = enrich::whatsapp_number(html)) {
    FUZZ_CHECK(w->size() >= 9 && w->size() <= 16 && (*w)[0] == '+');
    FUZZ_CHECK(digits(*w) == w->size() - 1);
  }
  return 0;
}
