// Command bodies through the dispatcher, against a real database in a temporary folder.
#include "app/src/run_queue.hpp"
#include "app/src/tests/core_fixture.hpp"
#include "platform/json/record.hpp"
#include "store/store.hpp"

namespace {

using coretest::App;

std::string S(int64_t v) {
  return std::to_string(v);
}

// A project with three leads from one search run; the second has had its website checked.
struct Seeded {
  int64_t project = 0;
  int64_t run = 0;
};

// Clinics 1 and 2 are dentists with a website, Clinic 3 is an orthodontist without one, and the
// run is already done. Other tests count on this: categories of 2 and 1, two websites to check,
// one lead turned away from a flow, and no run that blocks deletion.
Seeded seed(App& app) {
  auto& st = *app.state->store;
  Seeded s;
  s.project = st.create_project("Dentists").value().id;
  s.run =
      st.create_search_run(s.project, "dentist", "Leeds", 1, 0, store::RunStatus::Done).value().id;
  for (int i = 1; i <= 3; ++i) {
    store::Place p;
    p.name = "Clinic " + std::to_string(i);
    p.place_id = "pid" + std::to_string(i);
    p.category = i == 3 ? "Orthodontist" : "Dentist";
    p.categories = {p.category};
    p.address = "1 Road, London NW1 8AB, UK";
    p.website = i == 3 ? "" : "https://clinic" + std::to_string(i) + ".test";
    p.rating = 4.5;
    EXPECT_TRUE(st.upsert_place(s.project, s.run, p).has_value());
  }
  // This enrichment makes pid2's website count as checked, which leaves pid1 for an unforced
  // check. The contact's name is where the template preview gets "Anna".
  store::Enrichment e;
  e.status = store::EnrichStatus::Found;
  e.email = "hi@clinic2.test";
  e.emails = {"hi@clinic2.test"};
  e.people = {{"Dr. Anna Example", std::string("Owner"), std::nullopt}};
  e.signals.analytics = true;
  EXPECT_TRUE(st.save_enrichment(s.project, "pid2", e).has_value());
  return s;
}

TEST(ProjectCommands, ThinStoreBodies) {
  App app;
  // `ok` gives the parsed answer, `call` the raw JSON text and `err` the error text. Blanks round
  // the name are trimmed, so a name of three blanks is empty and refused.
  auto p = app.ok("create_project", R"({"name":"  Dentists  "})");
  EXPECT_EQ(p.find("name")->as_string(), "Dentists");
  const auto id = S(p.find("id")->as_int());
  EXPECT_EQ(app.err("create_project", R"({"name":"   "})"), "invalid value: project name is empty");
  EXPECT_EQ(*app.call("rename_project", R"({"id":)" + id + R"(,"name":"Vets"})"), "null");
  EXPECT_EQ(app.err("rename_project", R"({"id":999,"name":"x"})"), "not found: project 999");
  EXPECT_EQ(app.ok("list_projects").items().at(0).find("name")->as_string(), "Vets");
  EXPECT_EQ(*app.call("list_runs", R"({"projectId":)" + id + "}"), "[]");
}

TEST(LeadCommands, QueryCountsCategoriesAndUpdates) {
  App app;
  auto s = seed(app);
  const auto pid = S(s.project);
  auto all = app.ok("query_places", R"({"projectId":)" + pid + R"(,"filter":{}})");
  EXPECT_EQ(all.find("total")->as_int(), 3);
  EXPECT_EQ(all.find("rows")->items().size(), 3u);
  // `total` counts the matches before paging: with offset 1 and limit 1 it stays 3 while one row,
  // the second lead, comes back.
  auto page =
      app.ok("query_places", R"({"projectId":)" + pid + R"(,"filter":{},"offset":1,"limit":1})");
  EXPECT_EQ(page.find("total")->as_int(), 3);
  ASSERT_EQ(page.find("rows")->items().size(), 1u);
  EXPECT_EQ(page.find("rows")->items()[0].find("name")->as_string(), "Clinic 2");
  // A negative limit is not an error and cuts nothing off: the three rows come back.
  EXPECT_EQ(app.ok("query_places", R"({"projectId":)" + pid + R"(,"filter":{},"limit":-5})")
                .find("rows")
                ->items()
                .size(),
            3u);
  EXPECT_EQ(app.ok("filter_counts", R"({"projectId":)" + pid + "}").find("all")->as_int(), 3);
  EXPECT_EQ(*app.call("categories", R"({"projectId":)" + pid + "}"),
            R"([["Dentist",2],["Orthodontist",1]])");
  // The answer counts the leads matched: pid1 is one, while "nope" matches nothing and raises no
  // error.
  EXPECT_EQ(*app.call("update_places",
                      R"({"projectId":)" + pid + R"(,"keys":["pid1","nope"],"status":"won"})"),
            "1");
  // With no field to change, the matched lead still counts.
  EXPECT_EQ(*app.call("update_places", R"({"projectId":)" + pid + R"(,"keys":["pid1"]})"), "1");
  EXPECT_EQ(
      app.err("update_places", R"({"projectId":)" + pid + R"(,"keys":["pid1"],"status":"bogus"})"),
      "invalid value: status bogus");
  EXPECT_EQ(*app.call("set_do_not_contact",
                      R"({"projectId":)" + pid + R"(,"keys":["pid1","pid2"],"on":true})"),
            "2");
}

TEST(ProjectCommands, DeleteRefusesWhileARunIsWaiting) {
  App app;
  auto s = seed(app);
  auto& st = *app.state->store;
  // The run is written to the store and not pushed to the queue, so the refusal has to come from
  // its stored status.
  auto queued =
      st.create_search_run(s.project, "a", "b", 1, 0, store::RunStatus::Queued).value().id;
  EXPECT_EQ(app.err("delete_project", R"({"id":)" + S(s.project) + "}"),
            "Stop this project's searches before deleting it.");
  EXPECT_EQ(app.ok("list_projects").items().size(), 1u);
  ASSERT_TRUE(st.finish_run(queued, store::RunStatus::Stopped, std::nullopt).has_value());
  EXPECT_EQ(*app.call("delete_project", R"({"id":)" + S(s.project) + "}"), "null");
  // Deleting an id that does not exist answers null as well, unlike rename_project, which reports
  // it.
  EXPECT_EQ(*app.call("delete_project", R"({"id":424242})"), "null");
  EXPECT_EQ(*app.call("list_projects"), "[]");
}

TEST(RunCommands, StartSearchTrimsClampsAndQueues) {
  struct Case {
    const char* params;
    // The `workers` setting saved before the search; it applies when the params give no number.
    uint64_t settings_workers;
    // What the queued job must hold after defaults and clamping; grid and max must show in the
    // answered run too.
    uint64_t grid, workers, split, max;
  };
  // In turn: grid 0 rises to 1, workers come from the setting, 4, and split depth is 3 by default.
  // Grid 20 falls to 8, workers 12 to 8, split depth 9 to 4. A setting of 0 gives one worker,
  // while split depth 0 is kept. Explicit nulls act like missing fields: 6 from the setting, and
  // 3. Max passes unchanged, 0 included.
  const Case cases[] = {
      {R"("grid":0,"max":0)", 4, 1, 4, 3, 0},
      {R"("grid":20,"max":500,"workers":12,"splitDepth":9)", 4, 8, 8, 4, 500},
      {R"("grid":3,"max":1,"splitDepth":0)", 0, 3, 1, 0, 1},
      {R"("grid":2,"max":1,"workers":null,"splitDepth":null)", 6, 2, 6, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    App app;
    auto pid = S(app.state->store->create_project("P").value().id);
    ASSERT_EQ(*app.call("save_settings",
                        R"({"settings":{"workers":)" + std::to_string(c.settings_workers) + "}}"),
              "null");
    auto run = app.ok("start_search",
                      R"({"projectId":)" + pid +
                          R"(,"params":{"placeType":"\u00a0 dentist ","location":" Leeds\u3000",)" +
                          c.params + "}}");
    EXPECT_EQ(run.find("status")->as_string(), "queued");
    EXPECT_EQ(run.find("kind")->as_string(), "search");
    EXPECT_EQ(run.find("place_type")->as_string(), "dentist");
    EXPECT_EQ(run.find("location")->as_string(), "Leeds");
    EXPECT_EQ(run.find("grid")->as_uint(), c.grid);
    EXPECT_EQ(run.find("max")->as_uint(), c.max);
    // Takes the job without waiting for one. It must carry the id of the answered run, since the
    // worker finds the row to update by that id.
    auto job = app.state->runs->try_take();
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->run_id, run.find("id")->as_int());
    const auto& o = std::get<runner::SearchJob>(job->kind).options;
    EXPECT_EQ(o.place_type, "dentist");
    EXPECT_EQ(o.grid, c.grid);
    EXPECT_EQ(o.workers, c.workers);
    EXPECT_EQ(o.split_depth, c.split);
    EXPECT_EQ(o.max, c.max);
    EXPECT_EQ(o.reviews, 0u);
    EXPECT_FALSE(o.visible);
  }
}

TEST(RunCommands, StartSearchRefusals) {
  App app;
  auto pid = S(app.state->store->create_project("P").value().id);
  // Three blanks trim to nothing. The refusal comes before a run is stored, as the empty list
  // below shows.
  EXPECT_EQ(app.err("start_search",
                    R"({"projectId":)" + pid +
                        R"(,"params":{"placeType":"   ","location":"x","grid":1,"max":0}})"),
            "Enter what to search for and where.");
  EXPECT_EQ(*app.call("list_runs", R"({"projectId":)" + pid + "}"), "[]");
  // Project 9999 does not exist, so storing the run fails. The prefix is tested and the database's
  // own wording left open.
  auto e =
      app.err("start_search",
              R"({"projectId":9999,"params":{"placeType":"a","location":"b","grid":1,"max":0}})");
  EXPECT_EQ(e.rfind("database error: ", 0), 0u) << e;
  // A refused search must leave no job behind, or the worker would take up a run that has no row.
  EXPECT_TRUE(app.state->runs->waiting_ids().empty());
}

TEST(RunCommands, StopSearch) {
  App app;
  auto pid = S(app.state->store->create_project("P").value().id);
  const std::string params = R"(,"params":{"placeType":"a","location":"b","grid":1,"max":0}})";
  auto first = app.ok("start_search", R"({"projectId":)" + pid + params).find("id")->as_int();
  auto second = app.ok("start_search", R"({"projectId":)" + pid + params).find("id")->as_int();
  EXPECT_EQ(app.state->runs->waiting_ids(), (std::vector<int64_t>{first, second}));

  // A queued run leaves the queue and reads "stopped".
  EXPECT_EQ(*app.call("stop_search", R"({"runId":)" + S(second) + "}"), "true");
  EXPECT_EQ(app.state->runs->waiting_ids(), std::vector<int64_t>{first});
  EXPECT_EQ(app.state->store->get_run(second)->status, store::RunStatus::Stopped);
  EXPECT_TRUE(app.state->store->get_run(second)->finished_at.has_value());

  // The active run gets its stop request; the worker records the status itself.
  auto job = app.state->runs->try_take();
  auto token = app.state->runs->begin_active(job->run_id);
  EXPECT_EQ(*app.call("stop_search", R"({"runId":)" + S(first) + "}"), "true");
  EXPECT_TRUE(token.stop_requested());
  // mark_run_running was not called here, so the row still says queued: stop_search asks an active
  // run to stop and leaves its row alone.
  EXPECT_EQ(app.state->store->get_run(first)->status, store::RunStatus::Queued);

  // A run that already ended, or no run at all.
  EXPECT_EQ(*app.call("stop_search", R"({"runId":)" + S(second) + "}"), "false");
  EXPECT_EQ(*app.call("stop_search", R"({"runId":777})"), "false");
}

TEST(RunCommands, CheckWebsites) {
  App app;
  auto s = seed(app);
  const auto pid = S(s.project);
  // An empty key list picks no leads, so no run is made and the answer is null; leaving `keys` out
  // means the whole project.
  EXPECT_EQ(*app.call("check_websites", R"({"projectId":)" + pid + R"(,"keys":[],"force":true})"),
            "null");
  // Two leads have a website; the second was checked already.
  auto run = app.ok("check_websites", R"({"projectId":)" + pid + R"(,"force":false})");
  EXPECT_EQ(run.find("place_type")->as_string(), "Find emails");
  EXPECT_EQ(run.find("kind")->as_string(), "enrich");
  // `max` holds the number of leads to check: pid1 here, pid1 and pid2 when forced.
  EXPECT_EQ(run.find("max")->as_int(), 1);
  auto forced = app.ok("check_websites", R"({"projectId":)" + pid + R"(,"force":true})");
  EXPECT_EQ(forced.find("max")->as_int(), 2);
  auto job = app.state->runs->try_take();
  ASSERT_TRUE(job.has_value());
  const auto& e = std::get<runner::EnrichJob>(job->kind);
  EXPECT_FALSE(e.keys.has_value());
  EXPECT_FALSE(e.force);

  // A result with default values still marks pid1 as checked. With pid2 done in seed and pid3
  // without a website, nothing is left and no run is made.
  store::Enrichment none;
  ASSERT_TRUE(app.state->store->save_enrichment(s.project, "pid1", none).has_value());
  EXPECT_EQ(*app.call("check_websites", R"({"projectId":)" + pid + R"(,"force":false})"), "null");
}

TEST(RunQueue, PushFrontAndStoredWakeUp) {
  runner::RunQueue q;
  q.push({runner::SearchJob{}, 1, 1});
  q.push({runner::SearchJob{}, 2, 1});
  q.push_front({runner::EnrichJob{}, 3, 1});
  EXPECT_EQ(q.waiting_ids(), (std::vector<int64_t>{3, 1, 2}));
  std::stop_source stop;
  for (int64_t want : {3, 1, 2}) EXPECT_EQ(q.wait_next(stop.get_token())->run_id, want);
  // A wake-up given while nobody waits is kept; a stop ends the wait with nothing.
  std::jthread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  // The queue is empty now, so this blocks until the other thread asks for the stop, about 20 ms.
  // An empty result is what ends run_worker's loop.
  EXPECT_FALSE(q.wait_next(stop.get_token()).has_value());
}

TEST(RunQueue, StopBetweenTakingAndStartingAJobReachesTheRun) {
  runner::RunQueue q;
  q.push({runner::SearchJob{}, 9, 1});
  std::stop_source worker;
  auto job = q.wait_next(worker.get_token());
  ASSERT_TRUE(job.has_value());
  // The worker has taken the job but not started it yet.
  EXPECT_EQ(q.stop(9), runner::RunQueue::StopOutcome::StoppedActive);
  // The token is already stopped when handed out, so the stop_callback that run_one builds on it
  // fires during its construction.
  EXPECT_TRUE(q.begin_active(9).stop_requested());
  q.end_active(9);
  EXPECT_FALSE(q.active_id().has_value());
}

TEST(FlowCommands, TemplatesProfilesAndFlows) {
  App app;
  auto s = seed(app);
  const auto pid = S(s.project);
  auto tpl = app.ok("save_template", R"({"template":{"channel":"contact_form","name":"Intro",)"
                                     R"("subject":"Hi {business}","body":"Hello"}})");
  const auto tid = S(tpl.find("id")->as_int());
  EXPECT_EQ(app.err("save_template", R"({"template":{"channel":"contact_form","name":" ",)"
                                     R"("subject":"","body":""}})"),
            "invalid value: a template needs a name and a message");
  EXPECT_GE(app.ok("list_templates", R"({"channel":"contact_form"})").items().size(), 1u);

  auto prof = app.ok("save_profile", R"({"profile":{"name":"Me","sender":{"name":"Sam"}}})");
  const auto prid = S(prof.find("id")->as_int());
  EXPECT_EQ(app.ok("list_profiles").items().size(), 2u);

  auto flow = app.ok("create_flow", R"({"projectId":)" + pid +
                                        R"(,"kind":"contact_form","name":"Spring","templateId":)" +
                                        tid + "}");
  const auto fid = S(flow.find("id")->as_int());
  EXPECT_EQ(app.err("create_flow", R"({"projectId":)" + pid + R"(,"kind":"email","name":"x"})"),
            "invalid value: flow type email");
  // The template changes only when the flag says so.
  auto kept = app.ok("update_flow", R"({"id":)" + fid + R"(,"changeTemplate":false,"name":"  "})");
  EXPECT_EQ(S(kept.find("template_id")->as_int()), tid);
  EXPECT_EQ(kept.find("name")->as_string(), "Spring");
  // With the flag set, a missing templateId means no template. The flag is what tells "leave it"
  // from "clear it".
  auto cleared = app.ok("update_flow", R"({"id":)" + fid + R"(,"changeTemplate":true})");
  EXPECT_TRUE(cleared.find("template_id")->is_null());
  EXPECT_EQ(app.err("update_flow", R"({"id":)" + fid + R"(,"changeTemplate":false,"status":"x"})"),
            "invalid value: flow status x");
  EXPECT_EQ(app.ok("set_flow_profile", R"({"id":)" + fid + R"(,"profileId":)" + prid + "}")
                .find("profile_id")
                ->as_int(),
            prof.find("id")->as_int());
  EXPECT_EQ(app.err("set_flow_profile", R"({"id":999})"), "not found: flow 999");
  EXPECT_EQ(app.ok("list_flows", R"({"projectId":)" + pid + "}").items().size(), 1u);

  // Without keys the project's leads go in: pid1 and pid2 have a website and are added, pid3 has
  // none and is counted apart.
  auto added = app.ok("add_to_flow", R"({"flowId":)" + fid + "}");
  EXPECT_EQ(added.find("added")->as_int(), 2);
  EXPECT_EQ(added.find("no_website")->as_int(), 1);
  EXPECT_EQ(app.ok("flow_leads", R"({"flowId":)" + fid + "}").items().size(), 2u);
  EXPECT_EQ(*app.call("remove_from_flow", R"({"flowId":)" + fid + R"(,"keys":["pid1"]})"), "1");
  EXPECT_EQ(*app.call("retry_flow_leads", R"({"flowId":)" + fid + "}"), "0");
  EXPECT_EQ(app.ok("place_outreach", R"({"projectId":)" + pid + R"(,"key":"pid2"})").items().size(),
            1u);
  // Nothing has been sent, so there is no wait; 25 is the daily limit when no settings were saved.
  auto limits = app.ok("outreach_limits");
  EXPECT_EQ(limits.find("sent_today")->as_int(), 0);
  EXPECT_EQ(limits.find("max_per_day")->as_int(), 25);
  EXPECT_EQ(limits.find("wait_seconds")->as_int(), 0);

  EXPECT_EQ(*app.call("delete_template", R"({"id":)" + tid + "}"), "null");
  EXPECT_EQ(*app.call("delete_flow", R"({"id":)" + fid + "}"), "null");
  EXPECT_EQ(*app.call("list_flows", R"({"projectId":)" + pid + "}"), "[]");
}

TEST(FlowCommands, OutreachLimitsCountTodaysSends) {
  App app;
  auto s = seed(app);
  auto& st = *app.state->store;
  auto flow = st.create_flow(s.project, "contact_form", "F", std::nullopt, std::nullopt).value();
  ASSERT_TRUE(st.add_to_flow(flow.id, std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(
      st.set_flow_lead_state(flow.id, "pid1", "sent", "m", "https://x.test", "").has_value());
  ASSERT_EQ(*app.call("save_settings",
                      R"({"settings":{"max_sends_per_day":7,"min_seconds_between":60}})"),
            "null");
  auto limits = app.ok("outreach_limits");
  EXPECT_EQ(limits.find("sent_today")->as_int(), 1);
  EXPECT_EQ(limits.find("max_per_day")->as_int(), 7);
  // The wait is 60 seconds less the time since the send; the range allows two seconds for the
  // steps between.
  EXPECT_GE(limits.find("wait_seconds")->as_int(), 58);
  EXPECT_LE(limits.find("wait_seconds")->as_int(), 60);
  ASSERT_EQ(*app.call("save_settings", R"({"settings":{"min_seconds_between":0}})"), "null");
  EXPECT_EQ(app.ok("outreach_limits").find("wait_seconds")->as_int(), 0);
}

TEST(FlowCommands, DeleteProfileKeepsOne) {
  App app;
  const char* keep = "Keep at least one profile: flows need someone to send as.";
  // A fresh store has one profile. The refusal comes even for an id that does not exist, so the
  // count is tested before the id.
  EXPECT_EQ(app.err("delete_profile", R"({"id":12345})"), keep);
  auto first = app.ok("list_profiles").items().at(0).find("id")->as_int();
  auto second = app.ok("save_profile", R"({"profile":{"name":"Two"}})").find("id")->as_int();
  EXPECT_EQ(*app.call("delete_profile", R"({"id":)" + S(first) + "}"), "null");
  EXPECT_EQ(app.err("delete_profile", R"({"id":)" + S(second) + "}"), keep);
  EXPECT_EQ(app.ok("list_profiles").items().size(), 1u);
}

TEST(FlowCommands, PreviewTemplate) {
  App app;
  auto s = seed(app);
  const auto pid = S(s.project);
  // The text stops inside the body string: the calls below add the closing quote, followed by more
  // fields or the closing brace.
  const std::string texts =
      R"("subject":"For {business} in {city}","body":"Hi {contact_first_name|there}, {my_name})";
  // Without a project the lead is a made-up one with a business name but no city. A placeholder
  // without a value becomes empty and is listed in `missing`.
  auto sample = app.ok("preview_template", "{" + texts + "\"}");
  EXPECT_EQ(json::write(*sample.find("subject")),
            R"({"text":"For Example Business in ","missing":["city"]})");
  // The text after the bar stands in for a missing contact name, and that placeholder is not
  // listed; {my_name} has no fallback and no profile was given.
  EXPECT_EQ(json::write(*sample.find("body")), R"({"text":"Hi there, ","missing":["my_name"]})");
  EXPECT_TRUE(sample.find("lead_name")->is_null());
  EXPECT_TRUE(sample.find("form")->is_null());

  // The project's earliest lead; a key picks another; an unknown key falls back to the sample.
  auto first = app.ok("preview_template", "{" + texts + R"(","projectId":)" + pid + "}");
  EXPECT_EQ(first.find("lead_name")->as_string(), "Clinic 1");
  EXPECT_EQ(first.find("subject")->find("text")->as_string(), "For Clinic 1 in London");
  // The contact "Dr. Anna Example" gives "Anna": the title is skipped.
  auto keyed =
      app.ok("preview_template", "{" + texts + R"(","projectId":)" + pid + R"(,"key":"pid2"})");
  EXPECT_EQ(keyed.find("body")->find("text")->as_string(), "Hi Anna, ");
  auto unknown =
      app.ok("preview_template", "{" + texts + R"(","projectId":)" + pid + R"(,"key":"zzz"})");
  EXPECT_TRUE(unknown.find("lead_name")->is_null());

  auto prof = app.ok("save_profile", R"({"profile":{"name":"P","sender":{"name":"Sam"}}})");
  // The form's placeholders are filled from the profile too. {offer} has no value here, so the
  // custom answer comes out empty and its field is dropped.
  auto with_form =
      app.ok("preview_template",
             "{" + texts + R"(","profileId":)" + S(prof.find("id")->as_int()) +
                 R"(,"form":{"name":"{my_name}","custom":[{"field":"x","answer":"{offer}"}]}})");
  EXPECT_EQ(with_form.find("body")->find("text")->as_string(), "Hi there, Sam");
  EXPECT_EQ(with_form.find("form")->find("name")->as_string(), "Sam");
  EXPECT_EQ(with_form.find("form")->find("custom")->items().size(), 0u);
  EXPECT_EQ(app.err("preview_template", "{" + texts + R"(","profileId":999})"),
            "not found: profile 999");
}

TEST(ProjectCommands, BrowserStatusFollowsTheCustomPath) {
  App app;
  auto exe = app.tmp.path() / "my-chrome";
  // The file has to exist for the setting to count, so a small script takes the browser's place.
  coretest::write_file(exe, "#!/bin/sh\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  ASSERT_EQ(*app.call("save_settings", R"({"settings":{"browser_path":)" +
                                           json::write(json::Value(exe.string())) + "}}"),
            "null");
  EXPECT_EQ(*app.call("browser_status"),
            R"({"path":)" + json::write(json::Value(exe.string())) + R"(,"source":"custom"})");
  // A custom path that names nothing falls through to the other sources, never an error.
  ASSERT_EQ(*app.call("save_settings", R"({"settings":{"browser_path":"/no/such/browser"}})"),
            "null");
  // The machine may or may not have a browser, so the test rules out "custom" and leaves the
  // actual source open.
  auto other = app.ok("browser_status");
  EXPECT_NE(other.find("source")->as_string(), "custom");
}

TEST(SessionCommands, WithoutASessionAndCancelTakesTheToken) {
  App app;
  for (const char* cmd : {"session_next", "session_previous", "session_auto_submit"})
    EXPECT_EQ(app.err(cmd), "No outreach session is running.") << cmd;
  EXPECT_EQ(*app.call("stop_session"), "null");
  EXPECT_EQ(app.err("start_session", R"({"flowId":1,"mode":null})"), "not found: flow 1");
  // cancel_session takes the stop source out and stops it; a second call finds nothing.
  std::stop_source src;
  // Copies of a stop_source share one stop state, so `src` sees the request made through the App's
  // copy.
  app.state->session_cancel = src;
  app.state->cancel_session();
  EXPECT_TRUE(src.stop_requested());
  EXPECT_FALSE(app.state->session_cancel.has_value());
  app.state->cancel_session();
}

}  // namespace

TEST(PathArguments, ANulByteIsRefusedBeforeUse) {
  App app;
  auto s = seed(app);
  const auto folder = app.tmp.path().string();
  // JSON "\u0000" in the middle of a path: the system call would stop at it.
  const std::string cut = folder + "/n1.csv";
  auto e = app.err("export_places",
                   R"({"projectId":)" + S(s.project) + R"(,"filter":{},"path":)" +
                       json::write(json::Value(cut + std::string(1, '\0') + ".xlsx")) + "}");
  EXPECT_EQ(e, "invalid args `path` for command `export_places`: invalid value: string " +
                   json::debug_quoted(cut + std::string(1, '\0') + ".xlsx") +
                   ", expected a path without NUL bytes");
  // Neither the cut name nor the name with the extension put back may exist: the refusal has to
  // come before a file is created.
  EXPECT_FALSE(std::filesystem::exists(cut));
  EXPECT_FALSE(std::filesystem::exists(cut + ".xlsx"));

  const std::string evil = std::string("/bin/false") + '\0' + " --evil";
  auto e2 = app.err("save_settings",
                    R"({"settings":{"browser_path":)" + json::write(json::Value(evil)) + "}}");
  EXPECT_EQ(e2, "invalid args `settings` for command `save_settings`: invalid value: string " +
                    json::debug_quoted(evil) + ", expected a path without NUL bytes");
  // Nothing was saved: the setting in memory and on disk keeps its old value.
  EXPECT_TRUE(app.ok("get_settings").find("browser_path")->is_null());
  // No settings were saved in this App before, so the file's absence proves that the refused save
  // wrote nothing.
  EXPECT_FALSE(std::filesystem::exists(app.dir / "settings.json"));
}
