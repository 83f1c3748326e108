#include "store/migrations.hpp"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include "store/time.hpp"

namespace store {

const std::array<std::string_view, 9> MIGRATIONS = {
    // 1: projects, runs, places and which run found which place.
    R"sql(
CREATE TABLE projects (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  place_type TEXT NOT NULL,
  location TEXT NOT NULL,
  grid INTEGER NOT NULL,
  max INTEGER NOT NULL,
  status TEXT NOT NULL,
  found INTEGER NOT NULL DEFAULT 0,
  new_places INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  started_at TEXT NOT NULL,
  finished_at TEXT
);
CREATE TABLE places (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  name TEXT NOT NULL,
  place_id TEXT NOT NULL,
  url TEXT NOT NULL,
  address TEXT NOT NULL,
  phone TEXT NOT NULL,
  phone_intl TEXT NOT NULL,
  website TEXT NOT NULL,
  rating REAL,
  review_count INTEGER,
  category TEXT NOT NULL,
  categories TEXT NOT NULL,
  lat REAL,
  lng REAL,
  cid TEXT NOT NULL,
  reviews TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'new',
  note TEXT NOT NULL DEFAULT '',
  first_run INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (project_id, key)
);
CREATE INDEX places_project_name ON places(project_id, name);
CREATE TABLE run_places (
  run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  PRIMARY KEY (run_id, key)
);
)sql",
    // 2: e-mail columns and the run kind.
    R"sql(
ALTER TABLE places ADD COLUMN email TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN emails TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN socials TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN email_source TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN enrich_status TEXT;
ALTER TABLE places ADD COLUMN enriched_at TEXT;
ALTER TABLE runs ADD COLUMN kind TEXT NOT NULL DEFAULT 'search';
)sql",
    // 3: the audit columns; leads without a website get their score, and every lead waits for
    // a fresh website check.
    R"sql(
ALTER TABLE places ADD COLUMN lead_score INTEGER;
ALTER TABLE places ADD COLUMN lead_reasons TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN health TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN phones TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN people TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN signals TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN whatsapp TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN runs_ads INTEGER NOT NULL DEFAULT 0;
UPDATE places SET lead_score = 100, lead_reasons = 'No website' WHERE website = '';
UPDATE places SET enriched_at = NULL;
)sql",
    // 4: templates, flows and flow leads; outreach columns of places.
    R"sql(
CREATE TABLE templates (
  id INTEGER PRIMARY KEY,
  channel TEXT NOT NULL,
  name TEXT NOT NULL,
  subject TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE flows (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  template_id INTEGER REFERENCES templates(id) ON DELETE SET NULL,
  status TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE flow_leads (
  flow_id INTEGER NOT NULL REFERENCES flows(id) ON DELETE CASCADE,
  place_key TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  message TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  added_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (flow_id, place_key)
);
CREATE INDEX flow_leads_state ON flow_leads(flow_id, state);
ALTER TABLE places ADD COLUMN contact_url TEXT NOT NULL DEFAULT '';
ALTER TABLE places ADD COLUMN do_not_contact INTEGER NOT NULL DEFAULT 0;
ALTER TABLE places ADD COLUMN last_contacted_at TEXT;
)sql",
    // 5: a template's contact-form answers.
    R"sql(
ALTER TABLE templates ADD COLUMN form TEXT NOT NULL DEFAULT '';
)sql",
    // 6: sender profiles and the profile a flow sends as.
    R"sql(
CREATE TABLE profiles (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  sender TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
ALTER TABLE flows ADD COLUMN profile_id INTEGER REFERENCES profiles(id) ON DELETE SET NULL;
)sql",
    // 7: why a flow lead failed.
    R"sql(
ALTER TABLE flow_leads ADD COLUMN reason TEXT NOT NULL DEFAULT '';
)sql",
    // 8: when a lead's send button was last pressed, whatever the page showed after it (or the
    // lead was logged sent); until step 9 the daily limit and the pause counted from it. Of a
    // file's earlier outcomes, those are the leads logged sent and those that failed after a
    // press the page never confirmed.
    R"sql(
ALTER TABLE flow_leads ADD COLUMN sent_at TEXT;
UPDATE flow_leads SET sent_at = updated_at
  WHERE state = 'sent' OR (state = 'failed' AND reason LIKE 'Couldn''t confirm it sent%');
)sql",
    // 9: the record of messages sent, one row per message that may have gone out, kept whatever
    // becomes of its lead, its flow or its project: the daily limit and the pause count from it.
    //
    // What is one message (Store::set_flow_lead_state writes the row in the same transaction as
    // the lead's outcome):
    // - a press of the send button by auto-send is a row, whatever the page showed after it:
    //   confirmed and logged sent, unconfirmed, cut short by a stop or by the step's time limit
    //   ("Couldn't send: Sending took longer than 40s"), and also when the lead has left the
    //   flow meanwhile and its outcome cannot be logged;
    // - a send the watcher saw the user make in the browser is a press as well: a new submission
    //   of that opening of the lead;
    // - "I've submitted it" marked by hand is a row unless the lead's logged outcome already
    //   stands for a message (its sent_at is set): a press later confirmed by hand, or the same
    //   mark made again, is the one message it already was;
    // - a mark equal to what a press of the session logged answers without writing, so adds no
    //   row (any other mark after such a press is refused, "Don't contact" aside, which marks
    //   the business only); the marks "Don't contact", "skipped", "no_form" and "failed"
    //   never add one;
    // - "Retry failed" puts the lead back in the queue for another message (sent_at cleared);
    //   its earlier rows stay.
    // No foreign key and no cascade: deleting a lead, a flow or a project leaves the rows.
    //
    // A file's earlier outcomes give what is known: each lead's last press or "sent" (sent_at),
    // and the sends the time limit cut short, which may have gone out. A lead back in the queue
    // holds no message of its own.
    R"sql(
CREATE TABLE sent_messages (
  id INTEGER PRIMARY KEY,
  flow_id INTEGER NOT NULL,
  place_key TEXT NOT NULL,
  sent_at TEXT NOT NULL
);
CREATE INDEX sent_messages_time ON sent_messages(sent_at);
CREATE INDEX sent_messages_lead ON sent_messages(place_key, flow_id);
UPDATE flow_leads SET sent_at = updated_at
  WHERE sent_at IS NULL AND state = 'failed'
    AND reason LIKE 'Couldn''t send: Sending took longer than %';
INSERT INTO sent_messages (flow_id, place_key, sent_at)
  SELECT flow_id, place_key, sent_at FROM flow_leads WHERE sent_at IS NOT NULL
  ORDER BY sent_at, rowid;
UPDATE flow_leads SET sent_at = NULL WHERE state = 'pending';
)sql",
};

const std::array<DefaultTemplate, 2> DEFAULT_TEMPLATES = {{
    {"Quick introduction", "Quick question for {business}",
     "Hi {contact_first_name|there},\n"
     "\n"
     "I'm {my_name} from {my_company}. We help businesses like {business} with {offer}.\n"
     "\n"
     "Would you be open to a quick chat to see if it could be useful for you? You can reach me "
     "at {my_email}.\n"
     "\n"
     "If it's not relevant, just let me know and I won't contact you again.\n"
     "\n"
     "{my_name}\n"
     "{my_company}"},
    {"Follow-up", "Following up, {business}",
     "Hi {contact_first_name|there},\n"
     "\n"
     "Just following up on my earlier message about {offer} for {business}. Happy to send a "
     "few examples if that would help.\n"
     "\n"
     "If now isn't a good time, no problem, just reply and I'll leave it there.\n"
     "\n"
     "{my_name}, {my_company}"},
}};

const std::string_view LEAD_INDEXES = R"sql(
CREATE INDEX IF NOT EXISTS places_sort_name ON places(project_id, name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS places_sort_email ON places(project_id, NULLIF(email, '') COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS places_sort_address ON places(project_id, address COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS places_sort_website ON places(project_id, website COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS places_sort_category ON places(project_id, category COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS places_sort_rating ON places(project_id, rating);
CREATE INDEX IF NOT EXISTS places_sort_review_count ON places(project_id, review_count);
CREATE INDEX IF NOT EXISTS places_sort_lead_score ON places(project_id, lead_score);
CREATE INDEX IF NOT EXISTS places_sort_status ON places(project_id, status);
CREATE INDEX IF NOT EXISTS places_sort_created_at ON places(project_id, created_at);
CREATE INDEX IF NOT EXISTS places_sort_category_desc ON places(project_id, category COLLATE NOCASE DESC);
CREATE INDEX IF NOT EXISTS places_sort_rating_desc ON places(project_id, rating DESC);
CREATE INDEX IF NOT EXISTS places_sort_review_count_desc ON places(project_id, review_count DESC);
CREATE INDEX IF NOT EXISTS places_sort_lead_score_desc ON places(project_id, lead_score DESC);
CREATE INDEX IF NOT EXISTS places_sort_status_desc ON places(project_id, status DESC);
CREATE INDEX IF NOT EXISTS places_filter ON places(project_id, website, rating, lead_score,
  review_count, phone, email, whatsapp, runs_ads, do_not_contact, last_contacted_at, status,
  enrich_status, categories, socials);
CREATE VIRTUAL TABLE IF NOT EXISTS places_fts USING fts5(name, address, phone, website, categories,
  content='places', content_rowid='rowid', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS places_fts_insert AFTER INSERT ON places BEGIN
  INSERT INTO places_fts(rowid, name, address, phone, website, categories)
  VALUES (new.rowid, new.name, new.address, new.phone, new.website, new.categories);
END;
CREATE TRIGGER IF NOT EXISTS places_fts_delete AFTER DELETE ON places BEGIN
  INSERT INTO places_fts(places_fts, rowid, name, address, phone, website, categories)
  VALUES ('delete', old.rowid, old.name, old.address, old.phone, old.website, old.categories);
END;
CREATE TRIGGER IF NOT EXISTS places_fts_update
AFTER UPDATE OF name, address, phone, website, categories ON places BEGIN
  INSERT INTO places_fts(places_fts, rowid, name, address, phone, website, categories)
  VALUES ('delete', old.rowid, old.name, old.address, old.phone, old.website, old.categories);
  INSERT INTO places_fts(rowid, name, address, phone, website, categories)
  VALUES (new.rowid, new.name, new.address, new.phone, new.website, new.categories);
END;
)sql";

namespace {

// The first column of the first row as an integer; 0 without a row or for NULL.
db::DbResult<int64_t> count_of(db::Db& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return int64_t{0};
  auto v = st->opt_int64(0);
  if (!v) return fail(v.error());
  return v->value_or(0);
}

}  // namespace

db::DbResult<int64_t> schema_version(db::Db& db) {
  auto v = count_of(db, "PRAGMA user_version");
  if (!v) return fail(v.error());
  return *v < 0 ? int64_t{0} : *v;
}

namespace {

db::DbResult<void> seed_templates(db::Db& db) {
  auto st = db.prepare(
      "INSERT INTO templates (channel, name, subject, body, created_at, updated_at) "
      "VALUES ('contact_form', ?, ?, ?, ?, ?)");
  if (!st) return fail(st.error());
  for (const auto& t : DEFAULT_TEMPLATES) {
    st->reset();
    auto b = st->bind_all(t.name, t.subject, t.body, now(), now());
    if (!b) return b;
    auto r = st->run();
    if (!r) return r;
  }
  return {};
}

db::DbResult<void> apply_step(db::Db& db, int64_t n) {
  auto tx = db::Tx::begin(db);
  if (!tx) return fail(tx.error());
  // Another program opening the file at the same time may have applied the step while this one
  // waited for the lock: the version read under the lock decides.
  auto v = schema_version(db);
  if (!v) return fail(v.error());
  if (*v >= n) return {};
  auto r = db.exec(MIGRATIONS[static_cast<size_t>(n - 1)]);
  if (!r) return r;
  r = db.exec("PRAGMA user_version = " + std::to_string(n));
  if (!r) return r;
  if (n == 4) {
    r = seed_templates(db);
    if (!r) return r;
  }
  return tx->commit();
}

// Programs that open a new file at the same moment each ask to turn it to WAL mode while they
// read it. SQLite refuses all but one at once rather than let them wait on each other; the one
// let through is done within milliseconds, and the others then find the file in WAL mode.
db::DbResult<void> use_wal(db::Db& db) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(db.busy_ms());
  for (;;) {
    auto r = db.exec("PRAGMA journal_mode = WAL");
    if (r || (r.error().code & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) {
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

db::DbResult<void> apply_migrations(db::Db& db) {
  // A file a newer version has written is refused before anything (even the connection
  // settings) changes it: this version cannot know what the newer steps mean.
  auto v = schema_version(db);
  if (!v) return fail(v.error());
  if (*v > static_cast<int64_t>(MIGRATIONS.size())) {
    return fail(db::DbError{
        SQLITE_CANTOPEN, "leads.db was written by a newer version of Corvantis (schema version " +
                             std::to_string(*v) + "); this version reads schema versions up to " +
                             std::to_string(MIGRATIONS.size()) + ". Update Corvantis to open it."});
  }
  auto r = use_wal(db);
  if (!r) return r;
  r = db.exec(PRAGMA_BATCH);
  if (!r) return r;
  for (int64_t n = *v + 1; n <= static_cast<int64_t>(MIGRATIONS.size()); ++n) {
    r = apply_step(db, n);
    if (!r) return r;
  }
  return ensure_lead_indexes(db);
}

db::DbResult<void> ensure_lead_indexes(db::Db& db) {
  auto tx = db::Tx::begin(db);
  if (!tx) return fail(tx.error());
  auto had = count_of(db,
                      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('places_fts', "
                      "'places_fts_insert', 'places_fts_delete', 'places_fts_update')");
  if (!had) return fail(had.error());
  auto r = db.exec(LEAD_INDEXES);
  if (!r) return r;
  // A file without the trigram index, or one whose triggers were dropped (so the index may have
  // missed changes), gets it built afresh from the rows.
  if (*had != 4) {
    r = db.exec("INSERT INTO places_fts(places_fts) VALUES ('rebuild')");
    if (!r) return r;
  }
  r = tx->commit();
  if (!r) return r;
  return refresh_place_statistics(db);
}

db::DbResult<void> refresh_place_statistics(db::Db& db) {
  auto rows = count_of(db, "SELECT COUNT(*) FROM places INDEXED BY places_filter");
  if (!rows) return fail(rows.error());
  auto known = count_of(db,
                        "SELECT CAST(stat AS INTEGER) FROM sqlite_stat1 WHERE tbl = 'places' AND "
                        "idx = 'places_filter'");
  // No statistics table yet: nothing has ever been analysed.
  const int64_t k = known ? *known : -1;
  const int64_t n = *rows;
  if (k > 0 && n < 2 * k && 2 * n > k) return {};
  if (k <= 0 && n < 100) return {};
  // A whole ANALYZE: sampled statistics (analysis_limit) misjudge how many rows a project holds.
  // About half a second for 100,000 leads, and only after such a change.
  return db.exec("ANALYZE places");
}

}  // namespace store
