#pragma once
// Records kept as JSON text in the lead store's columns: what the website check learned about a
// lead (`Socials`, `Person`, `Signals`, `Health`), sender profiles and form answers. The text in
// a column is the same compact JSON the replies carry (json::to_json / json::write). Column
// readers are strict and report an error; callers that read rows replace a failed read by the
// record's fallback.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/record.hpp"
#include "platform/rt/result.hpp"

namespace store {

// Every field optional; an absent one is left out of the JSON object ("{}" when empty).
struct Socials {
  std::optional<std::string> facebook;
  std::optional<std::string> instagram;
  std::optional<std::string> linkedin;
  std::optional<std::string> twitter;
  std::optional<std::string> tiktok;
  std::optional<std::string> youtube;
  std::optional<std::string> whatsapp;  // "+" and the digits

  std::string to_json() const;
  static Result<Socials> from_json(std::string_view text);
  bool operator==(const Socials&) const = default;
};

struct Person {
  std::string name;
  std::optional<std::string> role;  // left out of the JSON object when absent
  std::optional<std::string> email;

  // The people column: a JSON array of Person objects ("[]" when empty).
  static std::string list_to_json(const std::vector<Person>& people);
  static Result<std::vector<Person>> list_from_json(std::string_view text);
  bool operator==(const Person&) const = default;
};

struct Signals {
  bool analytics = false;
  bool meta_pixel = false;
  bool google_ads = false;
  std::optional<std::string> booking;    // display name of the booking tool, e.g. "Calendly"
  std::optional<std::string> live_chat;  // display name of the chat tool, e.g. "Intercom"

  std::string to_json() const;
  static Result<Signals> from_json(std::string_view text);
  bool operator==(const Signals&) const = default;
};

struct Health {
  int64_t lead_score = 0;
  std::vector<std::string> lead_reasons;
  // "ok", "parked_or_empty", "no_website", "social_only", "timeout", "ssl_error",
  // "dns_error", "unreachable" or "http_" and the status code.
  std::string site_status;
  std::optional<bool> mobile_friendly;
  std::optional<std::string> https;  // "yes", "no" or "not_forced"
  std::optional<int32_t> copyright_year;
  std::optional<std::string> platform;
  std::optional<double> response_secs;  // a non-finite value keeps its key, written null
  std::optional<bool> contact_form;

  std::string to_json() const;
  static Result<Health> from_json(std::string_view text);
  bool operator==(const Health&) const = default;
};

// Who an outreach message is sent as. Texts are kept exactly as given; all six keys are always
// written. In settings.json it is nested in the pretty form (json::to_json_pretty of Settings).
struct SenderProfile {
  std::string name;
  std::string company;
  std::string email;
  std::string phone;
  std::string website;
  std::string offer;

  std::string to_json() const;
  // A parsed argument value; the reader's message on failure.
  static Result<SenderProfile> from_value(const json::Value& v);
  // The whole text of a profiles.sender column (strict; callers fall back to the default).
  static Result<SenderProfile> from_json(std::string_view text);
  bool operator==(const SenderProfile&) const = default;
};

// One answer for contact-form fields beyond the standard ones.
struct CustomAnswer {
  std::string field;   // comma-separated label words of the fields it is meant for
  std::string answer;  // one value, or alternatives separated by "|"

  bool operator==(const CustomAnswer&) const = default;
};

struct FormAnswers {
  std::string name;
  std::string email;
  std::string phone;
  std::string company;
  std::string website;
  std::vector<CustomAnswer> custom;

  // The answers every template starts with, built afresh on each call. Readers take every
  // absent key from them.
  static FormAnswers defaults();

  std::string to_json() const;
  // Writes the "custom" member (key and array) into an object the caller has open; the fill
  // values of the contact form carry the same member.
  static void write_custom(json::Writer& w, const std::vector<CustomAnswer>& custom);
  // The optional "form" argument of preview_template: none when absent or null, else the
  // answers, or the argument message.
  static Result<std::optional<FormAnswers>> from_value(std::string_view command,
                                                       std::string_view argument,
                                                       const json::Value& arguments);
  // The whole text of a templates.form column (strict; callers fall back to the defaults).
  static Result<FormAnswers> from_json(std::string_view text);
  bool operator==(const FormAnswers&) const = default;
};

// The field tables (records.cpp) that read and write these records through json::read,
// json::write, json::from_text and json::arg.
const json::Record<Socials>& json_record(json::tag<Socials>);
const json::Record<Person>& json_record(json::tag<Person>);
const json::Record<Signals>& json_record(json::tag<Signals>);
const json::Record<Health>& json_record(json::tag<Health>);
const json::Record<SenderProfile>& json_record(json::tag<SenderProfile>);
const json::Record<CustomAnswer>& json_record(json::tag<CustomAnswer>);
const json::Record<FormAnswers>& json_record(json::tag<FormAnswers>);

}  // namespace store
