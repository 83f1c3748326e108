#pragma once
// The outreach session: one flow worked in one visible browser with one tab, the lead on
// screen, the leads opened so far, the steps every browser action runs as, and the two watchers
// that run beside it (a closed browser, a form the user sent by hand).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/src/records_replies.hpp"
#include "core/browser/browser.hpp"
#include "core/error.hpp"
#include "core/flows/contact_form/contact_form.hpp"
#include "core/flows/records.hpp"
#include "platform/http/http.hpp"
#include "platform/rt/result.hpp"
#include "platform/rt/rt.hpp"

namespace store {
class Store;
}
namespace lib {
class AppState;
class EventSink;
}  // namespace lib

namespace flows::contact_form {

// The session's record of the lead on screen.
struct OpenLead {
  std::string place_key;
  std::string name;
  std::string message;  // the rendered message, or the text last given to a refill
  flows::FillValues values;
  std::optional<std::string> blocker;  // none until the opening step has finished
  bool handled = false;                // its outcome has been logged
  // A fill has returned a report for this lead in this session. The page's submission flags
  // mean something for this lead only from then on: until then they may be left over from the
  // previous lead's page.
  bool filled = false;
  // The state last logged for it by a mark, an auto-send or the watcher.
  std::optional<std::string> logged;
};

// The open lead behind its own lock. The watcher's wait for it is stop-aware (the lock tried
// every few milliseconds), so aborting the watcher never waits for a command's long send.
struct LeadSlot {
  std::mutex mu;
  std::optional<OpenLead> lead;
  // What a send that pressed the send button logged in this session (auto-send's press, or a
  // hand send the watcher saw), by place key. A mark never replaces it, whichever opening of the
  // lead the mark comes from; "Don't contact" marks the business and leaves it as logged.
  std::map<std::string, std::string> logged_by_send;
};

struct OutreachSession {
  OutreachSession() = default;
  ~OutreachSession();  // aborts the watchers before the tab and the browser go
  OutreachSession(const OutreachSession&) = delete;
  OutreachSession& operator=(const OutreachSession&) = delete;

  std::optional<browser::BrowserSession> browser;
  std::optional<browser::Tab> tab;
  int64_t flow_id = 0;
  int64_t project_id = 0;
  std::string queue = "pending";  // "pending" or "failed"
  bool auto_mode = false;
  std::shared_ptr<LeadSlot> lead_slot = std::make_shared<LeadSlot>();
  std::mutex history_mu;
  std::vector<std::string> history;  // place keys of the leads opened, oldest first
  // The last history entry is the lead on screen. Only session commands touch it, under the
  // session lock.
  bool lead_shown = false;
  std::stop_token closed;  // fires when the browser's connection ends
  std::stop_source stop;   // the session's stop token; AppState::session_cancel holds a copy
  std::optional<http::Client> client;
  rt::Task submit_watcher;
  rt::Task closed_watcher;
};

// ---- browser --------------------------------------------------------------------------------

struct BrowserParams {
  std::shared_ptr<lib::EventSink> events;
  std::shared_ptr<store::Store> store;
  std::filesystem::path browser_path;
  std::filesystem::path profile_dir;  // created when missing, never removed
  int64_t flow_id = 0;
  int64_t project_id = 0;
};

// A visible browser on the persistent profile, its one tab, the HTTP client (none when it cannot
// be built) and both watchers running. A tab that cannot be opened ends the browser at once.
Result<std::shared_ptr<OutreachSession>, CoreError> open_browser(const BrowserParams& params);

// The orderly end: the stop token, the submit watcher, the closed watcher, the tab (within its
// limit, or let go without a word to a browser that is already gone), then the browser. No
// "flow://browser_closed" comes from a browser closed this way. Never fails.
void close_browser(OutreachSession& session);

// ---- steps ----------------------------------------------------------------------------------

// A step body: runs on the command's thread under the step's token and answers a value or an
// error text.
template <class T>
using StepBody = std::function<Result<T, std::string>(std::stop_token)>;

namespace detail {

// One step's stop: the session's stop token, the closed signal and the step's deadline.
class StepStop {
 public:
  StepStop(std::stop_token stop, std::stop_token closed, std::chrono::milliseconds limit);
  ~StepStop();
  StepStop(const StepStop&) = delete;
  StepStop& operator=(const StepStop&) = delete;
  std::stop_token token() const { return src_.get_token(); }
  bool timed_out() const { return timed_out_->load(); }

 private:
  struct Fire {
    std::stop_source src;
    void operator()() const { src.request_stop(); }
  };
  std::stop_source src_;
  std::shared_ptr<std::atomic<bool>> timed_out_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::stop_callback<Fire>> on_stop_;
  std::optional<std::stop_callback<Fire>> on_closed_;
  std::jthread timer_;
};

// The error of a step whose body failed: the closed signal, then the stop token, then the
// deadline, when one of them fired before the body returned; else the body's own error.
std::string step_error(const OutreachSession& s, std::string_view label,
                       std::chrono::milliseconds limit, const StepStop& stop, std::string body);

std::string limit_text(std::string_view label, std::chrono::milliseconds limit);

}  // namespace detail

// Runs `body` as the step `label`. A body that returned a value decides, whatever fired
// meanwhile; a failed body decides only when nothing fired before it returned.
template <class T>
Result<T, std::string> run_step(OutreachSession& s, std::string_view label,
                                std::chrono::milliseconds limit, const StepBody<T>& body) {
  if (!s.tab) return fail(std::string("the outreach browser is closed"));
  detail::StepStop stop(s.stop.get_token(), s.closed, limit);
  auto r = body(stop.token());
  if (r) return r;
  return fail(detail::step_error(s, label, limit, stop, std::move(r.error())));
}

inline constexpr std::string_view kOpening = "Opening the contact page";
inline constexpr std::string_view kReadingUrl = "Reading the URL";
inline constexpr std::string_view kFilling = "Filling the form";
inline constexpr std::string_view kSending = "Sending";

inline constexpr std::string_view kStopped = "Stopped.";
inline constexpr std::string_view kBrowserClosed = "The outreach browser was closed.";

// The tab's address; the empty text on any failure of the step.
std::string read_url_step(OutreachSession& s);
Result<std::string, std::string> read_url_body(const cdp::Page& page, std::stop_token st);
// Fills whatever page the tab shows with `values`; an empty report address stays empty. Only a
// send made after this fill counts for the lead.
Result<flows::FillReport, std::string> refill_body(const cdp::Page& page,
                                                   const flows::FillValues& values,
                                                   std::stop_token st);

// Opens one lead: history, message, the slot replaced before the tab is touched, the opening
// step, the contact page remembered, the blocker.
Result<lib::SessionEvent::Lead, std::string> open_lead(lib::AppState& state, OutreachSession& s,
                                                       const store::FlowLead& lead,
                                                       const lib::OutreachLimits& limits);

// What auto-send logs for the open lead, or the command's error when nothing is written.
struct SendVerdict {
  std::string state;     // "sent" or "failed"
  std::string reason;    // empty when sent
  bool pressed = false;  // the send button was pressed: the message may have gone out
};
// `reason`: why nothing was sent (a blocker, no tab); else `step` is the "Sending" step's end.
// `closed` and `stopped` are the session's signals once the step is over. A confirmed send is
// logged whatever fired meanwhile; a send cut short after the press is logged failed, so it is
// never sent again; one cut short before the press leaves the lead as it was.
Result<SendVerdict, std::string> send_verdict(
    const std::optional<std::string>& reason,
    const std::optional<Result<::contact_form::SendOutcome, std::string>>& step, bool closed,
    bool stopped, std::chrono::milliseconds limit);

// ---- watchers -------------------------------------------------------------------------------

void watch_browser_closed(std::shared_ptr<lib::EventSink> events, std::stop_token closed,
                          int64_t flow_id, std::stop_token task);

struct SubmitWatch {
  std::shared_ptr<lib::EventSink> events;
  std::stop_token closed;
  std::shared_ptr<LeadSlot> slot;
  cdp::Page page;
  std::shared_ptr<store::Store> store;
  int64_t flow_id = 0;
};
void watch_submit(SubmitWatch w, std::stop_token task);

}  // namespace flows::contact_form

namespace flows {

// Saves the report's page as the place's contact page when the fill found a form of its own
// there at a new address. `saved` is the page already known (empty for none). Failures are
// logged and otherwise ignored.
void remember_contact_url(store::Store& store, int64_t project_id, std::string_view key,
                          std::string_view saved, const flows::FillReport& report);

}  // namespace flows
