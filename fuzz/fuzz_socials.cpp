// Social profiles.
#include "core/enrich/socials.hpp"
#include "core/enrich/unicode.hpp"
#include "fuzz/fuzz_common.hpp"
#include "platform/rt/ascii.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::page_text(data, size);
  const auto s = enrich::find_socials(text);
  // WhatsApp is left out here because it holds a number, not a link; it is checked at the end.
  for (const auto* link :
       {&s.facebook, &s.instagram, &s.linkedin, &s.twitter, &s.tiktok, &s.youtube}) {
    if (!*link) continue;
    // Lower-cased for the test only, since a link may keep the page's capitals.
    const std::string low = ascii::lower(**link);
    FUZZ_CHECK(low.starts_with("http://") || low.starts_with("https://"));
    // Steps by whole characters, so white space of several bytes, such as U+00A0, is recognised as
    // well.
    for (std::size_t i = 0; i < link->value().size();) {
      const auto c = enrich::uni::decode(**link, i);
      FUZZ_CHECK(c.cp != '"' && c.cp != '\'' && c.cp != '<' && c.cp != '>' && c.cp != '?');
      FUZZ_CHECK(!enrich::uni::is_white_space(c.cp));
      i += c.len;
    }
  }
  // TikTok and YouTube links are not held to this rule. Calling back() is fine because the scheme
  // check above rules out an empty link.
  for (const auto* link : {&s.facebook, &s.instagram, &s.linkedin, &s.twitter}) {
    if (*link) FUZZ_CHECK((*link)->back() != '/');
  }
  if (s.whatsapp)
    FUZZ_CHECK(s.whatsapp->size() >= 9 && s.whatsapp->size() <= 16 && (*s.whatsapp)[0] == '+');
  return 0;
}
