// Projects and runs, and the project-wide reads: quick-filter counts, categories, sites to check.
#include <gtest/gtest.h>

#include "store/tests/test_support.hpp"
#include "store/text.hpp"

using store::RunStatus;
using store::StoreError;
using store_test::Fixture;
using store_test::place;
using V = std::vector<std::string>;

// Walks one project from creation to deletion. A second project stays alive throughout, so the
// last check shows that deleting one leaves the other in place.
TEST(Projects, CreateListRenameDelete) {
  store_test::TempDir dir;
  auto s = store::open(dir.file("leads.db")).value();
  // The three trailing bytes are the UTF-8 form of U+3000, the ideographic space, so trimming has
  // to work on Unicode characters and not just on ASCII blanks.
  auto p = s.create_project(" \t Corner shops \xE3\x80\x80").value();
  EXPECT_EQ(p.name, "Corner shops");
  EXPECT_EQ(p.place_count, 0);
  EXPECT_EQ(p.run_count, 0);
  // The last case is a line break followed by U+00A0, the no-break space. A name that trims to
  // nothing is refused, just like the empty one.
  for (auto blank : {"", "   ", "\n\xC2\xA0"}) {
    auto r = s.create_project(blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid value: project name is empty");
  }
  auto q = s.create_project("Second").value();
  auto list = s.list_projects().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, q.id);  // same second: the higher id first

  // Renaming trims the name the same way as creating does.
  ASSERT_TRUE(s.rename_project(p.id, "  Shops "));
  EXPECT_EQ(s.get_project(p.id)->name, "Shops");
  ASSERT_TRUE(s.rename_project(p.id, "Shops"));  // the same name again succeeds
  // Renaming an unknown project is an error, whereas deleting one, further down, succeeds.
  EXPECT_EQ(s.rename_project(99, "x").error().display(), "not found: project 99");
  EXPECT_EQ(s.rename_project(p.id, " ").error().display(), "invalid value: project name is empty");
  EXPECT_EQ(s.get_project(99).error().display(), "not found: project 99");

  // Deleting takes everything the project owns with it.
  auto run = s.create_search_run(p.id, "cafe", "Leeds", 2, 50, RunStatus::Queued).value();
  ASSERT_TRUE(s.upsert_place(p.id, run.id, place("A", "a", "https://a.example")));
  auto flow = s.create_flow(p.id, "contact_form", "F", std::nullopt, std::nullopt).value();
  ASSERT_EQ(s.add_to_flow(flow.id, V{"a"}, std::nullopt)->added, 1);
  auto counted = s.get_project(p.id).value();
  EXPECT_EQ(counted.place_count, 1);
  EXPECT_EQ(counted.run_count, 1);
  ASSERT_TRUE(s.delete_project(p.id));
  EXPECT_EQ(s.get_project(p.id).error().kind, StoreError::Kind::NotFound);
  EXPECT_EQ(s.get_run(run.id).error().display(), "not found: run " + std::to_string(run.id));
  EXPECT_EQ(s.get_flow(flow.id).error().kind, StoreError::Kind::NotFound);
  // Counts rows over a separate connection, since lookups by id would not show rows left behind
  // without their project. Whole tables can be expected to be empty because the remaining project
  // has no places, runs or flows.
  auto db = store::db::Db::open(dir.file("leads.db")).value();
  for (auto table : {"places", "runs", "run_places", "flows", "flow_leads"}) {
    auto st = db.prepare(std::string("SELECT COUNT(*) FROM ") + table).value();
    ASSERT_TRUE(st.step().value());
    EXPECT_EQ(st.int64(0).value(), 0) << table;
  }
  EXPECT_TRUE(s.delete_project(12345));  // nothing to delete: success
  EXPECT_EQ(s.list_projects()->size(), 1u);
}

// Follows the fixture's search run and a new enrich run through their states. The two share one
// table and differ in kind.
TEST(Runs, LifecycleAndCounters) {
  Fixture f;
  auto search = f.s.get_run(f.run).value();
  EXPECT_EQ(search.kind, "search");
  EXPECT_EQ(search.status, RunStatus::Queued);
  EXPECT_EQ(search.place_type, "cafe");
  EXPECT_FALSE(search.finished_at.has_value());

  // An enrich run has no search terms: it gets a fixed label as its place type, an empty location
  // and grid 0, and the number passed in becomes max.
  auto enrich = f.s.create_enrich_run(f.project, 12).value();
  EXPECT_EQ(enrich.place_type, "Find emails");
  EXPECT_EQ(enrich.location, "");
  EXPECT_EQ(enrich.grid, 0);
  EXPECT_EQ(enrich.max, 12);
  EXPECT_EQ(enrich.status, RunStatus::Queued);
  EXPECT_EQ(enrich.kind, "enrich");
  EXPECT_EQ(enrich.found, 0);
  EXPECT_EQ(enrich.new_places, 0);
  EXPECT_FALSE(enrich.error.has_value());
  // Each call adds one to new_places, and only a true adds to found: three calls with two trues
  // give 3 and 2.
  for (bool found : {true, false, true}) ASSERT_TRUE(f.s.bump_enrich_counts(enrich.id, found));
  auto counted = f.s.get_run(enrich.id).value();
  EXPECT_EQ(counted.new_places, 3);
  EXPECT_EQ(counted.found, 2);

  // Stored times have whole seconds, so a restart within the same second would look unchanged.
  // Moving all runs back to 2020 makes a new start time visible, and the enrich run relies on the
  // old value below.
  f.exec("UPDATE runs SET started_at = '2020-01-01T00:00:00Z'");
  ASSERT_TRUE(f.s.mark_run_running(f.run));
  auto running = f.s.get_run(f.run).value();
  EXPECT_EQ(running.status, RunStatus::Running);
  EXPECT_NE(running.started_at, "2020-01-01T00:00:00Z");
  ASSERT_TRUE(f.s.finish_run(f.run, RunStatus::Failed, "browser error: gone"));
  auto failed = f.s.get_run(f.run).value();
  EXPECT_EQ(failed.status, RunStatus::Failed);
  EXPECT_EQ(failed.error, "browser error: gone");
  EXPECT_TRUE(failed.finished_at.has_value());

  // Stopped while queued: keeps its queueing time, gets a finish time.
  ASSERT_TRUE(f.s.finish_run(enrich.id, RunStatus::Stopped, std::nullopt));
  auto stopped = f.s.get_run(enrich.id).value();
  EXPECT_EQ(stopped.started_at, "2020-01-01T00:00:00Z");
  EXPECT_TRUE(stopped.finished_at.has_value());

  // Any status word outside the five reads as Stopped.
  f.exec("UPDATE runs SET status = 'paused' WHERE id = " + std::to_string(f.run));
  EXPECT_EQ(f.s.get_run(f.run)->status, RunStatus::Stopped);

  // The run in this second project must stay out of the first project's list.
  auto other = f.s.create_project("Other").value();
  ASSERT_TRUE(f.s.create_search_run(other.id, "bar", "Hull", 1, 0, RunStatus::Queued));
  auto runs = f.s.list_runs(f.project).value();
  ASSERT_EQ(runs.size(), 2u);
  // The enrich run, created later, comes first although its start time is still 2020 and the
  // search run was restarted just now. The list therefore does not put the latest start first.
  EXPECT_EQ(runs[0].id, enrich.id);
  EXPECT_EQ(runs[1].id, f.run);

  // No project 999 exists, so the insert itself is rejected by the foreign key and the database's
  // message is passed on.
  auto orphan = f.s.create_search_run(999, "x", "y", 1, 0, RunStatus::Queued);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().display(), "database error: FOREIGN KEY constraint failed");
  EXPECT_TRUE(f.s.mark_run_running(999));  // no row matched: still success
}

TEST(ProjectReads, CountsCategoriesAndSites) {
  Fixture f;
  // Empty project.
  EXPECT_EQ(f.s.filter_counts(f.project).value(), store::FilterCounts{});
  EXPECT_TRUE(f.s.list_categories(f.project)->empty());
  EXPECT_TRUE(f.s.list_sites_to_check(f.project, std::nullopt, true)->empty());

  struct Lead {
    const char* key;
    const char* website;
    const char* categories;
  };
  // Each lead covers a case: a is complete, b has no website, c has mixed case and an empty piece
  // among its categories, and d has no categories.
  for (const Lead& l : {Lead{"a", "https://a.example", "Cafe, Bakery"}, Lead{"b", "", "Cafe"},
                        Lead{"c", "https://c.example", "cafe, Bakery, , Cafe"},
                        Lead{"d", "https://d.example", ""}}) {
    auto p = place(l.key, l.key, l.website);
    // For c the split gives cafe, Bakery, an empty text and Cafe, because empty pieces are kept.
    // For d it gives an empty list.
    p.categories = store::split_list(l.categories, ", ");
    ASSERT_TRUE(f.s.upsert_place(f.project, f.run, p));
  }
  // Place z belongs to another project and must not show up in the reads below, even when its key
  // is asked for.
  auto other = f.s.create_project("Other").value();
  ASSERT_TRUE(f.s.upsert_place(other.id, f.run, place("z", "z", "https://z.example")));
  // Scores 50 and 49 sit on either side of the limit for a hot lead: a counts and c does not.
  f.exec(
      "UPDATE places SET lead_score = 50, phone = '1', whatsapp = '+1', runs_ads = 1 WHERE key = "
      "'a';"
      "UPDATE places SET lead_score = 49, email = 'c@c', enriched_at = 'x' WHERE key = 'c';");

  auto c = f.s.filter_counts(f.project).value();
  EXPECT_EQ(c, (store::FilterCounts{4, 3, 1, 1, 1, 2, 1, 1}));  // b's score of 100 is hot too

  auto cats = f.s.list_categories(f.project).value();
  // Upper and lower case are kept apart, so c adds to both Cafe and cafe. The largest count comes
  // first, and the two entries with count 1 stand in text order.
  const std::vector<store::CategoryCount> want = {{"Cafe", 3}, {"Bakery", 2}, {"", 1}, {"cafe", 1}};
  EXPECT_EQ(cats, want);

  using S = std::vector<store::SiteToCheck>;
  // Keeps the order of the result, so the comparisons below check order as well as content.
  auto keys_of = [](const S& sites) {
    V out;
    for (const auto& s : sites) out.push_back(s.key);
    return out;
  };
  // Without a key list the whole project is considered. b is left out for having no website and c
  // because it already has an enriched_at; passing true, as in the next check, brings c back.
  EXPECT_EQ(keys_of(f.s.list_sites_to_check(f.project, std::nullopt, false).value()),
            (V{"a", "d"}));
  EXPECT_EQ(keys_of(f.s.list_sites_to_check(f.project, std::nullopt, true).value()),
            (V{"a", "c", "d"}));
  // Of the four keys only d remains: b has no website, z is in the other project and c is already
  // enriched.
  EXPECT_EQ(keys_of(f.s.list_sites_to_check(f.project, V{"d", "b", "z", "c"}, false).value()),
            (V{"d"}));
  // An empty key list selects nothing, unlike nullopt, which sets no restriction by key.
  EXPECT_TRUE(f.s.list_sites_to_check(f.project, V{}, true)->empty());
  auto one = f.s.list_sites_to_check(f.project, V{"a"}, false).value();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (store::SiteToCheck{"a", "a", "https://a.example"}));
}
