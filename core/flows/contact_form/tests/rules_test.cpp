// The engine's pure rules: what keeps auto mode from sending, which addresses read as sent, and
// the fixed script texts that other parts of the program evaluate as they are.
#include <gtest/gtest.h>

#include <string>

#include "core/flows/contact_form/contact_form.hpp"

namespace {

using flows::FillReport;
using flows::FormField;

// Fields start as plain text inputs with kind left at its default. A case that needs a consent
// checkbox changes kind and input afterwards.
FormField field(std::string label, bool required, bool filled) {
  FormField f;
  f.label = std::move(label);
  f.input = "text";
  f.required = required;
  f.filled = filled;
  return f;
}

// The baseline that blocks nothing: with no missing variables it gives nullopt, as the last case
// checks. Cases built on it add only the faults they test, so a fault added here would change
// their answers too.
FillReport found_form() {
  FillReport r;
  r.found = true;
  r.filled = {"name", "email", "message"};
  r.url = "http://127.0.0.1/contact";
  return r;
}

}  // namespace

// Most reports break several rules at once, and the expected text shows which one wins. The order
// is embedded or absent form, visible captcha, unfilled required fields, message box, then
// template details.
TEST(AutoBlocker, FirstRuleThatAppliesWins) {
  struct Case {
    const char* what;
    FillReport report;
    std::vector<std::string> missing_vars;
    std::optional<std::string> want;
  };
  std::vector<Case> cases;
  {
    // found is left unset, so the captcha, the missing message and the missing variable must all
    // lose to the absent form.
    FillReport r;
    r.captcha_visible = true;
    r.missing = {"message"};
    cases.push_back({"no form", r, {"first_name"}, "No contact form found"});
  }
  {
    // found is unset here too, but embedded names a provider, so the answer names it instead of
    // saying that no form was found.
    FillReport r;
    r.embedded = "hubspot";
    r.captcha_visible = true;
    cases.push_back({"embedded", r, {}, "Form is embedded (hubspot)"});
  }
  {
    FillReport r = found_form();
    r.captcha = r.captcha_visible = true;
    r.fields = {field("Budget", true, false)};
    r.missing = {"message"};
    cases.push_back({"visible captcha beats a required field", r, {"x"}, "CAPTCHA: needs you"});
  }
  {
    FillReport r = found_form();
    r.captcha = true;  // an invisible badge only scores the visit
    // "Your name" is filled and "Notes" is optional, so neither is reported. The other two labels
    // are joined with a comma in field order, ahead of the missing message and the variable x.
    r.fields = {field("Your name", true, true), field("Budget", true, false),
                field("Notes", false, false), field("I agree to the privacy policy", true, false)};
    // A required consent box left unticked blocks like any other required field.
    r.fields[3].kind = "consent";
    r.fields[3].input = "checkbox";
    r.missing = {"message"};
    cases.push_back({"every unfilled required field, in order",
                     r,
                     {"x"},
                     "Required field not filled: Budget, I agree to the privacy policy"});
  }
  {
    FillReport r = found_form();
    r.missing = {"phone", "message"};
    cases.push_back({"message box", r, {"first_name"}, "Couldn't fill the message box"});
  }
  {
    FillReport r = found_form();
    // A missing phone does not block by itself, so the check goes on to the template variables,
    // listed in the order given.
    r.missing = {"phone"};
    cases.push_back({"template details",
                     r,
                     {"first_name", "city"},
                     "Missing template details: first_name, city"});
  }
  cases.push_back({"nothing in the way", found_form(), {}, std::nullopt});
  for (const auto& c : cases)
    EXPECT_EQ(contact_form::auto_blocker(c.report, c.missing_vars), c.want) << c.what;
}

// The whole address is searched, so a match in the host, path or query is enough. The separator
// matters: message-sent reads as sent, message_sent does not.
TEST(UrlLooksSent, WordsAnywhereInTheAddressIgnoringAsciiCase) {
  struct Case {
    const char* url;
    bool want;
  };
  const Case cases[] = {
      {"https://example.com/thank-you", true},
      {"https://example.com/THANKS", true},
      {"https://example.com/contact?status=Success", true},
      {"https://example.com/message-sent/", true},
      {"https://example.com/form/confirmation", true},
      {"https://example.com/?submitted=1", true},
      {"https://thankful.example.com/", true},  // the host counts too
      {"https://example.com/contact", false},
      {"https://example.com/message_sent", false},
      {"https://example.com/", false},
      {"", false},
      // Only ASCII letters fold: a dotted capital I is not an i.
      {"https://example.com/SUBM\xC4\xB0TTED", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_form::url_looks_sent(c.url), c.want) << c.url;
}

TEST(PageScripts, QuotedTextsAreExact) {
  // Textareas with captcha in their name or id don't count. offsetParent is null for a
  // fixed-position element even when it is shown, so the client rects are the second test of
  // visibility.
  EXPECT_EQ(contact_form::TEXTAREA_READY_SCRIPT,
            "[...document.querySelectorAll('textarea')].some(t => !/captcha/i.test(t.name + ' ' + "
            "t.id) && (t.offsetParent !== null || t.getClientRects().length > 0))");
  // True when no form was remembered, as in a new document after a navigation, and when the
  // remembered form has been taken out of the page.
  EXPECT_EQ(contact_form::FORM_GONE_SCRIPT,
            "!window.__cvForm || !document.contains(window.__cvForm)");
  // Held in a variable because the same expression is embedded in SUBMIT_STATE_SCRIPT below. A
  // document without a body is tested as an empty string, which matches none of the phrases.
  const std::string success =
      "/thank you|thanks for (your|getting|contacting|reaching)|message (has been |was "
      ")?(sent|received)|we('ll| will) (be in touch|get back|contact you)|received your "
      "(message|enquiry|inquiry)|successfully (sent|submitted)/i.test(document.body ? "
      "document.body.innerText : '')";
  EXPECT_EQ(contact_form::SUCCESS_TEXT_TEST, success);
  EXPECT_EQ(contact_form::SUBMIT_STATE_SCRIPT,
            "({ submitted: !!window.__cvSubmitted, clicked: !!window.__cvClicked, success_text: " +
                success + " })");
}

// Each text must occur in its script character for character; the doubled backslashes here are
// single ones in the script.
TEST(PageScripts, PatternsAreCopiedVerbatim) {
  struct Case {
    std::string_view script;
    const char* text;
  };
  // The last row spans a line break and the indentation after it, so even reindenting that part of
  // VALIDATION_SCRIPT fails the test.
  const Case cases[] = {
      {contact_form::FILL_SCRIPT,
       "/consent|agree|privacy|terms|gdpr|popia|accept|process|personal (data|information)|store "
       "(the|my|your)/"},
      {contact_form::FILL_SCRIPT,
       "/newsletter|marketing|offers|promotion|news and|updates|subscribe|mailing list/"},
      {contact_form::FILL_SCRIPT, "/confirm|repeat|again|verify|re-?enter/"},
      {contact_form::FILL_SCRIPT, "/^[-\\s]*(select|choose|please|pick)\\b|^[-\\s]*$/i"},
      {contact_form::FILL_SCRIPT, "/^(field|input|wpforms|form)?\\s*\\d*$/i"},
      {contact_form::FILL_SCRIPT, "/\\*\\s*$|\\(required\\)/i"},
      {contact_form::FILL_SCRIPT, "/send|submit|contact|enquir/i"},
      {contact_form::FILL_SCRIPT, "/phone|\\btel\\b|telephone|mobile|cell|contact.?n(o|umber)/"},
      {contact_form::FILL_SCRIPT, "/company|business|organi[sz]ation|\\bfirm\\b/"},
      {contact_form::FILL_SCRIPT, "/message|comment|enquiry|inquiry|question|details/"},
      {contact_form::CLICK_SEND_SCRIPT,
       "'button, input[type=\"submit\"], input[type=\"button\"], [role=\"button\"]'"},
      {contact_form::CLICK_SEND_SCRIPT,
       "/send|submit|contact|enquir|inquir|get in touch|request|book/i"},
      {contact_form::VALIDATION_SCRIPT,
       "'.wpcf7-not-valid-tip, .wpcf7-response-output, ' +\n    '[role=\"alert\"], "
       ".invalid-feedback, .field-error, .error-message, .form-error, .errors'"},
  };
  for (const auto& c : cases) EXPECT_NE(c.script.find(c.text), std::string_view::npos) << c.text;
}
