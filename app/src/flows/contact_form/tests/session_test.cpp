// The outreach session through the dispatcher: a real store, the contact test sites and the
// visible outreach browser.
#include <signal.h>

#include "app/src/flows/contact_form/session.hpp"
#include "app/src/flows/contact_form/tests/support.hpp"

namespace outreach_test {
namespace {

// The browser's requests to a site (the page names), and whether the program's own HTTP client
// asked for anything.
struct SiteLog {
  std::vector<std::string> browser_pages;
  size_t client_requests = 0;
  std::vector<json::Value> submissions;
};
SiteLog site_log(const std::string& site) {
  SiteLog out;
  auto log = Session::sites_log(site);
  for (const auto& r : field(log, "requests").items()) {
    if (field(r, "browser").is_bool() && field(r, "browser").as_bool()) {
      if (field(r, "method").as_string() == "GET")
        out.browser_pages.push_back(field(r, "page").as_string());
    } else {
      ++out.client_requests;
    }
  }
  for (const auto& s : field(log, "submissions").items()) out.submissions.push_back(s);
  return out;
}

std::string posted(const json::Value& submission, const std::string& name) {
  for (const auto& f : field(submission, "fields").items())
    if (f.items()[0].as_string() == name) return f.items()[1].as_string();
  return "<absent>";
}

}  // namespace

json::Value Session::sites_log(const std::string& site) {
  return sites_->log(site);
}

TEST_F(Session, ErrorTextsWithoutASessionOrALead) {
  for (const char* cmd : {"session_next", "session_previous", "session_auto_submit"})
    EXPECT_EQ(err(cmd), "No outreach session is running.") << cmd;
  EXPECT_EQ(err("session_mark", R"({"outcome":"sent"})"), "No outreach session is running.");
  EXPECT_EQ(err("session_refill", R"({"message":"x"})"), "No outreach session is running.");
  EXPECT_EQ(*call("stop_session"), "null");
  EXPECT_EQ(err("start_session", R"({"flowId":999})"), "not found: flow 999");

  const std::string a = site("plain");
  const int64_t f = flow({lead(a, "Alpha")});
  auto started = start_session(f, "review");
  EXPECT_EQ(text(started, "status"), "active");
  EXPECT_TRUE(fs::is_directory(dir_ / "outreach-profile"));
  EXPECT_EQ(err("session_mark", R"({"outcome":"sent"})"), "No lead is open.");
  EXPECT_EQ(err("session_auto_submit"), "No lead is open.");
  EXPECT_EQ(err("session_refill", R"({"message":"x"})"), "No lead is open.");
  EXPECT_EQ(err("session_previous"), "There's no earlier lead in this session.");
  auto ev = ok("session_next");
  EXPECT_EQ(text(ev, "kind"), "lead");
  EXPECT_EQ(err("session_previous"), "There's no earlier lead in this session.");
  EXPECT_EQ(err("session_mark", R"({"outcome":"done"})"), "unknown outcome done");
  EXPECT_EQ(text(flow_lead(f, "pid-Alpha"), "state"), "pending");
  // A daily maximum of 0 is reached at once; the limit comes before the pause.
  auto settings = ok("get_settings");
  ok("save_settings", R"({"settings":{"browser_path":")" + text(settings, "browser_path") +
                          R"(","max_sends_per_day":0,"min_seconds_between":30}})");
  auto limit = ok("session_next");
  EXPECT_EQ(text(limit, "kind"), "limit_reached");
  EXPECT_EQ(field(field(limit, "limits"), "max_per_day").as_int(), 0);
  // The previous lead is the one on screen no longer: stepping back reopens it.
  EXPECT_EQ(text(ok("session_previous"), "kind"), "lead");
  EXPECT_EQ(*call("stop_session"), "null");
  EXPECT_EQ(err("session_next"), "No outreach session is running.");
  EXPECT_TRUE(fs::is_directory(dir_ / "outreach-profile"));
  EXPECT_TRUE(events_->payloads("flow://browser_closed").empty());
}

TEST_F(Session, AutoSessionSendsWhatItCanAndLogsEveryOutcome) {
  struct Site {
    const char* shape;
    const char* outcome;
    const char* reason;
    size_t submissions;
  };
  const Site table[] = {
      {"plain", "sent", "", 1},
      {"ajax", "sent", "", 1},
      {"captcha", "failed", "CAPTCHA: needs you", 0},
      {"noform", "failed", "No contact form found", 0},
      {"validated", "failed", "Couldn't confirm it sent: Please enter a valid phone number", 0},
  };
  std::vector<std::string> sites, keys;
  for (const auto& t : table) {
    sites.push_back(site(t.shape));
    keys.push_back(lead(sites.back(), std::string("Biz ") + t.shape));
  }
  const int64_t f = flow(keys);
  start_session(f, "auto");
  for (size_t i = 0; i < std::size(table); ++i) {
    auto ev = ok("session_next");
    ASSERT_EQ(text(ev, "kind"), "lead") << table[i].shape;
    EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[i]);
    EXPECT_EQ(text(ev, "message"),
              std::string("Dear Biz ") + table[i].shape + ", I am Sam Sender.");
    auto out = ok("session_auto_submit");
    EXPECT_EQ(text(out, "outcome"), table[i].outcome) << table[i].shape;
    EXPECT_EQ(text(out, "reason"), table[i].reason) << table[i].shape;
  }
  EXPECT_EQ(text(ok("session_next"), "kind"), "done");
  EXPECT_EQ(text(ok("list_flows", R"({"projectId":)" + S(project_) + "}").items()[0], "status"),
            "done");
  for (size_t i = 0; i < std::size(table); ++i) {
    auto l = flow_lead(f, keys[i]);
    EXPECT_EQ(text(l, "state"), table[i].outcome) << table[i].shape;
    EXPECT_EQ(text(l, "reason"), table[i].reason) << table[i].shape;
    EXPECT_EQ(text(l, "message"), std::string("Dear Biz ") + table[i].shape + ", I am Sam Sender.");
    auto log = site_log(sites[i]);
    // The validated form refuses in the page: nothing reaches the site.
    EXPECT_EQ(log.submissions.size(), table[i].submissions) << table[i].shape;
    for (const auto& s : log.submissions)
      EXPECT_EQ(posted(s, "message"),
                std::string("Dear Biz ") + table[i].shape + ", I am Sam Sender.");
    // The raw HTML links to the contact page: the browser goes straight there.
    if (std::string(table[i].shape) != "noform") {
      ASSERT_FALSE(log.browser_pages.empty()) << table[i].shape;
      EXPECT_EQ(log.browser_pages.front(), "contact") << table[i].shape;
    }
  }
  auto sent = flow_lead(f, keys[0]);
  EXPECT_EQ(text(field(sent, "place"), "status"), "contacted");
  EXPECT_FALSE(field(field(sent, "place"), "last_contacted_at").is_null());
  EXPECT_NE(text(sent, "url").find("thank-you"), std::string::npos);
  // The contact page found on the way is remembered for the next time.
  EXPECT_EQ(text(field(flow_lead(f, keys[2]), "place"), "contact_url"),
            sites_->url(sites[2], "contact"));
  // The watcher never logged what auto-send logged.
  EXPECT_TRUE(events_->payloads("flow://submitted").empty());

  // The failed leads, in their order, then "done" without touching the flow's status (the
  // start made it "active" again).
  auto started =
      ok("start_session", R"({"flowId":)" + S(f) + R"(,"mode":"auto","queue":"failed"})");
  EXPECT_EQ(text(started, "status"), "active");
  for (size_t i : {2, 3, 4}) {
    auto ev = ok("session_next");
    EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[i]);
    ok("session_mark", R"({"outcome":"skipped"})");
  }
  EXPECT_EQ(text(ok("session_next"), "kind"), "done");
  EXPECT_EQ(text(ok("list_flows", R"({"projectId":)" + S(project_) + "}").items()[0], "status"),
            "active");
}

TEST_F(Session, OpeningALeadFindsItsContactPage) {
  struct Case {
    const char* shape;
    bool saved;                      // the lead has its contact page saved
    std::vector<std::string> pages;  // the browser's page loads, in order
    bool client;                     // the program's own client fetched the home page
    const char* url_page;            // the page the report names
    bool slow_home = false;          // the home page answers after the fetch gave up
  };
  const std::vector<Case> cases = {
      {"plain", true, {"contact"}, false, "contact"},
      {"plain", false, {"contact"}, true, "contact"},
      {"scripted-link", false, {"", "contact"}, true, "contact"},
      {"about-only", false, {"", "about"}, true, "about"},
      {"late-box", false, {""}, true, ""},
      // The fetch gives up: the home page is opened in the tab and searched there.
      {"plain", false, {"", "contact"}, true, "contact", true},
  };
  rt::timeouts().contact_fetch = 1s;
  rt::timeouts().message_box_wait = 4s;
  std::vector<std::string> sites, keys;
  for (const auto& c : cases) {
    sites.push_back(site(c.shape));
    keys.push_back(lead(sites.back(), "Open " + std::to_string(keys.size()),
                        c.saved ? sites_->url(sites.back(), "contact") : ""));
    if (c.slow_home) sites_->delay(sites.back(), "", 2000);
  }
  const int64_t f = flow(keys);
  start_session(f, "review");
  for (size_t i = 0; i < cases.size(); ++i) {
    auto ev = ok("session_next");
    ASSERT_EQ(text(ev, "kind"), "lead");
    ASSERT_EQ(text(field(ev, "lead"), "place_key"), keys[i]);
    const auto& report = field(ev, "report");
    EXPECT_TRUE(field(report, "found").as_bool()) << cases[i].shape;
    EXPECT_EQ(text(report, "url"), sites_->url(sites[i], cases[i].url_page)) << cases[i].shape;
    auto log = site_log(sites[i]);
    EXPECT_EQ(log.browser_pages, cases[i].pages) << cases[i].shape;
    EXPECT_EQ(log.client_requests > 0, cases[i].client) << cases[i].shape;
    ok("session_mark", R"({"outcome":"skipped"})");
  }
  // The limits change only while no session runs: its watcher reads them from its own thread.
  EXPECT_EQ(*call("stop_session"), "null");
  rt::timeouts().message_box_wait = 1500ms;
  rt::timeouts().contact_fetch = 8s;
}

TEST_F(Session, AFailedOpeningStillOpensTheLeadWithItsBlocker) {
  // A lead whose saved contact page is no address at all: the browser refuses the navigation.
  store::Place nowhere;
  nowhere.name = "Nowhere";
  nowhere.place_id = "pid-Nowhere";
  ASSERT_TRUE(state_->store->upsert_place(project_, run_, nowhere));
  ASSERT_TRUE(state_->store->set_contact_url(project_, nowhere.place_id, "not an address"));
  // A lead whose site never answers within the opening's limit.
  const std::string held = site("plain");
  const std::vector<std::string> keys = {nowhere.place_id, lead(held, "Held")};
  const int64_t f = flow(keys);
  // The limits change only while no session runs: its watcher reads them from its own thread.
  rt::timeouts().step_open_lead = 2s;
  start_session(f, "auto");

  auto ev = ok("session_next");
  ASSERT_EQ(text(ev, "kind"), "lead");
  const std::string error = "browser error: Cannot navigate to invalid URL";
  const std::string blocker = "Page didn't load: " + error;
  EXPECT_EQ(text(ev, "blocker"), blocker);
  const auto& report = field(ev, "report");
  EXPECT_FALSE(field(report, "found").as_bool());
  ASSERT_EQ(field(report, "missing").items().size(), 1u);
  EXPECT_EQ(field(report, "missing").items()[0].as_string(), "page error: " + error);
  EXPECT_EQ(text(report, "url"), "");
  // Not logged, it is offered again; opened twice in a row, it is in the history once.
  EXPECT_EQ(text(field(ok("session_next"), "lead"), "place_key"), keys[0]);
  EXPECT_EQ(err("session_previous"), "There's no earlier lead in this session.");
  // Auto-send logs the blocker without touching the page.
  auto out = ok("session_auto_submit");
  EXPECT_EQ(text(out, "outcome"), "failed");
  EXPECT_EQ(text(out, "reason"), blocker);
  EXPECT_EQ(text(flow_lead(f, keys[0]), "reason"), blocker);

  sites_->hold(held, "*");
  ev = ok("session_next");
  sites_->release(held, "*");
  EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[1]);
  EXPECT_EQ(text(ev, "blocker"), "Page didn't load: Opening the contact page took longer than 2s");
  ASSERT_EQ(field(field(ev, "report"), "missing").items().size(), 1u);
  EXPECT_EQ(field(field(ev, "report"), "missing").items()[0].as_string(),
            "page error: Opening the contact page took longer than 2s");
  EXPECT_EQ(text(field(flow_lead(f, keys[1]), "place"), "contact_url"), "");
  EXPECT_EQ(text(flow_lead(f, keys[1]), "state"), "pending");
  EXPECT_EQ(*call("stop_session"), "null");
  rt::timeouts().step_open_lead = 60s;

  // A flow without a template: empty subject and message, and the message box left empty.
  const std::string bare = site("bare-textarea");
  const int64_t f2 = flow({lead(bare, "Bare")}, false);
  start_session(f2, "auto");
  ev = ok("session_next");
  EXPECT_EQ(text(ev, "subject"), "");
  EXPECT_EQ(text(ev, "message"), "");
  EXPECT_EQ(text(ev, "blocker"), "Couldn't fill the message box");
}

TEST_F(Session, ReviewModeHandSendsRefillAndDoNotContact) {
  const std::string a = site("ajax"), b = site("ajax"), c = site("ajax"),
                    e = site("validated-native"), d = site("plain");
  const std::vector<std::string> keys = {lead(a, "Ajax A"), lead(b, "Ajax B"), lead(c, "Ajax C"),
                                         lead(e, "Native E"), lead(d, "Plain D")};
  const int64_t f = flow(keys);
  start_session(f, "review");

  auto ev = ok("session_next");
  EXPECT_EQ(text(ev, "blocker"), "Required field not filled: I agree to the privacy policy");
  sites_->hand(a, "submit");
  ASSERT_TRUE(events_->wait("flow://submitted", 15s));
  auto la = flow_lead(f, keys[0]);
  EXPECT_EQ(text(la, "state"), "sent");
  EXPECT_EQ(text(la, "url"), sites_->url(a, "contact"));
  auto out = ok("session_auto_submit");
  EXPECT_EQ(text(out, "outcome"), "sent");
  EXPECT_EQ(site_log(a).submissions.size(), 1u);

  // B's home page comes 3 s late; meanwhile the tab still shows A's page, whose flags say
  // "submitted": the watcher must not take them for B's.
  sites_->delay(b, "", 3000);
  ev = ok("session_next");
  EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[1]);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(text(flow_lead(f, keys[1]), "state"), "pending");
  ok("session_mark", R"({"outcome":"skipped"})");
  out = ok("session_auto_submit");
  EXPECT_EQ(text(out, "outcome"), "failed");
  EXPECT_EQ(text(out, "reason"), "Already logged as skipped");
  EXPECT_EQ(site_log(b).submissions.size(), 0u);
  auto submitted = events_->payloads("flow://submitted");
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_NE(submitted[0].find("Ajax A"), std::string::npos);

  // C: an edited message refills the page; the hand's submission posts it and it is logged.
  ev = ok("session_next");
  EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[2]);
  auto report = ok("session_refill", R"({"message":"Edited words for C."})");
  EXPECT_TRUE(field(report, "found").as_bool());
  sites_->hand(c, "submit");
  ASSERT_TRUE(events_->wait("flow://submitted", 15s, 2));
  auto lc = flow_lead(f, keys[2]);
  EXPECT_EQ(text(lc, "state"), "sent");
  EXPECT_EQ(text(lc, "message"), "Edited words for C.");
  ASSERT_EQ(site_log(c).submissions.size(), 1u);
  EXPECT_EQ(posted(site_log(c).submissions[0], "message"), "Edited words for C.");

  // E: a press of the send button that the browser's own checks stop sends no submit event and
  // shows no thank-you text: nothing is logged.
  ev = ok("session_next");
  EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[3]);
  sites_->hand(e, "submit");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(text(flow_lead(f, keys[3]), "state"), "pending");
  EXPECT_EQ(events_->payloads("flow://submitted").size(), 2u);
  EXPECT_EQ(site_log(e).submissions.size(), 0u);
  ok("session_mark", R"({"outcome":"failed"})");

  // D: do not contact flags the place and logs "skipped"; brought back, auto-send refuses it.
  ev = ok("session_next");
  EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[4]);
  ok("session_mark", R"({"outcome":"do_not_contact"})");
  auto ld = flow_lead(f, keys[4]);
  EXPECT_EQ(text(ld, "state"), "skipped");
  EXPECT_TRUE(field(field(ld, "place"), "do_not_contact").as_bool());
  EXPECT_EQ(text(ok("session_next"), "kind"), "done");
  ev = ok("session_previous");
  EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[4]);
  out = ok("session_auto_submit");
  EXPECT_EQ(text(out, "outcome"), "failed");
  EXPECT_EQ(text(out, "reason"), "Marked do not contact");
  EXPECT_EQ(site_log(d).submissions.size(), 0u);
  EXPECT_EQ(text(flow_lead(f, keys[4]), "state"), "skipped");
  // Back to C, already sent: auto-send answers "sent" and sends nothing more.
  EXPECT_EQ(text(field(ok("session_previous"), "lead"), "place_key"), keys[3]);
  ev = ok("session_previous");
  EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[2]);
  out = ok("session_auto_submit");
  EXPECT_EQ(text(out, "outcome"), "sent");
  EXPECT_EQ(site_log(c).submissions.size(), 1u);
  // Back to the first lead, and no further.
  EXPECT_EQ(text(field(ok("session_previous"), "lead"), "place_key"), keys[1]);
  EXPECT_EQ(text(field(ok("session_previous"), "lead"), "place_key"), keys[0]);
  EXPECT_EQ(err("session_previous"), "There's no earlier lead in this session.");
  EXPECT_EQ(events_->payloads("flow://submitted").size(), 2u);
  EXPECT_EQ(site_log(a).submissions.size(), 1u);
}

// Most contact forms post to a thank-you page: the document that held the submission flags is
// gone when the watcher looks, and the send is still noticed, once, with the page it led to.
TEST_F(Session, AHandSendThatLoadsANewPageIsLogged) {
  const std::string p = site("plain"), q = site("plain");
  const std::vector<std::string> keys = {lead(p, "Plain P"), lead(q, "Plain Q")};
  const int64_t f = flow(keys);
  start_session(f, "review");
  ok("session_next");
  sites_->hand(p, "submit");
  // The watcher notices the send on its next pass after the thank-you page has loaded, which a
  // busy machine can delay by seconds.
  ASSERT_TRUE(events_->wait("flow://submitted", 15s));
  auto lp = flow_lead(f, keys[0]);
  EXPECT_EQ(text(lp, "state"), "sent");
  EXPECT_EQ(text(lp, "url"), sites_->url(p, "thank-you"));
  EXPECT_EQ(site_log(p).submissions.size(), 1u);

  // The next lead on the same site starts clean: opened and left alone, it is not logged.
  auto ev = ok("session_next");
  EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[1]);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(text(flow_lead(f, keys[1]), "state"), "pending");
  EXPECT_EQ(events_->payloads("flow://submitted").size(), 1u);
}

// A thank-you text is a sign of a hand send only when the page did not show it at the press.
// A contact page that thanks every visitor, above a form with a required consent box: a press
// that the browser's own checks stop leaves the text as it was and logs nothing; the send that
// goes out once the box is ticked is logged, once. A button without a form whose script thanks
// the visitor in its place is logged by the new text alone.
TEST_F(Session, AThankYouTextShownBeforeThePressIsNoSign) {
  const std::string a = site("early-text-consent"), b = site("script-button");
  const std::vector<std::string> keys = {lead(a, "Acme"), lead(b, "Scripted")};
  const int64_t f = flow(keys);
  // The watcher looks often, so a wrong log would come early in the wait below. The limits
  // change only while no session runs: its watcher reads them from its own thread.
  rt::timeouts().watcher_pass = 100ms;
  start_session(f, "review");
  ok("session_next");
  const cdp::Page page = state_->session->tab->page;

  sites_->hand(a, "press");
  ASSERT_TRUE(browser::wait_for(page, "window.__cvClicked", 15s));
  EXPECT_FALSE(events_->wait("flow://submitted", 2s));
  EXPECT_EQ(text(flow_lead(f, keys[0]), "state"), "pending");
  EXPECT_EQ(site_log(a).submissions.size(), 0u);

  sites_->hand(a, "submit");
  ASSERT_TRUE(events_->wait("flow://submitted", 15s));
  EXPECT_EQ(text(flow_lead(f, keys[0]), "state"), "sent");
  // The watcher may log the submit event before the post has arrived.
  ASSERT_TRUE(browser::wait_for(page, "location.pathname.endsWith('/thank-you')", 15s));
  EXPECT_EQ(site_log(a).submissions.size(), 1u);
  EXPECT_EQ(events_->payloads("flow://submitted").size(), 1u);

  auto ev = ok("session_next");
  EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[1]);
  sites_->hand(b, "press");
  ASSERT_TRUE(events_->wait("flow://submitted", 15s, 2));
  EXPECT_NE(events_->payloads("flow://submitted")[1].find("Scripted"), std::string::npos);
  EXPECT_EQ(text(flow_lead(f, keys[1]), "state"), "sent");
  EXPECT_EQ(*call("stop_session"), "null");
  rt::timeouts().watcher_pass = saved_->watcher_pass;
}

// A submit handler that opens a dialog holds the click's answer until the dialog closes, while
// the post may still go out: a stop or a closed browser then logs the lead failed, and the next
// session leaves it alone.
TEST_F(Session, AStopOrAClosedBrowserWhileTheSendsDialogIsOpenLogsTheLeadFailed) {
  struct Case {
    const char* how;
    const char* reason;
  };
  const Case cases[] = {
      {"stopped", "Couldn't confirm it sent: Stopped."},
      {"closed", "Couldn't confirm it sent: The outreach browser was closed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string a = site("submit-alert");
    const std::string key = lead(a, std::string("Alerting ") + c.how);
    const int64_t f = flow({key});
    start_session(f, "auto");
    ASSERT_EQ(text(field(ok("session_next"), "lead"), "place_key"), key);
    const pid_t pid = state_->session->browser->browser.pid();
    auto dialogs = state_->session->tab->page.subscribe({"Page.javascriptDialogOpening"});
    ASSERT_TRUE(dialogs);
    auto sending = start("session_auto_submit");
    ASSERT_TRUE(dialogs->next_until({}, rt::Clock::now() + 15s));
    if (std::string(c.how) == "stopped") {
      EXPECT_EQ(*call("stop_session"), "null");
    } else {
      ::kill(-pid, SIGKILL);
    }
    auto out = sending.get();
    ASSERT_TRUE(out) << out.error();
    auto outcome = json::parse(*out).value_or(json::Value());
    EXPECT_EQ(text(outcome, "outcome"), "failed");
    EXPECT_EQ(text(outcome, "reason"), c.reason);
    auto logged = flow_lead(f, key);
    EXPECT_EQ(text(logged, "state"), "failed");
    EXPECT_EQ(text(logged, "reason"), c.reason);

    start_session(f, "auto");
    EXPECT_EQ(text(ok("session_next"), "kind"), "done");
    EXPECT_EQ(*call("stop_session"), "null");
  }
}

TEST_F(Session, StoppingWhileAPageIsHeldAndDuringTheConfirmation) {
  const std::string held = site("plain"), slow = site("validated");
  const std::vector<std::string> keys = {lead(slow, "Validated"), lead(held, "Held")};
  const int64_t f = flow(keys);
  rt::timeouts().send_confirm_window = 10s;
  start_session(f, "auto");
  ok("session_next");
  auto sending = start("session_auto_submit");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(*call("stop_session"), "null");
  auto out = sending.get();
  ASSERT_TRUE(out) << out.error();
  auto outcome = json::parse(*out).value_or(json::Value());
  EXPECT_EQ(text(outcome, "outcome"), "failed");
  EXPECT_EQ(text(outcome, "reason"), "Couldn't confirm it sent: Stopped.");
  EXPECT_EQ(text(flow_lead(f, keys[0]), "state"), "failed");
  EXPECT_EQ(text(flow_lead(f, keys[0]), "reason"), "Couldn't confirm it sent: Stopped.");
  rt::timeouts().send_confirm_window = 3s;

  // The held lead: its home page and its contact page never answer. A new session ends the
  // opening under way and takes over.
  sites_->hold(held, "*");
  start_session(f, "auto");
  const pid_t replaced = state_->session->browser->browser.pid();
  auto opening = start("session_next");
  std::this_thread::sleep_for(1s);
  start_session(f, "auto");
  auto first = opening.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Stopped.");
  EXPECT_NE(::kill(replaced, 0), 0);
  // Stopping ends it too, at once.
  auto next = start("session_next");
  std::this_thread::sleep_for(1s);
  // The opening answers within 2 s; the stop's reply also waits for the browser to close.
  const auto t0 = std::chrono::steady_clock::now();
  auto stopping = start("stop_session");
  auto r = next.get();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(*stopping.get(), "null");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Stopped.");
  sites_->release(held, "*");
  EXPECT_EQ(text(flow_lead(f, keys[1]), "state"), "pending");
  EXPECT_TRUE(events_->payloads("flow://browser_closed").empty());
}

TEST_F(Session, ClosedBrowserReplacedSessionAndDeletedFlow) {
  const std::string a = site("plain");
  const std::string key = lead(a, "Closing");
  const int64_t f = flow({key});
  start_session(f, "review");
  ok("session_next");
  pid_t pid = state_->session->browser->browser.pid();
  ASSERT_GT(pid, 0);
  ::kill(-pid, SIGKILL);
  ASSERT_TRUE(events_->wait("flow://browser_closed", 5s));
  EXPECT_EQ(events_->payloads("flow://browser_closed"), std::vector<std::string>{S(f)});
  EXPECT_EQ(err("session_next"), "The outreach browser was closed.");
  EXPECT_EQ(err("session_previous"), "The outreach browser was closed.");
  EXPECT_EQ(err("session_auto_submit"), "The outreach browser was closed.");
  EXPECT_EQ(text(flow_lead(f, key), "state"), "pending");
  // A refill that cannot run still keeps the edited message for the lead's log.
  EXPECT_EQ(err("session_refill", R"({"message":"Edited after the close."})"),
            "The outreach browser was closed.");
  EXPECT_EQ(*call("session_mark", R"({"outcome":"no_form"})"), "null");
  auto l = flow_lead(f, key);
  EXPECT_EQ(text(l, "state"), "no_form");
  EXPECT_EQ(text(l, "url"), "");
  EXPECT_EQ(text(l, "message"), "Edited after the close.");
  EXPECT_EQ(*call("stop_session"), "null");

  // A new session replaces a running one on the same profile folder; deleting the running
  // flow closes its browser; the folder outlives both.
  start_session(f, "review");
  const pid_t first = state_->session->browser->browser.pid();
  start_session(f, "review");
  ASSERT_TRUE(state_->session);
  EXPECT_NE(state_->session->browser->browser.pid(), first);
  EXPECT_NE(::kill(first, 0), 0);
  const pid_t second = state_->session->browser->browser.pid();
  // Deleting another flow leaves the session alone.
  const int64_t other = flow({key});
  EXPECT_EQ(*call("delete_flow", R"({"id":)" + S(other) + "}"), "null");
  ASSERT_TRUE(state_->session);
  EXPECT_EQ(::kill(second, 0), 0);
  EXPECT_EQ(*call("delete_flow", R"({"id":)" + S(f) + "}"), "null");
  EXPECT_FALSE(state_->session);
  EXPECT_NE(::kill(second, 0), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "outreach-profile"));
  EXPECT_EQ(events_->payloads("flow://browser_closed").size(), 1u);
}

TEST_F(Session, ClosingTheSessionWindowEndsTheSession) {
  // The user closes the window that shows the lead; the browser's start-up window stays open.
  const std::string a = site("plain"), b = site("plain");
  const std::vector<std::string> keys = {lead(a, "Closing A"), lead(b, "Closing B")};
  const int64_t f = flow(keys);
  start_session(f, "auto");
  ok("session_next");
  const pid_t pid = state_->session->browser->browser.pid();
  ASSERT_TRUE(state_->session->tab->page.call("Page.close", json::Value::object()));
  ASSERT_TRUE(events_->wait("flow://browser_closed", 5s));
  EXPECT_EQ(events_->payloads("flow://browser_closed"), std::vector<std::string>{S(f)});
  EXPECT_EQ(::kill(pid, 0), 0) << "the browser outlives the session's window";
  EXPECT_EQ(err("session_next"), "The outreach browser was closed.");
  EXPECT_EQ(err("session_refill", R"({"message":"x"})"), "The outreach browser was closed.");
  // Nothing is logged for the leads the closed window never sent.
  EXPECT_EQ(text(flow_lead(f, keys[0]), "state"), "pending");
  EXPECT_EQ(text(flow_lead(f, keys[1]), "state"), "pending");
  EXPECT_EQ(site_log(a).submissions.size(), 0u);
  // Stopping closes what is left of the browser.
  EXPECT_EQ(*call("stop_session"), "null");
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(events_->payloads("flow://browser_closed").size(), 1u);
}

}  // namespace outreach_test
