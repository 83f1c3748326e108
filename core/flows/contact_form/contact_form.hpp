#pragma once
// The page side of the contact-form engine: the scripts evaluated in a lead's page, filling its
// contact form from a lead's values, reading whether it was submitted, sending it in auto mode
// and deciding whether the message went out, and what keeps auto mode from sending.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/flows/contact_form/scripts_js.hpp"
#include "core/flows/records.hpp"
#include "platform/cdp/cdp.hpp"
#include "platform/http/http.hpp"
#include "platform/rt/result.hpp"

namespace contact_form {

// A function of the FillValues, the success test and the text budget; fill_form calls it.
inline constexpr std::string_view FILL_SCRIPT = js::fill;
// A function of a character limit that makes a cutter of the page texts a script sends back, the
// limit shared by all of them; given to the fill and validation scripts.
inline constexpr std::string_view TEXT_BUDGET_SCRIPT = js::text_budget;
// Evaluated as text: "clicked", "submitted", "no send button" or "form not found".
inline constexpr std::string_view CLICK_SEND_SCRIPT = js::click_send;
// A function of the text budget, called as a list of texts: at most three reasons the page
// gives for refusing the send.
inline constexpr std::string_view VALIDATION_SCRIPT = js::validation;
// True when the chosen form is gone from the page (or none was chosen on this document).
inline constexpr std::string_view FORM_GONE_SCRIPT = js::form_gone;
// True when the page shows a visible message box; the condition of the wait while a page loads.
inline constexpr std::string_view TEXTAREA_READY_SCRIPT = js::textarea_ready;
// True while the page's text holds a thank-you or sent phrase.
inline constexpr std::string_view SUCCESS_TEXT_TEST = js::success_text;
// The send check: the listeners' flags and the success text, as a SubmitState.
extern const std::string SUBMIT_STATE_SCRIPT;

// Fills the best contact form of the page. A protocol failure or a script exception is a Cdp
// error; a result without a value or of the wrong shape a Json error.
Result<flows::FillReport, CoreError> fill_form(const cdp::Page& page,
                                               const flows::FillValues& values,
                                               std::stop_token st = {});

// Never fails: any failure reads as all three flags false (no sign of a submission yet).
flows::SubmitState submit_state(const cdp::Page& page, std::stop_token st = {});

// True when the page showed no thank-you or sent text at the first press of the watched form's
// send button since the last fill (the click listener notes it at that press). Never fails:
// false when the text was there, when nothing was pressed, and on any error.
bool success_text_new_since_press(const cdp::Page& page, std::stop_token st = {});

// True when the watched form of an earlier document of this site was submitted and the tab
// went on to a new page (a form that posts to a thank-you page). Never fails: false on any error.
bool submitted_before_navigation(const cdp::Page& page, std::stop_token st = {});

// Clears the two submission flags of the current document and the mark a submission leaves for
// the next page, so that only a send made after the next fill counts. Failures are ignored: a
// document without the flags has nothing to clear.
void reset_submit_flags(const cdp::Page& page, std::stop_token st = {});

// Brings the tab to the page of the lead's site that holds its contact form and fills it: the
// saved contact page as stored, else the contact link of the site's raw HTML (fetched with
// `client` when there is one; any failure of that fetch only means no link), else the site,
// with one more look in the rendered page for a contact link. At most two navigations and two
// markup reads. The report's empty address becomes the one the tab showed before the fill.
Result<flows::FillReport, CoreError> open_and_fill(
    const cdp::Page& page, const http::Client* client, std::string_view contact_url,
    std::string_view website, const flows::FillValues& values, std::stop_token st = {});

// What one auto-send did.
struct SendOutcome {
  // The click script answered "clicked" or "submitted", or its evaluation had gone to the
  // browser when a stop or the browser's end cut it off: the page may have sent the message,
  // whatever came after.
  bool pressed = false;
  // A stop request ended the confirmation wait before it decided. A confirmation found in the
  // same poll still counts as sent.
  bool stopped = false;
  // Why the message is not known to have gone out; none when it was confirmed.
  std::optional<std::string> reason;

  bool sent() const { return !stopped && !reason; }
  bool operator==(const SendOutcome&) const = default;
};

// Presses the send button of the form the last fill chose (once at most), then looks for a sign
// that the message went out within the confirmation window. Only the click's evaluation can
// fail, and only when the browser answered it or never got it: a stop or the browser's end
// after the click went out answers pressed and stopped.
Result<SendOutcome, CoreError> submit_and_confirm(const cdp::Page& page, std::stop_token st = {});

// The address reads like a page shown after sending (ASCII letters compared without case).
bool url_looks_sent(std::string_view url);

// Why auto mode must not send this form, or none.
std::optional<std::string> auto_blocker(const flows::FillReport& report,
                                        const std::vector<std::string>& missing_vars);

}  // namespace contact_form
