#pragma once
// Records exchanged with the injected contact-form scripts and the template renderer: the
// values handed to the fill script, what it reports back, the send check's answer, and one
// rendered template text. Written with json::to_json / json::write.
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/record.hpp"
#include "platform/rt/result.hpp"
#include "store/records.hpp"

namespace flows {

// Handed to the fill script as its call's argument; never read back.
struct FillValues {
  std::string name;
  std::string email;
  std::string phone;
  std::string company;
  std::string website;
  std::string subject;
  std::string message;
  std::vector<store::CustomAnswer> custom;
  bool agree_required = false;  // tick required consent boxes (auto mode)

  std::string to_json() const;
  bool operator==(const FillValues&) const = default;
};

// One question of the filled form.
struct FormField {
  std::string label;
  std::string input;                // the control's type
  std::optional<std::string> kind;  // fill kind, "consent", "custom", or none
  bool required = false;
  bool filled = false;
  std::vector<std::string> options;

  static Result<FormField> from_value(const json::Value& v);
  bool operator==(const FormField&) const = default;
};

// What one fill of a contact form found and did.
struct FillReport {
  bool found = false;
  std::vector<std::string> filled;
  std::vector<std::string> missing;
  std::vector<FormField> fields;
  bool captcha = false;
  bool captcha_visible = false;
  bool consent_checkbox = false;
  std::optional<std::string> embedded;  // the provider of an embedded form; null when none
  std::string url;

  std::string to_json() const;
  json::Value to_value() const;
  // The fill script's result; the reader's message on failure.
  static Result<FillReport> from_value(const json::Value& v);
  bool operator==(const FillReport&) const = default;
};

// The send check's answer; never written.
struct SubmitState {
  bool submitted = false;
  bool clicked = false;
  bool success_text = false;

  static Result<SubmitState> from_value(const json::Value& v);
  bool operator==(const SubmitState&) const = default;
};

// One template text rendered for one lead.
struct RenderedText {
  std::string text;
  std::vector<std::string> missing;  // variables that rendered empty, each once

  std::string to_json() const;
  bool operator==(const RenderedText&) const = default;
};

const json::Record<FillValues>& json_record(json::tag<FillValues>);
const json::Record<FormField>& json_record(json::tag<FormField>);
const json::Record<FillReport>& json_record(json::tag<FillReport>);
const json::Record<SubmitState>& json_record(json::tag<SubmitState>);
const json::Record<RenderedText>& json_record(json::tag<RenderedText>);

}  // namespace flows
