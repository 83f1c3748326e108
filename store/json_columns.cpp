/*
 * Reads the JSON text of a lead's columns into records and appends it to replies, trying a cheap
 * scan first and a strict parse second. Member tables describe the exact compact form of each
 * record; the quick readers and the canonical checks run the same scan over them, the former
 * storing each value as it passes and the latter storing nothing. When the scan does not cover the
 * whole text, the full readers parse it and supply the fallback record. The tables are constant
 * and shared by both directions, so a change to one affects reading, appending and the member
 * lists handed out at the end.
 */
#include "store/json_columns.hpp"

#include <charconv>
#include <cstdint>

#include "platform/json/record.hpp"

namespace store::json_columns {
namespace {

using json::canonical::Kind;
using json::canonical::Member;

// The position of an entry is the index the scan passes to its callback, so this table and
// kSocialFields must keep the same order: entry 4 is tiktok in both.
constexpr Member kSocials[] = {
    {"facebook", Kind::String, true}, {"instagram", Kind::String, true},
    {"linkedin", Kind::String, true}, {"twitter", Kind::String, true},
    {"tiktok", Kind::String, true},   {"youtube", Kind::String, true},
    {"whatsapp", Kind::String, true},
};
std::optional<std::string> Socials::*const kSocialFields[] = {
    &Socials::facebook, &Socials::instagram, &Socials::linkedin, &Socials::twitter,
    &Socials::tiktok,   &Socials::youtube,   &Socials::whatsapp,
};

// quick_signals picks the field by position in this table, so moving or inserting an entry means
// renumbering its cases.
constexpr Member kSignals[] = {
    {"analytics", Kind::Bool, false},  {"meta_pixel", Kind::Bool, false},
    {"google_ads", Kind::Bool, false}, {"booking", Kind::String, true},
    {"live_chat", Kind::String, true},
};

constexpr Member kHealth[] = {
    {"lead_score", Kind::Integer, false},
    {"lead_reasons", Kind::StringArray, false},
    {"site_status", Kind::String, false},
    {"mobile_friendly", Kind::Bool, true},
    {"https", Kind::String, true},
    {"copyright_year", Kind::Integer, true, INT32_MIN, INT32_MAX},
    {"platform", Kind::String, true},
    {"response_secs", Kind::Number, true},
    {"contact_form", Kind::Bool, true},
};

constexpr Member kPerson[] = {
    {"name", Kind::String, false},
    {"role", Kind::String, true},
    {"email", Kind::String, true},
};

// The values of tokens the scan has already found canonical.
void get(std::string_view token, std::string& out) {
  json::canonical::unescape(token, out);
}
// The first letter is enough, since a checked token is either true or false; the token must not be
// empty.
void get(std::string_view token, bool& out) {
  out = token[0] == 't';
}
void get(std::string_view token, int64_t& out) {
  std::from_chars(token.data(), token.data() + token.size(), out);
}
// from_chars leaves the target unchanged when the number is out of range, and its result is not
// looked at here, so the range must have been settled by the scan.
void get(std::string_view token, int32_t& out) {
  std::from_chars(token.data(), token.data() + token.size(), out);
}
void get(std::string_view token, double& out) {
  std::from_chars(token.data(), token.data() + token.size(), out);
}
void get(std::string_view token, std::vector<std::string>& out) {
  out.clear();
  // The callback gets the text from the current element onwards and returns how many bytes that
  // element took, which tells the array scan where to go on.
  json::canonical::array(token, [&out](std::string_view rest) {
    const size_t n = json::canonical::string(rest);
    get(rest.substr(0, n), out.emplace_back());
    return n;
  });
}
// Overloads for the inner types must be declared above this template: for built-in and std types,
// a later one in this namespace would not be found. The optional is engaged before the token is
// read, so a null token must not be passed here.
template <class T>
void get(std::string_view token, std::optional<T>& out) {
  get(token, out.emplace());
}

// A scan result of 0 means no match, and testing for it also refuses an empty text, where 0 would
// equal the size. A matching object followed by a newline is refused too, since the scan ends one
// byte short.
bool whole(std::string_view text, size_t scanned) {
  return scanned != 0 && scanned == text.size();
}

const auto kNothing = [](size_t, std::string_view) {};

bool canonical_socials(std::string_view text) {
  return whole(text, json::canonical::object(text, kSocials, kNothing));
}
bool canonical_signals(std::string_view text) {
  return whole(text, json::canonical::object(text, kSignals, kNothing));
}
bool canonical_health(std::string_view text) {
  return whole(text, json::canonical::object(text, kHealth, kNothing));
}
bool canonical_people(std::string_view text) {
  return whole(text, json::canonical::array(text, [](std::string_view rest) {
                 return json::canonical::object(rest, kPerson, kNothing);
               }));
}

// The record is reset first so that a reused one keeps no old values. Fields are stored while the
// scan runs, so after a false return the record may be half filled and the caller must replace it.
bool quick_socials(std::string_view text, Socials& out) {
  out = Socials{};
  return whole(text, json::canonical::object(text, kSocials, [&out](size_t i, std::string_view t) {
                 get(t, out.*kSocialFields[i]);
               }));
}

bool quick_signals(std::string_view text, Signals& out) {
  out = Signals{};
  return whole(text, json::canonical::object(text, kSignals, [&out](size_t i, std::string_view t) {
                 switch (i) {
                   case 0:
                     return get(t, out.analytics);
                   case 1:
                     return get(t, out.meta_pixel);
                   case 2:
                     return get(t, out.google_ads);
                   case 3:
                     return get(t, out.booking);
                   default:
                     return get(t, out.live_chat);
                 }
               }));
}

bool quick_health(std::string_view text, Health& out) {
  out = Health{};
  return whole(text, json::canonical::object(text, kHealth, [&out](size_t i, std::string_view t) {
                 switch (i) {
                   case 0:
                     return get(t, out.lead_score);
                   case 1:
                     return get(t, out.lead_reasons);
                   case 2:
                     return get(t, out.site_status);
                   case 3:
                     return get(t, out.mobile_friendly);
                   case 4:
                     return get(t, out.https);
                   case 5:
                     return get(t, out.copyright_year);
                   case 6:
                     return get(t, out.platform);
                   case 7:
                     return get(t, out.response_secs);
                   default:
                     return get(t, out.contact_form);
                 }
               }));
}

bool quick_people(std::string_view text, std::vector<Person>& out) {
  out.clear();
  return whole(text, json::canonical::array(text, [&out](std::string_view rest) {
                 // The reference stays good because the next person is added only after this
                 // object's scan has returned. If that scan fails, the unfinished person stays in
                 // the list until read_people replaces it.
                 Person& p = out.emplace_back();
                 return json::canonical::object(rest, kPerson, [&p](size_t i, std::string_view t) {
                   switch (i) {
                     case 0:
                       return get(t, p.name);
                     case 1:
                       return get(t, p.role);
                     default:
                       return get(t, p.email);
                   }
                 });
               }));
}

// The full road: the strict column reader, and the fallback when the text does not read. An
// empty column never reads, so it skips the reader.
Socials full_socials(std::string_view text) {
  if (text.empty()) return {};
  return Socials::from_json(text).value_or(Socials{});
}
// Unlike the other full readers, this one gives no record at all for an empty or unreadable text,
// so a lead without health differs from one with default values.
std::optional<Health> full_health(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto v = Health::from_json(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}
std::vector<Person> full_people(std::string_view text) {
  if (text.empty()) return {};
  return Person::list_from_json(text).value_or(std::vector<Person>{});
}
Signals full_signals(std::string_view text) {
  if (text.empty()) return {};
  return Signals::from_json(text).value_or(Signals{});
}

}  // namespace

void read_socials(std::string_view text, Socials& out) {
  if (!quick_socials(text, out)) out = full_socials(text);
}

void read_health(std::string_view text, std::optional<Health>& out) {
  // The quick reader needs a record to write into, and one already there is reused. If the text
  // then fails, the assignment from full_health can empty the optional again.
  if (!out) out.emplace();
  if (!quick_health(text, *out)) out = full_health(text);
}

void read_people(std::string_view text, std::vector<Person>& out) {
  if (!quick_people(text, out)) out = full_people(text);
}

void read_signals(std::string_view text, Signals& out) {
  if (!quick_signals(text, out)) out = full_signals(text);
}

// Text that fails the check is never copied as it stands: it is parsed and written out anew. The
// JSON for an empty column is built once, on first use, and shared by later calls.
void append_socials(std::string_view text, json::Appender& out) {
  if (canonical_socials(text)) {
    out.raw(text);
  } else if (text.empty()) {
    static const std::string none = json::to_json(Socials{});
    out.raw(none);
  } else {
    out.raw(json::to_json(full_socials(text)));
  }
}

void append_health(std::string_view text, json::Appender& out) {
  if (canonical_health(text)) {
    out.raw(text);
  } else if (text.empty()) {
    out.raw("null");
  } else {
    out.raw(json::to_json(full_health(text)));
  }
}

void append_people(std::string_view text, json::Appender& out) {
  if (canonical_people(text)) {
    out.raw(text);
  } else if (text.empty()) {
    out.raw("[]");
  } else {
    out.raw(json::to_json(full_people(text)));
  }
}

void append_signals(std::string_view text, json::Appender& out) {
  if (canonical_signals(text)) {
    out.raw(text);
  } else if (text.empty()) {
    static const std::string none = json::to_json(Signals{});
    out.raw(none);
  } else {
    out.raw(json::to_json(full_signals(text)));
  }
}

// The spans in this and the next three functions point at constant tables that live as long as the
// program, so callers may keep them.
std::span<const Member> socials_members() {
  return kSocials;
}
std::span<const Member> health_members() {
  return kHealth;
}
std::span<const Member> person_members() {
  return kPerson;
}
std::span<const Member> signals_members() {
  return kSignals;
}

}  // namespace store::json_columns
