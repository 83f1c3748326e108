#include "app/src/flows/contact_form/commands.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "app/src/app_state.hpp"
#include "app/src/browser_install/browser_install.hpp"
#include "app/src/commands_args.hpp"
#include "app/src/flows/contact_form/session.hpp"
#include "app/src/runner/worker.hpp"
#include "app/src/settings.hpp"
#include "core/flows/contact_form/contact_form.hpp"
#include "platform/json/record.hpp"
#include "platform/rt/timeouts.hpp"
#include "store/store.hpp"

namespace lib::detail::outreach {
namespace {

namespace cf = flows::contact_form;

constexpr std::string_view kNoSession = "No outreach session is running.";
constexpr std::string_view kNoLead = "No lead is open.";
constexpr std::string_view kContacted = "Already contacted by another flow";
constexpr std::string_view kBeingSent =
    "This lead is being sent; its outcome is logged when the send ends.";

std::string event_json(SessionEvent::Kind k) {
  return json::to_json(SessionEvent{std::move(k)});
}

// Takes the session out of its slot and closes it; the caller holds the session lock.
void end_session(AppState& s) {
  if (auto old = std::exchange(s.session, nullptr)) cf::close_browser(*old);
}

}  // namespace

Reply start_session(AppState* s, EventSink&, const Call& c) {
  const auto flow_id = need<int64_t>(c, "flowId");
  const auto mode = maybe<std::string>(c, "mode");
  const auto queue_arg = maybe<std::string>(c, "queue");
  const std::string queue = queue_arg && *queue_arg == "failed" ? "failed" : "pending";
  const bool auto_mode = mode && *mode == "auto" && queue == "pending";

  auto flow = s->store->get_flow(flow_id);
  if (!flow) return fail(flow.error().display());
  if (flow->kind != "contact_form") return fail(flow->kind + " flows can't be run yet");

  s->cancel_session();
  std::lock_guard lk(s->session_mu);
  end_session(*s);

  const Settings settings = settings_copy(*s->settings);
  const auto found = browser_install::resolve_browser(settings.browser_path, s->data_dir);
  if (!found.path)
    return fail(
        std::string("No browser found. Install Google Chrome, or download Chromium in Settings."));

  cf::BrowserParams params;
  params.events = s->events;
  params.store = s->store;
  params.browser_path = *found.path;
  params.profile_dir = s->data_dir / "outreach-profile";
  params.flow_id = flow->id;
  params.project_id = flow->project_id;
  auto session = cf::open_browser(params);
  if (!session)
    return fail("Couldn't open the outreach browser: " + runner::failure_text(session.error()));
  (*session)->queue = queue;
  (*session)->auto_mode = auto_mode;
  {
    std::lock_guard c_lk(s->session_cancel_mu);
    s->session_cancel = (*session)->stop;
  }
  s->session = std::move(*session);

  if (flow->status == "active") return json::to_json(*flow);
  auto updated = s->store->update_flow(flow->id, std::nullopt, std::nullopt, "active");
  if (!updated) return fail(updated.error().display());
  return json::to_json(*updated);
}

Reply session_next(AppState* s, EventSink&, const Call&) {
  std::lock_guard lk(s->session_mu);
  auto sess = s->session;
  if (!sess) return fail(std::string(kNoSession));
  if (sess->closed.stop_requested()) return fail(std::string(cf::kBrowserClosed));
  auto limits = outreach_limits(*s);
  if (!limits) return fail(limits.error());
  sess->lead_shown = false;
  if (limits->sent_today >= static_cast<int64_t>(limits->max_per_day))
    return event_json(SessionEvent::LimitReached{*limits});
  if (limits->wait_seconds != 0)
    return event_json(SessionEvent::Wait{limits->wait_seconds, *limits});
  std::optional<store::FlowLead> next;
  for (;;) {
    auto found = s->store->next_flow_lead(sess->flow_id, sess->queue);
    if (!found) return fail(found.error().display());
    if (!*found) break;
    // Two flows of one kind may both hold a lead that neither had sent when it was added: the
    // business gets one message, from whichever flow reaches it first.
    auto contacted = s->store->sent_by_other_flow(sess->flow_id, (*found)->place_key);
    if (!contacted) return fail(contacted.error().display());
    if (!*contacted) {
      next = std::move(**found);
      break;
    }
    const store::FlowLead& l = **found;
    auto w = s->store->set_flow_lead_state(sess->flow_id, l.place_key, "skipped", l.message, l.url,
                                           kContacted);
    if (!w) return fail(w.error().display());
  }
  if (!next) {
    if (sess->queue == "pending")
      (void)s->store->update_flow(sess->flow_id, std::nullopt, std::nullopt, "done");
    return event_json(SessionEvent::Done{});
  }
  OutreachLimits shown = *limits;
  shown.wait_seconds = 0;
  auto lead = cf::open_lead(*s, *sess, *next, shown);
  if (!lead) return fail(lead.error());
  return event_json(std::move(*lead));
}

Reply session_previous(AppState* s, EventSink&, const Call&) {
  std::lock_guard lk(s->session_mu);
  auto sess = s->session;
  if (!sess) return fail(std::string(kNoSession));
  if (sess->closed.stop_requested()) return fail(std::string(cf::kBrowserClosed));
  std::string key;
  {
    std::lock_guard h(sess->history_mu);
    const size_t needed = sess->lead_shown ? 2 : 1;
    if (sess->history.size() < needed)
      return fail(std::string("There's no earlier lead in this session."));
    if (sess->lead_shown) sess->history.pop_back();
    key = std::move(sess->history.back());
    sess->history.pop_back();
  }
  auto lead = s->store->get_flow_lead(sess->flow_id, key);
  if (!lead) return fail(lead.error().display());
  if (!*lead) return fail(std::string("That lead is no longer in this flow."));
  auto limits = outreach_limits(*s);
  if (!limits) return fail(limits.error());
  auto opened = cf::open_lead(*s, *sess, **lead, *limits);
  if (!opened) return fail(opened.error());
  return event_json(std::move(*opened));
}

Reply stop_session(AppState* s, EventSink&, const Call&) {
  s->cancel_session();
  std::lock_guard lk(s->session_mu);
  end_session(*s);
  return std::string("null");
}

Reply delete_flow(AppState* s, EventSink&, const Call& c) {
  const auto id = need<int64_t>(c, "id");
  std::lock_guard lk(s->session_mu);
  if (s->session && s->session->flow_id == id) end_session(*s);
  auto r = s->store->delete_flow(id);
  if (!r) return fail(r.error().display());
  return std::string("null");
}

void end_project_session(AppState& s, int64_t project_id) {
  if (s.session && s.session->project_id == project_id) end_session(s);
}

Reply session_mark(AppState* s, EventSink&, const Call& c) {
  const auto outcome = need<std::string>(c, "outcome");
  // A mark is always for the open lead, which a send under way keeps open until it has logged.
  if (s->session_sending) return fail(std::string(kBeingSent));
  std::lock_guard lk(s->session_mu);
  auto sess = s->session;
  if (!sess) return fail(std::string(kNoSession));
  const std::string url = cf::read_url_step(*sess);
  std::lock_guard slot(sess->lead_slot->mu);
  auto& lead = sess->lead_slot->lead;
  if (!lead) return fail(std::string(kNoLead));
  const bool dnc = outcome == "do_not_contact";
  if (!dnc && outcome != "sent" && outcome != "failed" && outcome != "skipped" &&
      outcome != "no_form")
    return fail("unknown outcome " + outcome);
  const std::string state = dnc ? "skipped" : outcome;
  // What a send that pressed the button logged stands: the message may have gone out whatever a
  // mark says. The business can still ask not to be contacted again.
  const auto& by_send = sess->lead_slot->logged_by_send;
  if (auto it = by_send.find(lead->place_key); it != by_send.end()) {
    if (dnc) {
      auto r = s->store->set_do_not_contact(sess->project_id, {lead->place_key}, true);
      if (!r) return fail(r.error().display());
      lead->handled = true;
      return std::string("null");
    }
    if (it->second == state) return std::string("null");
    return fail("This lead's send already logged it as " + it->second + ".");
  }
  // Do not contact marks the place and logs the lead in one write: never one without the other.
  auto w = dnc ? s->store->skip_flow_lead_do_not_contact(sess->flow_id, lead->place_key,
                                                         lead->message, url)
               : s->store->set_flow_lead_state(sess->flow_id, lead->place_key, state, lead->message,
                                               url, "");
  if (!w) return fail(w.error().display());
  lead->handled = true;
  lead->logged = state;
  return std::string("null");
}

Reply session_refill(AppState* s, EventSink&, const Call& c) {
  const auto message = need<std::string>(c, "message");
  std::lock_guard lk(s->session_mu);
  auto sess = s->session;
  if (!sess) return fail(std::string(kNoSession));
  std::string key;
  flows::FillValues values;
  {
    std::lock_guard slot(sess->lead_slot->mu);
    auto& lead = sess->lead_slot->lead;
    if (!lead) return fail(std::string(kNoLead));
    lead->message = message;
    lead->values.message = message;
    key = lead->place_key;
    values = lead->values;
  }
  if (!sess->tab) return fail(std::string("the outreach browser is closed"));
  const cdp::Page page = sess->tab->page;
  auto report = cf::run_step<flows::FillReport>(
      *sess, cf::kFilling, rt::timeouts().step_fill,
      [&](std::stop_token st) { return cf::refill_body(page, values, st); });
  if (!report) return fail(report.error());
  {
    std::lock_guard slot(sess->lead_slot->mu);
    auto& lead = sess->lead_slot->lead;
    if (lead && lead->place_key == key) lead->filled = true;
  }
  flows::remember_contact_url(*s->store, sess->project_id, key, "", *report);
  return report->to_json();
}

Reply session_auto_submit(AppState* s, EventSink&, const Call&) {
  std::lock_guard lk(s->session_mu);
  auto sess = s->session;
  if (!sess) return fail(std::string(kNoSession));
  std::lock_guard slot(sess->lead_slot->mu);
  auto& lead = sess->lead_slot->lead;
  if (!lead) return fail(std::string(kNoLead));
  struct Sending {
    std::atomic<bool>& flag;
    explicit Sending(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~Sending() { flag = false; }
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;
  } sending(s->session_sending);
  auto reply = [](std::string outcome, std::string reason) -> Reply {
    return json::to_json(SubmitOutcome{std::move(outcome), std::move(reason)});
  };
  if (lead->handled) {
    const std::string logged = lead->logged.value_or("sent");
    if (logged == "sent") return reply("sent", "");
    return reply("failed", "Already logged as " + logged);
  }

  // The lead as stored now: it may have left the flow, been marked do-not-contact or been sent
  // since it was opened (a lead reopened by stepping back is opened in any state).
  auto stored = s->store->get_flow_lead(sess->flow_id, lead->place_key);
  if (!stored) return fail(stored.error().display());
  if (!*stored) return reply("failed", "That lead is no longer in this flow.");
  if ((*stored)->place.do_not_contact) return reply("failed", "Marked do not contact");
  if ((*stored)->state == "sent") return reply("sent", "");
  // Another flow of the same kind may have sent it since it was opened (another program on the
  // same data folder).
  auto contacted = s->store->sent_by_other_flow(sess->flow_id, lead->place_key);
  if (!contacted) return fail(contacted.error().display());
  if (*contacted) {
    auto w = s->store->set_flow_lead_state(sess->flow_id, lead->place_key, "skipped", lead->message,
                                           "", kContacted);
    if (!w) return fail(w.error().display());
    lead->handled = true;
    lead->logged = "skipped";
    return reply("failed", std::string(kContacted));
  }

  std::optional<std::string> reason;
  std::optional<Result<::contact_form::SendOutcome, std::string>> sent;
  if (lead->blocker) {
    reason = *lead->blocker;
  } else if (!sess->tab) {
    reason = "Couldn't send: the outreach browser is closed";
  } else {
    const cdp::Page page = sess->tab->page;
    sent = cf::run_step<::contact_form::SendOutcome>(
        *sess, cf::kSending, rt::timeouts().step_send,
        [&](std::stop_token st) -> Result<::contact_form::SendOutcome, std::string> {
          auto r = ::contact_form::submit_and_confirm(page, st);
          if (!r) return fail(r.error().display());
          return *r;
        });
  }
  const auto verdict = cf::send_verdict(reason, sent, sess->closed.stop_requested(),
                                        sess->stop.stop_requested(), rt::timeouts().step_send);
  if (!verdict) return fail(verdict.error());
  const std::string& state = verdict->state;
  const std::string& why = verdict->reason;

  const std::string url = cf::read_url_step(*sess);
  auto w = s->store->set_flow_lead_state(sess->flow_id, lead->place_key, state, lead->message, url,
                                         why, verdict->pressed);
  // A lead that left the flow while it was sent fails here: its press is in the record of
  // messages sent, and the session reports the failure rather than the send. The watcher must
  // not take the page's thank-you for a hand send and count the press again.
  if (!w) {
    if (w.error().kind == store::StoreError::Kind::NotFound) lead->handled = true;
    return fail(w.error().display());
  }
  lead->handled = true;
  lead->logged = state;
  // Only a press protects what it logged: nothing went out for a lead the send could not press
  // (a blocker, a failure before the click), and the user may still send it by hand and mark it.
  if (verdict->pressed) sess->lead_slot->logged_by_send[lead->place_key] = state;
  return reply(state, why);
}

}  // namespace lib::detail::outreach
