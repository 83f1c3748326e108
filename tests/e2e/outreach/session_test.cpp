// The outreach session end to end: corvantis-headless with a fresh data folder on a virtual
// display, leads found by a search against the fake Maps server whose places' websites are the
// contact test sites, and an auto session through every shape of site; then the daily limit and
// the pause.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/contact_sites/contact_sites.hpp"
#include "tests/e2e/headless.hpp"
#include "tests/fake_maps/fake_maps.hpp"

using namespace std::chrono_literals;

namespace {

std::string S(int64_t v) {
  return std::to_string(v);
}

const json::Value& field(const json::Value& v, const char* key) {
  static const json::Value null;
  const json::Value* f = v.find(key);
  return f ? *f : null;
}
std::string text(const json::Value& v, const char* key) {
  const json::Value& f = field(v, key);
  return f.is_string() ? f.as_string() : std::string();
}
std::string posted(const json::Value& submission, const std::string& name) {
  for (const auto& f : field(submission, "fields").items())
    if (f.items()[0].as_string() == name) return f.items()[1].as_string();
  return "<absent>";
}

class OutreachSession : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("cv-e2e-outreach-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    data_ = home_ / "app.corvantis.desktop";
    std::filesystem::create_directories(data_);
    std::ofstream(data_ / "settings.json")
        << R"({"browser_path": ")" << fake_maps::browser_wrapper().string()
        << R"(", "auto_find_emails": false, "min_seconds_between": 0})";
    sites_ = std::make_unique<contact_sites::Server>();
  }
  void TearDown() override {
    host_.reset();
    maps_.reset();
    sites_.reset();
    std::filesystem::remove_all(home_);
  }

  // Starts the fake Maps server with one scenario per list of sites and the host.
  void start(const std::map<std::string, std::vector<std::string>>& scenarios) {
    std::string cfg = "{";
    for (const auto& [name, sites] : scenarios) {
      if (cfg.size() > 1) cfg += ",";
      // Each scenario its own seed, so place ids never repeat across scenarios.
      cfg +=
          "\"" + name + "\":{\"seed\":" + S(static_cast<int64_t>(cfg.size())) + ",\"site_list\":[";
      for (size_t i = 0; i < sites.size(); ++i)
        cfg += (i ? ",\"" : "\"") + sites_->url(sites[i], "") + "\"";
      cfg += "]}";
    }
    cfg += "}";
    maps_ = std::make_unique<fake_maps::Server>(cfg);
    host_ = std::make_unique<e2e::Headless>(
        home_, std::vector<std::string>{"CORVANTIS_TEST_LOCAL_SITES=1"});
    project_ = host_->call("create_project", R"({"name":"Outreach"})").find("id")->as_int();
  }
  // Searches a scenario; the place key of each site's lead, in the sites' order.
  std::vector<std::string> search(const std::string& scenario,
                                  const std::vector<std::string>& sites) {
    auto run = host_->call("start_search", R"({"projectId":)" + S(project_) +
                                               R"(,"params":{"placeType":")" + scenario +
                                               R"(","location":"Testville","grid":1,"max":0}})");
    const int64_t id = run.find("id")->as_int();
    auto done = host_->wait_event("scrape://done", 120s, [id](const json::Value& p) {
      return p.is_object() && p.find("id")->as_int() == id;
    });
    EXPECT_TRUE(done);
    auto rows = host_->call("query_places", R"({"projectId":)" + S(project_) + R"(,"filter":{}})");
    std::vector<std::string> keys;
    for (const auto& s : sites) {
      std::string key;
      for (const auto& r : rows.find("rows")->items())
        if (text(r, "website") == sites_->url(s, "")) key = text(r, "key");
      EXPECT_FALSE(key.empty()) << s;
      keys.push_back(key);
    }
    return keys;
  }
  int64_t flow(const std::string& name, const std::vector<std::string>& keys) {
    auto f = host_->call("create_flow", R"({"projectId":)" + S(project_) +
                                            R"(,"kind":"contact_form","name":")" + name +
                                            R"(","templateId":)" + S(template_) +
                                            R"(,"profileId":)" + S(profile_) + "}");
    const int64_t id = f.find("id")->as_int();
    // One at a time, so the flow works through them in this order.
    for (const auto& k : keys)
      host_->call("add_to_flow", R"({"flowId":)" + S(id) + R"(,"keys":[")" + k + "\"]}");
    return id;
  }
  void sender() {
    profile_ = host_
                   ->call("save_profile",
                          R"({"profile":{"name":"Me","sender":{"name":"Sam Sender",)"
                          R"("company":"Sender Co","email":"sam@example.test",)"
                          R"("phone":"+44 20 7946 0999","website":"https://sender.example"}}})")
                   .find("id")
                   ->as_int();
    template_ =
        host_
            ->call("save_template",
                   R"({"template":{"channel":"contact_form","name":"Intro",)"
                   R"("subject":"Hello {business}","body":"Dear {business}, I am {my_name}."}})")
            .find("id")
            ->as_int();
  }
  void save_settings(int max_per_day, int pause) {
    host_->call("save_settings",
                R"({"settings":{"browser_path":")" + fake_maps::browser_wrapper().string() +
                    R"(","auto_find_emails":false,"max_sends_per_day":)" + S(max_per_day) +
                    R"(,"min_seconds_between":)" + S(pause) + "}}");
  }
  json::Value flow_lead(int64_t flow, const std::string& key) {
    const auto all = host_->call("flow_leads", R"({"flowId":)" + S(flow) + "}");
    for (const auto& l : all.items())
      if (text(l, "place_key") == key) return l;
    ADD_FAILURE() << "no flow lead " << key;
    return {};
  }
  std::string site(const std::string& shape) { return shape + "/e" + S(++n_); }

  std::filesystem::path home_, data_;
  std::unique_ptr<contact_sites::Server> sites_;
  std::unique_ptr<fake_maps::Server> maps_;
  std::unique_ptr<e2e::Headless> host_;
  int64_t project_ = 0, profile_ = 0, template_ = 0;
  int n_ = 0;
};

TEST_F(OutreachSession, AutoSessionOverEveryShapeThenTheLimits) {
  struct Site {
    std::string shape;
    std::string outcome;  // "" for the do-not-contact lead, never opened
    std::string reason;
    size_t submissions;
    bool found;            // the lead event's report found a form of the site's own
    std::string embedded;  // the report's embedded form, "" for none
    std::string page;      // the page the report names
    std::string logged;    // the page of the address logged with the outcome
  };
  const std::vector<Site> table = {
      {"plain", "sent", "", 1, true, "", "contact", "thank-you"},
      {"ajax", "sent", "", 1, true, "", "contact", "contact"},
      // Its home page comes 3 s late, after the in-place thank-you.
      {"plain", "sent", "", 1, true, "", "contact", "thank-you"},
      {"captcha", "failed", "CAPTCHA: needs you", 0, true, "", "contact", "contact"},
      {"iframe-hsforms", "failed", "Form is embedded (hubspot)", 0, false, "hubspot", "contact",
       "contact"},
      // Nothing links anywhere: the form is looked for on the home page.
      {"noform", "failed", "No contact form found", 0, false, "", "", ""},
      {"validated", "failed", "Couldn't confirm it sent: Please enter a valid phone number", 0,
       true, "", "contact", "contact"},
      {"errors", "failed", "Couldn't confirm it sent", 1, true, "", "contact", "contact"},
      {"plain", "", "", 0, false, "", "", ""},  // marked do not contact
  };
  std::vector<std::string> sites;
  for (const auto& t : table) sites.push_back(site(t.shape));
  const std::vector<std::string> more = {site("plain"), site("plain"), site("plain")};
  start({{"websites", sites}, {"more", more}});
  sender();
  const auto keys = search("websites", sites);
  ASSERT_EQ(keys.size(), table.size());
  const int64_t f = flow("Spring", keys);
  host_->call("set_do_not_contact", R"({"projectId":)" + S(project_) + R"(,"keys":[")" +
                                        keys.back() + R"("],"on":true})");
  sites_->delay(sites[2], "", 3000);

  auto started = host_->call("start_session", R"({"flowId":)" + S(f) + R"(,"mode":"auto"})");
  EXPECT_EQ(text(started, "status"), "active");
  size_t opened = 0;
  for (;;) {
    auto ev = host_->call("session_next", "{}", 90s);
    if (text(ev, "kind") == "done") break;
    ASSERT_EQ(text(ev, "kind"), "lead");
    ASSERT_LT(opened, table.size() - 1);
    const auto& t = table[opened];
    EXPECT_EQ(text(field(ev, "lead"), "place_key"), keys[opened]) << t.shape;
    EXPECT_EQ(text(ev, "subject"), "Hello Place 000" + S(opened));
    if (t.outcome == "failed" && t.reason.rfind("Couldn't", 0) != 0) {
      EXPECT_EQ(text(ev, "blocker"), t.reason) << t.shape;
    } else {
      EXPECT_TRUE(field(ev, "blocker").is_null()) << t.shape;
    }
    const auto& report = field(ev, "report");
    EXPECT_EQ(field(report, "found").as_bool(), t.found) << t.shape;
    EXPECT_EQ(text(report, "embedded"), t.embedded) << t.shape;
    EXPECT_EQ(field(report, "captcha_visible").as_bool(), t.shape == "captcha") << t.shape;
    EXPECT_EQ(text(report, "url"), sites_->url(sites[opened], t.page)) << t.shape;
    auto out = host_->call("session_auto_submit", "{}", 60s);
    EXPECT_EQ(text(out, "outcome"), t.outcome) << t.shape;
    EXPECT_EQ(text(out, "reason"), t.reason) << t.shape;
    ++opened;
  }
  EXPECT_EQ(opened, table.size() - 1);

  for (size_t i = 0; i < table.size(); ++i) {
    const auto& t = table[i];
    auto l = flow_lead(f, keys[i]);
    const std::string message = "Dear Place 000" + S(i) + ", I am Sam Sender.";
    EXPECT_EQ(text(l, "state"), t.outcome.empty() ? "pending" : t.outcome) << t.shape;
    EXPECT_EQ(text(l, "reason"), t.reason) << t.shape;
    const auto log = sites_->log(sites[i]);
    EXPECT_EQ(field(log, "submissions").items().size(), t.submissions) << t.shape;
    for (const auto& s : field(log, "submissions").items()) {
      EXPECT_EQ(posted(s, "message"), message) << t.shape;
      EXPECT_EQ(posted(s, "email"), "sam@example.test") << t.shape;
    }
    if (t.outcome.empty()) {
      EXPECT_TRUE(field(log, "requests").items().empty());
      continue;
    }
    EXPECT_EQ(text(l, "message"), message) << t.shape;
    EXPECT_EQ(text(l, "url"), sites_->url(sites[i], t.logged)) << t.shape;
    const bool sent = t.outcome == "sent";
    EXPECT_EQ(text(field(l, "place"), "status"), sent ? "contacted" : "new") << t.shape;
    EXPECT_EQ(field(field(l, "place"), "last_contacted_at").is_null(), !sent) << t.shape;
  }
  // Auto-send logs its own sends, and the flags the in-place thank-you left on its page never
  // log the lead opened after it: the watcher logged nothing at all.
  for (const auto& e : host_->events("flow://submitted")) EXPECT_NE(text(e, "place_key"), keys[2]);
  EXPECT_TRUE(host_->events("flow://submitted").empty());
  EXPECT_TRUE(host_->events("flow://browser_closed").empty());
  const auto flows = host_->call("list_flows", R"({"projectId":)" + S(project_) + "}");
  for (const auto& fl : flows.items())
    if (fl.find("id")->as_int() == f) {
      EXPECT_EQ(text(fl, "status"), "done");
    }

  // The daily maximum: today's count plus two lets exactly two more go. The count holds every
  // lead whose send button was pressed: the three sent, the validated form the page refused and
  // the erroring site.
  const int64_t sent_today = host_->call("outreach_limits", "{}").find("sent_today")->as_int();
  EXPECT_EQ(sent_today, 5);
  save_settings(static_cast<int>(sent_today) + 2, 0);
  const auto more_keys = search("more", more);
  const int64_t f2 = flow("More", more_keys);
  host_->call("start_session", R"({"flowId":)" + S(f2) + R"(,"mode":"auto"})");
  for (int i = 0; i < 2; ++i) {
    auto ev = host_->call("session_next", "{}", 90s);
    ASSERT_EQ(text(ev, "kind"), "lead") << json::write(ev);
    EXPECT_EQ(text(host_->call("session_auto_submit", "{}", 60s), "outcome"), "sent");
  }
  auto limit = host_->call("session_next", "{}", 30s);
  EXPECT_EQ(text(limit, "kind"), "limit_reached");
  EXPECT_EQ(field(field(limit, "limits"), "sent_today").as_int(), sent_today + 2);
  EXPECT_EQ(field(field(limit, "limits"), "max_per_day").as_int(), sent_today + 2);
  size_t submissions = 0;
  for (const auto& s : more) submissions += sites_->submissions(s);
  EXPECT_EQ(submissions, 2u);

  // The pause right after a send, and a maximum of 0.
  save_settings(1000, 30);
  auto wait = host_->call("session_next", "{}", 30s);
  EXPECT_EQ(text(wait, "kind"), "wait");
  EXPECT_GE(field(wait, "seconds").as_int(), 1);
  EXPECT_LE(field(wait, "seconds").as_int(), 30);
  save_settings(0, 0);
  EXPECT_EQ(text(host_->call("session_next", "{}", 30s), "kind"), "limit_reached");
  EXPECT_EQ(json::write(host_->call("stop_session", "{}")), "null");
  EXPECT_TRUE(std::filesystem::is_directory(data_ / "outreach-profile"));
}

}  // namespace
