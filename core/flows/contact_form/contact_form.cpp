#include "core/flows/contact_form/contact_form.hpp"

#include <array>

#include "core/browser/browser.hpp"
#include "platform/rt/ascii.hpp"
#include "platform/rt/rt.hpp"
#include "platform/rt/timeouts.hpp"

namespace contact_form {
namespace {

// The click script's answer read as text, as browser::eval reads a value.
Result<std::string, CoreError> click_answer(const cdp::Res<std::optional<json::Value>>& r) {
  if (!r) return fail(browser::cdp_error(r.error()));
  if (!*r) return fail(CoreError::json(InnerError("No value found")));
  auto text = browser::FromJs<std::string>::read(**r);
  if (!text) return fail(CoreError::json(InnerError(std::move(text.error()))));
  return std::move(*text);
}

// The validation script called with the text budget.
const std::string kValidationCall =
    "(" + std::string(VALIDATION_SCRIPT) + ")(" + std::string(TEXT_BUDGET_SCRIPT) + ")";

}  // namespace

const std::string SUBMIT_STATE_SCRIPT =
    "({ submitted: !!window.__cvSubmitted, clicked: !!window.__cvClicked, success_text: " +
    std::string(SUCCESS_TEXT_TEST) + " })";

Result<flows::FillReport, CoreError> fill_form(const cdp::Page& page,
                                               const flows::FillValues& values,
                                               std::stop_token st) {
  // The values travel as one JSON literal, the call's first argument: no lead text is ever
  // spliced into the script any other way. The second is the program's own success test, which
  // the click listener runs at a press; the third the cut of the texts the report carries.
  const std::string args = values.to_json();
  constexpr std::string_view kSuccessArg = ", () => ";
  std::string expr;
  expr.reserve(FILL_SCRIPT.size() + args.size() + kSuccessArg.size() + SUCCESS_TEXT_TEST.size() +
               TEXT_BUDGET_SCRIPT.size() + 6);
  expr += '(';
  expr += FILL_SCRIPT;
  expr += ")(";
  expr += args;
  expr += kSuccessArg;
  expr += SUCCESS_TEXT_TEST;
  expr += ", ";
  expr += TEXT_BUDGET_SCRIPT;
  expr += ')';
  auto v = browser::detail::eval_value(page, expr, st);
  if (!v) return fail(std::move(v.error()));
  auto report = flows::FillReport::from_value(*v);
  if (!report) return fail(CoreError::json(InnerError(std::move(report.error()))));
  return std::move(*report);
}

flows::SubmitState submit_state(const cdp::Page& page, std::stop_token st) {
  auto v = browser::detail::eval_value(page, SUBMIT_STATE_SCRIPT, st);
  if (!v) return {};
  auto s = flows::SubmitState::from_value(*v);
  if (!s) return {};
  return *s;
}

bool success_text_new_since_press(const cdp::Page& page, std::stop_token st) {
  auto v = browser::eval<bool>(page, "window.__cvSuccessAtPress === false", st);
  return v && *v;
}

bool submitted_before_navigation(const cdp::Page& page, std::stop_token st) {
  auto v = browser::eval<bool>(page,
                               "(() => { try { return !!sessionStorage.getItem('__cvSent'); } "
                               "catch (e) { return false; } })()",
                               st);
  return v && *v;
}

Result<SendOutcome, CoreError> submit_and_confirm(const cdp::Page& page, std::stop_token st) {
  SendOutcome out;
  // Never press after a stop: the caller no longer wants the message sent.
  if (st.stop_requested()) {
    out.stopped = true;
    return out;
  }
  const std::string before_url = browser::current_url(page, st);
  const bool success_before = submit_state(page, st).success_text;

  // Once the click has gone to the browser the page may send, whatever becomes of our call: a
  // submit handler that opens a dialog holds the answer until the dialog is closed. A stop or
  // the browser's end from then on comes after the press, and the confirmation wait below
  // decides (it ends at once on the stop; a session's token also fires for a closed browser).
  bool written = false;
  const auto clicked = page.evaluate(CLICK_SEND_SCRIPT, st, &written);
  const bool unanswered = !clicked && written &&
                          (clicked.error().kind == cdp::Error::Kind::Stopped ||
                           clicked.error().kind == cdp::Error::Kind::Connection);
  if (!unanswered) {
    auto answer = click_answer(clicked);
    if (!answer) return fail(std::move(answer.error()));
    if (*answer != "clicked" && *answer != "submitted") {
      out.reason = "Couldn't send: " + *answer;
      return out;
    }
  }
  out.pressed = true;

  const rt::Timeouts limits = rt::timeouts();
  const auto deadline = rt::Clock::now() + limits.send_confirm_window;
  for (;;) {
    if (!rt::sleep_for(st, limits.send_poll_interval)) {
      out.stopped = true;
      return out;
    }
    const flows::SubmitState now = submit_state(page, st);
    const std::string url = browser::current_url(page, st);
    // An address that could not be read is never a change.
    const bool moved = !url.empty() && url != before_url;
    auto gone_read = browser::eval<bool>(page, FORM_GONE_SCRIPT, st);
    const bool gone = gone_read && *gone_read;
    // A sign seen in this poll stands even when a stop arrives with it.
    if (now.success_text && !success_before && (now.clicked || now.submitted || moved || gone))
      return out;
    if (moved && url_looks_sent(url)) return out;
    if (now.submitted && gone) return out;
    if (rt::Clock::now() >= deadline) break;
  }
  if (st.stop_requested()) {
    out.stopped = true;
    return out;
  }

  auto messages = browser::eval<std::vector<std::string>>(page, kValidationCall, st);
  std::string reason = "Couldn't confirm it sent";
  if (messages && !messages->empty()) {
    reason += ": ";
    for (size_t i = 0; i < messages->size() && i < 3; ++i) {
      if (i) reason += "; ";
      reason += (*messages)[i];
    }
  }
  out.reason = std::move(reason);
  return out;
}

bool url_looks_sent(std::string_view url) {
  const std::string lower = ascii::lower(url);
  static constexpr std::array<std::string_view, 5> kWords = {"thank", "success", "message-sent",
                                                             "confirmation", "submitted"};
  for (auto w : kWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

std::optional<std::string> auto_blocker(const flows::FillReport& report,
                                        const std::vector<std::string>& missing_vars) {
  if (!report.found && !report.embedded) return "No contact form found";
  if (!report.found) return "Form is embedded (" + *report.embedded + ")";
  if (report.captcha_visible) return "CAPTCHA: needs you";
  std::string unfilled;
  for (const auto& f : report.fields) {
    if (!f.required || f.filled) continue;
    if (!unfilled.empty()) unfilled += ", ";
    unfilled += f.label;
  }
  if (!unfilled.empty()) return "Required field not filled: " + unfilled;
  for (const auto& m : report.missing)
    if (m == "message") return "Couldn't fill the message box";
  if (!missing_vars.empty()) {
    std::string names;
    for (const auto& n : missing_vars) {
      if (!names.empty()) names += ", ";
      names += n;
    }
    return "Missing template details: " + names;
  }
  return std::nullopt;
}

}  // namespace contact_form
