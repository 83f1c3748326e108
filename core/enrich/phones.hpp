#pragma once
// Phone numbers of one page (tel: links first, then the visible text) and the WhatsApp number of
// a text. Pure functions over valid UTF-8 text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enrich/enrichment.hpp"
#include "platform/regex/regex.hpp"

namespace enrich {

// The page's numbers as written (cleaned), no two the same number.
std::vector<std::string> find_phones(std::string_view html);
// Cleans the raw text and appends it when it has 9 to 13 ASCII digits and is not yet listed.
void push_phone(std::vector<std::string>& list, std::string_view raw);
// "+" and 8 to 15 digits from the text's first WhatsApp link only.
std::optional<std::string> whatsapp_number(std::string_view text);

const regex::Regex& tel_link_re();
// The phone pattern as the rules give it. Its `\b` is a Unicode one; the linear engine's is
// ASCII, so find_phones runs a form of it with the boundaries spelled out.
const regex::Regex& phone_re();
const regex::Regex& whatsapp_re();

}  // namespace enrich
