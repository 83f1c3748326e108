// The session's guards against messaging a business more than the user allows: a lead another
// flow of the same kind has sent, the daily limit and the pause counted from every press of the
// send button, and marks that would overwrite what a send logged.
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
// the send logged it: the logged "sent" stays. A hand send the watcher logged is kept the same
// way; a mark that says what was logged changes nothing.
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
  EXPECT_EQ(err("session_mark", R"({"outcome":"do_not_contact"})"),
            "This lead's send already logged it as sent.");
  auto l = flow_lead(f, k_auto);
  EXPECT_EQ(text(l, "state"), "sent");
  EXPECT_FALSE(field(field(l, "place"), "do_not_contact").as_bool());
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

}  // namespace outreach_test
