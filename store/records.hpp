#pragma once
// Records kept as JSON text in the lead store's columns: what the website check learned about a
// lead (`Socials`, `Person`, `Signals`, `Health`), sender profiles and form answers. The text in
// a column is the same compact JSON the replies carry. Column readers are strict and report an
// error; callers that read rows replace a failed read by the record's fallback.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/rt/result.hpp"

namespace store {

// Every field optional; an absent one is left out of the JSON object.
struct Socials {
  std::optional<std::string> facebook;
  std::optional<std::string> instagram;
  std::optional<std::string> linkedin;
  std::optional<std::string> twitter;
  std::optional<std::string> tiktok;
  std::optional<std::string> youtube;
  std::optional<std::string> whatsapp;  // "+" and the digits

  // Appends the compact object; absent fields left out ("{}" when empty).
  void serialize(std::string& out) const;
  std::string to_json() const;
  static Result<Socials> from_json(std::string_view text);
  bool operator==(const Socials&) const = default;
};

struct Person {
  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> email;

  void serialize(std::string& out) const;
  // The people column: a JSON array of Person objects ("[]" when empty).
  static void serialize_list(const std::vector<Person>& people, std::string& out);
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

  void serialize(std::string& out) const;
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

  void serialize(std::string& out) const;
  std::string to_json() const;
  static Result<Health> from_json(std::string_view text);
  bool operator==(const Health&) const = default;
};

// Who an outreach message is sent as. Texts are kept exactly as given.
struct SenderProfile {
  std::string name;
  std::string company;
  std::string email;
  std::string phone;
  std::string website;
  std::string offer;

  // Compact object, all six keys always written.
  void serialize(std::string& out) const;
  std::string to_json() const;
  // The "sender" member of settings.json: opens on the current line, one member per line at
  // `indent` + 2 spaces, closing brace at `indent` spaces.
  void serialize_pretty(std::string& out, int indent) const;
  // From a parsed argument value; the message is the reader's message.
  static Result<SenderProfile> from_value(const json::Value& v);
  // From the whole text of a profiles.sender column (strict; callers fall back to the default).
  static Result<SenderProfile> from_json(std::string_view text);
  bool operator==(const SenderProfile&) const = default;
};

// One answer for contact-form fields beyond the standard ones.
struct CustomAnswer {
  std::string field;   // comma-separated label words of the fields it is meant for
  std::string answer;  // one value, or alternatives separated by "|"

  void serialize(std::string& out) const;
  bool operator==(const CustomAnswer&) const = default;
};

struct FormAnswers {
  std::string name;
  std::string email;
  std::string phone;
  std::string company;
  std::string website;
  std::vector<CustomAnswer> custom;

  // The answers every template starts with, built afresh on each call.
  static FormAnswers defaults();

  void serialize(std::string& out) const;
  std::string to_json() const;
  // Appends `"custom":[...]`, the form also used inside the fill values of the contact form.
  static void write_custom(const std::vector<CustomAnswer>& custom, std::string& out);
  // The optional "form" argument of preview_template: none when absent or null, else the
  // answers (absent keys from the defaults), or the argument message.
  static Result<std::optional<FormAnswers>> from_value(std::string_view command,
                                                       std::string_view argument,
                                                       const json::Value& arguments);
  // A parsed value read as FormAnswers; the reader's message on failure.
  static Result<FormAnswers> read_value(const json::Value& v);
  // The whole text of a templates.form column (strict; callers fall back to the defaults).
  static Result<FormAnswers> from_json(std::string_view text);
  bool operator==(const FormAnswers&) const = default;
};

}  // namespace store
