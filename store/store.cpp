/*
 * Stores projects, search runs, found places, website-check results, message templates, sender
 * profiles and outreach flows in one SQLite database. Control enters through open, which hands the
 * connection to migrate, and the Store that comes back owns it as db_. A typical method takes
 * lock(), prepares and binds a statement, and maps the rows with a read_*_row function that picks
 * columns by position, so a SELECT list and its reader must change together. Methods that finish
 * by calling another Store method end their own lock scope first, because the called method locks
 * for itself. Changes that must stay consistent across tables run inside a db::Tx that is
 * committed at the end.
 */
#include "store/store.hpp"

#include <algorithm>
#include <unordered_map>

#include "store/filter_query.hpp"
#include "store/migrations.hpp"
#include "store/text.hpp"

namespace store {

// Every database failure becomes StoreError Sql carrying the library's code and message.
#define CV_TRY(var, expr) \
  auto var = (expr);      \
  if (!var) return fail(StoreError::from_db(var.error()))
// The do/while wrapper makes the macro a single statement, so it can be the body of an unbraced
// for, as in the key binding of list_sites_to_check. CV_TRY cannot be wrapped this way because the
// variable it declares has to stay visible afterwards, so it needs a braced scope of its own.
#define CV_CHECK(expr)                                           \
  do {                                                           \
    auto cv_r_ = (expr);                                         \
    if (!cv_r_) return fail(StoreError::from_db(cv_r_.error())); \
  } while (0)
// For results that already carry a StoreError.
#define CV_TRY_S(var, expr) \
  auto var = (expr);        \
  if (!var) return fail(std::move(var.error()))

namespace {

// Turns a database result into a store result for callers that return it directly, as last_sent_at
// does.
template <class T>
StoreResult<T> from_db(db::DbResult<T> r) {
  if (!r) return fail(StoreError::from_db(r.error()));
  // A void result has no value to move out, so the two cases need separate branches at compile
  // time.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Prepares `sql` and binds `args` to parameters 1, 2, ...
template <class... A>
db::DbResult<db::Stmt> prepare(db::Db& db, std::string_view sql, const A&... args) {
  auto st = db.prepare(sql);
  if (!st) return st;
  auto b = st->bind_all(args...);
  // A failed bind gives back the error instead of the statement, so a caller never steps a
  // statement with missing parameters.
  if (!b) return fail(b.error());
  return st;
}

// For statements whose rows are not needed. Callers that want the number of changed rows or the
// new row id read it from db_ right after this, before another statement replaces it.
template <class... A>
db::DbResult<void> execute(db::Db& db, std::string_view sql, const A&... args) {
  auto st = prepare(db, sql, args...);
  if (!st) return fail(st.error());
  return st->run();
}

// As `execute`, through the connection's statement cache.
template <class... A>
db::DbResult<void> execute_cached(db::Db& db, std::string_view sql, const A&... args) {
  // The SQL text selects the cached statement, so this suits fixed texts with ? parameters that
  // run again and again, such as the four in upsert_place, and not texts assembled for one call.
  auto st = db.cached(sql);
  if (!st) return fail(st.error());
  auto b = (*st)->bind_all(args...);
  if (!b) return b;
  return (*st)->run();
}

// Binds a list whose length is known only at run time, starting at parameter `first`. query_places
// starts at 1, while query_flow_leads starts at 2 because the flow id already holds parameter 1.
db::DbResult<void> bind_values(db::Stmt& st, const std::vector<db::SqlValue>& values,
                               int first = 1) {
  int i = first;
  for (const auto& v : values) {
    auto r = st.bind(i++, v);
    if (!r) return r;
  }
  return {};
}

// Reading is lenient so that one odd word in the table cannot make a whole run list fail. Writing
// goes the other way through run_status_word, which starts from the enum.
RunStatus run_status_of(std::string_view word) {
  // Any word outside the five, like 'stopped' itself, reads as Stopped.
  auto s = run_status_from_word(word);
  return s ? *s : RunStatus::Stopped;
}

// The place columns with the "p." prefix, for queries that join places with other tables.
const std::string& prefixed_place_columns() {
  // Built once, on the first call, and shared afterwards; C++ guarantees that concurrent first
  // calls initialise a local static just once. Splitting PLACE_COLUMNS keeps the joined query in
  // the same column order as the plain one, so read_place_row serves both. For example, "key,
  // name" becomes "p.key, p.name".
  static const std::string cols = [] {
    std::string out;
    for (const auto& c : split_list(PLACE_COLUMNS, ", ")) {
      if (!out.empty()) out += ", ";
      out += "p.";
      out += c;
    }
    return out;
  }();
  return cols;
}

// Reads columns 0 to 12 in the order of RUN_COLUMNS, which get_run and list_runs both select. The
// values are all read before the record is filled, so a column that does not read returns its
// error and no half-filled run.
StoreResult<Run> read_run_row(const db::Stmt& st) {
  Run r;
  CV_TRY(id, st.int64(0));
  CV_TRY(project_id, st.int64(1));
  CV_TRY(place_type, st.text(2));
  CV_TRY(location, st.text(3));
  CV_TRY(grid, st.int64(4));
  CV_TRY(max, st.int64(5));
  CV_TRY(status, st.text(6));
  CV_TRY(found, st.int64(7));
  CV_TRY(new_places, st.int64(8));
  CV_TRY(error, st.opt_text(9));
  CV_TRY(started_at, st.text(10));
  CV_TRY(finished_at, st.opt_text(11));
  CV_TRY(kind, st.text(12));
  r.id = *id;
  r.project_id = *project_id;
  r.place_type = std::move(*place_type);
  r.location = std::move(*location);
  r.grid = *grid;
  r.max = *max;
  r.status = run_status_of(*status);
  r.found = *found;
  r.new_places = *new_places;
  r.error = std::move(*error);
  r.started_at = std::move(*started_at);
  r.finished_at = std::move(*finished_at);
  r.kind = std::move(*kind);
  return r;
}

// Expects the SELECT of list_projects: id, name, created_at, then the place count and the run
// count. Swapping the two subqueries there would swap the counts here without an error, since both
// are integers.
StoreResult<Project> read_project_row(const db::Stmt& st) {
  Project p;
  CV_TRY(id, st.int64(0));
  CV_TRY(name, st.text(1));
  CV_TRY(created_at, st.text(2));
  CV_TRY(places, st.int64(3));
  CV_TRY(runs, st.int64(4));
  p.id = *id;
  p.name = std::move(*name);
  p.created_at = std::move(*created_at);
  p.place_count = *places;
  p.run_count = *runs;
  return p;
}

// A templates.form text that cannot be read gives the default answers, never an error.
FormAnswers form_or_default(std::string_view text) {
  // A template stays listable and editable even when its stored form answers cannot be parsed; the
  // next save_template writes readable JSON over them.
  auto f = FormAnswers::from_json(text);
  return f ? std::move(*f) : FormAnswers::defaults();
}

// The SELECT lists of list_templates and get_template both put form last, after the timestamps,
// and this reader depends on that order.
StoreResult<Template> read_template_row(const db::Stmt& st) {
  Template t;
  CV_TRY(id, st.int64(0));
  CV_TRY(channel, st.text(1));
  CV_TRY(name, st.text(2));
  CV_TRY(subject, st.text(3));
  CV_TRY(body, st.text(4));
  CV_TRY(created_at, st.text(5));
  CV_TRY(updated_at, st.text(6));
  CV_TRY(form, st.text(7));
  t.id = *id;
  t.channel = std::move(*channel);
  t.name = std::move(*name);
  t.subject = std::move(*subject);
  t.body = std::move(*body);
  t.created_at = std::move(*created_at);
  t.updated_at = std::move(*updated_at);
  t.form = form_or_default(*form);
  return t;
}

StoreResult<Profile> read_profile_row(const db::Stmt& st) {
  Profile p;
  CV_TRY(id, st.int64(0));
  CV_TRY(name, st.text(1));
  CV_TRY(sender, st.text(2));
  CV_TRY(created_at, st.text(3));
  CV_TRY(updated_at, st.text(4));
  p.id = *id;
  p.name = std::move(*name);
  // An unreadable sender text gives an empty SenderProfile and not an error, so the profile can
  // still be listed by name and saved again.
  auto s = SenderProfile::from_json(*sender);
  p.sender = s ? std::move(*s) : SenderProfile{};
  p.created_at = std::move(*created_at);
  p.updated_at = std::move(*updated_at);
  return p;
}

// Columns 0 to 10 describe the flow and columns 11 to 16 are the lead counts computed by
// query_flows. The template and profile ids and names are optional because a flow may have
// neither, in which case the LEFT JOINs there yield NULL.
StoreResult<Flow> read_flow_row(const db::Stmt& st) {
  Flow f;
  CV_TRY(id, st.int64(0));
  CV_TRY(project_id, st.int64(1));
  CV_TRY(kind, st.text(2));
  CV_TRY(name, st.text(3));
  CV_TRY(template_id, st.opt_int64(4));
  CV_TRY(template_name, st.opt_text(5));
  CV_TRY(status, st.text(6));
  CV_TRY(created_at, st.text(7));
  CV_TRY(updated_at, st.text(8));
  CV_TRY(profile_id, st.opt_int64(9));
  CV_TRY(profile_name, st.opt_text(10));
  CV_TRY(total, st.int64(11));
  CV_TRY(pending, st.int64(12));
  CV_TRY(sent, st.int64(13));
  CV_TRY(skipped, st.int64(14));
  CV_TRY(no_form, st.int64(15));
  CV_TRY(failed, st.int64(16));
  f.id = *id;
  f.project_id = *project_id;
  f.kind = std::move(*kind);
  f.name = std::move(*name);
  f.template_id = *template_id;
  f.template_name = std::move(*template_name);
  f.status = std::move(*status);
  f.created_at = std::move(*created_at);
  f.updated_at = std::move(*updated_at);
  f.profile_id = *profile_id;
  f.profile_name = std::move(*profile_name);
  // The braces fill FlowStats by position, so this order has to follow the declaration order of
  // its fields; the values are all integers and a mix-up would still compile.
  f.stats = FlowStats{*total, *pending, *sent, *skipped, *no_form, *failed};
  return f;
}

// The row starts with the place columns, and the flow_leads columns follow them. With 36 place
// columns, flow_id is column 36 and reason is column 42, so a new place column moves these along
// only if PLACE_COLUMN_COUNT is raised with it.
StoreResult<FlowLead> read_flow_lead_row(const db::Stmt& st) {
  FlowLead l;
  CV_TRY_S(place, read_place_row(st, 0));
  const int b = PLACE_COLUMN_COUNT;
  CV_TRY(flow_id, st.int64(b));
  CV_TRY(place_key, st.text(b + 1));
  CV_TRY(state, st.text(b + 2));
  CV_TRY(message, st.text(b + 3));
  CV_TRY(url, st.text(b + 4));
  CV_TRY(updated_at, st.text(b + 5));
  CV_TRY(reason, st.text(b + 6));
  l.place = std::move(*place);
  l.flow_id = *flow_id;
  l.place_key = std::move(*place_key);
  l.state = std::move(*state);
  l.message = std::move(*message);
  l.url = std::move(*url);
  l.updated_at = std::move(*updated_at);
  l.reason = std::move(*reason);
  return l;
}

// Matches the SELECT of place_outreach, where the flow's id, name and kind come before the lead's
// own state, message, url and time.
StoreResult<OutreachEntry> read_outreach_row(const db::Stmt& st) {
  OutreachEntry e;
  CV_TRY(flow_id, st.int64(0));
  CV_TRY(flow_name, st.text(1));
  CV_TRY(kind, st.text(2));
  CV_TRY(state, st.text(3));
  CV_TRY(message, st.text(4));
  CV_TRY(url, st.text(5));
  CV_TRY(updated_at, st.text(6));
  e.flow_id = *flow_id;
  e.flow_name = std::move(*flow_name);
  e.kind = std::move(*kind);
  e.state = std::move(*state);
  e.message = std::move(*message);
  e.url = std::move(*url);
  e.updated_at = std::move(*updated_at);
  return e;
}

// Steps a prepared query to its end, mapping every row.
template <class T, class F>
StoreResult<std::vector<T>> collect(db::Stmt& st, F read) {
  // The statement must already be bound, and the caller keeps holding the lock while the rows are
  // stepped. An error in any row returns that error and drops the rows gathered so far; a query
  // without rows gives an empty vector.
  std::vector<T> out;
  for (;;) {
    CV_TRY(row, st.step());
    if (!*row) return out;
    CV_TRY_S(item, read(st));
    out.push_back(std::move(*item));
  }
}

// Steps a prepared query and maps its first row, if any.
template <class T, class F>
StoreResult<std::optional<T>> first_row(db::Stmt& st, F read) {
  // No row is a valid answer here, an empty optional, which the get_* callers turn into a
  // not_found error naming the kind of record. Further rows are not looked at, so the query should
  // match at most one.
  CV_TRY(row, st.step());
  if (!*row) return std::optional<T>{};
  CV_TRY_S(item, read(st));
  return std::optional<T>(std::move(*item));
}

// Checked by update_places before it writes. Unlike run_status_of, which maps unknown words to a
// fallback when reading, an unknown word is refused here, so it never reaches the table through
// that method.
constexpr bool valid_lead_status(std::string_view s) {
  return s == "new" || s == "contacted" || s == "ignored" || s == "won";
}
// The words update_flow accepts; create_flow writes 'active' itself.
constexpr bool valid_flow_status(std::string_view s) {
  return s == "active" || s == "paused" || s == "done";
}
// These words are also spelled out in the SQL: query_flows counts leads by them, and
// retry_flow_leads and add_to_flow look for 'failed' and 'sent'. A new state therefore needs its
// own count there and in FlowStats.
constexpr bool valid_flow_lead_state(std::string_view s) {
  return s == "pending" || s == "sent" || s == "skipped" || s == "no_form" || s == "failed";
}

}  // namespace

// ===== open, migrate =====

StoreResult<Store> open(const std::string& path) {
  // The connection is moved into migrate, so on success the returned Store is its sole holder.
  auto db = db::Db::open(path);
  if (!db) return fail(StoreError::from_db(db.error()));
  return migrate(std::move(*db));
}

// Migrations run before a Store exists, so no Store method can meet an older schema. SQLite reads
// a negative cache_size as KiB, so -65536 means 65536 × 1024 bytes, which is the 64 MiB named
// below. The setting belongs to the connection and is not kept in the file, hence it is made on
// every open.
StoreResult<Store> migrate(db::Db db) {
  auto r = apply_migrations(db);
  if (!r) return fail(StoreError::from_db(r.error()));  // the connection closes with `db`
  // The lead table reads a whole project per query; with SQLite's default 2 MB page cache a
  // project of 100,000 leads is read back from the file on every refresh. 64 MiB holds such a
  // project, and the cache only grows as far as the file is actually read.
  r = db.exec("PRAGMA cache_size = -65536");
  if (!r) return fail(StoreError::from_db(r.error()));
  return Store(std::move(db));
}

// Closes runs that an earlier process left unfinished and answers how many there were. It cannot
// tell a live run from an abandoned one, so it belongs before any run is started. COALESCE keeps a
// finished_at that is already there and fills in the current time otherwise.
StoreResult<uint64_t> Store::stop_stale_runs() {
  auto g = lock();
  CV_CHECK(execute(db_,
                   "UPDATE runs SET status = 'stopped', finished_at = COALESCE(finished_at, ?) "
                   "WHERE status IN ('running', 'queued')",
                   now()));
  return static_cast<uint64_t>(db_.changes());
}

// ===== place rows =====

StoreResult<PlaceRow> read_place_row(const db::Stmt& st, int c) {
  // `c` is the position of the first place column, so the same reader works inside wider rows. The
  // offsets c + 0 to c + 35 follow PLACE_COLUMNS. A column that fails its typed read fails the
  // row, whereas the JSON texts are parsed later and fall back.
  PlaceRow p;
  CV_TRY(key, st.text(c + 0));
  CV_TRY(name, st.text(c + 1));
  CV_TRY(place_id, st.text(c + 2));
  CV_TRY(url, st.text(c + 3));
  CV_TRY(address, st.text(c + 4));
  CV_TRY(phone, st.text(c + 5));
  CV_TRY(phone_intl, st.text(c + 6));
  CV_TRY(website, st.text(c + 7));
  CV_TRY(rating, st.opt_real(c + 8));
  CV_TRY(review_count, st.opt_int64(c + 9));
  CV_TRY(category, st.text(c + 10));
  CV_TRY(categories, st.text(c + 11));
  CV_TRY(lat, st.opt_real(c + 12));
  CV_TRY(lng, st.opt_real(c + 13));
  CV_TRY(cid, st.text(c + 14));
  CV_TRY(reviews, st.text(c + 15));
  CV_TRY(status, st.text(c + 16));
  CV_TRY(note, st.text(c + 17));
  CV_TRY(first_run, st.opt_int64(c + 18));
  CV_TRY(created_at, st.text(c + 19));
  CV_TRY(updated_at, st.text(c + 20));
  CV_TRY(email, st.text(c + 21));
  CV_TRY(emails, st.text(c + 22));
  CV_TRY(socials, st.text(c + 23));
  CV_TRY(email_source, st.text(c + 24));
  CV_TRY(enrich_status, st.opt_text(c + 25));
  CV_TRY(enriched_at, st.opt_text(c + 26));
  CV_TRY(lead_score, st.opt_int64(c + 27));
  CV_TRY(lead_reasons, st.text(c + 28));
  CV_TRY(health, st.text(c + 29));
  CV_TRY(phones, st.text(c + 30));
  CV_TRY(people, st.text(c + 31));
  CV_TRY(signals, st.text(c + 32));
  CV_TRY(contact_url, st.text(c + 33));
  CV_TRY(do_not_contact, st.int64(c + 34));
  CV_TRY(last_contacted_at, st.opt_text(c + 35));

  p.key = std::move(*key);
  Place& pl = p.place;
  pl.name = std::move(*name);
  pl.place_id = std::move(*place_id);
  pl.url = std::move(*url);
  pl.address = std::move(*address);
  pl.phone = std::move(*phone);
  pl.phone_intl = std::move(*phone_intl);
  pl.website = std::move(*website);
  pl.rating = *rating;
  pl.review_count = *review_count;
  pl.category = std::move(*category);
  // List columns are stored as one joined text and must be split with the separator they were
  // joined with. upsert_place uses LIST_SEP for categories and REVIEWS_SEP for reviews; with the
  // wrong one a whole list would come back as a single entry.
  pl.categories = split_list(*categories, LIST_SEP);
  pl.lat = *lat;
  pl.lng = *lng;
  pl.cid = std::move(*cid);
  pl.reviews = split_list(*reviews, REVIEWS_SEP);
  p.status = std::move(*status);
  p.note = std::move(*note);
  p.first_run = *first_run;
  p.created_at = std::move(*created_at);
  p.updated_at = std::move(*updated_at);
  p.email = std::move(*email);
  p.emails = split_list(*emails, LIST_SEP);
  // JSON columns that do not read take their fallback; they never fail the row.
  auto so = Socials::from_json(*socials);
  p.socials = so ? std::move(*so) : Socials{};
  p.email_source = std::move(*email_source);
  p.enrich_status = std::move(*enrich_status);
  p.enriched_at = std::move(*enriched_at);
  p.lead_score = *lead_score;
  p.lead_reasons = split_list(*lead_reasons, REASONS_SEP);
  auto he = Health::from_json(*health);
  // Health and people are assigned only after a successful parse, so otherwise they keep the state
  // PlaceRow gives them. For health that is how a lead without a usable check result is told apart
  // from one with a result.
  if (he) p.health = std::move(*he);
  p.phones = split_list(*phones, LIST_SEP);
  auto pe = Person::list_from_json(*people);
  if (pe) p.people = std::move(*pe);
  auto si = Signals::from_json(*signals);
  p.signals = si ? std::move(*si) : Signals{};
  p.contact_url = std::move(*contact_url);
  // SQLite has no boolean type, so the flag is an integer and any non-zero value counts as set.
  p.do_not_contact = *do_not_contact != 0;
  p.last_contacted_at = std::move(*last_contacted_at);
  return p;
}

// Records a place seen by a run and answers true when the project did not have it yet. The row is
// identified by project and place.key(): the insert is tried first and ignored on a conflict, and
// then an update refreshes the listing data. Seeing the same place again in one run updates it but
// does not raise the run's counters.
StoreResult<bool> Store::upsert_place(int64_t project_id, int64_t run_id, const Place& place) {
  const std::string key = place.key();
  const std::string t = now();
  const std::string categories = join_list(place.categories, LIST_SEP);
  const std::string reviews = join_list(place.reviews, REVIEWS_SEP);
  // A new place without a website gets score 100 and the reason "No website" straight away, as
  // there is no site to check. With a website the score starts as NULL and the reasons empty until
  // save_enrichment supplies them.
  const bool no_website = place.website.empty();

  auto g = lock();
  // The place, its link to the run and the run's counters change in one transaction, so the
  // counters agree with the rows in run_places.
  CV_TRY(tx, db::Tx::begin(db_));
  CV_CHECK(execute_cached(
      db_,
      "INSERT OR IGNORE INTO places (project_id, key, name, place_id, url, address, phone, "
      "phone_intl, website, rating, review_count, category, categories, lat, lng, cid, reviews, "
      "first_run, created_at, updated_at, lead_score, lead_reasons) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      project_id, key, place.name, place.place_id, place.url, place.address, place.phone,
      place.phone_intl, place.website, place.rating, place.review_count, place.category, categories,
      place.lat, place.lng, place.cid, reviews, run_id, t, t,
      no_website ? std::optional<int64_t>(100) : std::nullopt,
      no_website ? std::string("No website") : std::string()));
  // An ignored insert reports 0 changes and a real one 1. This has to be read now, because the
  // next statement overwrites the count.
  const bool is_new = db_.changes() == 1;
  if (!is_new) {
    // The update leaves status, note, score and first_run alone, so a repeated search does not
    // undo the user's edits or lose which run found the place first. Reviews are bound twice, once
    // for the empty test and once as the value, so a result without reviews keeps the stored ones.
    CV_CHECK(execute_cached(db_,
                            "UPDATE places SET name=?, place_id=?, url=?, address=?, phone=?, "
                            "phone_intl=?, website=?, rating=?, review_count=?, category=?, "
                            "categories=?, lat=?, lng=?, cid=?, "
                            "reviews=CASE WHEN ? = '' THEN reviews ELSE ? END, updated_at=? "
                            "WHERE project_id=? AND key=?",
                            place.name, place.place_id, place.url, place.address, place.phone,
                            place.phone_intl, place.website, place.rating, place.review_count,
                            place.category, categories, place.lat, place.lng, place.cid, reviews,
                            reviews, t, project_id, key));
  }
  CV_CHECK(execute_cached(db_, "INSERT OR IGNORE INTO run_places (run_id, key) VALUES (?, ?)",
                          run_id, key));
  // One change means this run had not recorded the place before. For example, a new place seen
  // twice in a run adds 1 to found and 1 to new_places the first time and nothing the second time;
  // a place known from an earlier run adds 1 to found and 0 to new_places.
  if (db_.changes() == 1) {
    CV_CHECK(execute_cached(
        db_, "UPDATE runs SET found = found + 1, new_places = new_places + ? WHERE id = ?",
        int64_t{is_new ? 1 : 0}, run_id));
  }
  CV_CHECK(tx->commit());
  return is_new;
}

// ===== website-check results and lead edits =====

StoreResult<void> Store::save_enrichment(int64_t project_id, std::string_view key,
                                         const Enrichment& e) {
  const Socials& so = e.socials;
  const bool any_social = so.facebook || so.instagram || so.linkedin || so.twitter || so.tiktok ||
                          so.youtube || so.whatsapp;
  // An empty text means "nothing found" to the update below, which then keeps the stored links.
  // Serialising an empty Socials could give a non-empty JSON text, and that would replace links
  // found earlier.
  const std::string socials = any_social ? so.to_json() : std::string();

  auto g = lock();
  std::string phone, phone_intl;
  {
    // The listing's own numbers are needed to leave them out of the extra phones. If the place
    // does not exist both stay empty, and the updates further down match no row.
    CV_TRY(st, prepare(db_, "SELECT phone, phone_intl FROM places WHERE project_id = ? AND key = ?",
                       project_id, key));
    CV_TRY(row, st->step());
    if (*row) {
      CV_TRY(a, st->text(0));
      CV_TRY(b, st->text(1));
      phone = std::move(*a);
      phone_intl = std::move(*b);
    }
  }
  std::vector<std::string> kept;
  for (const auto& p : e.phones) {
    // Compares with same_phone and not by plain text, against the local and the international
    // form, so the phones column holds just the numbers the listing does not already show.
    if (!same_phone(p, phone) && !same_phone(p, phone_intl)) kept.push_back(p);
  }
  const std::string phones = join_list(kept, LIST_SEP);

  std::optional<int64_t> score;
  std::string reasons, health;
  // Score, reasons and health travel together. Without a health record the score is bound as NULL
  // and both texts are empty, and the update then keeps the stored values of all three.
  if (e.health) {
    score = e.health->lead_score;
    reasons = join_list(e.health->lead_reasons, REASONS_SEP);
    health = e.health->to_json();
  }
  const std::string people = e.people.empty() ? std::string() : Person::list_to_json(e.people);
  // Signals describe the home page, so they count only if a home page was reached. Otherwise the
  // text stays empty, and since runs_ads is guarded by that same text, a failed fetch cannot reset
  // an earlier finding to 0.
  const bool fetched_home = e.home_url.has_value();
  const std::string signals = fetched_home ? e.signals.to_json() : std::string();
  const std::string whatsapp = so.whatsapp.value_or(std::string());
  const int64_t runs_ads = (e.signals.meta_pixel || e.signals.google_ads) ? 1 : 0;

  // The reasons belong to the score: whenever a health record (and so a new score) is written,
  // its reasons replace the stored ones, even when it has none. Keeping the old reasons beside
  // a new score would explain the score with reasons that no longer hold.
  CV_CHECK(execute(db_,
                   "UPDATE places SET lead_score = COALESCE(?1, lead_score), "
                   "lead_reasons = CASE WHEN ?3 = '' THEN lead_reasons ELSE ?2 END, "
                   "health = CASE WHEN ?3 = '' THEN health ELSE ?3 END, "
                   "phones = CASE WHEN ?4 = '' THEN phones ELSE ?4 END, "
                   "people = CASE WHEN ?5 = '' THEN people ELSE ?5 END, "
                   "signals = CASE WHEN ?6 = '' THEN signals ELSE ?6 END, "
                   "whatsapp = CASE WHEN ?7 = '' THEN whatsapp ELSE ?7 END, "
                   "runs_ads = CASE WHEN ?6 = '' THEN runs_ads ELSE ?8 END "
                   "WHERE project_id = ?9 AND key = ?10",
                   score, reasons, health, phones, people, signals, whatsapp, runs_ads, project_id,
                   key));
  // Taken once so that enriched_at and updated_at are equal. Both they and enrich_status are
  // written whatever the check found, and a set enriched_at is what makes list_sites_to_check skip
  // the place until a forced check. Parameter ?9 appears first in the SQL but is still bound
  // ninth, as numbered parameters follow the argument order and not the text.
  const std::string t = now();
  CV_CHECK(
      execute(db_,
              "UPDATE places SET contact_url = CASE WHEN ?9 = '' THEN contact_url ELSE ?9 END, "
              "email = CASE WHEN ?1 = '' THEN email ELSE ?1 END, "
              "emails = CASE WHEN ?2 = '' THEN emails ELSE ?2 END, "
              "socials = CASE WHEN ?3 = '' THEN socials ELSE ?3 END, "
              "email_source = CASE WHEN ?4 = '' THEN email_source ELSE ?4 END, "
              "enrich_status = ?5, enriched_at = ?6, updated_at = ?6 "
              "WHERE project_id = ?7 AND key = ?8",
              e.email.value_or(std::string()), join_list(e.emails, LIST_SEP), socials,
              e.email_source.value_or(std::string()), enrich_status_word(e.status), t, project_id,
              key, e.contact_url.value_or(std::string())));
  return {};
}

// Sets status, note or both on the given places and answers how many rows matched. A missing
// option is bound as NULL, and COALESCE then keeps the column; an empty note is not NULL, so it
// clears the stored one. The status word is checked before the transaction begins.
StoreResult<uint64_t> Store::update_places(int64_t project_id, const std::vector<std::string>& keys,
                                           const std::optional<std::string>& status,
                                           const std::optional<std::string>& note) {
  if (status && !valid_lead_status(*status)) {
    return fail(StoreError::invalid("status " + *status));
  }
  auto g = lock();
  CV_TRY(tx, db::Tx::begin(db_));
  CV_TRY(st,
         db_.prepare("UPDATE places SET status = COALESCE(?, status), note = COALESCE(?, note), "
                     "updated_at = ? WHERE project_id = ? AND key = ?"));
  uint64_t changed = 0;
  for (const auto& k : keys) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // has to come before bind_all when one statement serves many keys.
    st->reset();
    CV_CHECK(st->bind_all(status, note, now(), project_id, k));
    CV_CHECK(st->run());
    // SQLite counts rows matched by the WHERE clause even if their values stay the same, while an
    // unknown key adds 0. With two known keys and one unknown key the result is 2.
    changed += static_cast<uint64_t>(db_.changes());
  }
  CV_CHECK(tx->commit());
  return changed;
}

// The flag takes effect in two places: add_to_flow refuses flagged places, and next_flow_lead
// passes over those that were queued before the flag was set.
StoreResult<uint64_t> Store::set_do_not_contact(int64_t project_id,
                                                const std::vector<std::string>& keys, bool on) {
  auto g = lock();
  CV_TRY(st, db_.prepare("UPDATE places SET do_not_contact = ?, updated_at = ? "
                         "WHERE project_id = ? AND key = ?"));
  uint64_t changed = 0;
  for (const auto& k : keys) {
    st->reset();
    CV_CHECK(st->bind_all(int64_t{on ? 1 : 0}, now(), project_id, k));
    CV_CHECK(st->run());
    changed += static_cast<uint64_t>(db_.changes());
  }
  return changed;
}

// Replaces the contact page outright, and an empty url clears it. save_enrichment differs in that
// an empty result there keeps the stored address. add_to_flow accepts a place without a website if
// this column is filled.
StoreResult<void> Store::set_contact_url(int64_t project_id, std::string_view key,
                                         std::string_view url) {
  auto g = lock();
  CV_CHECK(execute(db_, "UPDATE places SET contact_url = ? WHERE project_id = ? AND key = ?", url,
                   project_id, key));
  return {};
}

// ===== lead filter query =====

StoreResult<PlacePage> Store::query_places(int64_t project_id, const PlaceFilter& filter,
                                           int64_t offset, int64_t limit) {
  // The condition comes with its values separately, and the same pair drives the count and the
  // page, so total refers to exactly the rows being paged through.
  const PlaceCondition cond = build_place_filter(project_id, filter);
  const std::string_view sort = sort_expression(filter.sort);
  const char* dir = filter.desc ? "DESC" : "ASC";
  std::string page_sql = "SELECT ";
  page_sql += PLACE_COLUMNS;
  page_sql += " FROM places WHERE ";
  page_sql += cond.sql;
  // The leading IS NULL term is 0 for rows with a value and 1 for those without, so rows lacking
  // the value come last in both directions; SQLite alone would put NULLs first when ascending. The
  // final rowid breaks ties, without which equal rows could move between pages. Column expressions
  // and directions cannot be bound as parameters, so they are put into the text.
  page_sql += "\nORDER BY (";
  page_sql += sort;
  page_sql += ") IS NULL, ";
  page_sql += sort;
  page_sql += ' ';
  page_sql += dir;
  page_sql += ", rowid ASC LIMIT ? OFFSET ?";

  auto g = lock();
  PlacePage page;
  {
    // Counted separately because the page query stops at its limit. The inner scope ends this
    // statement before the page is read.
    CV_TRY(st, db_.prepare("SELECT COUNT(*) FROM places WHERE " + cond.sql));
    CV_CHECK(bind_values(*st, cond.values));
    CV_TRY(row, st->step());
    if (*row) {
      CV_TRY(n, st->int64(0));
      page.total = *n;
    }
  }
  CV_TRY(st, db_.prepare(page_sql));
  CV_CHECK(bind_values(*st, cond.values));
  // Limit and offset follow the filter's values: with three values in the condition, the limit is
  // parameter 4 and the offset parameter 5.
  const int next = static_cast<int>(cond.values.size()) + 1;
  // SQLite takes a negative LIMIT as no limit, so a limit of 0 or less returns every row from the
  // offset on. add_to_flow relies on this when it passes 0.
  CV_CHECK(st->bind(next, limit >= 1 ? limit : int64_t{-1}));
  CV_CHECK(st->bind(next + 1, offset));
  CV_TRY_S(rows, collect<PlaceRow>(*st, [](const db::Stmt& s) { return read_place_row(s); }));
  page.rows = std::move(*rows);
  return page;
}

// ===== counts, categories, sites =====

StoreResult<FilterCounts> Store::filter_counts(int64_t project_id) {
  auto g = lock();
  // A comparison yields 1 or 0 in SQLite, so one pass over the project gives all the counts. SUM
  // skips NULLs, so an unscored place is not counted as hot, and COALESCE turns the NULL that SUM
  // gives for an empty project into 0.
  CV_TRY(st, prepare(db_,
                     "SELECT COUNT(*), COALESCE(SUM(website <> ''), 0), "
                     "COALESCE(SUM(website = ''), 0), COALESCE(SUM(phone <> ''), 0), "
                     "COALESCE(SUM(email <> ''), 0), COALESCE(SUM(lead_score >= 50), 0), "
                     "COALESCE(SUM(whatsapp <> ''), 0), COALESCE(SUM(runs_ads), 0) "
                     "FROM places WHERE project_id = ?",
                     project_id));
  CV_TRY(row, st->step());
  FilterCounts c;
  if (!*row) return c;
  // The pointers stand in the order of the SELECT list. A new count needs an expression there, a
  // pointer here at the same position and a higher loop bound.
  int64_t* fields[] = {&c.all,       &c.has_website, &c.no_website,   &c.has_phone,
                       &c.has_email, &c.hot,         &c.has_whatsapp, &c.runs_ads};
  for (int i = 0; i < 8; ++i) {
    CV_TRY(v, st->int64(i));
    *fields[i] = *v;
  }
  return c;
}

StoreResult<std::vector<CategoryCount>> Store::list_categories(int64_t project_id) {
  // Categories are stored as joined text, so they are counted here and not in SQL. A place listing
  // two categories adds one to each, so the counts can add up to more than the number of places.
  std::unordered_map<std::string, int64_t> counts;
  {
    auto g = lock();
    CV_TRY(st, prepare(db_, "SELECT categories FROM places WHERE project_id = ?", project_id));
    for (;;) {
      CV_TRY(row, st->step());
      if (!*row) break;
      CV_TRY(text, st->text(0));
      for (auto& piece : split_list(*text, LIST_SEP)) ++counts[std::move(piece)];
    }
  }
  std::vector<CategoryCount> out;
  out.reserve(counts.size());
  for (auto& [name, n] : counts) out.push_back(CategoryCount{name, n});
  // The map has no defined order, so the name decides between equal counts and the result is the
  // same on every call. Sorting happens after the lock has been released.
  std::sort(out.begin(), out.end(), [](const CategoryCount& a, const CategoryCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.category < b.category;
  });
  return out;
}

StoreResult<std::vector<SiteToCheck>> Store::list_sites_to_check(
    int64_t project_id, const std::optional<std::vector<std::string>>& keys, bool force) {
  // No list means every place of the project, but an empty list means none, so the two cases must
  // not be merged.
  if (keys && keys->empty()) return std::vector<SiteToCheck>{};
  std::string sql = "SELECT key, name, website FROM places WHERE project_id = ? AND website <> ''";
  // Without force, places that already went through a check are skipped, whatever the outcome was,
  // since save_enrichment stamps them in each case.
  if (!force) sql += " AND enriched_at IS NULL";
  if (keys) {
    sql += " AND key IN (";
    // Writes one placeholder per key, so three keys give "?,?,?". The keys themselves are bound
    // from parameter 2 on, after the project id.
    for (size_t i = 0; i < keys->size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
  }
  sql += " ORDER BY rowid";
  auto g = lock();
  CV_TRY(st, db_.prepare(sql));
  CV_CHECK(st->bind(1, project_id));
  if (keys) {
    int i = 2;
    for (const auto& k : *keys) CV_CHECK(st->bind(i++, k));
  }
  return collect<SiteToCheck>(*st, [](const db::Stmt& s) -> StoreResult<SiteToCheck> {
    CV_TRY(k, s.text(0));
    CV_TRY(n, s.text(1));
    CV_TRY(w, s.text(2));
    return SiteToCheck{std::move(*k), std::move(*n), std::move(*w)};
  });
}

// ===== projects and runs =====

StoreResult<std::vector<Project>> Store::list_projects() {
  auto g = lock();
  // The counts are subqueries because joining both tables would multiply them: a project with 3
  // places and 2 runs would yield 6 joined rows. The id settles the order of projects with the
  // same created_at.
  CV_TRY(st, db_.prepare("SELECT p.id, p.name, p.created_at, "
                         "(SELECT COUNT(*) FROM places WHERE project_id = p.id), "
                         "(SELECT COUNT(*) FROM runs WHERE project_id = p.id) "
                         "FROM projects p ORDER BY p.created_at DESC, p.id DESC"));
  return collect<Project>(*st, read_project_row);
}

StoreResult<Project> Store::get_project(int64_t id) {
  // Searches the full list so that the counts come from the same query and reader as
  // list_projects. The cost grows with the number of projects, which matters if this is called in
  // a loop.
  CV_TRY_S(all, list_projects());
  for (auto& p : *all) {
    if (p.id == id) return std::move(p);
  }
  return fail(StoreError::not_found("project", id));
}

// The name is stored trimmed, and one made of whitespace alone is refused. The new row is read
// back, so the caller gets the same record that a later get_project would give.
StoreResult<Project> Store::create_project(std::string_view name) {
  const std::string_view n = trim_ws(name);
  if (n.empty()) return fail(StoreError::invalid("project name is empty"));
  int64_t id = 0;
  {
    auto g = lock();
    CV_CHECK(execute(db_, "INSERT INTO projects (name, created_at) VALUES (?, ?)", n, now()));
    // The id belongs to the connection's latest insert, so it is read under the same lock as the
    // insert; otherwise another thread's insert could slip in between.
    id = db_.last_insert_rowid();
  }
  return get_project(id);
}

StoreResult<void> Store::rename_project(int64_t id, std::string_view name) {
  const std::string_view n = trim_ws(name);
  if (n.empty()) return fail(StoreError::invalid("project name is empty"));
  auto g = lock();
  CV_CHECK(execute(db_, "UPDATE projects SET name = ? WHERE id = ?", n, id));
  // Setting the same name again still counts as one change, so 0 means that the id does not exist.
  if (db_.changes() == 0) return fail(StoreError::not_found("project", id));
  return {};
}

StoreResult<void> Store::delete_project(int64_t id) {
  auto g = lock();
  CV_TRY(tx, db::Tx::begin(db_));
  // run_places has no project column and is reached through runs, so it must be emptied while the
  // runs are still there. The project row itself goes last.
  CV_CHECK(execute(
      db_, "DELETE FROM run_places WHERE run_id IN (SELECT id FROM runs WHERE project_id = ?)",
      id));
  CV_CHECK(execute(db_, "DELETE FROM places WHERE project_id = ?", id));
  CV_CHECK(execute(db_, "DELETE FROM runs WHERE project_id = ?", id));
  CV_CHECK(execute(db_, "DELETE FROM projects WHERE id = ?", id));
  CV_CHECK(tx->commit());
  return {};
}

// The caller chooses the first status, so a run can be created as queued and later moved on by
// mark_run_running. The kind column is not named, so it takes the default from the schema.
StoreResult<Run> Store::create_search_run(int64_t project_id, std::string_view place_type,
                                          std::string_view location, int64_t grid, int64_t max,
                                          RunStatus status) {
  int64_t id = 0;
  {
    auto g = lock();
    CV_CHECK(execute(db_,
                     "INSERT INTO runs (project_id, place_type, location, grid, max, status, "
                     "started_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     project_id, place_type, location, grid, max, run_status_word(status), now()));
    id = db_.last_insert_rowid();
  }
  return get_run(id);
}

// A website-check run shares the runs table with searches: max holds the number of leads to check,
// place_type carries a label, and location and grid are blank. Its counters are driven by
// bump_enrich_counts and not by upsert_place.
StoreResult<Run> Store::create_enrich_run(int64_t project_id, int64_t leads) {
  int64_t id = 0;
  {
    auto g = lock();
    CV_CHECK(execute(db_,
                     "INSERT INTO runs (project_id, place_type, location, grid, max, status, "
                     "started_at, kind) VALUES (?, 'Find emails', '', 0, ?, 'queued', ?, 'enrich')",
                     project_id, leads, now()));
    id = db_.last_insert_rowid();
  }
  return get_run(id);
}

StoreResult<Run> Store::get_run(int64_t id) {
  auto g = lock();
  CV_TRY(st, prepare(db_, "SELECT " + std::string(RUN_COLUMNS) + " FROM runs WHERE id = ?", id));
  CV_TRY_S(r, first_row<Run>(*st, read_run_row));
  if (!*r) return fail(StoreError::not_found("run", id));
  // The first star opens the result and the second the optional inside it, which was checked just
  // above.
  return std::move(**r);
}

StoreResult<std::vector<Run>> Store::list_runs(int64_t project_id) {
  auto g = lock();
  CV_TRY(st, prepare(db_,
                     "SELECT " + std::string(RUN_COLUMNS) +
                         " FROM runs WHERE project_id = ? ORDER BY id DESC",
                     project_id));
  return collect<Run>(*st, read_run_row);
}

// Overwrites the started_at set at creation, so the time a run spent queued is not part of its
// duration. An unknown id changes nothing and is not reported as an error.
StoreResult<void> Store::mark_run_running(int64_t id) {
  auto g = lock();
  CV_CHECK(
      execute(db_, "UPDATE runs SET status = 'running', started_at = ? WHERE id = ?", now(), id));
  return {};
}

// A missing error is written as NULL and so clears an earlier message. stop_stale_runs leaves runs
// alone once their status is no longer 'running' or 'queued'.
StoreResult<void> Store::finish_run(int64_t id, RunStatus status,
                                    const std::optional<std::string>& error) {
  auto g = lock();
  CV_CHECK(execute(db_, "UPDATE runs SET status = ?, error = ?, finished_at = ? WHERE id = ?",
                   run_status_word(status), error, now(), id));
  return {};
}

// For these runs new_places counts the leads processed and found counts the hits among them. Three
// calls with true, false and true leave new_places at 3 and found at 2.
StoreResult<void> Store::bump_enrich_counts(int64_t id, bool found) {
  auto g = lock();
  CV_CHECK(execute(db_,
                   "UPDATE runs SET new_places = new_places + 1, found = found + ? WHERE id = ?",
                   int64_t{found ? 1 : 0}, id));
  return {};
}

// ===== templates and sender profiles =====

StoreResult<Template> Store::save_template(const TemplateInput& in) {
  // The name is trimmed for storage, while the body is trimmed only for the empty test and saved
  // as typed, so its line breaks and indentation survive.
  const std::string_view name = trim_ws(in.name);
  if (name.empty() || trim_ws(in.body).empty()) {
    return fail(StoreError::invalid("a template needs a name and a message"));
  }
  const std::string form = in.form.to_json();
  int64_t id = 0;
  {
    auto g = lock();
    // An id means update and no id means insert. An update that matches nothing is reported as not
    // found and does not create the template under that id.
    if (in.id) {
      CV_CHECK(execute(db_,
                       "UPDATE templates SET channel = ?, name = ?, subject = ?, body = ?, "
                       "form = ?, updated_at = ? WHERE id = ?",
                       in.channel, name, in.subject, in.body, form, now(), *in.id));
      if (db_.changes() == 0) return fail(StoreError::not_found("template", *in.id));
      id = *in.id;
    } else {
      CV_CHECK(execute(db_,
                       "INSERT INTO templates (channel, name, subject, body, form, created_at, "
                       "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       in.channel, name, in.subject, in.body, form, now(), now()));
      id = db_.last_insert_rowid();
    }
  }
  return get_template(id);
}

StoreResult<std::vector<Template>> Store::list_templates(
    const std::optional<std::string>& channel) {
  auto g = lock();
  // ?1 occurs twice but is bound once; when it is NULL the first test is true for every row and
  // all channels are listed. NOCASE ignores case for ASCII letters only.
  CV_TRY(st, prepare(db_,
                     "SELECT id, channel, name, subject, body, created_at, updated_at, form "
                     "FROM templates WHERE ?1 IS NULL OR channel = ?1 ORDER BY name COLLATE NOCASE",
                     channel));
  return collect<Template>(*st, read_template_row);
}

StoreResult<Template> Store::get_template(int64_t id) {
  auto g = lock();
  CV_TRY(st, prepare(db_,
                     "SELECT id, channel, name, subject, body, created_at, updated_at, form "
                     "FROM templates WHERE id = ?",
                     id));
  CV_TRY_S(r, first_row<Template>(*st, read_template_row));
  if (!*r) return fail(StoreError::not_found("template", id));
  return std::move(**r);
}

// Flows outlive their template: they are detached first, so none is left pointing at a deleted id,
// and they then read back with no template id or name.
StoreResult<void> Store::delete_template(int64_t id) {
  auto g = lock();
  CV_CHECK(execute(db_, "UPDATE flows SET template_id = NULL WHERE template_id = ?", id));
  CV_CHECK(execute(db_, "DELETE FROM templates WHERE id = ?", id));
  return {};
}

// Follows the same pattern as save_template: validate, write under the lock, then read the stored
// record back after the lock has ended.
StoreResult<Profile> Store::save_profile(const ProfileInput& in) {
  const std::string_view name = trim_ws(in.name);
  if (name.empty()) return fail(StoreError::invalid("a profile needs a name"));
  const std::string sender = in.sender.to_json();
  int64_t id = 0;
  {
    auto g = lock();
    if (in.id) {
      CV_CHECK(execute(db_, "UPDATE profiles SET name = ?, sender = ?, updated_at = ? WHERE id = ?",
                       name, sender, now(), *in.id));
      if (db_.changes() == 0) return fail(StoreError::not_found("profile", *in.id));
      id = *in.id;
    } else {
      CV_CHECK(execute(db_,
                       "INSERT INTO profiles (name, sender, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?)",
                       name, sender, now(), now()));
      id = db_.last_insert_rowid();
    }
  }
  return get_profile(id);
}

StoreResult<std::vector<Profile>> Store::list_profiles() {
  auto g = lock();
  // The order by id matters beyond display, since resolve_flow_profile takes the first entry as
  // the fallback profile.
  CV_TRY(st, db_.prepare("SELECT id, name, sender, created_at, updated_at FROM profiles "
                         "ORDER BY id"));
  return collect<Profile>(*st, read_profile_row);
}

StoreResult<Profile> Store::get_profile(int64_t id) {
  auto g = lock();
  CV_TRY(st,
         prepare(db_, "SELECT id, name, sender, created_at, updated_at FROM profiles WHERE id = ?",
                 id));
  CV_TRY_S(r, first_row<Profile>(*st, read_profile_row));
  if (!*r) return fail(StoreError::not_found("profile", id));
  return std::move(**r);
}

// Flows that used the profile are set to NULL first, and resolve_flow_profile then gives them the
// first remaining profile.
StoreResult<void> Store::delete_profile(int64_t id) {
  auto g = lock();
  CV_CHECK(execute(db_, "UPDATE flows SET profile_id = NULL WHERE profile_id = ?", id));
  CV_CHECK(execute(db_, "DELETE FROM profiles WHERE id = ?", id));
  return {};
}

// Creates a first profile from `sender` only while there are none, so calling it again changes
// nothing as long as one profile exists.
StoreResult<void> Store::ensure_default_profile(const SenderProfile& sender) {
  CV_TRY_S(all, list_profiles());
  if (!all->empty()) return {};
  ProfileInput in;
  // Uses the company, then the person's name, then a fixed text. The last step is needed because
  // save_profile refuses a blank name, and the trimmed tests keep a value of spaces from being
  // chosen.
  if (!trim_ws(sender.company).empty()) {
    in.name = sender.company;
  } else if (!trim_ws(sender.name).empty()) {
    in.name = sender.name;
  } else {
    in.name = "My business";
  }
  in.sender = sender;
  CV_TRY_S(saved, save_profile(in));
  return {};
}

// Finds the sender for a flow: its own profile if that still exists, otherwise the one with the
// lowest id. With no profiles at all the result is an empty optional and not an error, so callers
// must handle that case.
StoreResult<std::optional<Profile>> Store::resolve_flow_profile(const Flow& flow) {
  if (flow.profile_id) {
    auto p = get_profile(*flow.profile_id);
    if (p) return std::optional<Profile>(std::move(*p));
    // A missing profile leads on to the fallback, but a database error is passed up; otherwise a
    // read failure could send messages under the wrong sender.
    if (p.error().kind != StoreError::Kind::NotFound) return fail(std::move(p.error()));
  }
  CV_TRY_S(all, list_profiles());
  if (all->empty()) return std::optional<Profile>{};
  return std::optional<Profile>(std::move(all->front()));
}

// ===== flows =====

StoreResult<std::vector<Flow>> Store::query_flows(std::string_view condition, int64_t value) {
  // The LEFT JOINs keep flows that lack a template, a profile or leads. A flow without leads still
  // yields one row of NULLs, so COUNT(fl.place_key) gives 0 where COUNT(*) would give 1, and
  // COALESCE turns the empty sums into 0.
  std::string sql =
      "SELECT f.id, f.project_id, f.kind, f.name, f.template_id, t.name, f.status, f.created_at, "
      "f.updated_at, f.profile_id, p.name, COUNT(fl.place_key), "
      "COALESCE(SUM(fl.state = 'pending'), 0), COALESCE(SUM(fl.state = 'sent'), 0), "
      "COALESCE(SUM(fl.state = 'skipped'), 0), COALESCE(SUM(fl.state = 'no_form'), 0), "
      "COALESCE(SUM(fl.state = 'failed'), 0) "
      "FROM flows f LEFT JOIN templates t ON t.id = f.template_id "
      "LEFT JOIN profiles p ON p.id = f.profile_id "
      "LEFT JOIN flow_leads fl ON fl.flow_id = f.id WHERE ";
  // The condition becomes part of the SQL text, so callers pass fixed text with a single ? for
  // `value` and never user input.
  sql += condition;
  sql += " GROUP BY f.id ORDER BY f.id DESC";
  auto g = lock();
  CV_TRY(st, prepare(db_, sql, value));
  return collect<Flow>(*st, read_flow_row);
}

StoreResult<std::vector<Flow>> Store::list_flows(int64_t project_id) {
  return query_flows("f.project_id = ?", project_id);
}

StoreResult<Flow> Store::get_flow(int64_t id) {
  CV_TRY_S(rows, query_flows("f.id = ?", id));
  // Because of GROUP BY, an unknown id produces no row at all instead of a row of zeros, so the
  // empty test is enough.
  if (rows->empty()) return fail(StoreError::not_found("flow", id));
  return std::move(rows->front());
}

StoreResult<Flow> Store::create_flow(int64_t project_id, std::string_view kind,
                                     std::string_view name, std::optional<int64_t> template_id,
                                     std::optional<int64_t> profile_id) {
  // "contact_form" is the one kind accepted. add_to_flow compares kinds when it looks for earlier
  // messages, so another kind would keep its own contact history.
  if (kind != "contact_form") return fail(StoreError::invalid("flow type " + std::string(kind)));
  const std::string_view n = trim_ws(name);
  if (n.empty()) return fail(StoreError::invalid("a flow needs a name"));
  int64_t id = 0;
  {
    auto g = lock();
    const std::string t = now();
    CV_CHECK(execute(db_,
                     "INSERT INTO flows (project_id, kind, name, template_id, profile_id, status, "
                     "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'active', ?, ?)",
                     project_id, kind, n, template_id, profile_id, t, t));
    id = db_.last_insert_rowid();
  }
  return get_flow(id);
}

// Changes just the parts that are given. The template option is nested: an empty outer option
// leaves the template alone, and an outer option holding an empty inner one removes it. A blank
// name is ignored and not refused. An unknown id makes the updates match nothing, and the closing
// get_flow then reports it.
StoreResult<Flow> Store::update_flow(int64_t id, const std::optional<std::string>& name,
                                     const std::optional<std::optional<int64_t>>& template_change,
                                     const std::optional<std::string>& status) {
  if (status && !valid_flow_status(*status)) {
    return fail(StoreError::invalid("flow status " + *status));
  }
  {
    auto g = lock();
    if (name) {
      const std::string_view n = trim_ws(*name);
      if (!n.empty()) {
        CV_CHECK(
            execute(db_, "UPDATE flows SET name = ?, updated_at = ? WHERE id = ?", n, now(), id));
      }
    }
    if (template_change) {
      CV_CHECK(execute(db_, "UPDATE flows SET template_id = ?, updated_at = ? WHERE id = ?",
                       *template_change, now(), id));
    }
    if (status) {
      CV_CHECK(execute(db_, "UPDATE flows SET status = ?, updated_at = ? WHERE id = ?", *status,
                       now(), id));
    }
  }
  return get_flow(id);
}

// No profile_id stores NULL, which hands the choice to resolve_flow_profile. As in update_flow, an
// unknown id surfaces through get_flow.
StoreResult<Flow> Store::set_flow_profile(int64_t id, std::optional<int64_t> profile_id) {
  {
    auto g = lock();
    CV_CHECK(execute(db_, "UPDATE flows SET profile_id = ?, updated_at = ? WHERE id = ?",
                     profile_id, now(), id));
  }
  return get_flow(id);
}

// Removes the flow's leads, including those marked sent, so this flow no longer counts in
// place_outreach, count_sent_since or the already-contacted test of add_to_flow.
StoreResult<void> Store::delete_flow(int64_t id) {
  auto g = lock();
  CV_CHECK(execute(db_, "DELETE FROM flow_leads WHERE flow_id = ?", id));
  CV_CHECK(execute(db_, "DELETE FROM flows WHERE id = ?", id));
  return {};
}

// ===== flow leads and outreach history =====

StoreResult<std::vector<FlowLead>> Store::query_flow_leads(int64_t flow_id,
                                                           std::string_view extra_condition,
                                                           const std::vector<db::SqlValue>& extra,
                                                           int64_t limit) {
  // The base query for the flow lead methods. Place keys are unique only within a project, so the
  // join goes through the flow to its project_id. It is an inner join, so a lead whose place row
  // is gone is left out.
  std::string sql = "SELECT ";
  sql += prefixed_place_columns();
  sql +=
      ", fl.flow_id, fl.place_key, fl.state, fl.message, fl.url, fl.updated_at, fl.reason "
      "FROM flow_leads fl JOIN flows f ON f.id = fl.flow_id "
      "JOIN places p ON p.project_id = f.project_id AND p.key = fl.place_key "
      "WHERE fl.flow_id = ?";
  // extra_condition is fixed SQL text that begins with " AND " and has one ? for each entry of
  // `extra`. Ordering by rowid returns leads in the order in which they were added.
  sql += extra_condition;
  sql += " ORDER BY fl.rowid ASC LIMIT ?";
  auto g = lock();
  CV_TRY(st, db_.prepare(sql));
  CV_CHECK(st->bind(1, flow_id));
  // The flow id is parameter 1, the extra values start at 2 and the limit comes after them. With
  // one extra value, as in next_flow_lead, that value is 2 and the limit 3.
  CV_CHECK(bind_values(*st, extra, 2));
  CV_CHECK(st->bind(static_cast<int>(extra.size()) + 2, limit));
  return collect<FlowLead>(*st, read_flow_lead_row);
}

StoreResult<std::vector<FlowLead>> Store::list_flow_leads(int64_t flow_id) {
  // The limit of -1 means no limit to SQLite.
  return query_flow_leads(flow_id, "", {}, -1);
}

StoreResult<std::optional<FlowLead>> Store::next_flow_lead(int64_t flow_id,
                                                           std::string_view queue) {
  // Any queue word other than "failed" selects the pending leads. The lead is only read and not
  // reserved, so until set_flow_lead_state changes its state the next call returns the same one.
  // The do_not_contact test is repeated here because the flag may have been set after the lead was
  // added.
  const std::string state = queue == "failed" ? "failed" : "pending";
  CV_TRY_S(rows, query_flow_leads(flow_id, " AND fl.state = ? AND p.do_not_contact = 0",
                                  {db::SqlValue(state)}, 1));
  if (rows->empty()) return std::optional<FlowLead>{};
  return std::optional<FlowLead>(std::move(rows->front()));
}

// Finds the lead in whatever state it is and even if the place is marked do_not_contact; a key
// outside the flow gives an empty optional.
StoreResult<std::optional<FlowLead>> Store::get_flow_lead(int64_t flow_id, std::string_view key) {
  CV_TRY_S(rows,
           query_flow_leads(flow_id, " AND fl.place_key = ?", {db::SqlValue(std::string(key))}, 1));
  if (rows->empty()) return std::optional<FlowLead>{};
  return std::optional<FlowLead>(std::move(rows->front()));
}

StoreResult<AddToFlowResult> Store::add_to_flow(int64_t flow_id,
                                                const std::optional<std::vector<std::string>>& keys,
                                                const std::optional<PlaceFilter>& filter) {
  // The flow and the filtered places are fetched before the lock is taken, since both calls lock
  // for themselves. Explicit keys win over the filter, and with neither given the default filter
  // is used.
  CV_TRY_S(flow, get_flow(flow_id));
  std::vector<std::string> chosen;
  if (keys) {
    chosen = *keys;
  } else {
    // Offset 0 and limit 0 ask for every match, as query_places treats a limit below 1 as none.
    CV_TRY_S(page, query_places(flow->project_id, filter ? *filter : PlaceFilter{}, 0, 0));
    chosen.reserve(page->rows.size());
    for (auto& r : page->rows) chosen.push_back(std::move(r.key));
  }

  AddToFlowResult res;
  auto g = lock();
  CV_TRY(tx, db::Tx::begin(db_));
  CV_TRY(place_q, db_.prepare("SELECT website, contact_url, do_not_contact FROM places "
                              "WHERE project_id = ? AND key = ?"));
  CV_TRY(in_flow_q, db_.prepare("SELECT 1 FROM flow_leads WHERE flow_id = ? AND place_key = ?"));
  CV_TRY(sent_q, db_.prepare("SELECT 1 FROM flow_leads fl JOIN flows f ON f.id = fl.flow_id "
                             "WHERE f.project_id = ? AND f.kind = ? AND fl.place_key = ? "
                             "AND fl.state = 'sent' LIMIT 1"));
  CV_TRY(insert, db_.prepare("INSERT INTO flow_leads (flow_id, place_key, state, added_at, "
                             "updated_at) VALUES (?, ?, 'pending', ?, ?)"));
  // The tests run in a fixed order and the first that applies decides, so a key is counted under
  // one heading at most. For keys a, a and b, where a is eligible and b unknown, the first a is
  // added, the second finds the row just inserted and counts as already_in_flow, and b is not
  // counted anywhere.
  for (const auto& key : chosen) {
    place_q->reset();
    CV_CHECK(place_q->bind_all(flow->project_id, key));
    CV_TRY(found, place_q->step());
    if (!*found) continue;
    CV_TRY(website, place_q->text(0));
    CV_TRY(contact_url, place_q->text(1));
    CV_TRY(dnc, place_q->int64(2));
    if (*dnc != 0) {
      ++res.do_not_contact;
      continue;
    }
    // A contact address is enough without a website, so a place is turned away only when both are
    // empty.
    if (website->empty() && contact_url->empty()) {
      ++res.no_website;
      continue;
    }
    in_flow_q->reset();
    CV_CHECK(in_flow_q->bind_all(flow_id, key));
    CV_TRY(in_flow, in_flow_q->step());
    if (*in_flow) {
      ++res.already_in_flow;
      continue;
    }
    // This flow's own leads were dealt with by the previous test, so a hit here means another flow
    // of the same kind and project has already sent to the place.
    sent_q->reset();
    CV_CHECK(sent_q->bind_all(flow->project_id, flow->kind, key));
    CV_TRY(sent, sent_q->step());
    if (*sent) {
      ++res.already_contacted;
      continue;
    }
    insert->reset();
    const std::string t = now();
    CV_CHECK(insert->bind_all(flow_id, key, t, t));
    CV_CHECK(insert->run());
    ++res.added;
  }
  CV_CHECK(tx->commit());
  return res;
}

// Only pending leads are deleted, so sent, skipped and failed ones stay as history. The result can
// therefore be smaller than the number of keys.
StoreResult<uint64_t> Store::remove_from_flow(int64_t flow_id,
                                              const std::vector<std::string>& keys) {
  auto g = lock();
  CV_TRY(st, db_.prepare("DELETE FROM flow_leads WHERE flow_id = ? AND place_key = ? "
                         "AND state = 'pending'"));
  uint64_t n = 0;
  for (const auto& k : keys) {
    st->reset();
    CV_CHECK(st->bind_all(flow_id, k));
    CV_CHECK(st->run());
    n += static_cast<uint64_t>(db_.changes());
  }
  return n;
}

// Puts failed leads back in the queue and clears the reason, while message and url stay as they
// were. No list means all failed leads of the flow, and an empty list changes nothing and gives 0.
StoreResult<uint64_t> Store::retry_flow_leads(int64_t flow_id,
                                              const std::optional<std::vector<std::string>>& keys) {
  const std::string t = now();
  auto g = lock();
  if (!keys) {
    CV_CHECK(execute(db_,
                     "UPDATE flow_leads SET state = 'pending', reason = '', updated_at = ? "
                     "WHERE flow_id = ? AND state = 'failed'",
                     t, flow_id));
    return static_cast<uint64_t>(db_.changes());
  }
  CV_TRY(st, db_.prepare("UPDATE flow_leads SET state = 'pending', reason = '', updated_at = ? "
                         "WHERE flow_id = ? AND place_key = ? AND state = 'failed'"));
  uint64_t n = 0;
  for (const auto& k : *keys) {
    st->reset();
    CV_CHECK(st->bind_all(t, flow_id, k));
    CV_CHECK(st->run());
    n += static_cast<uint64_t>(db_.changes());
  }
  return n;
}

// Records the outcome of one lead. Message, url and reason are overwritten on each call, so
// passing an empty text erases what was stored.
StoreResult<void> Store::set_flow_lead_state(int64_t flow_id, std::string_view key,
                                             std::string_view state, std::string_view message,
                                             std::string_view url, std::string_view reason) {
  if (!valid_flow_lead_state(state)) {
    return fail(StoreError::invalid("flow lead state " + std::string(state)));
  }
  auto g = lock();
  CV_TRY(tx, db::Tx::begin(db_));
  const std::string t = now();
  CV_CHECK(execute(db_,
                   "UPDATE flow_leads SET state = ?, message = ?, url = ?, reason = ?, "
                   "updated_at = ? WHERE flow_id = ? AND place_key = ?",
                   state, message, url, reason, t, flow_id, key));
  // A sent message also marks the place, in the same transaction, so the two tables cannot
  // disagree. Only a place still at 'new' becomes 'contacted'; 'ignored' and 'won' are decisions
  // that stay. Both rows get the same time `t`.
  if (state == "sent") {
    CV_CHECK(execute(db_,
                     "UPDATE places SET last_contacted_at = ?1, "
                     "status = CASE WHEN status = 'new' THEN 'contacted' ELSE status END, "
                     "updated_at = ?1 "
                     "WHERE key = ?2 AND project_id = (SELECT project_id FROM flows WHERE id = ?3)",
                     t, key, flow_id));
  }
  CV_CHECK(tx->commit());
  return {};
}

// Gathers the place's entries from all flows of the project in any state, latest change first, so
// pending leads appear next to sent ones.
StoreResult<std::vector<OutreachEntry>> Store::place_outreach(int64_t project_id,
                                                              std::string_view key) {
  auto g = lock();
  CV_TRY(st, prepare(db_,
                     "SELECT f.id, f.name, f.kind, fl.state, fl.message, fl.url, fl.updated_at "
                     "FROM flow_leads fl JOIN flows f ON f.id = fl.flow_id "
                     "WHERE f.project_id = ? AND fl.place_key = ? ORDER BY fl.updated_at DESC",
                     project_id, key));
  return collect<OutreachEntry>(*st, read_outreach_row);
}

// Counts over all projects and flows, with `since` itself included. Times are compared as text, so
// `since` must have the format that now() writes.
StoreResult<uint64_t> Store::count_sent_since(std::string_view since) {
  auto g = lock();
  CV_TRY(st,
         prepare(db_, "SELECT COUNT(*) FROM flow_leads WHERE state = 'sent' AND updated_at >= ?",
                 since));
  CV_TRY(row, st->step());
  if (!*row) return uint64_t{0};
  CV_TRY(n, st->int64(0));
  return static_cast<uint64_t>(*n);
}

StoreResult<std::optional<std::string>> Store::last_sent_at() {
  auto g = lock();
  // MAX without GROUP BY returns a row even if nothing was sent, with NULL in it. That is why the
  // value is read as optional text, and an empty result means no message has gone out yet.
  CV_TRY(st, db_.prepare("SELECT MAX(updated_at) FROM flow_leads WHERE state = 'sent'"));
  CV_TRY(row, st->step());
  if (!*row) return std::optional<std::string>{};
  return from_db(st->opt_text(0));
}

}  // namespace store
