#pragma once
// Marketing, booking and chat tools a page embeds, and the empty application shell of a page that
// only a browser can render. Every test is on the whole raw HTML, scripts included.
#include <string_view>
#include <vector>

#include "platform/regex/regex.hpp"
#include "store/records.hpp"

namespace enrich {

store::Signals detect_signals(std::string_view html);

struct ToolRow {
  std::string_view name;  // the display name stored with the lead
  const regex::Regex* re;
};
const std::vector<ToolRow>& booking_table();
const std::vector<ToolRow>& live_chat_table();

const regex::Regex& analytics_re();
const regex::Regex& meta_pixel_re();
const regex::Regex& google_ads_re();
const regex::Regex& spa_shell_re();

}  // namespace enrich
