/*
 * Ties each record type to its JSON form. One json_record overload per type pairs key names with
 * the members they stand for, and the to_json and from_value methods pass the whole object to the
 * json library, which works from those lists. Each list is a function-local static, built on the
 * first call and shared by reference afterwards. FormField has no writer of its own but travels
 * inside FillReport, the one type here with both directions. A member added to a struct must be
 * listed here too, or it stays out of the JSON.
 */
#include "core/flows/records.hpp"

namespace flows {

// The unnamed tag argument carries no data and only selects the overload. The quoted keys are what
// the fill script sees, so a member can be renamed freely while a changed key changes the script's
// argument.
const json::Record<FillValues>& json_record(json::tag<FillValues>) {
  static const json::Record<FillValues> r{
      "FillValues",
      {
          json::field("name", &FillValues::name),
          json::field("email", &FillValues::email),
          json::field("phone", &FillValues::phone),
          json::field("company", &FillValues::company),
          json::field("website", &FillValues::website),
          json::field("subject", &FillValues::subject),
          json::field("message", &FillValues::message),
          json::field("custom", &FillValues::custom),
          json::field("agree_required", &FillValues::agree_required),
      }};
  return r;
}

// options may be left out (or cut off the end of the array form); kind must hold its place in
// the array form, null standing for none.
const json::Record<FormField>& json_record(json::tag<FormField>) {
  // In the array form a value is matched by its place, so the order of this list is part of the
  // format. The one defaulted entry stands last.
  static const json::Record<FormField> r{
      "FormField",
      {
          json::field("label", &FormField::label),
          json::field("input", &FormField::input),
          json::field("kind", &FormField::kind),
          json::field("required", &FormField::required),
          json::field("filled", &FormField::filled),
          json::field("options", &FormField::options, json::defaulted),
      }};
  return r;
}

const json::Record<FillReport>& json_record(json::tag<FillReport>) {
  // A report may lack fields, captcha_visible and embedded, which are marked defaulted; the other
  // six entries carry no such mark.
  static const json::Record<FillReport> r{
      "FillReport",
      {
          json::field("found", &FillReport::found),
          json::field("filled", &FillReport::filled),
          json::field("missing", &FillReport::missing),
          json::field("fields", &FillReport::fields, json::defaulted),
          json::field("captcha", &FillReport::captcha),
          json::field("captcha_visible", &FillReport::captcha_visible, json::defaulted),
          json::field("consent_checkbox", &FillReport::consent_checkbox),
          json::field("embedded", &FillReport::embedded, json::defaulted),
          json::field("url", &FillReport::url),
      }};
  return r;
}

const json::Record<SubmitState>& json_record(json::tag<SubmitState>) {
  static const json::Record<SubmitState> r{
      "SubmitState",
      {
          json::field("submitted", &SubmitState::submitted),
          json::field("clicked", &SubmitState::clicked),
          json::field("success_text", &SubmitState::success_text),
      }};
  return r;
}

const json::Record<RenderedText>& json_record(json::tag<RenderedText>) {
  static const json::Record<RenderedText> r{"RenderedText",
                                            {
                                                json::field("text", &RenderedText::text),
                                                json::field("missing", &RenderedText::missing),
                                            }};
  return r;
}

// The json:: qualifier is needed in these writers: a plain to_json would find the member itself,
// which takes no argument.
std::string FillValues::to_json() const {
  return json::to_json(*this);
}
std::string FillReport::to_json() const {
  return json::to_json(*this);
}
std::string RenderedText::to_json() const {
  return json::to_json(*this);
}

json::Value FillReport::to_value() const {
  // The compact text is always well-formed, so reading it back cannot fail.
  auto v = json::parse(to_json());
  // The parse result is still tested before it is dereferenced; a default Value takes its place
  // otherwise.
  return v ? std::move(*v) : json::Value();
}

// A script's result is read like a column: a key that stands twice is an error, not a choice.
Result<FormField> FormField::from_value(const json::Value& v) {
  return json::from_value<FormField>(v, json::Mode::Column);
}
Result<FillReport> FillReport::from_value(const json::Value& v) {
  return json::from_value<FillReport>(v, json::Mode::Column);
}
Result<SubmitState> SubmitState::from_value(const json::Value& v) {
  return json::from_value<SubmitState>(v, json::Mode::Column);
}

}  // namespace flows
