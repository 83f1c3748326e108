/*
 * Tests the raw page against fixed, case-insensitive patterns and turns the hits into flags and
 * tool names. Every pattern is compiled on the first call of its accessor and reused after that.
 * detect_signals sets its three flags independently, then walks the booking table and the chat
 * table from the top and stops at the first hit, so row order decides for a page with two tools.
 * The script shell pattern is offered separately and does not enter that result.
 */
#include "core/enrich/signals.hpp"

namespace enrich {

// A raw string is a single preprocessing token, so a comma inside one, as in `\d{6,}`, does not
// split the macro argument.
#define CV_FIXED_RE(fn, pattern)                                 \
  const regex::Regex& fn() {                                     \
    static const regex::Regex re = regex::Regex::fixed(pattern); \
    return re;                                                   \
  }

CV_FIXED_RE(analytics_re,
            R"((?i)googletagmanager\.com|gtag\(|google-analytics\.com|/analytics\.js)")
CV_FIXED_RE(meta_pixel_re, R"((?i)connect\.facebook\.net/[^"']*/fbevents\.js|fbq\(\s*['"]init)")
CV_FIXED_RE(google_ads_re, R"((?i)googleadservices\.com|google_conversion|['\x22/=]AW-\d{6,})")
CV_FIXED_RE(spa_shell_re,
            R"((?i)<div id=["'](root|app|__next)["']>\s*</div>|__NEXT_DATA__|ng-version=)")

#undef CV_FIXED_RE

namespace {

// A table's compiled patterns and the rows that name them; built once and kept for the program.
struct ToolTable {
  std::vector<regex::Regex> patterns;
  std::vector<ToolRow> rows;
  // Without the reserve, a push_back that grows the vector would leave the earlier rows dangling.
  // A copied table's rows would still point into the source, so each table stays in place as a
  // function static. The names are views of string literals and outlive the list.
  ToolTable(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
    patterns.reserve(list.size());  // rows point into it
    for (const auto& [name, pattern] : list) {
      patterns.push_back(regex::Regex::fixed(pattern));
      rows.push_back({name, &patterns.back()});
    }
  }
};

}  // namespace

const std::vector<ToolRow>& booking_table() {
  // Each tool is recognised by the hosts its widgets load from.
  static const ToolTable table({
      {"Calendly", R"((?i)calendly\.com)"},
      {"Booksy", R"((?i)booksy\.com)"},
      {"Fresha", R"((?i)fresha\.com)"},
      {"Setmore", R"((?i)setmore\.com)"},
      {"Acuity", R"((?i)acuityscheduling\.com)"},
      {"SimplyBook", R"((?i)simplybook\.me|simplybook\.it)"},
      {"Timely", R"((?i)gettimely\.com|bookings\.gettimely\.com)"},
      {"Wix Bookings", R"((?i)wix-bookings|bookings-widget)"},
      {"Square Appointments", R"((?i)squareup\.com/appointments|square\.site/book)"},
  });
  return table.rows;
}

const std::vector<ToolRow>& live_chat_table() {
  static const ToolTable table({
      {"Tawk.to", R"((?i)embed\.tawk\.to)"},
      {"Intercom", R"((?i)widget\.intercom\.io|intercomSettings)"},
      {"Crisp", R"((?i)client\.crisp\.chat)"},
      {"Drift", R"((?i)js\.driftt\.com)"},
      {"Tidio", R"((?i)code\.tidio\.co)"},
      {"LiveChat", R"((?i)cdn\.livechatinc\.com)"},
      {"HubSpot", R"((?i)js\.hs-scripts\.com|hubspot.*conversations)"},
      {"Zendesk", R"((?i)static\.zdassets\.com)"},
      {"Facebook Messenger", R"((?i)fb-customerchat|class=["']fb-messenger)"},
  });
  return table.rows;
}

store::Signals detect_signals(std::string_view html) {
  store::Signals s;
  s.analytics = analytics_re().is_match(html);
  s.meta_pixel = meta_pixel_re().is_match(html);
  s.google_ads = google_ads_re().is_match(html);
  // A page that loads both calendly.com and fresha.com is stored as Calendly, the earlier row;
  // with no hit the field keeps its default.
  for (const ToolRow& r : booking_table()) {
    if (r.re->is_match(html)) {
      s.booking = std::string(r.name);
      break;
    }
  }
  for (const ToolRow& r : live_chat_table()) {
    if (r.re->is_match(html)) {
      s.live_chat = std::string(r.name);
      break;
    }
  }
  return s;
}

}  // namespace enrich
