// Phones, WhatsApp numbers, social profiles, and the marketing, booking and chat signals.
#include <gtest/gtest.h>

// Expected records are written with designated initialisers naming only the fields that are set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

#include "core/enrich/phones.hpp"
#include "core/enrich/signals.hpp"
#include "core/enrich/socials.hpp"

namespace {

using V = std::vector<std::string>;

// The result is compared as a whole list, so a row also checks the order and that nothing extra is
// found. Two numbers count as the same when their last nine digits agree: +27 21 555 1234 and 021
// 555 1234 both end in 215551234, and the one met first stays in its own spelling. Eight digits
// are too few and fourteen too many, while the nine of +271 234 567 are enough.
TEST(FindPhones, LinksThenText) {
  struct Row {
    const char* name;
    std::string html;
    // An empty list means the text must give no number at all, not even a shortened one.
    V want;
  } rows[] = {
      {"tel link with %20", "<a href=\"tel:+27%2021%20555%201234\">call</a>", {"+27 21 555 1234"}},
      {"tel link with //", "<a href='tel://0215551234'>x</a>", {"0215551234"}},
      {"international then national", "+27 21 555 1234 or 021 555 1234", {"+27 21 555 1234"}},
      {"link form kept", "<a href=\"tel:0215551234\">021 555 1234</a>", {"0215551234"}},
      {"same last nine digits", "+44 21 555 1234 +27 21 555 1234", {"+44 21 555 1234"}},
      {"8 digits", "<a href=\"tel:12345678\">x</a> 021 555 123", {}},
      {"14 digits", "<a href=\"tel:12345678901234\">x</a>", {}},
      {"digit or letter after", "021 555 12345 021 555 1234x", {}},
      {"accented letter after", "021 555 1234\xc3\xa9 and 021 555 9999", {"021 555 9999"}},
      {"accented letter before",
       "\xc3\xa9"
       "021 555 1234",
       {}},
      {"non-ASCII digit after", "021 555 1234\xd9\xa3", {}},
      // with a Unicode `\b` the pattern reads the number another way rather than not at all
      {"shorter reading before an accented letter", "+271 234 567 8901\xc3\xa9", {"+271 234 567"}},
      {"ends in a digit of another script", "021 555 123\xd9\xa4 x", {"021 555 123\xd9\xa4"}},
      {"superscript after", "021 555 1234\xc2\xb2", {"021 555 1234"}},
      {"dash after", "021-555-1234-", {"021-555-1234"}},
      {"trunk 0 in brackets", "+27 (0)21 555 1234", {"+27 (0)21 555 1234"}},
      {"script and attribute hidden",
       "<script>021 555 1234</script><i title=\"021 555 1234\">",
       {}},
      {"tel link in a script", "<script>x='<a href=\"tel:0215551234\">'</script>", {"0215551234"}},
      {"many",
       "011 555 1234, 012 555 1234, 013 555 1234, 014 555 1234, 015 555 1234, 016 555 1234",
       {"011 555 1234", "012 555 1234", "013 555 1234", "014 555 1234", "015 555 1234",
        "016 555 1234"}},
  };
  // The rows share no state, and the row's name is printed on failure because the markup alone
  // would not tell which rule broke.
  for (const auto& r : rows) EXPECT_EQ(enrich::find_phones(r.html), r.want) << r.name;
}

// The four calls work on one list, so their order matters: each number is checked against what the
// earlier calls left there.
TEST(PushPhone, CleansAndDropsDuplicates) {
  V list;
  // The blanks around the number are cut off, those inside it stay.
  enrich::push_phone(list, " 021 555 1234 ");
  // The digits 27215551234 end in the same nine, 215551234, as the first entry, so the list stays
  // at one.
  enrich::push_phone(list, "+27215551234");
  // Four digits are too few for a phone number, so nothing is added.
  enrich::push_phone(list, "1234");
  enrich::push_phone(list, "%ff021 555 9999");  // not UTF-8 once decoded: kept as written
  EXPECT_EQ(list, (V{"021 555 1234", "%ff021 555 9999"}));
}

// Whatever form the link has, the result is a plus sign and bare digits, so %20 and a plus already
// present make no difference. Seven digits are too few to count as a link and the search moves on
// to the next one, but sixteen digits end it with no result, although a good link follows.
TEST(WhatsApp, FirstLinkOnly) {
  struct Row {
    const char* text;
    std::optional<std::string> want;
  } rows[] = {
      {"https://wa.me/27821234567", "+27821234567"},
      {"https://api.whatsapp.com/send?phone=+27%2082%20123%204567", "+27821234567"},
      {"https://API.WhatsApp.com/send/?phone=27821234567", "+27821234567"},
      {"whatsapp://send?phone=27821234567", "+27821234567"},
      {"wa.me/1234567 then wa.me/27821234567", "+27821234567"},
      {"wa.me/1234567890123456 then wa.me/27821234567", std::nullopt},
      {"no link", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(enrich::whatsapp_number(r.text), r.want) << r.text;
}

// The two finders work independently: a number found as a WhatsApp link must not remove the same
// number from the phones, nor the other way round.
TEST(WhatsApp, SameNumberAsAPhoneKeepsBoth) {
  const std::string html = "<a href=\"https://wa.me/27821234567\">chat</a> Call +27 82 123 4567";
  // The phone comes from the visible text. The wa.me address sits in an attribute and is no tel
  // link, so it adds no second entry.
  EXPECT_EQ(enrich::find_phones(html), (V{"+27 82 123 4567"}));
  EXPECT_EQ(enrich::find_socials(html).whatsapp, "+27821234567");
}

// For Facebook, Twitter and YouTube an address that is no profile stands before the real one, so
// taking the first link of the right host would fail here. Rejected addresses have to be passed
// over without ending the search for that network.
TEST(FindSocials, ProfilesAndFilters) {
  const auto s = enrich::find_socials(
      R"(<html xmlns:fb="http://www.facebook.com/2008/fbml">
<img src="https://www.facebook.com/tr?id=1&ev=PageView">
<a href="https://www.facebook.com/sharer/sharer.php?u=x">share</a>
<a href="https://www.facebook.com/AcmeCo//">fb</a>
<a href="https://twitter.com/intent/tweet?text=x">t</a><a href="https://X.com/AcmeCo">x</a>
<a href="https://za.linkedin.com/in/jane-doe">li</a>
<a href="https://www.linkedin.com/feed/">feed</a>
<a href="https://www.instagram.com/acme/">ig</a>
<a href="https://www.tiktok.com/@acme/video/1">tt</a>
<a href="https://www.youtube.com/watch?v=1">v</a><a href="https://youtube.com/@acme/videos">yt</a>
<a href="https://wa.me/27821234567">wa</a>)");
  // The namespace address, the tracking pixel and the share link are skipped, and both closing
  // slashes are cut.
  EXPECT_EQ(s.facebook, "https://www.facebook.com/AcmeCo");
  // An x.com address fills the twitter field, and its capitals are kept as written.
  EXPECT_EQ(s.twitter, "https://X.com/AcmeCo");
  EXPECT_EQ(s.linkedin, "https://za.linkedin.com/in/jane-doe");
  EXPECT_EQ(s.instagram, "https://www.instagram.com/acme");
  // The path is cut after the handle, so /video/1 is dropped.
  EXPECT_EQ(s.tiktok, "https://www.tiktok.com/@acme");
  // The watch address names a video and no channel, so the later handle is taken, without its
  // /videos tail.
  EXPECT_EQ(s.youtube, "https://youtube.com/@acme");
  EXPECT_EQ(s.whatsapp, "+27821234567");
}

// The input may be a bare address as well as markup, which covers a site whose only known address
// is a social profile.
TEST(FindSocials, Table) {
  struct Row {
    const char* name;
    const char* text;
    // The whole struct is compared, so a field left out of the initialiser must come back empty.
    // This also catches an address that lands in the wrong network's field.
    store::Socials want;
  } rows[] = {
      {"social-only address",
       "https://www.facebook.com/AcmeCo/",
       {.facebook = "https://www.facebook.com/AcmeCo"}},
      {"WhatsApp address", "https://wa.me/27821234567", {.whatsapp = "+27821234567"}},
      {"capitals kept",
       "HTTPS://WWW.INSTAGRAM.COM/ACME",
       {.instagram = "HTTPS://WWW.INSTAGRAM.COM/ACME"}},
      {"pixel only", "https://www.facebook.com/tr?id=1 https://m.facebook.com/tr/", {}},
      {"linkedin company and school",
       "https://www.linkedin.com/school/x https://linkedin.com/company/y",
       {.linkedin = "https://www.linkedin.com/school/x"}},
      {"plugins and dialog",
       "https://facebook.com/plugins/page.php https://facebook.com/dialog/feed "
       "https://facebook.com/home.php",
       {}},
      {"youtube forms",
       "https://www.youtube.com/channel/UC1 https://www.youtube.com/c/x",
       {.youtube = "https://www.youtube.com/channel/UC1"}},
      {"nothing", "<p>hello</p>", {}},
      {"mobile facebook", "http://m.facebook.com/AcmeCo", {.facebook = "http://m.facebook.com/AcmeCo"}},
      {"twitter host", "https://twitter.com/acme", {.twitter = "https://twitter.com/acme"}},
      {"instagram without www", "https://instagram.com/acme", {.instagram = "https://instagram.com/acme"}},
      {"tiktok without www", "https://tiktok.com/@acme?lang=en", {.tiktok = "https://tiktok.com/@acme"}},
      {"youtube user", "https://youtube.com/user/acme/", {.youtube = "https://youtube.com/user/acme"}},
  };
  for (const auto& r : rows) EXPECT_EQ(enrich::find_socials(r.text), r.want) << r.name;
}

// Where two tools match, the winner follows a fixed ranking and not the position in the text:
// js.driftt.com stands before intercomSettings, yet Intercom is expected. An ads id needs more
// than five digits, so AW-12345 leaves google_ads off, and the gtag call beside it still turns
// analytics on.
TEST(DetectSignals, FlagsAndFirstRows) {
  struct Row {
    const char* name;
    const char* html;
    // Unnamed fields must stay at their defaults, so a pattern that also sets a second signal
    // fails its row.
    store::Signals want;
  } rows[] = {
      {"nothing", "<p>plain</p>", {}},
      {"tag manager", "https://www.googletagmanager.com/gtm.js", {.analytics = true}},
      {"gtag in text", "<p>call gtag(</p>", {.analytics = true}},
      {"analytics domain", "www.google-analytics.com/analytics.js", {.analytics = true}},
      {"pixel script", "https://connect.facebook.net/en_US/fbevents.js", {.meta_pixel = true}},
      {"pixel init", "fbq( 'init', '1')", {.meta_pixel = true}},
      {"ads five digits", "gtag('config', 'AW-12345')", {.analytics = true}},
      {"ads ten digits", "/AW-1234567890 =AW-123456", {.google_ads = true}},
      {"ads domain", "googleadservices.com", {.google_ads = true}},
      {"ads conversion", "var google_conversion_id", {.google_ads = true}},
      {"two booking tools", "calendly.com fresha.com", {.booking = "Calendly"}},
      {"bookings widget", "<div class=\"bookings-widget\">", {.booking = "Wix Bookings"}},
      {"square", "squareup.com/appointments/book", {.booking = "Square Appointments"}},
      {"square site", "acme.square.site/book", {.booking = "Square Appointments"}},
      {"intercom before drift", "js.driftt.com intercomSettings", {.live_chat = "Intercom"}},
      {"hubspot same line", "hubspot chat conversations", {.live_chat = "HubSpot"}},
      {"hubspot other line", "hubspot\nconversations", {}},
      {"messenger class", "<div class='fb-messenger-x'>", {.live_chat = "Facebook Messenger"}},
      {"upper case", "EMBED.TAWK.TO", {.live_chat = "Tawk.to"}},
  };
  for (const auto& r : rows) EXPECT_EQ(enrich::detect_signals(r.html), r.want) << r.name;
}

// Each row holds the trace of a single tool, so a broken pattern shows up under its own input and
// cannot hide behind another match.
TEST(DetectSignals, EveryHostRow) {
  struct Row {
    const char* html;
    // A null pointer here or in chat means that the field must stay unset, so a booking host may
    // not also count as a chat tool.
    const char* booking;
    const char* chat;
  } rows[] = {
      {"https://booksy.com/en-za/", "Booksy", nullptr},
      {"https://www.fresha.com/a/acme", "Fresha", nullptr},
      {"https://gettimely.com/", "Timely", nullptr},
      {"https://www.setmore.com/", "Setmore", nullptr},
      {"https://app.acuityscheduling.com/", "Acuity", nullptr},
      {"https://x.simplybook.me/", "SimplyBook", nullptr},
      {"https://x.simplybook.it/", "SimplyBook", nullptr},
      {"https://bookings.gettimely.com/x", "Timely", nullptr},
      {"wix-bookings", "Wix Bookings", nullptr},
      {"https://widget.intercom.io/widget/x", nullptr, "Intercom"},
      {"https://client.crisp.chat/l.js", nullptr, "Crisp"},
      {"https://js.driftt.com/include/x.js", nullptr, "Drift"},
      {"//code.tidio.co/x.js", nullptr, "Tidio"},
      {"https://cdn.livechatinc.com/tracking.js", nullptr, "LiveChat"},
      {"//js.hs-scripts.com/1.js", nullptr, "HubSpot"},
      {"https://static.zdassets.com/ekr/snippet.js", nullptr, "Zendesk"},
      {"<div class=\"fb-customerchat\">", nullptr, "Facebook Messenger"},
  };
  for (const auto& r : rows) {
    const auto s = enrich::detect_signals(r.html);
    // A std::string must not be built from a null pointer, so null is turned into std::nullopt
    // before the comparison.
    EXPECT_EQ(s.booking, r.booking ? std::optional<std::string>(r.booking) : std::nullopt)
        << r.html;
    EXPECT_EQ(s.live_chat, r.chat ? std::optional<std::string>(r.chat) : std::nullopt) << r.html;
  }
}

// The pattern looks for an application's mount point that is still empty, or for a framework's own
// marker.
TEST(SpaShell, EmptyRootOnly) {
  // White space and line breaks inside the element still count as empty.
  EXPECT_TRUE(enrich::spa_shell_re().is_match("<div id=\"root\">\n  </div>"));
  EXPECT_TRUE(enrich::spa_shell_re().is_match("<div id='__next'></div>"));
  // The ng-version attribute is enough, whatever the element is called.
  EXPECT_TRUE(enrich::spa_shell_re().is_match("<app ng-version=\"17\">"));
  EXPECT_TRUE(enrich::spa_shell_re().is_match("<script id=\"__NEXT_DATA__\">"));
  // The same root with content in it is a rendered page and must not match.
  EXPECT_FALSE(enrich::spa_shell_re().is_match("<div id=\"root\"><p>x</p></div>"));
}

}  // namespace
