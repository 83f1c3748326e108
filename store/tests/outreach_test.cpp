// Templates, sender profiles, flows, flow leads and the outreach counters.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "store/tests/test_support.hpp"

using store::StoreError;
using store_test::Fixture;
using store_test::place;
using V = std::vector<std::string>;

namespace {

store::TemplateInput tmpl(std::string name, std::string body, std::string subject = "") {
  store::TemplateInput in;
  in.channel = "contact_form";
  in.name = std::move(name);
  in.body = std::move(body);
  in.subject = std::move(subject);
  in.form = store::FormAnswers::defaults();
  return in;
}

store::ProfileInput profile(std::string name) {
  store::ProfileInput in;
  in.name = std::move(name);
  in.sender.name = "Ann Lee";
  in.sender.offer = "websites";
  return in;
}

}  // namespace

TEST(Templates, SaveListGetDelete) {
  Fixture f;
  for (auto [name, body] : {std::pair{"   ", "body"}, std::pair{"Name", "\n\r\n"}}) {
    auto r = f.s.save_template(tmpl(name, body));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid value: a template needs a name and a message");
  }
  auto t = f.s.save_template(tmpl("  alpha  ", "Hello\n", "")).value();
  EXPECT_EQ(t.name, "alpha");
  EXPECT_EQ(t.body, "Hello\n");  // bodies are stored exactly
  EXPECT_EQ(t.subject, "");
  EXPECT_EQ(t.id, 3);  // after the two seeded ones

  auto in = tmpl("alpha 2", "Bye");
  in.id = t.id;
  in.form = store::FormAnswers{};  // all empty answers, no custom ones
  f.exec("UPDATE templates SET created_at = 'then'");
  auto t2 = f.s.save_template(in).value();
  EXPECT_EQ(t2.created_at, "then");
  EXPECT_EQ(t2.form, store::FormAnswers{});
  in.id = 42;
  EXPECT_EQ(f.s.save_template(in).error().display(), "not found: template 42");

  auto names = [&](std::optional<std::string> channel) {
    V out;
    const auto list = f.s.list_templates(channel).value();
    for (const auto& x : list) out.push_back(x.name);
    return out;
  };
  f.exec(
      "INSERT INTO templates (channel, name, body, created_at, updated_at, form) "
      "VALUES ('sms', 'Zed', 'b', 't', 't', 'not json')");
  EXPECT_EQ(names(std::nullopt), (V{"alpha 2", "Follow-up", "Quick introduction", "Zed"}));
  EXPECT_EQ(names("contact_form"), (V{"alpha 2", "Follow-up", "Quick introduction"}));
  EXPECT_EQ(f.s.list_templates("sms")->front().form, store::FormAnswers::defaults());

  // Deleting a template leaves its flows without one.
  auto f1 = f.s.create_flow(f.project, "contact_form", "A", t.id, std::nullopt).value();
  auto f2 = f.s.create_flow(f.project, "contact_form", "B", t.id, std::nullopt).value();
  EXPECT_EQ(f1.template_name, "alpha 2");
  ASSERT_TRUE(f.s.delete_template(t.id));
  EXPECT_FALSE(f.s.get_flow(f1.id)->template_id.has_value());
  EXPECT_FALSE(f.s.get_flow(f2.id)->template_name.has_value());
  EXPECT_EQ(f.s.get_template(t.id).error().kind, StoreError::Kind::NotFound);
  EXPECT_TRUE(f.s.delete_template(42));
}

TEST(Profiles, SaveDefaultAndResolve) {
  Fixture f;
  EXPECT_EQ(f.s.save_profile(profile(" ")).error().display(),
            "invalid value: a profile needs a name");
  auto missing = profile("x");
  missing.id = 9;
  EXPECT_EQ(f.s.save_profile(missing).error().display(), "not found: profile 9");

  // The default profile is named after the company, else the person, else "My business".
  struct Case {
    std::string company, name, want;
  };
  for (const Case& c : {Case{" Acme ", "Ann", "Acme"}, Case{"  ", "Ann Lee", "Ann Lee"},
                        Case{"", " ", "My business"}}) {
    Fixture g;
    store::SenderProfile sender;
    sender.company = c.company;
    sender.name = c.name;
    ASSERT_TRUE(g.s.ensure_default_profile(sender));
    auto all = g.s.list_profiles().value();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, c.want);
    EXPECT_EQ(all[0].sender, sender);
    ASSERT_TRUE(g.s.ensure_default_profile(store::SenderProfile{}));
    EXPECT_EQ(g.s.list_profiles()->size(), 1u);
  }

  auto p1 = f.s.save_profile(profile("One")).value();
  auto p2 = f.s.save_profile(profile("Two")).value();
  EXPECT_EQ(p1.sender.offer, "websites");
  auto flow = f.s.create_flow(f.project, "contact_form", "F", std::nullopt, p2.id).value();
  EXPECT_EQ(flow.profile_name, "Two");
  EXPECT_EQ(f.s.resolve_flow_profile(flow).value()->id, p2.id);
  ASSERT_TRUE(f.s.delete_profile(p2.id));
  EXPECT_FALSE(f.s.get_flow(flow.id)->profile_id.has_value());
  // The flow record still names the deleted profile: the first profile stands in.
  EXPECT_EQ(f.s.resolve_flow_profile(flow).value()->id, p1.id);
  ASSERT_TRUE(f.s.delete_profile(p1.id));
  EXPECT_FALSE(f.s.resolve_flow_profile(flow).value().has_value());

  // A sender text that is not JSON reads as six empty texts.
  auto p3 = f.s.save_profile(profile("Three")).value();
  f.exec("UPDATE profiles SET sender = '{oops'");
  EXPECT_EQ(f.s.get_profile(p3.id)->sender, store::SenderProfile{});
}

TEST(Flows, CreateUpdateListDelete) {
  Fixture f;
  EXPECT_EQ(f.s.create_flow(f.project, "Contact_form", " ", {}, {}).error().display(),
            "invalid value: flow type Contact_form");
  EXPECT_EQ(f.s.create_flow(f.project, "contact_form", " \t", {}, {}).error().display(),
            "invalid value: a flow needs a name");
  EXPECT_EQ(f.s.create_flow(f.project, "contact_form", "x", 77, {}).error().display(),
            "database error: FOREIGN KEY constraint failed");
  EXPECT_TRUE(f.s.list_flows(f.project)->empty());

  auto a = f.s.create_flow(f.project, "contact_form", "  Spring  ", {}, {}).value();
  EXPECT_EQ(a.name, "Spring");
  EXPECT_EQ(a.status, "active");
  EXPECT_EQ(a.stats, store::FlowStats{});
  EXPECT_FALSE(a.template_id || a.template_name || a.profile_id || a.profile_name);
  EXPECT_FALSE(a.created_at.empty());
  auto b = f.s.create_flow(f.project, "contact_form", "Summer", 1, {}).value();
  auto list = f.s.list_flows(f.project).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, b.id);

  EXPECT_EQ(f.s.update_flow(a.id, {}, {}, "Active").error().display(),
            "invalid value: flow status Active");
  auto same = f.s.update_flow(a.id, {}, {}, {}).value();
  EXPECT_EQ(same, a);
  auto renamed = f.s.update_flow(a.id, " ", std::optional<int64_t>(2), "paused").value();
  EXPECT_EQ(renamed.name, "Spring");  // a blank name is ignored
  EXPECT_EQ(renamed.template_name, "Follow-up");
  EXPECT_EQ(renamed.status, "paused");
  auto cleared = f.s.update_flow(b.id, "Autumn", std::optional<int64_t>(), {}).value();
  EXPECT_EQ(cleared.name, "Autumn");
  EXPECT_FALSE(cleared.template_id.has_value());
  EXPECT_EQ(f.s.update_flow(999, "x", {}, {}).error().display(), "not found: flow 999");

  auto prof = f.s.save_profile(profile("P")).value();
  EXPECT_EQ(f.s.set_flow_profile(a.id, prof.id)->profile_name, "P");
  EXPECT_FALSE(f.s.set_flow_profile(a.id, std::nullopt)->profile_id.has_value());

  // Counts per state.
  for (auto k : {"p1", "p2", "s", "k", "n", "x"}) {
    ASSERT_TRUE(f.s.upsert_place(f.project, f.run, place(k, k, "https://w.example")));
  }
  ASSERT_EQ(f.s.add_to_flow(a.id, V{"p1", "p2", "s", "k", "n", "x"}, {})->added, 6);
  ASSERT_TRUE(f.s.set_flow_lead_state(a.id, "s", "sent", "", "", ""));
  ASSERT_TRUE(f.s.set_flow_lead_state(a.id, "k", "skipped", "", "", ""));
  ASSERT_TRUE(f.s.set_flow_lead_state(a.id, "n", "no_form", "", "", ""));
  ASSERT_TRUE(f.s.set_flow_lead_state(a.id, "x", "failed", "", "", "captcha"));
  EXPECT_EQ(f.s.get_flow(a.id)->stats, (store::FlowStats{6, 2, 1, 1, 1, 1}));

  ASSERT_TRUE(f.s.delete_flow(a.id));
  EXPECT_EQ(f.s.get_flow(a.id).error().display(), "not found: flow " + std::to_string(a.id));
  EXPECT_TRUE(f.s.list_flow_leads(a.id)->empty());
  EXPECT_TRUE(f.s.delete_flow(a.id));
}

namespace {

// A project with leads that cover every reason add_to_flow has for leaving one out.
struct FlowFixture : Fixture {
  int64_t flow = 0;
  FlowFixture() {
    struct Lead {
      const char* key;
      const char* website;
    };
    for (const Lead& l :
         {Lead{"web", "https://w.example"}, Lead{"dnc", ""}, Lead{"nosite", ""},
          Lead{"contact", ""}, Lead{"sent_here", "https://s.example"},
          Lead{"sent_other", "https://o.example"}, Lead{"sent_kind", "https://k.example"},
          Lead{"it's", "https://q.example"}}) {
      if (!s.upsert_place(project, run, place(l.key, l.key, l.website)))
        throw std::runtime_error("upsert");
    }
    exec(
        "UPDATE places SET do_not_contact = 1 WHERE key = 'dnc';"
        "UPDATE places SET contact_url = 'https://c.example/contact' WHERE key = 'contact'");
    flow = s.create_flow(project, "contact_form", "Main", {}, {}).value().id;
    auto other = s.create_flow(project, "contact_form", "Other", {}, {}).value().id;
    // A flow of another kind cannot be made through the store; write it as a later build might.
    exec(
        "INSERT INTO flows (project_id, kind, name, status, created_at, updated_at) "
        "VALUES (" +
        std::to_string(project) + ", 'email', 'Mail', 'active', 't', 't')");
    const int64_t mail = other + 1;
    for (auto [fid, key] : {std::pair{other, "sent_other"}, std::pair{mail, "sent_kind"},
                            std::pair{flow, "sent_here"}}) {
      exec(
          "INSERT INTO flow_leads (flow_id, place_key, state, added_at, updated_at, sent_at) "
          "VALUES (" +
          std::to_string(fid) + ", '" + key +
          "', 'sent', 't', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');"
          "INSERT INTO sent_messages (flow_id, place_key, sent_at) VALUES (" +
          std::to_string(fid) + ", '" + key + "', '2024-01-01T00:00:00Z')");
    }
  }
  V queue() {
    V out;
    const auto leads = s.list_flow_leads(flow).value();
    for (const auto& l : leads) out.push_back(l.place_key);
    return out;
  }
};

}  // namespace

TEST(FlowLeads, AddToFlowDecisionTable) {
  FlowFixture f;
  auto r = f.s.add_to_flow(f.flow,
                           V{"web", "dnc", "nosite", "contact", "sent_here", "sent_other",
                             "sent_kind", "missing", "web", "it's"},
                           std::nullopt)
               .value();
  // web, contact, sent_kind and it's are added; "missing" is counted nowhere.
  EXPECT_EQ(r, (store::AddToFlowResult{4, 2, 1, 1, 1}));
  EXPECT_EQ(f.queue(), (V{"sent_here", "web", "contact", "sent_kind", "it's"}));

  // An empty key list wins over a filter.
  store::PlaceFilter everything;
  EXPECT_EQ(f.s.add_to_flow(f.flow, V{}, everything).value(), store::AddToFlowResult{});

  // Unknown flow: its not-found error, nothing written.
  EXPECT_EQ(f.s.add_to_flow(999, V{"web"}, std::nullopt).error().display(), "not found: flow 999");

  // A paused flow takes leads; a filter adds in the lead list's order.
  auto second = f.s.create_flow(f.project, "contact_form", "Second", {}, {}).value().id;
  ASSERT_TRUE(f.s.update_flow(second, {}, {}, "paused"));
  store::PlaceFilter by_name;
  by_name.sort = "name";
  by_name.desc = true;
  by_name.website = store::WebsiteFilter::Has;
  auto added = f.s.add_to_flow(second, std::nullopt, by_name).value();
  EXPECT_EQ(added.added, 3);  // web, sent_kind (sent only by a flow of another kind), it's
  EXPECT_EQ(added.already_contacted, 2);  // sent_here and sent_other
  V q;
  const auto leads = f.s.list_flow_leads(second).value();
  for (const auto& l : leads) q.push_back(l.place_key);
  EXPECT_EQ(q, (V{"web", "sent_kind", "it's"}));

  // Neither keys nor filter: every place of the project, oldest first.
  auto third = f.s.create_flow(f.project, "contact_form", "Third", {}, {}).value().id;
  auto all = f.s.add_to_flow(third, std::nullopt, std::nullopt).value();
  EXPECT_EQ(all.added + all.do_not_contact + all.no_website + all.already_contacted, 8);
}

TEST(FlowLeads, AddToFlowRollsBackOnFailure) {
  FlowFixture f;
  // A trigger that fails the third insert stands in for a failure in mid-transaction.
  f.exec(
      "CREATE TRIGGER boom BEFORE INSERT ON flow_leads WHEN NEW.place_key = 'sent_kind' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  auto r = f.s.add_to_flow(f.flow, V{"web", "contact", "sent_kind"}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "database error: boom; nothing was changed");
  EXPECT_EQ(f.queue(), V{"sent_here"});
}

TEST(FlowLeads, QueueOutcomesRetryRemove) {
  FlowFixture f;
  ASSERT_TRUE(f.s.add_to_flow(f.flow, V{"web", "contact", "sent_kind", "it's"}, std::nullopt));

  EXPECT_EQ(f.s.next_flow_lead(f.flow, "")->value().place_key, "web");
  EXPECT_EQ(f.s.next_flow_lead(f.flow, "FAILED")->value().place_key, "web");
  EXPECT_FALSE(f.s.next_flow_lead(f.flow, "failed")->has_value());

  EXPECT_EQ(f.s.set_flow_lead_state(f.flow, "web", "Sent", "", "", "").error().display(),
            "invalid value: flow lead state Sent");
  ASSERT_TRUE(f.s.set_flow_lead_state(f.flow, "web", "sent", "Hello", "https://w.example/c", ""));
  auto web = f.row("web");
  EXPECT_EQ(web.status, "contacted");
  ASSERT_TRUE(web.last_contacted_at.has_value());
  EXPECT_EQ(web.updated_at, *web.last_contacted_at);
  auto lead = f.s.get_flow_lead(f.flow, "web")->value();
  EXPECT_EQ(lead.state, "sent");
  EXPECT_EQ(lead.message, "Hello");
  EXPECT_EQ(lead.updated_at, *web.last_contacted_at);
  EXPECT_EQ(lead.place.key, "web");

  // A lead whose status is not "new" keeps it when sent.
  ASSERT_TRUE(f.s.update_places(f.project, {"contact"}, "won", {}));
  ASSERT_TRUE(f.s.set_flow_lead_state(f.flow, "contact", "sent", "", "", ""));
  EXPECT_EQ(f.row("contact").status, "won");
  // No flow lead for the key: the outcome has nowhere to go, and the place is left as it was.
  EXPECT_EQ(f.s.set_flow_lead_state(f.flow, "nosite", "sent", "", "", "").error().kind,
            StoreError::Kind::NotFound);
  EXPECT_FALSE(f.row("nosite").last_contacted_at.has_value());
  EXPECT_FALSE(f.s.get_flow_lead(f.flow, "nosite")->has_value());

  // Failed leads, retry and the failed queue.
  ASSERT_TRUE(f.s.set_flow_lead_state(f.flow, "sent_kind", "failed", "m", "u", "captcha"));
  ASSERT_TRUE(f.s.set_flow_lead_state(f.flow, "it's", "failed", "m2", "u2", "timeout"));
  EXPECT_EQ(f.s.next_flow_lead(f.flow, "failed")->value().place_key, "sent_kind");
  EXPECT_EQ(f.s.get_flow_lead(f.flow, "it's")->value().reason, "timeout");
  EXPECT_EQ(f.s.retry_flow_leads(f.flow, V{}).value(), 0u);
  EXPECT_EQ(f.s.retry_flow_leads(f.flow, V{"it's", "web"}).value(), 1u);
  auto retried = f.s.get_flow_lead(f.flow, "it's")->value();
  EXPECT_EQ(retried.state, "pending");
  EXPECT_EQ(retried.reason, "");
  EXPECT_EQ(retried.message, "m2");
  EXPECT_EQ(f.s.retry_flow_leads(f.flow, std::nullopt).value(), 1u);
  EXPECT_EQ(f.queue(), (V{"sent_here", "web", "contact", "sent_kind", "it's"}));  // kept places

  // Do-not-contact leads are listed but never next.
  ASSERT_TRUE(f.s.set_do_not_contact(f.project, {"sent_kind", "it's"}, true));
  EXPECT_FALSE(f.s.next_flow_lead(f.flow, "pending")->has_value());
  EXPECT_EQ(f.s.list_flow_leads(f.flow)->size(), 5u);

  EXPECT_EQ(f.s.remove_from_flow(f.flow, V{"web", "sent_kind", "zz"}).value(), 1u);
  EXPECT_EQ(f.queue(), (V{"sent_here", "web", "contact", "it's"}));
}

TEST(FlowLeads, OutcomeIsAllOrNothing) {
  FlowFixture f;
  ASSERT_TRUE(f.s.add_to_flow(f.flow, V{"web"}, std::nullopt));
  f.exec(
      "CREATE TRIGGER boom BEFORE UPDATE OF last_contacted_at ON places "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  ASSERT_FALSE(f.s.set_flow_lead_state(f.flow, "web", "sent", "x", "", ""));
  EXPECT_EQ(f.s.get_flow_lead(f.flow, "web")->value().state, "pending");
  // The lock and connection stay usable, with no transaction left open.
  ASSERT_TRUE(f.s.set_flow_lead_state(f.flow, "web", "skipped", "", "", ""));
  EXPECT_EQ(f.s.get_flow_lead(f.flow, "web")->value().state, "skipped");
}

TEST(FlowLeads, HistoryAndSendCounters) {
  FlowFixture f;
  EXPECT_TRUE(f.s.place_outreach(f.project, "web")->empty());
  // sent_here (Main) and sent_other (Other) are sent at 2024-01-01; sent_kind in Mail.
  EXPECT_EQ(f.s.count_sent_since("2024-01-01T00:00:00Z").value(), 3u);
  EXPECT_EQ(f.s.count_sent_since("2024-01-01T00:00:01Z").value(), 0u);
  EXPECT_EQ(f.s.last_sent_at().value(), "2024-01-01T00:00:00Z");

  ASSERT_TRUE(f.s.add_to_flow(f.flow, V{"web"}, std::nullopt));
  auto other = f.s.create_flow(f.project, "contact_form", "B", {}, {}).value().id;
  f.exec("INSERT INTO flow_leads (flow_id, place_key, state, added_at, updated_at) VALUES (" +
         std::to_string(other) + ", 'web', 'skipped', 't', '2023-01-01T00:00:00Z')");
  ASSERT_TRUE(f.s.set_flow_lead_state(f.flow, "web", "sent", "Hi", "https://w.example", ""));
  auto h = f.s.place_outreach(f.project, "web").value();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].flow_name, "Main");
  EXPECT_EQ(h[0].state, "sent");
  EXPECT_EQ(h[0].message, "Hi");
  EXPECT_EQ(h[1].flow_id, other);
  EXPECT_EQ(h[1].state, "skipped");
  EXPECT_EQ(f.s.count_sent_since("2024-01-01T00:00:00Z").value(), 4u);
  EXPECT_EQ(f.s.last_sent_at().value(), f.row("web").last_contacted_at);

  Fixture empty;
  EXPECT_FALSE(empty.s.last_sent_at().value().has_value());
  EXPECT_EQ(empty.s.count_sent_since("").value(), 0u);
}

// The counters count every lead whose send button was pressed, confirmed or not, from the last
// press on; a failure before any press never counts, and nothing done to the lead afterwards
// (back in the queue, marked otherwise) takes a press back.
TEST(FlowLeads, EveryPressCountsForTheSendCounters) {
  FlowFixture f;
  ASSERT_TRUE(f.s.add_to_flow(f.flow, V{"web", "contact"}, std::nullopt));
  ASSERT_TRUE(
      f.s.set_flow_lead_state(f.flow, "web", "failed", "m", "u", "Couldn't confirm it sent", true));
  ASSERT_TRUE(
      f.s.set_flow_lead_state(f.flow, "contact", "failed", "m", "u", "CAPTCHA: needs you", false));
  const std::string at = f.s.get_flow_lead(f.flow, "web")->value().updated_at;
  EXPECT_EQ(f.s.count_sent_since(at).value(), 1u);
  EXPECT_EQ(f.s.last_sent_at().value(), at);

  EXPECT_EQ(f.s.retry_flow_leads(f.flow, std::nullopt).value(), 2u);
  EXPECT_EQ(f.s.count_sent_since(at).value(), 1u);
  ASSERT_TRUE(f.s.set_flow_lead_state(f.flow, "web", "skipped", "", "", ""));
  EXPECT_EQ(f.s.count_sent_since(at).value(), 1u);
  EXPECT_EQ(f.s.count_sent_since("2024-01-01T00:00:00Z").value(), 4u);
  EXPECT_EQ(f.s.last_sent_at().value(), at);
}

// Sent by another flow: of the same project and kind, logged "sent" or its send button pressed
// (a press the page never confirmed may have reached the business). Adding to a flow still
// leaves out only the leads logged "sent".
TEST(FlowLeads, SentByAnotherFlowOfTheSameKind) {
  FlowFixture f;
  auto other_project = f.s.create_project("Elsewhere").value().id;
  auto elsewhere = f.s.create_flow(other_project, "contact_form", "E", {}, {}).value().id;
  auto other = f.s.create_flow(f.project, "contact_form", "Third", {}, {}).value().id;
  ASSERT_TRUE(f.s.upsert_place(other_project, f.run, place("web", "web", "https://w.example")));
  ASSERT_TRUE(f.s.add_to_flow(elsewhere, V{"web"}, std::nullopt));
  ASSERT_TRUE(f.s.set_flow_lead_state(elsewhere, "web", "sent", "", "", ""));
  ASSERT_TRUE(f.s.add_to_flow(other, V{"it's"}, std::nullopt));
  ASSERT_TRUE(f.s.set_flow_lead_state(other, "it's", "failed", "", "", "x", true));
  struct Case {
    const char* key;
    bool sent;
  };
  for (const Case c : {Case{"sent_other", true}, Case{"sent_here", false}, Case{"sent_kind", false},
                       Case{"web", false}, Case{"it's", true}}) {
    EXPECT_EQ(f.s.sent_by_other_flow(f.flow, c.key).value(), c.sent) << c.key;
  }
  EXPECT_TRUE(f.s.sent_by_other_flow(other, "sent_here").value());
  EXPECT_FALSE(f.s.sent_by_other_flow(other, "it's").value());  // its own press
  auto fourth = f.s.create_flow(f.project, "contact_form", "Fourth", {}, {}).value().id;
  EXPECT_EQ(f.s.add_to_flow(fourth, V{"it's", "sent_other"}, std::nullopt).value(),
            (store::AddToFlowResult{1, 0, 0, 0, 1}));
}

namespace {

// A project with one lead ("web") in one flow.
struct OneLead : Fixture {
  int64_t flow = 0;
  OneLead() {
    if (!s.upsert_place(project, run, place("web", "web", "https://w.example")))
      throw std::runtime_error("upsert");
    flow = s.create_flow(project, "contact_form", "Main", {}, {}).value().id;
    if (s.add_to_flow(flow, V{"web"}, std::nullopt).value().added != 1)
      throw std::runtime_error("add");
  }
};

}  // namespace

// The record of messages sent holds one row for each message that may have gone out: every
// press, every "sent" whose lead did not already stand for one. Nothing done to the lead, its
// flow or its project afterwards takes a row back; a press confirmed by hand later, or a "sent"
// marked again, is the message it already was.
TEST(SentMessages, EveryMessageCountsOnceWhateverBecomesOfItsLead) {
  using Step = std::function<void(OneLead&)>;
  auto log = [](std::string state, bool pressed, std::string reason = "") -> Step {
    return [=](OneLead& f) {
      auto r = f.s.set_flow_lead_state(f.flow, "web", state, "m", "u", reason, pressed);
      ASSERT_TRUE(r) << r.error().display();
    };
  };
  const Step confirmed = log("sent", true);
  const Step unconfirmed = log("failed", true, "Couldn't confirm it sent");
  const Step timed_out = log("failed", true, "Couldn't send: Sending took longer than 40s");
  const Step blocked = log("failed", false, "CAPTCHA: needs you");
  const Step seen = log("sent", true);  // a hand send the watcher saw
  const Step marked_sent = log("sent", false);
  const Step marked_skipped = log("skipped", false);
  const Step retry = [](OneLead& f) {
    EXPECT_EQ(f.s.retry_flow_leads(f.flow, std::nullopt).value(), 1u);
  };
  const Step remove = [](OneLead& f) {
    EXPECT_EQ(f.s.remove_from_flow(f.flow, V{"web"}).value(), 1u);
  };
  const Step drop_flow = [](OneLead& f) { ASSERT_TRUE(f.s.delete_flow(f.flow)); };
  const Step drop_project = [](OneLead& f) { ASSERT_TRUE(f.s.delete_project(f.project)); };
  struct Case {
    const char* path;
    std::vector<Step> steps;
    uint64_t messages;
  };
  const std::vector<Case> cases = {
      {"auto-send confirmed", {confirmed}, 1},
      {"auto-send unconfirmed", {unconfirmed}, 1},
      {"auto-send cut short by its time limit", {timed_out}, 1},
      {"a blocker: nothing pressed", {blocked}, 0},
      {"a blocker, then sent by hand in the page", {blocked, seen}, 1},
      {"marked sent by hand", {marked_sent}, 1},
      {"an unconfirmed press marked sent by hand", {unconfirmed, marked_sent}, 1},
      {"marked sent, skipped, sent again", {marked_sent, marked_skipped, marked_sent}, 1},
      {"sent in the page, reopened and sent in the page again", {seen, seen}, 2},
      {"pressed, Retry failed, pressed again", {unconfirmed, retry, unconfirmed}, 2},
      {"pressed, Retry failed, marked sent", {unconfirmed, retry, marked_sent}, 2},
      {"pressed, Retry failed, Remove from flow", {unconfirmed, retry, remove}, 1},
      {"sent, the flow deleted", {confirmed, drop_flow}, 1},
      {"sent, the project deleted", {confirmed, drop_project}, 1},
      {"pressed twice, the project deleted", {unconfirmed, retry, confirmed, drop_project}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    OneLead f;
    const std::string before = store::now();
    for (const auto& step : c.steps) step(f);
    EXPECT_EQ(f.s.count_sent_since(before).value(), c.messages);
    const auto last = f.s.last_sent_at().value();
    EXPECT_EQ(last.has_value(), c.messages > 0);
    if (last) {
      EXPECT_GE(*last, before);
    }
  }
}

// An outcome for a lead that is no longer in its flow (taken out while its send was under way,
// or its flow deleted) fails and changes nothing: nothing logged, the place not stamped. A press
// is still a message that may have gone out.
// Flow ids are reused once the newest flow is deleted, while the record keeps the deleted flow's
// messages: they count for the day, never as contact by the flow that took the id over.
TEST(SentMessages, ADeletedFlowsPressesAreNotTheNextFlowsWithItsId) {
  OneLead f;
  auto gone = f.s.create_flow(f.project, "contact_form", "Gone", {}, {}).value().id;
  ASSERT_EQ(f.s.add_to_flow(gone, V{"web"}, std::nullopt).value().added, 1u);
  ASSERT_TRUE(f.s.set_flow_lead_state(gone, "web", "failed", "m", "u", "x", true));
  f.exec("UPDATE flows SET created_at = '2020-01-01T00:00:00Z' WHERE id = " + std::to_string(gone) +
         "; UPDATE sent_messages SET sent_at = '2020-01-02T00:00:00Z'");
  EXPECT_TRUE(f.s.sent_by_other_flow(f.flow, "web").value());

  ASSERT_TRUE(f.s.delete_flow(gone));
  auto taken_over = f.s.create_flow(f.project, "contact_form", "New", {}, {}).value().id;
  ASSERT_EQ(taken_over, gone);
  EXPECT_FALSE(f.s.sent_by_other_flow(f.flow, "web").value());
  EXPECT_EQ(f.s.count_sent_since("2020-01-01T00:00:00Z").value(), 1u);
  EXPECT_EQ(f.s.last_sent_at().value(), "2020-01-02T00:00:00Z");
}

TEST(SentMessages, AnOutcomeForALeadNoLongerInTheFlowFails) {
  struct Case {
    const char* state;
    bool pressed;
    bool flow_deleted;
    uint64_t messages;
  };
  for (const Case c :
       {Case{"sent", true, false, 1}, Case{"failed", true, false, 1}, Case{"sent", false, false, 0},
        Case{"skipped", false, false, 0}, Case{"sent", true, true, 1}}) {
    SCOPED_TRACE(std::string(c.state) + (c.pressed ? " pressed" : "") +
                 (c.flow_deleted ? " flow deleted" : ""));
    OneLead f;
    if (c.flow_deleted) {
      ASSERT_TRUE(f.s.delete_flow(f.flow));
    } else {
      ASSERT_EQ(f.s.remove_from_flow(f.flow, V{"web"}).value(), 1u);
    }
    auto r = f.s.set_flow_lead_state(f.flow, "web", c.state, "m", "u", "", c.pressed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "not found: lead web of flow " + std::to_string(f.flow));
    const auto row = f.row("web");
    EXPECT_EQ(row.status, "new");
    EXPECT_FALSE(row.last_contacted_at.has_value());
    EXPECT_TRUE(f.s.place_outreach(f.project, "web")->empty());
    EXPECT_EQ(f.s.count_sent_since("").value(), c.messages);
  }
}
