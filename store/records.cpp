/*
 * Ties seven record types to their JSON form, with one field table for each. The json functions
 * find a table by overload on json::tag, and the same table serves reading and writing, so a key's
 * spelling and its rule for absence are set in one place. The to_json, from_json and from_value
 * methods are thin calls into those functions. The text is kept in database columns, so a changed
 * key or flag also changes how rows already stored are read.
 */
#include "store/records.hpp"

namespace store {

// The table is a local static, built on the first call and kept until the program ends, so the
// returned reference stays good. With just facebook set to "x", the record is written as
// {"facebook":"x"}.
const json::Record<Socials>& json_record(json::tag<Socials>) {
  static const json::Record<Socials> r{
      "Socials",
      {
          json::field("facebook", &Socials::facebook, json::omit),
          json::field("instagram", &Socials::instagram, json::omit),
          json::field("linkedin", &Socials::linkedin, json::omit),
          json::field("twitter", &Socials::twitter, json::omit),
          json::field("tiktok", &Socials::tiktok, json::omit),
          json::field("youtube", &Socials::youtube, json::omit),
          json::field("whatsapp", &Socials::whatsapp, json::omit),
      }};
  return r;
}

// The name carries no omit flag and is written even when empty; a person without role and email
// gives {"name":"Ann"}.
const json::Record<Person>& json_record(json::tag<Person>) {
  static const json::Record<Person> r{"Person",
                                      {
                                          json::field("name", &Person::name),
                                          json::field("role", &Person::role, json::omit),
                                          json::field("email", &Person::email, json::omit),
                                      }};
  return r;
}

// The three flags are written even when false, so a default Signals is not {} but
// {"analytics":false,"meta_pixel":false,"google_ads":false}. The two tool names appear only when
// set.
const json::Record<Signals>& json_record(json::tag<Signals>) {
  static const json::Record<Signals> r{
      "Signals",
      {
          json::field("analytics", &Signals::analytics),
          json::field("meta_pixel", &Signals::meta_pixel),
          json::field("google_ads", &Signals::google_ads),
          json::field("booking", &Signals::booking, json::omit),
          json::field("live_chat", &Signals::live_chat, json::omit),
      }};
  return r;
}

// The first three keys are always written. The others are optionals, which keeps "not known" apart
// from "no": mobile_friendly set to false is written as false, while an unset one leaves its key
// out.
const json::Record<Health>& json_record(json::tag<Health>) {
  static const json::Record<Health> r{
      "Health",
      {
          json::field("lead_score", &Health::lead_score),
          json::field("lead_reasons", &Health::lead_reasons),
          json::field("site_status", &Health::site_status),
          json::field("mobile_friendly", &Health::mobile_friendly, json::omit),
          json::field("https", &Health::https, json::omit),
          json::field("copyright_year", &Health::copyright_year, json::omit),
          json::field("platform", &Health::platform, json::omit),
          json::field("response_secs", &Health::response_secs, json::omit),
          json::field("contact_form", &Health::contact_form, json::omit),
      }};
  return r;
}

// Every key may be left out, and an array that stops early leaves the rest empty.
const json::Record<SenderProfile>& json_record(json::tag<SenderProfile>) {
  // The order of the fields counts for the array form: ["Ann","Acme"] sets name and company and
  // leaves the other four empty.
  static const json::Record<SenderProfile> r{
      "SenderProfile",
      {
          json::field("name", &SenderProfile::name, json::defaulted),
          json::field("company", &SenderProfile::company, json::defaulted),
          json::field("email", &SenderProfile::email, json::defaulted),
          json::field("phone", &SenderProfile::phone, json::defaulted),
          json::field("website", &SenderProfile::website, json::defaulted),
          json::field("offer", &SenderProfile::offer, json::defaulted),
      }};
  return r;
}

// Both keys may be missing, so {"field":"topic"} reads as an entry with an empty answer.
const json::Record<CustomAnswer>& json_record(json::tag<CustomAnswer>) {
  static const json::Record<CustomAnswer> r{
      "CustomAnswer",
      {
          json::field("field", &CustomAnswer::field, json::defaulted),
          json::field("answer", &CustomAnswer::answer, json::defaulted),
      }};
  return r;
}

// Absent keys come from the default answers, so `init` starts every read from them.
const json::Record<FormAnswers>& json_record(json::tag<FormAnswers>) {
  // With defaults() as the start, {"name":"Ann"} reads as Ann together with "{my_email}", the
  // other placeholders and both standard custom answers.
  static const json::Record<FormAnswers> r{
      "FormAnswers",
      {
          json::field("name", &FormAnswers::name, json::defaulted),
          json::field("email", &FormAnswers::email, json::defaulted),
          json::field("phone", &FormAnswers::phone, json::defaulted),
          json::field("company", &FormAnswers::company, json::defaulted),
          json::field("website", &FormAnswers::website, json::defaulted),
          json::field("custom", &FormAnswers::custom, json::defaulted),
      },
      &FormAnswers::defaults};
  return r;
}

std::string Socials::to_json() const {
  return json::to_json(*this);
}
Result<Socials> Socials::from_json(std::string_view text) {
  return json::from_text<Socials>(text);
}

// The column holds a whole array, so the pair of list functions works on a vector, and the json
// functions apply Person's table to each element.
std::string Person::list_to_json(const std::vector<Person>& people) {
  return json::to_json(people);
}
// The Result covers the list as a whole: a caller gets either a list or an error, not the people
// read before a bad entry.
Result<std::vector<Person>> Person::list_from_json(std::string_view text) {
  return json::from_text<std::vector<Person>>(text);
}

std::string Signals::to_json() const {
  return json::to_json(*this);
}
Result<Signals> Signals::from_json(std::string_view text) {
  return json::from_text<Signals>(text);
}

std::string Health::to_json() const {
  return json::to_json(*this);
}
Result<Health> Health::from_json(std::string_view text) {
  return json::from_text<Health>(text);
}

std::string SenderProfile::to_json() const {
  return json::to_json(*this);
}
// For a value that is already parsed; it uses the same table as from_json, so both accept the same
// shapes.
Result<SenderProfile> SenderProfile::from_value(const json::Value& v) {
  return json::from_value<SenderProfile>(v);
}
Result<SenderProfile> SenderProfile::from_json(std::string_view text) {
  return json::from_text<SenderProfile>(text);
}

// The words in braces are plain text at this point: nothing here fills them in, and to_json writes
// them as they stand. A change to these answers also reaches stored form text that lacks a key,
// because reads start from them.
FormAnswers FormAnswers::defaults() {
  FormAnswers f;
  f.name = "{my_name}";
  f.email = "{my_email}";
  f.phone = "{my_phone}";
  f.company = "{my_company}";
  f.website = "{my_website}";
  // The first entry has a single answer, the second offers four alternatives between the bars.
  f.custom = {
      {"how did you hear, where did you hear, how did you find, referred by, referral source",
       "Google"},
      {"topic, reason for, enquiry type, inquiry type, type of enquiry, type of inquiry, nature of",
       "General Enquiry|General Inquiry|General|Other"},
  };
  return f;
}

std::string FormAnswers::to_json() const {
  return json::to_json(*this);
}

// Writes no braces of its own, so it must run between the caller's begin_object and end_object.
// The entries go through CustomAnswer's table, as they do in to_json, which keeps the two outputs
// alike.
void FormAnswers::write_custom(json::Writer& w, const std::vector<CustomAnswer>& custom) {
  w.key("custom");
  json::write(w, custom);
}

// An absent argument gives none and not the defaults, whereas a form that is present but lacks
// keys has them filled from defaults(). The command and the argument name have the same type, so
// swapping them would still compile.
Result<std::optional<FormAnswers>> FormAnswers::from_value(std::string_view command,
                                                           std::string_view argument,
                                                           const json::Value& arguments) {
  return json::opt_arg<FormAnswers>(arguments, command, argument);
}

// The text "{}" is valid and gives the same answers as defaults().
Result<FormAnswers> FormAnswers::from_json(std::string_view text) {
  return json::from_text<FormAnswers>(text);
}

}  // namespace store
