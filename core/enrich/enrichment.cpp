/*
 * Folds what single pages show into one running Enrichment, then settles the result. merge_page
 * runs once per page and keeps the first profile link or tool name it meets, so the page order
 * decides which one wins. finalize has to come after the last merge_page, because it picks the
 * address, the status, the people's addresses and the health from what has gathered by then;
 * to_store copies the outcome across. needs_browser and has_textarea look only at the HTML they
 * are given and touch no record.
 */
#include "core/enrich/enrichment.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/enrich/contact_links.hpp"
#include "core/enrich/emails.hpp"
#include "core/enrich/people.hpp"
#include "core/enrich/phones.hpp"
#include "core/enrich/signals.hpp"
#include "core/enrich/socials.hpp"
#include "core/enrich/unicode.hpp"
#include "platform/rt/ascii.hpp"

namespace enrich {
namespace {

void take(std::optional<std::string>& mine, const std::optional<std::string>& page) {
  if (!mine && page) mine = page;
}

// A name word lower-cased with only its letters kept.
std::string letters_only(std::string_view word) {
  // Lower-casing comes before the walk because it can change a character's byte length, and i
  // counts bytes of the lowered text. "O'Brien" gives "obrien" and "J." gives "j".
  std::string lower = uni::to_lower(word);
  std::string out;
  for (size_t i = 0; i < lower.size();) {
    uni::Char c = uni::decode(lower, i);
    if (uni::is_letter(c.cp)) out.append(lower, i, c.len);
    i += c.len;
  }
  return out;
}

}  // namespace

store::Enrichment Enrichment::to_store() const {
  store::Enrichment out;
  out.health = health;
  out.phones = phones;
  out.people = people;
  out.email = email;
  out.emails = emails;
  out.socials = socials;
  out.email_source = email_source;
  out.home_url = site_url;
  out.contact_url = contact_url;
  out.signals = signals;
  out.status = status;
  return out;
}

bool merge_page(Enrichment& r, std::string_view html, std::string_view page_url) {
  store::Socials s = find_socials(html);
  take(r.socials.facebook, s.facebook);
  take(r.socials.instagram, s.instagram);
  take(r.socials.linkedin, s.linkedin);
  take(r.socials.twitter, s.twitter);
  take(r.socials.tiktok, s.tiktok);
  take(r.socials.youtube, s.youtube);
  take(r.socials.whatsapp, s.whatsapp);

  store::Signals g = detect_signals(html);
  r.signals.analytics = r.signals.analytics || g.analytics;
  r.signals.meta_pixel = r.signals.meta_pixel || g.meta_pixel;
  r.signals.google_ads = r.signals.google_ads || g.google_ads;
  take(r.signals.booking, g.booking);
  take(r.signals.live_chat, g.live_chat);

  for (std::string& phone : find_phones(html)) {
    if (r.phones.size() >= kMaxPhones) break;
    bool held = std::any_of(r.phones.begin(), r.phones.end(),
                            [&](const std::string& p) { return same_phone(p, phone); });
    if (!held) r.phones.push_back(std::move(phone));
  }

  // The first record of a name stays as it is: a role or address that a later page gives for the
  // same person is not merged in.
  for (store::Person& person : find_people(html)) {
    if (r.people.size() >= kMaxPeople) break;
    bool held = std::any_of(r.people.begin(), r.people.end(), [&](const store::Person& p) {
      return ascii::iequals(p.name, person.name);
    });
    if (!held) r.people.push_back(std::move(person));
  }

  if (r.facts && r.facts->contact_form != true && audit::has_contact_form(html))
    r.facts->contact_form = true;

  // The list with a set beside it: a page of many addresses, and the pages after it, each
  // cost one look-up per address, not a pass over everything held.
  std::unordered_set<std::string> held(r.emails.begin(), r.emails.end());
  bool added = false;
  for (std::string& address : find_emails(html)) {
    // insert copies the address, so it is still whole for the move below. A refused insert covers
    // repeats within this page as well as earlier ones.
    if (!held.insert(address).second) continue;
    r.emails.push_back(std::move(address));
    added = true;
  }
  if (added && !r.email_source) r.email_source = std::string(page_url);
  return added;
}

// "Dr Jane van Zyl" leaves jane, van and zyl, of which only the outer two are used: jane.zyl,
// janezyl, jane_zyl, jzyl, j.zyl, jane.
std::vector<std::string> name_local_parts(std::string_view name) {
  std::vector<std::string> words;
  for (std::string_view w : uni::split_white_space(name)) {
    if (is_honorific(w)) continue;
    std::string kept = letters_only(w);
    if (!kept.empty()) words.push_back(std::move(kept));
  }
  if (words.empty()) return {};
  const std::string& first = words.front();
  const std::string& last = words.back();
  // The initial is the first character, not the first byte.
  std::string initial = first.substr(0, uni::decode(first, 0).len);
  return {first + "." + last, first + last,         first + "_" + last,
          initial + last,     initial + "." + last, first};
}

void finalize(Enrichment& r, std::string_view site_domain) {
  r.email = best_email(r.emails, site_domain);
  r.status = r.email ? EnrichStatus::Found : EnrichStatus::NotFound;
  for (store::Person& person : r.people) {
    if (person.email) continue;
    std::vector<std::string> parts = name_local_parts(person.name);
    if (parts.empty()) continue;
    // The order of the addresses decides, not that of the parts: the first address whose local
    // part is anywhere in the list is taken.
    for (const std::string& address : r.emails) {
      std::string_view local = std::string_view(address).substr(0, address.find('@'));
      if (std::find(parts.begin(), parts.end(), local) != parts.end()) {
        person.email = address;
        break;
      }
    }
  }
  // Built here and not in merge_page, since a later page can still turn contact_form to true.
  if (r.facts) r.health = audit::build_health(*r.facts);
}

bool needs_browser(std::string_view html) {
  if (spa_shell_re().is_match(html)) return true;
  // Adds up each word's bytes plus one for a blank: 80 words of four letters reach 400, while 79
  // stop at 395 and ask for the browser.
  size_t sum = 0;
  for (std::string_view word : uni::split_white_space(visible_text(html))) {
    sum += word.size() + 1;
    if (sum >= 400) break;
  }
  if (sum < 400) return true;
  for (const audit::PlatformRow& row : audit::platform_table()) {
    if ((row.name == "Squarespace" || row.name == "Webflow" || row.name == "Wix") &&
        row.re->is_match(html))
      return true;
  }
  return false;
}

bool has_textarea(std::string_view html) {
  return ascii::lower(html).find("<textarea") != std::string::npos;
}

}  // namespace enrich
