// Opening leads.db: new files reach the last schema step with the seeded templates, older
// files catch up from where they stopped, a failing step leaves nothing of itself, and a file
// written by a later build opens unchanged.
#include <gtest/gtest.h>

#include <fstream>

#include <string>

#include "store/migrations.hpp"
#include "store/store.hpp"
#include "store/tests/test_support.hpp"

namespace {

using store::db::Db;

// Builds a file by hand at schema step `n`, the way an older build left it.
void make_file_at(const std::string& path, int n) {
  auto db = Db::open(path);
  ASSERT_TRUE(db);
  for (int i = 1; i <= n; ++i) {
    ASSERT_TRUE(db->exec(store::MIGRATIONS[static_cast<size_t>(i - 1)])) << "step " << i;
  }
  ASSERT_TRUE(db->exec("PRAGMA user_version = " + std::to_string(n)));
}

int64_t version_of(const std::string& path) {
  auto db = Db::open(path);
  EXPECT_TRUE(db);
  return store::schema_version(*db).value();
}

int64_t scalar(const std::string& path, const std::string& sql) {
  auto db = Db::open(path).value();
  return store_test::scalar(db, sql);
}

bool has_column(const std::string& path, const std::string& table, const std::string& col) {
  return scalar(path, "SELECT COUNT(*) FROM pragma_table_info('" + table + "') WHERE name = '" +
                          col + "'") == 1;
}

}  // namespace

TEST(Migrations, NewFileReachesLastStepWithSeededTemplates) {
  store_test::TempDir dir;
  const std::string path = dir.file("leads.db");
  auto s = store::open(path);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(version_of(path), 9);

  auto list = s->list_templates(std::nullopt);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  auto quick = s->get_template(1).value();
  auto follow = s->get_template(2).value();
  EXPECT_EQ(quick.name, "Quick introduction");
  EXPECT_EQ(quick.subject, "Quick question for {business}");
  EXPECT_EQ(quick.body,
            "Hi {contact_first_name|there},\n\nI'm {my_name} from {my_company}. We help "
            "businesses like {business} with {offer}.\n\nWould you be open to a quick chat to see "
            "if it could be useful for you? You can reach me at {my_email}.\n\nIf it's not "
            "relevant, just let me know and I won't contact you again.\n\n{my_name}\n{my_company}");
  EXPECT_EQ(follow.name, "Follow-up");
  EXPECT_EQ(follow.subject, "Following up, {business}");
  EXPECT_EQ(follow.body,
            "Hi {contact_first_name|there},\n\nJust following up on my earlier message about "
            "{offer} for {business}. Happy to send a few examples if that would help.\n\nIf now "
            "isn't a good time, no problem, just reply and I'll leave it there.\n\n{my_name}, "
            "{my_company}");
  for (const auto& t : {quick, follow}) {
    EXPECT_EQ(t.channel, "contact_form");
    EXPECT_EQ(t.form, store::FormAnswers::defaults());  // the empty form column
    EXPECT_EQ(t.created_at.size(), 20u);
  }
  EXPECT_EQ(scalar(path, "SELECT COUNT(*) FROM templates WHERE form = ''"), 2);
  EXPECT_EQ(scalar(path, "PRAGMA foreign_keys"), 0);  // a fresh connection: off by default
  auto db = Db::open(path);
  auto jm = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(jm->step().value());
  EXPECT_EQ(jm->text(0).value(), "wal");

  // Reopening applies nothing and seeds nothing again.
  s = store::open(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->list_templates(std::nullopt)->size(), 2u);
}

TEST(Migrations, OlderFilesCatchUp) {
  struct Case {
    int from;
    size_t templates_after;
  };
  for (const Case c : {Case{2, 2}, Case{3, 2}, Case{6, 0}}) {
    SCOPED_TRACE(c.from);
    store_test::TempDir dir;
    const std::string path = dir.file("leads.db");
    make_file_at(path, c.from);
    {
      auto db = Db::open(path);
      ASSERT_TRUE(db->exec("INSERT INTO projects (id, name, created_at) VALUES (1, 'p', 't')"));
      const std::string cols =
          "INSERT INTO places (project_id, key, name, place_id, url, address, phone, phone_intl, "
          "website, category, categories, cid, reviews, created_at, updated_at";
      const std::string vals = "1, ?, 'n', '', '', '', '', '', ?, '', '', '', '', 't', 't'";
      const std::string extra =
          c.from >= 2 ? ", enriched_at) VALUES (" + vals + ", 'old')" : ") VALUES (" + vals + ")";
      auto st = db->prepare(cols + extra);
      ASSERT_TRUE(st) << st.error().message;
      ASSERT_TRUE(st->bind_all("with", "https://a.example"));
      ASSERT_TRUE(st->run());
      st->reset();
      ASSERT_TRUE(st->bind_all("without", ""));
      ASSERT_TRUE(st->run());
    }
    auto s = store::open(path);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(version_of(path), 9);
    EXPECT_EQ(s->list_templates(std::nullopt)->size(), c.templates_after);
    EXPECT_TRUE(has_column(path, "flow_leads", "reason"));
    EXPECT_TRUE(has_column(path, "flows", "profile_id"));
    EXPECT_TRUE(has_column(path, "runs", "kind"));

    auto rows = s->query_places(1, store::PlaceFilter{}, 0, 0).value().rows;
    ASSERT_EQ(rows.size(), 2u);
    const auto& with = rows[0].key == "with" ? rows[0] : rows[1];
    const auto& without = rows[0].key == "with" ? rows[1] : rows[0];
    if (c.from < 3) {
      // Step 3 scores leads without a website and sends every lead back to the website check.
      EXPECT_EQ(without.lead_score, 100);
      EXPECT_EQ(without.lead_reasons, std::vector<std::string>{"No website"});
      EXPECT_FALSE(with.lead_score.has_value());
      EXPECT_TRUE(with.lead_reasons.empty());
      EXPECT_FALSE(with.enriched_at.has_value());
      EXPECT_FALSE(without.enriched_at.has_value());
    } else {
      // Files past step 3 keep their check times and scores.
      EXPECT_EQ(with.enriched_at, "old");
      EXPECT_FALSE(without.lead_score.has_value());
    }
  }
}

TEST(Migrations, FailingStepRollsBackAndKeepsVersion) {
  store_test::TempDir dir;
  const std::string path = dir.file("leads.db");
  make_file_at(path, 4);
  {
    // A templates table that already has the column step 5 adds makes step 5 fail.
    auto db = Db::open(path);
    ASSERT_TRUE(db->exec("ALTER TABLE templates ADD COLUMN form TEXT NOT NULL DEFAULT ''"));
  }
  auto s = store::open(path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, store::StoreError::Kind::Sql);
  EXPECT_NE(s.error().display().find("database error: duplicate column name: form"),
            std::string::npos)
      << s.error().display();
  EXPECT_EQ(version_of(path), 4);
  EXPECT_FALSE(has_column(path, "flows", "profile_id"));
  EXPECT_EQ(scalar(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'profiles'"), 0);

  // A failure part-way through a step (its version write and seeding included) leaves
  // nothing of it either: here step 4 fails on its last statement.
  store_test::TempDir dir2;
  const std::string p2 = dir2.file("leads.db");
  make_file_at(p2, 3);
  {
    auto db = Db::open(p2);
    ASSERT_TRUE(db->exec("ALTER TABLE places ADD COLUMN last_contacted_at TEXT"));
  }
  ASSERT_FALSE(store::open(p2));
  EXPECT_EQ(version_of(p2), 3);
  EXPECT_EQ(scalar(p2, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'templates'"), 0);
}

// A file written before the record of messages sent (schema step 7) gets it filled from what
// the file knows: the leads logged sent, those that failed after a press the page never
// confirmed, and the sends the time limit cut short, which may have gone out; every other
// outcome never counts. The day's count and the pause follow from it, and opening the file
// again changes nothing.
TEST(Migrations, EarlierPressesFillTheRecordOfMessagesSent) {
  store_test::TempDir dir;
  const std::string path = dir.file("leads.db");
  make_file_at(path, 7);
  {
    auto db = Db::open(path);
    ASSERT_TRUE(db->exec(
        "INSERT INTO projects (id, name, created_at) VALUES (1, 'p', 't');"
        "INSERT INTO flows (id, project_id, kind, name, created_at, updated_at) "
        "VALUES (1, 1, 'contact_form', 'f', 't', 't');"
        "INSERT INTO flow_leads (flow_id, place_key, state, reason, added_at, updated_at) VALUES "
        "(1, 'sent', 'sent', '', 't', '2024-05-01T10:00:00Z'),"
        "(1, 'stopped', 'failed', 'Couldn''t confirm it sent: Stopped.', 't', "
        "'2024-05-01T11:00:00Z'),"
        "(1, 'unconfirmed', 'failed', 'Couldn''t confirm it sent', 't', '2024-05-01T09:00:00Z'),"
        "(1, 'timed out', 'failed', 'Couldn''t send: Sending took longer than 40s', 't', "
        "'2024-05-01T11:30:00Z'),"
        "(1, 'yesterday', 'sent', '', 't', '2024-04-30T23:00:00Z'),"
        "(1, 'captcha', 'failed', 'CAPTCHA: needs you', 't', '2024-05-01T12:00:00Z'),"
        "(1, 'click', 'failed', 'Couldn''t send: no button', 't', '2024-05-01T12:00:00Z'),"
        "(1, 'page', 'failed', 'Page didn''t load: Opening the contact page took longer than "
        "60s', 't', '2024-05-01T12:00:00Z'),"
        "(1, 'skipped', 'skipped', '', 't', '2024-05-01T13:00:00Z'),"
        "(1, 'pending', 'pending', '', 't', '2024-05-01T14:00:00Z')"));
  }
  for (int open = 1; open <= 2; ++open) {
    SCOPED_TRACE(open);
    auto s = store::open(path);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(version_of(path), 9);
    EXPECT_EQ(scalar(path, "SELECT COUNT(*) FROM sent_messages"), 5);
    EXPECT_EQ(s->count_sent_since("2024-05-01T00:00:00Z").value(), 4u);
    EXPECT_EQ(s->count_sent_since("2024-05-01T09:00:01Z").value(), 3u);
    EXPECT_EQ(s->last_sent_at().value(), "2024-05-01T11:30:00Z");
  }
  // The leads go on as before: the timed-out one put back in the queue is a message of its own
  // when it is sent, and the flow's deletion takes nothing back.
  auto s = store::open(path).value();
  ASSERT_EQ(s.retry_flow_leads(1, std::vector<std::string>{"timed out"}).value(), 1u);
  ASSERT_TRUE(s.set_flow_lead_state(1, "timed out", "sent", "", "", ""));
  ASSERT_TRUE(s.delete_flow(1));
  EXPECT_EQ(s.count_sent_since("2024-05-01T00:00:00Z").value(), 5u);
}

// A file of step 8 (whose leads remember their last press) keeps those presses, a lead put back
// in the queue among them; that lead's next "sent" is a message of its own.
TEST(Migrations, StepEightPressesCarryOver) {
  store_test::TempDir dir;
  const std::string path = dir.file("leads.db");
  make_file_at(path, 8);
  {
    auto db = Db::open(path);
    ASSERT_TRUE(db->exec(
        "INSERT INTO projects (id, name, created_at) VALUES (1, 'p', 't');"
        "INSERT INTO flows (id, project_id, kind, name, created_at, updated_at) "
        "VALUES (1, 1, 'contact_form', 'f', 't', 't');"
        "INSERT INTO flow_leads (flow_id, place_key, state, reason, added_at, updated_at, "
        "sent_at) VALUES "
        "(1, 'sent', 'sent', '', 't', '2024-05-01T10:00:00Z', '2024-05-01T10:00:00Z'),"
        "(1, 'retried', 'pending', '', 't', '2024-05-01T12:00:00Z', '2024-05-01T11:00:00Z'),"
        "(1, 'timed out', 'failed', 'Couldn''t send: Sending took longer than 40s', 't', "
        "'2024-05-01T13:00:00Z', NULL)"));
  }
  auto s = store::open(path);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->count_sent_since("2024-05-01T00:00:00Z").value(), 3u);
  EXPECT_EQ(s->last_sent_at().value(), "2024-05-01T13:00:00Z");
  ASSERT_TRUE(s->set_flow_lead_state(1, "retried", "sent", "", "", ""));
  ASSERT_TRUE(s->set_flow_lead_state(1, "sent", "sent", "", "", ""));  // the same message again
  EXPECT_EQ(s->count_sent_since("2024-05-01T00:00:00Z").value(), 4u);
}

// A newer build's file: this build cannot know what its later steps mean, so it neither opens
// it nor writes anything to it (not even the connection settings).
TEST(Migrations, HigherVersionIsRefusedUntouched) {
  store_test::TempDir dir;
  const std::string path = dir.file("leads.db");
  make_file_at(path, 9);
  {
    auto db = Db::open(path);
    ASSERT_TRUE(
        db->exec("PRAGMA journal_mode = DELETE; PRAGMA user_version = 10; "
                 "CREATE TABLE later (x)"));
  }
  std::ifstream in(path, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), {});
  auto s = store::open(path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, store::StoreError::Kind::Sql);
  EXPECT_EQ(s.error().display(),
            "database error: leads.db was written by a newer version of Corvantis (schema "
            "version 10); this version reads schema versions up to 9. Update Corvantis to open "
            "it.");
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
  EXPECT_EQ(version_of(path), 10);
}

TEST(Migrations, UnopenablePathIsADatabaseError) {
  store_test::TempDir dir;
  auto s = store::open(dir.file("missing-folder/leads.db"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, store::StoreError::Kind::Sql);
  EXPECT_EQ(s.error().display().rfind("database error: ", 0), 0u);
}

TEST(Migrations, StopStaleRuns) {
  store_test::TempDir dir;
  auto s = store::open(dir.file("leads.db"));
  ASSERT_TRUE(s);
  auto p = s->create_project("p").value();
  auto running =
      s->create_search_run(p.id, "cafe", "Leeds", 1, 0, store::RunStatus::Queued).value();
  ASSERT_TRUE(s->mark_run_running(running.id));
  auto queued = s->create_search_run(p.id, "cafe", "York", 1, 0, store::RunStatus::Queued).value();
  auto done = s->create_search_run(p.id, "bar", "Hull", 1, 0, store::RunStatus::Queued).value();
  ASSERT_TRUE(s->finish_run(done.id, store::RunStatus::Done, std::nullopt));
  {
    auto db = Db::open(dir.file("leads.db"));
    ASSERT_TRUE(db->exec("UPDATE runs SET finished_at = '2020-01-01T00:00:00Z' WHERE id = " +
                         std::to_string(queued.id)));
  }
  const auto done_before = s->get_run(done.id).value();
  EXPECT_EQ(s->stop_stale_runs().value(), 2u);
  auto r1 = s->get_run(running.id).value();
  auto r2 = s->get_run(queued.id).value();
  EXPECT_EQ(r1.status, store::RunStatus::Stopped);
  EXPECT_TRUE(r1.finished_at.has_value());
  EXPECT_EQ(r2.status, store::RunStatus::Stopped);
  EXPECT_EQ(r2.finished_at, "2020-01-01T00:00:00Z");
  EXPECT_EQ(s->get_run(done.id).value(), done_before);
  EXPECT_EQ(s->stop_stale_runs().value(), 0u);
}
