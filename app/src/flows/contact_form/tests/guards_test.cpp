// The session's guards against messaging a business more than the user allows: a lead another
// flow of the same kind has sent or pressed, the daily limit and the pause counted from every
// message that may have gone out (whatever becomes of its lead, flow or project), and marks that
// would overwrite what a press logged.
#include <future>

#include "app/src/flows/contact_form/tests/support.hpp"
#include "store/db.hpp"

namespace outreach_test {
namespace {

constexpr const char* kContacted = "Already contacted by another flow";

class Guards : public Session {
 protected:
  void limits(int max_per_day, int pause) {
    const std::string path = text(ok("get_settings"), "browser_path");
    ok("save_settings", R"({"settings":{"browser_path":")" + path +
                            R"(","auto_find_emails":false,"max_sends_per_day":)" + S(max_per_day) +
                            R"(,"min_seconds_between":)" + S(pause) + "}}");
  }
  std::string next_key() {
    auto ev = ok("session_next");
    EXPECT_EQ(text(ev, "kind"), "lead") << json::write(ev);
    return text(field(ev, "lead"), "place_key");
  }
  // Auto mode through the flow's pending leads, each sent, until the session stops taking
  // them; the kind of the event that stopped it.
  std::string auto_run(int64_t f) {
    start_session(f, "auto");
    std::string kind;
    for (int i = 0; i < 10; ++i) {
      auto ev = ok("session_next");
      kind = text(ev, "kind");
      if (kind != "lead") break;
      auto out = ok("session_auto_submit");
      EXPECT_EQ(text(out, "outcome"), "failed") << json::write(out);
      EXPECT_EQ(text(out, "reason"), "Couldn't confirm it sent");
    }
    EXPECT_EQ(*call("stop_session"), "null");
    return kind;
  }
  // Writes to leads.db over a connection of its own, as another program would.
  void exec(const std::string& sql) {
    auto db = store::db::Db::open((dir_ / "leads.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql)) << sql;
  }
};

}  // namespace

// Two flows of one kind may both hold a lead when both were filled before either sent it. The
// flow that runs second finds it sent by the other, logs it skipped and goes on to its next
// lead, in either mode: the business gets one message.
TEST_F(Guards, ALeadAnotherFlowOfTheSameKindSentIsSkipped) {
  for (const std::string mode : {"auto", "review"}) {
    SCOPED_TRACE(mode);
    const std::string shared = site("plain"), own = site("plain");
    const std::string k_shared = lead(shared, "Shared " + mode), k_own = lead(own, "Own " + mode);
    const int64_t first = flow({k_shared});
    const int64_t second = flow({k_shared, k_own});

    start_session(first, mode);
    ASSERT_EQ(next_key(), k_shared);
    if (mode == "auto") {
      EXPECT_EQ(text(ok("session_auto_submit"), "outcome"), "sent");
    } else {
      sites_->hand(shared, "submit");
      ASSERT_TRUE(events_->wait("flow://submitted", 15s));
    }
    ASSERT_EQ(text(flow_lead(first, k_shared), "state"), "sent");

    start_session(second, mode);
    EXPECT_EQ(next_key(), k_own);
    if (mode == "auto") {
      EXPECT_EQ(text(ok("session_auto_submit"), "outcome"), "sent");
    }
    auto skipped = flow_lead(second, k_shared);
    EXPECT_EQ(text(skipped, "state"), "skipped");
    EXPECT_EQ(text(skipped, "reason"), kContacted);
    EXPECT_EQ(text(flow_lead(first, k_shared), "state"), "sent");
    EXPECT_EQ(sites_->submissions(shared), 1u);
    EXPECT_EQ(sites_->submissions(own), mode == "auto" ? 1u : 0u);
    EXPECT_EQ(*call("stop_session"), "null");
  }
}

// The lead on screen may have been sent by another flow after it was opened (another program
// on the same data folder): an automatic send looks again right before it presses. A lead sent
// by a flow of another kind is still sent.
TEST_F(Guards, AutoSendLooksAgainBeforeItPressesAndOtherKindsDoNotCount) {
  const std::string late = site("plain"), mailed = site("plain");
  const std::string k_late = lead(late, "Late"), k_mailed = lead(mailed, "Mailed");
  const int64_t other = flow({k_late});
  const int64_t f = flow({k_late, k_mailed});
  // A flow of another kind can't be made through the program; written as a later build might.
  exec("INSERT INTO flows (project_id, kind, name, status, created_at, updated_at) VALUES (" +
       S(project_) + ", 'email', 'Mail', 'active', 't', 't')");
  exec(
      "INSERT INTO flow_leads (flow_id, place_key, state, added_at, updated_at) "
      "SELECT id, '" +
      k_mailed + "', 'sent', 't', 't' FROM flows WHERE kind = 'email'");

  start_session(f, "auto");
  ASSERT_EQ(next_key(), k_late);
  ASSERT_TRUE(state_->store->set_flow_lead_state(other, k_late, "sent", "", "", ""));
  auto out = ok("session_auto_submit");
  EXPECT_EQ(text(out, "outcome"), "failed");
  EXPECT_EQ(text(out, "reason"), kContacted);
  EXPECT_EQ(text(flow_lead(f, k_late), "state"), "skipped");
  EXPECT_EQ(text(flow_lead(f, k_late), "reason"), kContacted);
  EXPECT_EQ(sites_->submissions(late), 0u);

  ASSERT_EQ(next_key(), k_mailed);
  EXPECT_EQ(text(ok("session_auto_submit"), "outcome"), "sent");
  EXPECT_EQ(sites_->submissions(mailed), 1u);
}

// Many sites answer a sent form with their home page, which confirms nothing: the press still
// counts for the daily limit and the pause, and putting the lead back in the queue takes
// nothing back.
TEST_F(Guards, UnconfirmedSendsCountForTheDailyLimitAndThePause) {
  std::vector<std::string> sites, keys;
  for (int i = 0; i < 3; ++i) {
    sites.push_back(site("home-redirect"));
    keys.push_back(lead(sites.back(), "Home " + S(i)));
  }
  const int64_t f = flow(keys);
  limits(1, 600);
  start_session(f, "auto");
  ASSERT_EQ(next_key(), keys[0]);
  auto out = ok("session_auto_submit");
  EXPECT_EQ(text(out, "outcome"), "failed");
  EXPECT_EQ(text(out, "reason"), "Couldn't confirm it sent");

  auto limit = ok("session_next");
  EXPECT_EQ(text(limit, "kind"), "limit_reached");
  EXPECT_EQ(field(field(limit, "limits"), "sent_today").as_int(), 1);
  EXPECT_GT(field(field(limit, "limits"), "wait_seconds").as_int(), 0);

  limits(5, 600);
  auto wait = ok("session_next");
  ASSERT_EQ(text(wait, "kind"), "wait");
  EXPECT_GE(field(wait, "seconds").as_int(), 1);
  EXPECT_LE(field(wait, "seconds").as_int(), 600);

  ok("retry_flow_leads", R"({"flowId":)" + S(f) + "}");
  EXPECT_EQ(text(flow_lead(f, keys[0]), "state"), "pending");
  limits(1, 0);
  start_session(f, "auto");
  limit = ok("session_next");
  EXPECT_EQ(text(limit, "kind"), "limit_reached");
  EXPECT_EQ(field(field(limit, "limits"), "sent_today").as_int(), 1);

  size_t submissions = 0;
  for (const auto& s : sites) submissions += sites_->submissions(s);
  EXPECT_EQ(submissions, 1u);
}

// A mark for the lead an automatic send is working on is refused at once, and so is one after
// the send logged it: the logged "sent" stays, though "Don't contact" still marks the business.
// A hand send the watcher logged is kept the same way; a mark that says what was logged changes
// nothing.
TEST_F(Guards, AMarkNeverReplacesWhatASendLogged) {
  const std::string a = site("plain"), b = site("plain");
  const std::string k_auto = lead(a, "Auto sent"), k_hand = lead(b, "Hand sent");
  const int64_t f = flow({k_auto, k_hand});
  // The held post must not outlast the confirmation. The limits change only while no session
  // runs: its watcher reads them from its own thread.
  rt::timeouts().send_confirm_window = 20s;
  start_session(f, "auto");
  ASSERT_EQ(next_key(), k_auto);
  sites_->hold(a, "*");
  auto sending = start("session_auto_submit");
  ASSERT_EQ(sites_->submissions_once(a, 1), 1u);
  auto marking = start("session_mark", R"({"outcome":"skipped"})");
  const bool answered = marking.wait_for(10s) == std::future_status::ready;
  sites_->release(a, "*");
  EXPECT_TRUE(answered) << "the mark waited for the send";
  auto mark = marking.get();
  ASSERT_FALSE(mark) << *mark;
  EXPECT_EQ(mark.error(), "This lead is being sent; its outcome is logged when the send ends.");
  auto out = sending.get();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(text(json::parse(*out).value_or(json::Value()), "outcome"), "sent");
  EXPECT_EQ(err("session_mark", R"({"outcome":"skipped"})"),
            "This lead's send already logged it as sent.");
  EXPECT_EQ(*call("session_mark", R"({"outcome":"do_not_contact"})"), "null");
  auto l = flow_lead(f, k_auto);
  EXPECT_EQ(text(l, "state"), "sent");
  EXPECT_TRUE(field(field(l, "place"), "do_not_contact").as_bool());
  EXPECT_EQ(*call("stop_session"), "null");
  rt::timeouts().send_confirm_window = saved_->send_confirm_window;

  start_session(f, "review");
  ASSERT_EQ(next_key(), k_hand);
  sites_->hand(b, "submit");
  ASSERT_TRUE(events_->wait("flow://submitted", 15s));
  EXPECT_EQ(err("session_mark", R"({"outcome":"skipped"})"),
            "This lead's send already logged it as sent.");
  EXPECT_EQ(*call("session_mark", R"({"outcome":"sent"})"), "null");
  EXPECT_EQ(text(flow_lead(f, k_hand), "state"), "sent");
  EXPECT_EQ(sites_->submissions(a) + sites_->submissions(b), 2u);
}

// Every press is a message for the day, however often its lead comes back: three sites that
// answer a sent form with their home page (so nothing confirms it), a limit of 5, an automatic
// run, "Retry failed" and a second run reach the sites 5 times. Putting the leads back and
// taking them out of the flow takes no message back.
TEST_F(Guards, EveryPressCountsForTheDayAcrossRetriesAndRemoval) {
  std::vector<std::string> sites, keys;
  for (int i = 0; i < 3; ++i) {
    sites.push_back(site("home-redirect"));
    keys.push_back(lead(sites.back(), "Home " + S(i)));
  }
  const int64_t f = flow(keys);
  limits(5, 0);
  EXPECT_EQ(auto_run(f), "done");
  EXPECT_EQ(ok("retry_flow_leads", R"({"flowId":)" + S(f) + "}").as_int(), 3);
  EXPECT_EQ(auto_run(f), "limit_reached");
  size_t delivered = 0;
  for (const auto& s : sites) delivered += sites_->submissions(s);
  EXPECT_EQ(delivered, 5u);

  ok("retry_flow_leads", R"({"flowId":)" + S(f) + "}");
  EXPECT_EQ(remove_from_flow(f, keys), 3);
  EXPECT_EQ(field(ok("outreach_limits"), "sent_today").as_int(), 5);
}

// The day's messages stay counted when their flow, or their project, is deleted: with the limit
// reached by one send, another flow is refused the same day, and the pause still runs.
TEST_F(Guards, DeletingAFlowOrAProjectTakesNoMessageBack) {
  const std::string later_site = site("plain");
  const int64_t later = flow({lead(later_site, "Later")});
  int64_t sent = 0;
  for (const std::string what : {"flow", "project"}) {
    SCOPED_TRACE(what);
    const int64_t home_project = project_, home_run = run_;
    if (what == "project") {
      project_ = state_->store->create_project("Gone").value().id;
      run_ = state_->store->create_search_run(project_, "x", "y", 1, 0, store::RunStatus::Done)
                 .value()
                 .id;
    }
    const std::string gone_site = site("plain");
    const std::string k_gone = lead(gone_site, "Gone " + what);
    const int64_t gone = flow({k_gone});
    limits(static_cast<int>(sent) + 1, 0);
    start_session(gone, "auto");
    ASSERT_EQ(next_key(), k_gone);
    EXPECT_EQ(text(ok("session_auto_submit"), "outcome"), "sent");
    ++sent;
    EXPECT_EQ(*call("stop_session"), "null");
    if (what == "flow") {
      ok("delete_flow", R"({"id":)" + S(gone) + "}");
    } else {
      ok("delete_project", R"({"id":)" + S(project_) + "}");
    }
    project_ = home_project;
    run_ = home_run;

    start_session(later, "auto");
    auto limit = ok("session_next");
    EXPECT_EQ(text(limit, "kind"), "limit_reached");
    EXPECT_EQ(field(field(limit, "limits"), "sent_today").as_int(), sent);
    limits(10, 600);
    EXPECT_EQ(text(ok("session_next"), "kind"), "wait");
    EXPECT_EQ(*call("stop_session"), "null");
    EXPECT_EQ(sites_->submissions(gone_site), 1u);
  }
  EXPECT_EQ(sites_->submissions(later_site), 0u);
}

// Auto mode logs a lead it could not press (a CAPTCHA) failed without sending anything: that
// protects nothing, so the user who solved it and sent the form by hand steps back to it and
// marks it sent. A press still protects what it logged, yet "Don't contact" after it marks the
// business.
TEST_F(Guards, OnlyAPressProtectsWhatASendLogged) {
  const std::string captcha = site("captcha"), home = site("home-redirect");
  const std::string k_captcha = lead(captcha, "Captcha"), k_home = lead(home, "Home");
  const int64_t f = flow({k_captcha, k_home});
  start_session(f, "auto");
  ASSERT_EQ(next_key(), k_captcha);
  EXPECT_EQ(text(ok("session_auto_submit"), "outcome"), "failed");
  ASSERT_EQ(next_key(), k_home);
  EXPECT_EQ(text(ok("session_auto_submit"), "reason"), "Couldn't confirm it sent");

  EXPECT_EQ(err("session_mark", R"({"outcome":"sent"})"),
            "This lead's send already logged it as failed.");
  EXPECT_EQ(*call("session_mark", R"({"outcome":"do_not_contact"})"), "null");
  auto pressed = flow_lead(f, k_home);
  EXPECT_EQ(text(pressed, "state"), "failed");
  EXPECT_EQ(text(pressed, "reason"), "Couldn't confirm it sent");
  EXPECT_TRUE(field(field(pressed, "place"), "do_not_contact").as_bool());

  auto back = ok("session_previous");
  ASSERT_EQ(text(field(back, "lead"), "place_key"), k_captcha) << json::write(back);
  EXPECT_EQ(*call("session_mark", R"({"outcome":"sent"})"), "null");
  EXPECT_EQ(text(flow_lead(f, k_captcha), "state"), "sent");
  EXPECT_EQ(field(ok("outreach_limits"), "sent_today").as_int(), 2);
  EXPECT_EQ(sites_->submissions(captcha), 0u);
  EXPECT_EQ(sites_->submissions(home), 1u);
}

// A press the page never confirmed may have reached the business: a second flow of the same
// kind skips the lead as contacted. Adding it to that flow still took it: only a lead logged
// sent is left out when added.
TEST_F(Guards, AnotherFlowsUnconfirmedPressCountsAsContact) {
  const std::string shared = site("home-redirect"), own = site("plain");
  const std::string k_shared = lead(shared, "Shared"), k_own = lead(own, "Own");
  const int64_t first = flow({k_shared});
  EXPECT_EQ(auto_run(first), "done");
  ASSERT_EQ(text(flow_lead(first, k_shared), "state"), "failed");

  const int64_t second = flow({k_shared, k_own});
  ASSERT_EQ(text(flow_lead(second, k_shared), "state"), "pending");
  start_session(second, "auto");
  EXPECT_EQ(next_key(), k_own);
  EXPECT_EQ(text(ok("session_auto_submit"), "outcome"), "sent");
  auto skipped = flow_lead(second, k_shared);
  EXPECT_EQ(text(skipped, "state"), "skipped");
  EXPECT_EQ(text(skipped, "reason"), kContacted);
  EXPECT_EQ(sites_->submissions(shared), 1u);
  EXPECT_EQ(sites_->submissions(own), 1u);
}

// A lead taken out of its flow while it is being sent has nowhere to log its outcome: the
// session reports the failure rather than "sent", the place is not marked contacted, and the
// press still counts for the day. A hand send the watcher sees for such a lead counts once and
// is never reported as logged.
TEST_F(Guards, ALeadTakenOutOfTheFlowWhileItIsSentIsReportedFailed) {
  const std::string a = site("plain"), b = site("plain");
  const std::string k_auto = lead(a, "Taken out"), k_hand = lead(b, "Taken out by hand");
  const int64_t f = flow({k_auto, k_hand});
  auto status = [&](const std::string& key) {
    store::PlaceFilter only;
    only.keys = std::vector<std::string>{key};
    auto page = state_->store->query_places(project_, only, 0, 0);
    EXPECT_TRUE(page && page->rows.size() == 1u);
    return page && !page->rows.empty() ? page->rows.front().status : std::string();
  };
  // The held post must not outlast the confirmation.
  rt::timeouts().send_confirm_window = 20s;
  start_session(f, "auto");
  ASSERT_EQ(next_key(), k_auto);
  sites_->hold(a, "*");
  auto sending = start("session_auto_submit");
  ASSERT_EQ(sites_->submissions_once(a, 1), 1u);
  EXPECT_EQ(remove_from_flow(f, {k_auto}), 1);
  sites_->release(a, "*");
  auto out = sending.get();
  ASSERT_FALSE(out) << *out;
  EXPECT_EQ(out.error(), "not found: lead " + k_auto + " of flow " + S(f));
  // The page's thank-you stays on screen for the watcher's next passes: the press is counted
  // once all the same.
  std::this_thread::sleep_for(4 * rt::timeouts().watcher_pass);
  EXPECT_EQ(field(ok("outreach_limits"), "sent_today").as_int(), 1);
  EXPECT_EQ(*call("stop_session"), "null");
  rt::timeouts().send_confirm_window = saved_->send_confirm_window;
  EXPECT_EQ(status(k_auto), "new");

  start_session(f, "review");
  ASSERT_EQ(next_key(), k_hand);
  EXPECT_EQ(remove_from_flow(f, {k_hand}), 1);
  sites_->hand(b, "submit");
  ASSERT_EQ(sites_->submissions_once(b, 1), 1u);
  std::this_thread::sleep_for(4 * rt::timeouts().watcher_pass);
  EXPECT_TRUE(events_->payloads("flow://submitted").empty());
  EXPECT_EQ(status(k_hand), "new");
  EXPECT_EQ(field(ok("outreach_limits"), "sent_today").as_int(), 2);
  EXPECT_EQ(sites_->submissions(a) + sites_->submissions(b), 2u);
}

}  // namespace outreach_test
