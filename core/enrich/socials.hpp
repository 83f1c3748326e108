#pragma once
// The social profiles and the WhatsApp number of one text (a page, or a website address).
#include <string_view>
#include <vector>

#include "platform/regex/regex.hpp"
#include "store/records.hpp"

namespace enrich {

store::Socials find_socials(std::string_view text);

struct SocialRow {
  std::string_view network;  // "facebook", "instagram", "linkedin", "twitter"
  const regex::Regex* re;
};
// Four rows; the last also takes the X host.
const std::vector<SocialRow>& socials_table();
const regex::Regex& tiktok_re();
const regex::Regex& youtube_re();

// Whether a table link (trailing "/" removed) is a share, intent or plug-in link rather than a
// profile; for Facebook also the Meta pixel's image ("/tr") and the XFBML namespace address.
bool is_share_link(std::string_view network, std::string_view link);

}  // namespace enrich
