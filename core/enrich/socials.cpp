/*
 * Picks the first usable profile link per network out of one text. Four networks go through
 * socials_table: a match loses its trailing slashes and is put to is_share_link, and a rejected
 * one moves the search to the next match. TikTok and YouTube take their first match unfiltered,
 * and the WhatsApp number comes from the phone code. The networks do not affect one another, and
 * one without a link keeps its default.
 */
#include "core/enrich/socials.hpp"

#include "core/enrich/phones.hpp"
#include "core/enrich/unicode.hpp"
#include "platform/rt/ascii.hpp"

namespace enrich {

const std::vector<SocialRow>& socials_table() {
  static const regex::Regex facebook =
      regex::Regex::fixed(R"((?i)https?://(?:www\.|m\.)?facebook\.com/[^"'\s<>?]+)");
  static const regex::Regex instagram =
      regex::Regex::fixed(R"((?i)https?://(?:www\.)?instagram\.com/[^"'\s<>?]+)");
  static const regex::Regex linkedin = regex::Regex::fixed(
      R"((?i)https?://(?:[a-z]{2,3}\.)?linkedin\.com/(?:company|in|school)/[^"'\s<>?]+)");
  static const regex::Regex twitter =
      regex::Regex::fixed(R"((?i)https?://(?:www\.)?(?:twitter|x)\.com/[^"'\s<>?]+)");
  // The rows hold the addresses of the statics above, which live as long as the program.
  static const std::vector<SocialRow> rows = {{"facebook", &facebook},
                                              {"instagram", &instagram},
                                              {"linkedin", &linkedin},
                                              {"twitter", &twitter}};
  return rows;
}

const regex::Regex& tiktok_re() {
  static const regex::Regex re =
      regex::Regex::fixed(R"((?i)https?://(?:www\.)?tiktok\.com/@[^"'\s<>?/]+)");
  return re;
}

// The match ends at the next "/", so `youtube.com/@shop/videos` gives `youtube.com/@shop`; a
// `/watch` link does not match at all.
const regex::Regex& youtube_re() {
  static const regex::Regex re = regex::Regex::fixed(
      R"((?i)https?://(?:www\.)?youtube\.com/(?:@|c/|channel/|user/)[^"'\s<>?/]+)");
  return re;
}

bool is_share_link(std::string_view network, std::string_view link) {
  const std::string low = ascii::lower(link);
  for (std::string_view w : {"sharer", "/share", "intent/", "/plugins", "dialog/", "/home.php"}) {
    if (low.find(w) != std::string::npos) return true;
  }
  if (network == "facebook") {
    // The path after the host: the pixel's image and the namespace address are no page.
    const std::size_t host = low.find("facebook.com");
    // 12 is the length of "facebook.com". The table pattern stops at "?", so a pixel address
    // ending in `/tr?id=1` arrives here as `/tr`; comparing the whole path keeps a page such as
    // `/trattoria`.
    const std::string_view path =
        host == std::string::npos ? std::string_view() : std::string_view(low).substr(host + 12);
    if (path == "/tr" || path == "/2008/fbml") return true;
  }
  return false;
}

store::Socials find_socials(std::string_view text) {
  store::Socials s;
  for (const SocialRow& row : socials_table()) {
    std::optional<std::string>* field = row.network == "facebook"    ? &s.facebook
                                        : row.network == "instagram" ? &s.instagram
                                        : row.network == "linkedin"  ? &s.linkedin
                                                                     : &s.twitter;
    for (const auto& m : row.re->all(text)) {
      std::string_view link = m.whole();
      while (!link.empty() && link.back() == '/') link.remove_suffix(1);
      // With `/sharer/sharer.php` first and `/plainbakery` second, the first is passed over and
      // the second is stored.
      if (is_share_link(row.network, link)) continue;
      *field = std::string(link);
      break;
    }
  }
  if (auto m = tiktok_re().first(text)) s.tiktok = std::string(m->whole());
  if (auto m = youtube_re().first(text)) s.youtube = std::string(m->whole());
  s.whatsapp = whatsapp_number(text);
  return s;
}

}  // namespace enrich
