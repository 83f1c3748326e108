/*
 * Turns what is known about one lead and one sender into a map of named strings, then puts those
 * strings into message texts and form answers. variables builds the map, deriving the city from
 * the address, the domain from the website and the wording from signals and reasons. render walks
 * a text once, swaps well-formed placeholders for a value or a fallback, and lists the names that
 * have neither. render_text and render_answers build on it, and fill_values packs finished texts
 * for the fill script. Unknown facts become empty strings rather than absent keys, which is what
 * makes fallbacks apply.
 */
#include "core/flows/template/template.hpp"

#include <array>
#include <cstdio>

#include "platform/json/json.hpp"
#include "platform/rt/ascii.hpp"
#include "platform/url/url.hpp"

namespace tmpl {
namespace {

// ---- Unicode helpers for the short texts handled here -------------------------------------

struct Cp {
  // One decoded character together with the bytes it came from, so that tests run on characters
  // while cuts are made in the original text.
  char32_t c;
  size_t at;   // byte offset
  size_t len;  // byte length
};

// Splits UTF-8 into characters without ever failing. Every input byte belongs to exactly one Cp,
// so slices made from at and len reproduce the input unchanged, even where it is malformed.
std::vector<Cp> decode(std::string_view s) {
  std::vector<Cp> out;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length. A byte that fits no lead pattern counts as one
    // character with its own value, as does a lead byte whose sequence would run past the end.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and (3 << 6) | 0x29
      // gives 0xE9.
      c = (c << 6) | (cb & 0x3F);
    }
    // A broken sequence uses up only its lead byte, so decoding picks up again at the very next
    // byte and a valid character there is not lost.
    if (!ok) {
      n = 1;
      c = 0xFFFD;
    }
    out.push_back({c, i, n});
    i += n;
  }
  return out;
}

bool is_space(char32_t c) {
  return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decimal digits of the common scripts; addresses in practice use the ASCII ones.
bool is_digit(char32_t c) {
  static constexpr std::array<char32_t, 12> starts = {0x30,  0x660, 0x6F0, 0x7C0, 0x966,  0x9E6,
                                                      0xA66, 0xAE6, 0xE50, 0xED0, 0x1040, 0xFF10};
  // Each entry is the zero of a script whose ten digits follow one another, so one range test per
  // script is enough.
  for (char32_t s : starts)
    if (c >= s && c <= s + 9) return true;
  return false;
}

// Wider than is_digit: superscripts, fractions and enclosed numbers count too. city_from_address
// uses it to spot a piece that begins with a number.
bool is_numeric(char32_t c) {
  return is_digit(c) || c == 0xB2 || c == 0xB3 || c == 0xB9 || (c >= 0xBC && c <= 0xBE) ||
         (c >= 0x2070 && c <= 0x2079) || (c >= 0x2080 && c <= 0x2089) ||
         (c >= 0x2150 && c <= 0x2189) || (c >= 0x2460 && c <= 0x249B) ||
         (c >= 0x2776 && c <= 0x2793);
}

bool is_alpha_az(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Returns a view into s, so the result is valid only as long as the text behind s. Text made up of
// white space alone gives an empty view.
std::string_view trim(std::string_view s) {
  auto cps = decode(s);
  size_t b = 0, e = cps.size();
  while (b < e && is_space(cps[b].c)) ++b;
  while (e > b && is_space(cps[e - 1].c)) --e;
  if (b == e) return {};
  return s.substr(cps[b].at, cps[e - 1].at + cps[e - 1].len - cps[b].at);
}

// Writes one to four bytes depending on the size of c. It does not check that c is a valid code
// point; lower_first passes it values that come from decode.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Simple lower-case mapping for Latin, Greek and Cyrillic capitals; other letters unchanged.
char32_t to_lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Upper and lower case alternate in this block, but which of them is even varies. U+0141 lies
    // in an odd-capital range and becomes U+0142, while U+0100 is even and becomes U+0101.
    bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_upper ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
    return c;
  }
  // 0x3A2 is an unassigned gap in the Greek capitals.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // These Cyrillic capitals lie 80 below their small letters, not 32: U+0401 becomes U+0451.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// ---- the two address patterns ---------------------------------------------------------------

// "(?i)\s+[A-Z]{1,2}\d[A-Z\d]?\s*\d[A-Z]{2}$" matched from `i` to the end.
bool postcode_from(const std::vector<Cp>& cps, size_t i) {
  size_t n = cps.size();
  size_t j = i;
  while (j < n && is_space(cps[j].c)) ++j;
  // At least one white space is required, so a piece that is nothing but a postcode does not match
  // from its first letter.
  if (j == i) return false;
  // The pattern after the white space run cannot start with white space, so the greedy run is
  // the only split that can succeed.
  auto tail = [&](size_t k) {
    // \s* \d [A-Z]{2} $
    while (k < n && is_space(cps[k].c)) ++k;
    // Comparing k + 3 with n comes first: it anchors the match at the end and keeps the three
    // reads in range.
    return k + 3 == n && is_digit(cps[k].c) && is_alpha_az(cps[k + 1].c) &&
           is_alpha_az(cps[k + 2].c);
  };
  // Tries one area letter, then two. For " NW1 8AB" one letter fails because W is no digit; with
  // two, NW and 1 match and the tail takes " 8AB".
  for (size_t letters = 1; letters <= 2; ++letters) {
    size_t k = j;
    bool ok = true;
    for (size_t l = 0; l < letters; ++l, ++k)
      if (k >= n || !is_alpha_az(cps[k].c)) ok = false;
    if (!ok || k >= n || !is_digit(cps[k].c)) continue;
    ++k;
    // The optional character is tried as present first, then as absent. "W1A 1AA" needs the first
    // way; "M11AA" needs the second, since taking the second 1 would leave only "AA" for the tail.
    if (k < n && (is_alpha_az(cps[k].c) || is_digit(cps[k].c)) && tail(k + 1)) return true;
    if (tail(k)) return true;
  }
  return false;
}

// "\s*\d{3,6}$" matched from `i` to the end.
bool digits_from(const std::vector<Cp>& cps, size_t i) {
  size_t n = cps.size();
  size_t j = i;
  while (j < n && is_space(cps[j].c)) ++j;
  // Everything after the white space must be digits, so the count left over is the length of the
  // run. j never passes n, so the subtraction cannot wrap.
  size_t d = n - j;
  if (d < 3 || d > 6) return false;
  for (size_t k = j; k < n; ++k)
    if (!is_digit(cps[k].c)) return false;
  return true;
}

// Removes the leftmost match of a tail pattern.
template <class F>
std::string cut_tail(std::string_view s, F matches) {
  auto cps = decode(s);
  // Starts are tried from left to right and the first hit wins, so white space before a postcode
  // or number goes with it: "IL 62704" matches at the space and leaves "IL". Text without a match
  // comes back whole.
  for (size_t i = 0; i < cps.size(); ++i)
    if (matches(cps, i)) return std::string(s.substr(0, cps[i].at));
  return std::string(s);
}

// Returns the first word that is not a title, in its original spelling, so "Prof Dr Jan Example"
// gives "Jan". A name of titles alone gives an empty string.
std::string first_name(std::string_view full) {
  static constexpr std::array<std::string_view, 8> titles = {"dr",  "mr",  "ms",   "dr.",
                                                             "adv", "mrs", "adv.", "prof"};
  auto cps = decode(full);
  size_t i = 0;
  while (i < cps.size()) {
    while (i < cps.size() && is_space(cps[i].c)) ++i;
    if (i >= cps.size()) break;
    size_t b = i;
    while (i < cps.size() && !is_space(cps[i].c)) ++i;
    std::string_view word = full.substr(cps[b].at, cps[i - 1].at + cps[i - 1].len - cps[b].at);
    // ASCII lowering is enough because the titles are plain ASCII. Words are compared whole, so a
    // title with a dot needs its own entry in the list.
    std::string lower = ascii::lower(word);
    bool title = false;
    for (auto t : titles) title = title || lower == t;
    if (!title) return std::string(word);
  }
  return {};
}

std::string lower_first(std::string_view s) {
  auto cps = decode(s);
  if (cps.empty()) return {};
  std::string out;
  append_utf8(out, to_lower(cps[0].c));
  // The rest is copied from the first character's length in the input, which need not equal the
  // number of bytes just written for it.
  out += s.substr(cps[0].len);
  return out;
}

std::string format_rating(double r) {
  char buf[64];
  // Keeps one decimal even for whole numbers, so 4.0 reads "4.0". snprintf stays within the buffer
  // and terminates it whatever the size of the number.
  std::snprintf(buf, sizeof buf, "%.1f", r);
  return buf;
}

}  // namespace

// The names here must match the keys set in variables. render also consults the table to tell a
// known name without a value from an unknown one.
const std::vector<TemplateVariable>& variable_table() {
  static const std::vector<TemplateVariable> table = {
      {"business", "Business name"},
      {"category", "Type of business, e.g. Dentist"},
      {"city", "City or town"},
      {"website", "Their website address"},
      {"domain", "Their website domain, e.g. smithdental.co.uk"},
      {"rating", "Google rating, e.g. 4.7"},
      {"review_count", "Number of Google reviews"},
      {"contact_name", "Contact person's full name (if found on their website)"},
      {"contact_first_name", "Contact person's first name"},
      {"contact_role", "Contact person's job title"},
      {"my_name", "Your name"},
      {"my_company", "Your company"},
      {"my_email", "Your email"},
      {"my_phone", "Your phone number"},
      {"my_website", "Your website"},
      {"offer", "What you offer (from your sender profile)"},
      {"website_issue", "Optional: the main problem found on their website"},
      {"google_analytics", "\"yes\" or \"no\": Google Analytics / Tag Manager on their site"},
      {"meta_pixel", "\"yes\" or \"no\": Meta (Facebook) Pixel on their site"},
      {"google_ads", "\"yes\" or \"no\": Google Ads conversion tag on their site"},
      {"runs_ads", "\"yes\" or \"no\": they run Facebook or Google ads"},
      {"tracking_gap", "Optional: missing tracking, e.g. \"no Meta Pixel or Google Analytics\""},
      {"booking_tool", "Optional: their online booking tool, e.g. Calendly"},
      {"live_chat", "Optional: their live chat tool, e.g. Tawk.to"},
      {"facebook", "Optional: their Facebook page"},
      {"instagram", "Optional: their Instagram"},
      {"linkedin", "Optional: their LinkedIn"},
  };
  return table;
}

std::string variable_table_json() {
  std::string out = "[";
  bool first = true;
  for (const auto& v : variable_table()) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    // write_string does the quoting and escaping, which matters because several descriptions
    // contain double quotes.
    json::write_string(out, v.name);
    out += ",\"description\":";
    json::write_string(out, v.description);
    out += '}';
  }
  out += ']';
  return out;
}

// Works from the end of the address backwards: drops country names, then takes the last piece that
// still has text once a postcode or number is cut off. "12 Long St, Cape Town, 8001, South Africa"
// loses the country, then "8001", and gives "Cape Town".
std::string city_from_address(std::string_view address) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = address.find(',', start);
    auto piece = trim(address.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    // After a trailing comma start equals the size, which substr accepts; the empty piece is then
    // skipped.
    start = comma + 1;
  }
  static constexpr std::array<std::string_view, 8> countries = {
      "uk",        "usa",          "england",       "ireland",
      "australia", "south africa", "united states", "united kingdom"};
  // A loop rather than a single test, so that an address ending in "England, UK" loses both.
  while (!pieces.empty()) {
    std::string lower = ascii::lower(pieces.back());
    bool country = false;
    for (auto c : countries) country = country || lower == c;
    if (!country) break;
    pieces.pop_back();
  }
  while (!pieces.empty()) {
    std::string r = cut_tail(pieces.back(), postcode_from);
    r = cut_tail(r, digits_from);
    std::string result(trim(r));
    // Also true of a number that digits_from leaves alone, such as "12", which is too short for
    // it. Such a piece is no town, so the search moves on to the one before.
    bool all_digits = true;
    for (char ch : result) all_digits = all_digits && ch >= '0' && ch <= '9';
    if (result.empty() || all_digits) {
      pieces.pop_back();
      continue;
    }
    // With a single piece left, a leading number marks it as a street: "42 Baker Street" gives no
    // city. With other pieces before it, "75001 Paris" is kept.
    if (pieces.size() == 1) {
      auto cps = decode(result);
      if (!cps.empty() && is_numeric(cps[0].c)) return {};
    }
    return result;
  }
  return {};
}

std::string domain_of(std::string_view website) {
  if (website.empty()) return {};
  std::string text(website);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto u = url::parse(text);
  if (!u || !u->has_host()) return {};
  std::string h = u->host();
  while (h.rfind("www.", 0) == 0) h.erase(0, 4);
  return h;
}

// Sets every name on every path, with an empty string for what is unknown. The values are copies,
// so the map does not depend on the lead's data afterwards.
Variables variables(const LeadFacts& f, const store::SenderProfile& s) {
  Variables v;
  v["business"] = std::string(trim(f.name));
  v["category"] = std::string(f.category);
  v["city"] = city_from_address(f.address);
  v["website"] = std::string(f.website);
  v["domain"] = domain_of(f.website);
  v["rating"] = f.rating ? format_rating(*f.rating) : "";
  v["review_count"] = f.review_count ? std::to_string(*f.review_count) : "";
  // Only the first person is used; a null pointer and an empty list both leave the three contact
  // values empty.
  const store::Person* first = (f.people && !f.people->empty()) ? &f.people->front() : nullptr;
  v["contact_name"] = first ? first->name : "";
  v["contact_first_name"] = first ? first_name(first->name) : "";
  v["contact_role"] = first && first->role ? *first->role : "";
  v["my_name"] = s.name;
  v["my_company"] = s.company;
  v["my_email"] = s.email;
  v["my_phone"] = s.phone;
  v["my_website"] = s.website;
  v["offer"] = s.offer;
  std::string issue;
  if (f.lead_reasons) {
    for (const auto& r : *f.lead_reasons) {
      // These entries are passed over by exact text and the first other reason is taken, so a
      // changed wording where reasons are produced has to be repeated here.
      if (r.empty() || r == "No website" || r == "Looks modern") continue;
      issue = lower_first(r);
      break;
    }
  }
  v["website_issue"] = issue;
  if (f.signals) {
    const auto& sg = *f.signals;
    v["google_analytics"] = sg.analytics ? "yes" : "no";
    v["meta_pixel"] = sg.meta_pixel ? "yes" : "no";
    v["google_ads"] = sg.google_ads ? "yes" : "no";
    v["runs_ads"] = (sg.meta_pixel || sg.google_ads) ? "yes" : "no";
    // With both missing the text becomes "no Meta Pixel or Google Analytics", with one missing
    // just that one is named, and with none it stays empty. The Google Ads tag plays no part.
    std::string gap;
    if (!sg.meta_pixel) gap = "Meta Pixel";
    if (!sg.analytics) gap += gap.empty() ? "Google Analytics" : " or Google Analytics";
    v["tracking_gap"] = gap.empty() ? "" : "no " + gap;
    v["booking_tool"] = sg.booking.value_or("");
    v["live_chat"] = sg.live_chat.value_or("");
  } else {
    // An unread site gives empty strings, not "no", so a template's fallback can step in. These
    // must be the same seven names that the branch above sets.
    for (auto k : {"google_analytics", "meta_pixel", "google_ads", "runs_ads", "tracking_gap",
                   "booking_tool", "live_chat"})
      v[k] = "";
  }
  const store::Socials* so = f.socials;
  v["facebook"] = so && so->facebook ? *so->facebook : "";
  v["instagram"] = so && so->instagram ? *so->instagram : "";
  v["linkedin"] = so && so->linkedin ? *so->linkedin : "";
  return v;
}

// A single pass from left to right in which i marks the first byte not yet copied or consumed.
// Inserted values go straight to the output and are not scanned for placeholders.
flows::RenderedText render(std::string_view text, const Variables& vars) {
  flows::RenderedText out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    // "\{([a-z_]+)(?:\|([^{}]*))?\}"
    size_t k = open + 1;
    while (k < text.size() && ((text[k] >= 'a' && text[k] <= 'z') || text[k] == '_')) ++k;
    bool matched = false;
    std::string_view name, fallback;
    bool has_fallback = false;
    size_t end = 0;
    // Needs at least one name character and something after it, which rules out "{}" and a name
    // cut off by the end of the text.
    if (k > open + 1 && k < text.size()) {
      name = text.substr(open + 1, k - open - 1);
      if (text[k] == '}') {
        matched = true;
        end = k + 1;
      } else if (text[k] == '|') {
        // The fallback runs to the next brace of either kind and may itself contain "|". Meeting
        // an opening brace first means this is no placeholder.
        size_t close = text.find_first_of("{}", k + 1);
        if (close != std::string_view::npos && text[close] == '}') {
          matched = true;
          has_fallback = true;
          fallback = text.substr(k + 1, close - k - 1);
          end = close + 1;
        }
      }
    }
    if (!matched) {
      // Copies up to and including the brace and resumes right after it, so a placeholder further
      // in is still found: in "{offer|a{b}" the part "{b}" is matched next.
      out.text.append(text.substr(i, open + 1 - i));
      i = open + 1;
      continue;
    }
    out.text.append(text.substr(i, open - i));
    auto it = vars.find(name);
    // An empty value counts the same as an absent one. The map's transparent comparison lets the
    // view be looked up without building a string.
    if (it != vars.end() && !it->second.empty()) {
      out.text += it->second;
    } else if (has_fallback) {
      out.text.append(fallback);
    } else {
      // Both kinds are reported once, in order of first appearance, but only a known name vanishes
      // from the text; an unknown one stays as written, braces included.
      bool known = false;
      for (const auto& tv : variable_table()) known = known || tv.name == name;
      bool seen = false;
      for (const auto& m : out.missing) seen = seen || m == name;
      if (!seen) out.missing.emplace_back(name);
      if (!known) out.text.append(text.substr(open, end - open));
    }
    i = end;
  }
  if (i < text.size()) out.text.append(text.substr(i));
  return out;
}

std::string render_text(std::string_view text, const Variables& vars) {
  // The rendered text is a temporary that lives until the end of this statement, so the trimmed
  // view has to be copied into a string here.
  return std::string(trim(render(text, vars).text));
}

store::FormAnswers render_answers(const store::FormAnswers& a, const Variables& vars) {
  store::FormAnswers out;
  out.name = render_text(a.name, vars);
  out.email = render_text(a.email, vars);
  out.phone = render_text(a.phone, vars);
  out.company = render_text(a.company, vars);
  out.website = render_text(a.website, vars);
  for (const auto& c : a.custom) {
    // Entries with a blank field or an answer that renders empty are left out. The field itself is
    // neither rendered nor trimmed in the output.
    if (trim(c.field).empty()) continue;
    std::string answer = render_text(c.answer, vars);
    if (answer.empty()) continue;
    out.custom.push_back({c.field, std::move(answer)});
  }
  return out;
}

// Copies the texts as they are without rendering them, so placeholders must have been replaced
// beforehand.
flows::FillValues fill_values(const store::FormAnswers& answers, std::string_view subject,
                              std::string_view message) {
  flows::FillValues v;
  v.name = answers.name;
  v.email = answers.email;
  v.phone = answers.phone;
  v.company = answers.company;
  v.website = answers.website;
  v.subject = std::string(subject);
  v.message = std::string(message);
  v.custom = answers.custom;
  v.agree_required = false;
  return v;
}

}  // namespace tmpl
