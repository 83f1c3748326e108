#include "app/src/flows/contact_form/session.hpp"

#include <system_error>
#include <utility>

#include "app/src/app_state.hpp"
#include "app/src/events.hpp"
#include "app/src/flows/lead_facts.hpp"
#include "core/audit/fetch.hpp"
#include "core/flows/contact_form/contact_form.hpp"
#include "core/flows/template/template.hpp"
#include "platform/json/record.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"
#include "store/store.hpp"

namespace flows::contact_form {
namespace {

constexpr std::string_view kLogTarget = "corvantis_lib::outreach";

// A stop source fired by a parent token or by a time limit, whichever comes first.
class Limited {
 public:
  Limited(std::stop_token parent, std::chrono::milliseconds limit)
      : on_parent_(std::move(parent), Fire{src_}), timer_([src = src_, limit](std::stop_token t) {
          if (rt::sleep_for(t, limit)) src.request_stop();
        }) {}
  std::stop_token token() const { return src_.get_token(); }

 private:
  struct Fire {
    std::stop_source src;
    void operator()() const { src.request_stop(); }
  };
  std::stop_source src_;
  std::stop_callback<Fire> on_parent_;
  std::jthread timer_;
};

// Takes the slot's lock, trying it every few milliseconds; false when `st` fired first. (A timed
// wait on the lock would do the same, but the thread checker cannot follow it.)
bool lock_slot(std::unique_lock<std::mutex>& lk, std::stop_token st) {
  while (!lk.try_lock()) {
    if (!rt::sleep_for(st, std::chrono::milliseconds(10))) return false;
  }
  return !st.stop_requested();
}

}  // namespace

// ---- steps ----------------------------------------------------------------------------------

namespace detail {

StepStop::StepStop(std::stop_token stop, std::stop_token closed, std::chrono::milliseconds limit) {
  on_stop_.emplace(std::move(stop), Fire{src_});
  on_closed_.emplace(std::move(closed), Fire{src_});
  timer_ = std::jthread([src = src_, flag = timed_out_, limit](std::stop_token t) {
    if (rt::sleep_for(t, limit)) {
      flag->store(true);
      src.request_stop();
    }
  });
}

StepStop::~StepStop() {
  timer_.request_stop();
  if (timer_.joinable()) timer_.join();
}

std::string limit_text(std::string_view label, std::chrono::milliseconds limit) {
  return std::string(label) + " took longer than " + std::to_string(limit.count() / 1000) + "s";
}

std::string step_error(const OutreachSession& s, std::string_view label,
                       std::chrono::milliseconds limit, const StepStop& stop, std::string body) {
  if (s.closed.stop_requested()) return std::string(kBrowserClosed);
  if (s.stop.stop_requested()) return std::string(kStopped);
  if (stop.timed_out()) return limit_text(label, limit);
  return body;
}

}  // namespace detail

Result<std::string, std::string> read_url_body(const cdp::Page& page, std::stop_token st) {
  return browser::current_url(page, st);
}

std::string read_url_step(OutreachSession& s) {
  if (!s.tab) return {};
  const cdp::Page page = s.tab->page;
  auto r = run_step<std::string>(s, kReadingUrl, rt::timeouts().step_read_url,
                                 [&](std::stop_token st) { return read_url_body(page, st); });
  return r ? *r : std::string();
}

Result<flows::FillReport, std::string> refill_body(const cdp::Page& page,
                                                   const flows::FillValues& values,
                                                   std::stop_token st) {
  ::contact_form::reset_submit_flags(page, st);
  auto r = ::contact_form::fill_form(page, values, st);
  if (!r) return fail(r.error().display());
  return std::move(*r);
}

Result<lib::SessionEvent::Lead, std::string> open_lead(lib::AppState& state, OutreachSession& s,
                                                       const store::FlowLead& lead,
                                                       const lib::OutreachLimits& limits) {
  const std::string& key = lead.place_key;
  {
    std::lock_guard lk(s.history_mu);
    if (s.history.empty() || s.history.back() != key) s.history.push_back(key);
  }
  s.lead_shown = true;

  auto& st = *state.store;
  auto flow = st.get_flow(s.flow_id);
  if (!flow) return fail(flow.error().display());
  std::optional<store::Template> tmpl_row;
  if (flow->template_id) {
    auto t = st.get_template(*flow->template_id);
    if (!t) return fail(t.error().display());
    tmpl_row = std::move(*t);
  }
  auto profile = st.resolve_flow_profile(*flow);
  if (!profile) return fail(profile.error().display());
  const store::SenderProfile sender = *profile ? (*profile)->sender : store::SenderProfile{};

  const auto vars = flows::lead_facts(lead.place, sender);
  const flows::RenderedText subject = tmpl::render(tmpl_row ? tmpl_row->subject : "", vars);
  const flows::RenderedText message = tmpl::render(tmpl_row ? tmpl_row->body : "", vars);
  std::vector<std::string> missing = subject.missing;
  for (const auto& m : message.missing)
    if (std::find(subject.missing.begin(), subject.missing.end(), m) == subject.missing.end())
      missing.push_back(m);
  const store::FormAnswers answers =
      tmpl::render_answers(tmpl_row ? tmpl_row->form : store::FormAnswers::defaults(), vars);
  flows::FillValues values = tmpl::fill_values(answers, subject.text, message.text);
  values.agree_required = s.auto_mode;

  {
    std::lock_guard lk(s.lead_slot->mu);
    OpenLead open;
    open.place_key = key;
    open.name = lead.place.place.name;
    open.message = message.text;
    open.values = values;
    s.lead_slot->lead = std::move(open);
  }

  const std::string saved = lead.place.contact_url;
  const std::string website = lead.place.place.website;
  const http::Client* client = s.client ? &*s.client : nullptr;
  auto opened = run_step<flows::FillReport>(
      s, kOpening, rt::timeouts().step_open_lead,
      [&](std::stop_token stop) -> Result<flows::FillReport, std::string> {
        auto r = ::contact_form::open_and_fill(s.tab->page, client, saved, website, values, stop);
        if (!r) return fail(r.error().display());
        return std::move(*r);
      });

  flows::FillReport report;
  std::optional<std::string> blocker;
  if (!opened) {
    blocker = "Page didn't load: " + opened.error();
    report.missing = {"page error: " + opened.error()};
  } else {
    report = *opened;
  }
  if (s.closed.stop_requested()) return fail(std::string(kBrowserClosed));
  if (s.stop.stop_requested()) return fail(std::string(kStopped));

  flows::remember_contact_url(st, s.project_id, key, saved, report);
  if (opened) blocker = ::contact_form::auto_blocker(report, missing);
  {
    std::lock_guard lk(s.lead_slot->mu);
    if (s.lead_slot->lead) {
      s.lead_slot->lead->blocker = blocker;
      if (opened && s.lead_slot->lead->place_key == key) s.lead_slot->lead->filled = true;
    }
  }

  lib::SessionEvent::Lead out;
  out.lead = lead;
  out.subject = subject.text;
  out.message = message.text;
  out.missing_vars = std::move(missing);
  out.report = std::move(report);
  out.blocker = std::move(blocker);
  out.limits = limits;
  return out;
}

Result<SendVerdict, std::string> send_verdict(
    const std::optional<std::string>& reason,
    const std::optional<Result<::contact_form::SendOutcome, std::string>>& step, bool closed,
    bool stopped, std::chrono::milliseconds limit) {
  std::optional<std::string> why = reason;
  bool pressed = false;
  bool cut_short = false;  // the stop or the closed browser ended the send itself
  if (!why && step) {
    const auto& r = *step;
    if (!r) {
      why = "Couldn't send: " + r.error();
    } else if (r->stopped) {
      pressed = r->pressed;
      if (closed || stopped) {
        cut_short = true;
      } else {
        why = "Couldn't send: " + detail::limit_text(kSending, limit);
      }
    } else if (r->reason) {
      pressed = r->pressed;
      why = *r->reason;
    } else {
      return SendVerdict{"sent", "", true};
    }
  }
  std::optional<std::string> signal;
  if (closed) {
    signal = std::string(kBrowserClosed);
  } else if (stopped) {
    signal = std::string(kStopped);
  }
  if (signal && !pressed) return fail(*signal);
  if (signal && cut_short) why = "Couldn't confirm it sent: " + *signal;
  return SendVerdict{"failed", why.value_or(std::string()), pressed};
}

// ---- browser --------------------------------------------------------------------------------

OutreachSession::~OutreachSession() {
  submit_watcher.abort();
  closed_watcher.abort();
  submit_watcher = rt::Task();
  closed_watcher = rt::Task();
}

Result<std::shared_ptr<OutreachSession>, CoreError> open_browser(const BrowserParams& p) {
  {
    std::error_code ec;
    std::filesystem::create_directories(p.profile_dir, ec);
  }
  browser::LaunchOptions lo;
  lo.visible = true;
  lo.profile_dir = p.profile_dir;
  lo.chrome_path = p.browser_path;
  lo.block_resources = false;
  auto launched = browser::launch(lo);
  if (!launched) return fail(std::move(launched.error()));

  auto s = std::make_shared<OutreachSession>();
  s->flow_id = p.flow_id;
  s->project_id = p.project_id;
  s->closed = launched->closed_signal();
  {
    // A tab failure drops the browser without the orderly close (its process group is killed
    // with its handle) and starts no watcher.
    auto tab = browser::open_tab(*launched);
    if (!tab) return fail(std::move(tab.error()));
    // The session lives in this one tab, in a window of its own beside the browser's start-up
    // window. When the user closes that window (or its page crashes) the session is over just as
    // when the whole browser closes; the browser itself may stay up with its other window.
    if (auto w = browser::watch_tab(*tab, launched->closed); !w) return fail(std::move(w.error()));
    s->tab.emplace(std::move(*tab));
  }
  s->browser.emplace(std::move(*launched));
  if (auto c = audit::http_client()) s->client.emplace(std::move(*c));

  s->closed_watcher =
      rt::Task([events = p.events, closed = s->closed, flow = p.flow_id](std::stop_token task) {
        watch_browser_closed(events, closed, flow, task);
      });
  SubmitWatch w{p.events, s->closed, s->lead_slot, s->tab->page, p.store, p.flow_id};
  s->submit_watcher = rt::Task(
      [w = std::move(w)](std::stop_token task) mutable { watch_submit(std::move(w), task); });
  return s;
}

void close_browser(OutreachSession& s) {
  s.stop.request_stop();
  s.submit_watcher = rt::Task();  // aborts and joins
  s.closed_watcher = rt::Task();
  if (s.tab) {
    browser::Tab tab = std::move(*s.tab);
    s.tab.reset();
    if (s.closed.stop_requested()) {
      // The browser is gone: let the tab go without a word to it.
      for (auto& t : tab.tasks) t.abort();
      tab.tasks.clear();
    } else {
      Limited limit({}, rt::timeouts().outreach_tab_close);
      browser::close_tab(std::move(tab), limit.token());
    }
  }
  if (s.browser) {
    browser::BrowserSession b = std::move(*s.browser);
    s.browser.reset();
    browser::close(std::move(b));
  }
}

// ---- watchers -------------------------------------------------------------------------------

void watch_browser_closed(std::shared_ptr<lib::EventSink> events, std::stop_token closed,
                          int64_t flow_id, std::stop_token task) {
  rt::Notify gone;
  std::stop_callback on_closed(closed, [&gone] { gone.notify(); });
  if (!gone.wait(task)) return;  // aborted: the application closed the browser itself
  if (task.stop_requested()) return;
  if (events) events->emit("flow://browser_closed", std::to_string(flow_id));
}

void watch_submit(SubmitWatch w, std::stop_token task) {
  const auto limits = rt::timeouts();
  for (;;) {
    if (!rt::sleep_for(task, limits.watcher_pass)) return;
    if (w.closed.stop_requested()) return;
    std::unique_lock lk(w.slot->mu, std::defer_lock);
    if (!lock_slot(lk, task)) return;
    auto& lead = w.slot->lead;
    if (!lead || lead->handled || !lead->filled) continue;
    flows::SubmitState state;
    {
      Limited read(task, limits.watcher_read);
      state = ::contact_form::submit_state(w.page, read.token());
    }
    if (task.stop_requested()) return;
    bool sent = state.submitted;
    if (!sent && state.clicked && state.success_text) {
      // A thank-you text counts only when the page did not show it at the press: a page that
      // thanks every visitor shows it after a press its own checks stopped as well.
      Limited read(task, limits.watcher_read);
      sent = ::contact_form::success_text_new_since_press(w.page, read.token());
    }
    if (task.stop_requested()) return;
    if (!sent) {
      // The form posted to a new page of the site: the flags went with the old document, the
      // mark its submission left did not.
      Limited read(task, limits.watcher_read);
      sent = ::contact_form::submitted_before_navigation(w.page, read.token());
    }
    if (task.stop_requested()) return;
    if (!sent) continue;
    std::string url;
    {
      Limited read(task, limits.watcher_read);
      url = browser::current_url(w.page, read.token());
    }
    if (task.stop_requested()) return;
    // The user pressed the page's send button: a message of its own, counted as a press.
    auto written = w.store->set_flow_lead_state(w.flow_id, lead->place_key, "sent", lead->message,
                                                url, "", true);
    if (!written) {
      logging::warn(kLogTarget, "logging sent for {}: {}", lead->name, written.error().display());
      // A lead that left the flow has nowhere to log its send, and its press is already counted:
      // trying again would count it once more.
      if (written.error().kind == store::StoreError::Kind::NotFound) lead->handled = true;
      continue;
    }
    lead->handled = true;
    lead->logged = "sent";
    w.slot->logged_by_send[lead->place_key] = "sent";
    lib::SubmittedEvent ev{w.flow_id, lead->place_key, lead->name};
    if (w.events) w.events->emit("flow://submitted", json::to_json(ev));
  }
}

}  // namespace flows::contact_form

namespace flows {

void remember_contact_url(store::Store& store, int64_t project_id, std::string_view key,
                          std::string_view saved, const flows::FillReport& report) {
  if (!report.found || report.embedded || report.url.empty() || report.url == saved) return;
  if (auto r = store.set_contact_url(project_id, key, report.url); !r)
    logging::warn("corvantis_lib::outreach", "saving contact page for {}: {}", key,
                  r.error().display());
}

}  // namespace flows
