// Another program writing the same leads.db (the window and the headless host share a data
// folder, and two windows can): every write of the store that runs in a transaction waits for
// that program's write lock under the busy time-out and then is written whole, whether the other
// program holds the lock for a while or commits a row every few milliseconds as a search does;
// and programs that open a file needing its schema steps at the same moment all open it. A write
// that meets the other program's lock past the busy time-out changes nothing and says so.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "store/migrations.hpp"
#include "store/tests/test_support.hpp"

using namespace std::chrono_literals;
using store::db::Db;
using store_test::Fixture;
using store_test::place;
using store_test::scalar;

namespace {

enum class Other { HoldsLock, CommitsOften };

// The other program: a connection of its own on the file, writing into a table of its own.
class OtherProgram {
 public:
  // `late`: how long after one of its commits the constructor returns, so that rounds meet the
  // other program's commits at different points of the operation.
  OtherProgram(const std::string& path, Other how, std::chrono::milliseconds late = {})
      : db_(Db::open(path).value()) {
    if (how == Other::HoldsLock) {
      // The lock is held before the constructor returns, so the operation meets it; a row is
      // written under it, as a real writer would.
      must(db_.exec("BEGIN IMMEDIATE; INSERT INTO other_rows (n) VALUES (0)"));
      worker_ = std::jthread([this](std::stop_token) {
        std::this_thread::sleep_for(1s);
        must(db_.exec("COMMIT"));
      });
    } else {
      worker_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
          must(db_.exec("INSERT INTO other_rows (n) VALUES (1)"));
          ++commits_;
          std::this_thread::sleep_for(20ms);
        }
      });
      // Under way before the operation starts.
      while (commits_ < 2) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(late);
    }
  }
  ~OtherProgram() { finish(); }

  // Waits for the other program to end; false when one of its own writes failed.
  bool finish() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
    return !failed_;
  }

 private:
  void must(const store::db::DbResult<void>& r) {
    if (!r) failed_ = true;
  }
  Db db_;
  std::atomic<int> commits_{0};
  std::atomic<bool> failed_{false};
  std::jthread worker_;
};

// A store operation that writes in a transaction. `prepare` sets up round `i` before the other
// program starts; `run` is the operation itself (its error text, empty on success); `check`
// reads back what round `i` wrote. `on_the_store`: it writes through the fixture's store (the
// others open the file themselves).
struct WriteCase {
  const char* name;
  std::function<void(Fixture&, int)> prepare;
  std::function<std::string(Fixture&, int)> run;
  std::function<void(Fixture&, int)> check;
  bool on_the_store = true;
};

constexpr int kLeads = 5000;

std::string lead(int n) {
  return "lead-" + std::to_string(n);
}

// Enough keys that reading them all takes a while.
std::vector<std::string> all_leads() {
  std::vector<std::string> keys;
  for (int n = 0; n < kLeads; ++n) keys.push_back(lead(n));
  return keys;
}

// Each added lead is checked against every flow's sent leads: fewer keys keep the rounds quick.
constexpr int kFlowLeads = 200;
std::vector<std::string> some_leads() {
  auto keys = all_leads();
  keys.resize(kFlowLeads);
  return keys;
}

template <class R>
std::string error_of(const R& r) {
  return r ? std::string() : r.error().display();
}

// A fresh flow of the fixture's project; its id.
int64_t new_flow(Fixture& f, int i) {
  return f.s
      .create_flow(f.project, "contact_form", "flow " + std::to_string(i), std::nullopt,
                   std::nullopt)
      .value()
      .id;
}

// The id of the flow new_flow made for round `i`.
int64_t flow_of(Fixture& f, int i) {
  auto db = f.raw();
  return scalar(db, "SELECT id FROM flows WHERE name = 'flow " + std::to_string(i) + "'");
}

// The first `n` leads of the fixture's project (lead-0 ...) added to `flow` in `state`.
void add_flow_leads(Fixture& f, int64_t flow, int n, const std::string& state) {
  f.exec("INSERT INTO flow_leads (flow_id, place_key, state, added_at, updated_at) SELECT " +
         std::to_string(flow) + ", key, '" + state +
         "', 't', 't' FROM places WHERE key LIKE 'lead-%' ORDER BY rowid LIMIT " +
         std::to_string(n));
}

int64_t flow_leads_of(Fixture& f, int64_t flow, const std::string& state = "") {
  auto db = f.raw();
  return scalar(db, "SELECT COUNT(*) FROM flow_leads WHERE flow_id = " + std::to_string(flow) +
                        (state.empty() ? "" : " AND state = '" + state + "'"));
}

int64_t new_template(Fixture& f, const std::string& name) {
  store::TemplateInput t;
  t.channel = "contact_form";
  t.name = name;
  t.body = "Hello {{name}}";
  return f.s.save_template(t).value().id;
}

int64_t new_profile(Fixture& f, const std::string& name) {
  store::ProfileInput p;
  p.name = name;
  p.sender.name = name;
  return f.s.save_profile(p).value().id;
}

template <class R>
std::string changed_all(const R& n, int64_t want) {
  if (n && static_cast<int64_t>(*n) != want) return "changed " + std::to_string(*n);
  return error_of(n);
}

// A file a current build wrote, taken back to the schema step before the last one.
void undo_last_step(Fixture& f) {
  f.exec("DROP TABLE sent_messages; PRAGMA user_version = 8");
}

const std::vector<WriteCase>& write_cases() {
  static const std::vector<WriteCase> cases = {
      {"a search stores a place", [](Fixture&, int) {},
       [](Fixture& f, int i) {
         const std::string k = "found-" + std::to_string(i);
         return error_of(f.s.upsert_place(f.project, f.run, place(k, k, "https://f.example")));
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM run_places WHERE key = 'found-" +
                                  std::to_string(i) + "'"),
                   1);
         EXPECT_EQ(f.row("found-" + std::to_string(i)).place.website, "https://f.example");
       }},
      {"Mark as Contacted on every lead", [](Fixture&, int) {},
       [](Fixture& f, int i) {
         auto n = f.s.update_places(f.project, all_leads(), std::string("contacted"),
                                    "round " + std::to_string(i));
         if (n && *n != kLeads) return "changed " + std::to_string(*n);
         return error_of(n);
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         EXPECT_EQ(scalar(db,
                          "SELECT COUNT(*) FROM places WHERE status = 'contacted' AND "
                          "note = 'round " +
                              std::to_string(i) + "'"),
                   kLeads);
       }},
      {"a website check's result", [](Fixture&, int) {},
       [](Fixture& f, int i) {
         store::Enrichment e;
         e.email = "info" + std::to_string(i) + "@s.example";
         e.emails = {*e.email};
         e.phones = {"0113 496 0000", "+44 20 7946 0" + std::to_string(100 + i)};
         e.status = store::EnrichStatus::Found;
         return error_of(f.s.save_enrichment(f.project, lead(i), e));
       },
       [](Fixture& f, int i) {
         const auto row = f.row(lead(i));
         EXPECT_EQ(row.email, "info" + std::to_string(i) + "@s.example");
         EXPECT_EQ(row.enrich_status, "found");
         // The lead's own phone (read inside the transaction) is left out of the found ones.
         auto db = f.raw();
         EXPECT_EQ(scalar(db, "SELECT phones = '+44 20 7946 0" + std::to_string(100 + i) +
                                  "' FROM places WHERE key = '" + lead(i) + "'"),
                   1);
       }},
      {"deleting a project",
       [](Fixture& f, int i) {
         const auto p = f.s.create_project("gone " + std::to_string(i)).value().id;
         const auto r = f.s.create_search_run(p, "x", "y", 1, 0, store::RunStatus::Done)->id;
         for (int n = 0; n < 50; ++n) {
           const std::string k = "g" + std::to_string(n);
           ASSERT_TRUE(f.s.upsert_place(p, r, place(k, k)));
         }
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         const auto p =
             scalar(db, "SELECT id FROM projects WHERE name = 'gone " + std::to_string(i) + "'");
         return error_of(f.s.delete_project(p));
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM projects WHERE name = 'gone " +
                                  std::to_string(i) + "'"),
                   0);
         EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM places WHERE key LIKE 'g%'"), 0);
         EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM runs WHERE place_type = 'x'"), 0);
       }},
      {"adding leads to a flow", [](Fixture& f, int i) { new_flow(f, i); },
       [](Fixture& f, int i) {
         const auto flow = flow_of(f, i);
         auto r = f.s.add_to_flow(flow, some_leads(), std::nullopt);
         if (r && r->added != kFlowLeads) return "added " + std::to_string(r->added);
         return error_of(r);
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         EXPECT_EQ(scalar(db,
                          "SELECT COUNT(*) FROM flow_leads fl JOIN flows f ON f.id = "
                          "fl.flow_id WHERE f.name = 'flow " +
                              std::to_string(i) + "'"),
                   kFlowLeads);
       }},
      {"an outreach result",
       [](Fixture& f, int i) {
         const auto flow = new_flow(f, i);
         f.exec("INSERT INTO flow_leads (flow_id, place_key, added_at, updated_at) VALUES (" +
                std::to_string(flow) + ", '" + lead(i) + "', 't', 't')");
       },
       [](Fixture& f, int i) {
         const auto flow = flow_of(f, i);
         return error_of(
             f.s.set_flow_lead_state(flow, lead(i), "sent", "Hello", "https://s.example/c", ""));
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         EXPECT_EQ(scalar(db,
                          "SELECT COUNT(*) FROM flow_leads fl JOIN flows f ON f.id = "
                          "fl.flow_id WHERE f.name = 'flow " +
                              std::to_string(i) + "' AND fl.state = 'sent'"),
                   1);
         const auto row = f.row(lead(i));
         EXPECT_EQ(row.status, "contacted");
       }},
      {"an outreach lead marked Do not contact",
       [](Fixture& f, int i) {
         const auto flow = new_flow(f, i);
         f.exec("INSERT INTO flow_leads (flow_id, place_key, added_at, updated_at) VALUES (" +
                std::to_string(flow) + ", '" + lead(i) + "', 't', 't')");
       },
       [](Fixture& f, int i) {
         return error_of(f.s.skip_flow_lead_do_not_contact(flow_of(f, i), lead(i), "Hello", ""));
       },
       [](Fixture& f, int i) {
         EXPECT_EQ(flow_leads_of(f, flow_of(f, i), "skipped"), 1);
         EXPECT_TRUE(f.row(lead(i)).do_not_contact);
       }},
      {"opening a file a schema step behind", [](Fixture& f, int) { undo_last_step(f); },
       [](Fixture& f, int) { return error_of(store::open(f.dir.file("leads.db"))); },
       [](Fixture& f, int) {
         auto db = f.raw();
         EXPECT_EQ(store::schema_version(db).value(), 9);
         EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sent_messages'"),
                   1);
       },
       false},
      {"opening a file without one of the lead indexes",
       // Not the first one: the ones before it are found present, so the transaction has read
       // the file before it writes.
       [](Fixture& f, int) { f.exec("DROP INDEX places_sort_status_desc"); },
       [](Fixture& f, int) { return error_of(store::open(f.dir.file("leads.db"))); },
       [](Fixture& f, int) {
         auto db = f.raw();
         EXPECT_EQ(scalar(db,
                          "SELECT COUNT(*) FROM sqlite_master WHERE name = "
                          "'places_sort_status_desc'"),
                   1);
       },
       false},
      {"Do not contact on every lead", [](Fixture&, int) {},
       [](Fixture& f, int i) {
         return changed_all(f.s.set_do_not_contact(f.project, all_leads(), i % 2 == 0), kLeads);
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM places WHERE do_not_contact = 1"),
                   i % 2 == 0 ? kLeads : 0);
       }},
      {"removing every lead from a flow",
       [](Fixture& f, int i) { add_flow_leads(f, new_flow(f, i), kLeads, "pending"); },
       [](Fixture& f, int i) {
         return changed_all(f.s.remove_from_flow(flow_of(f, i), all_leads()), kLeads);
       },
       [](Fixture& f, int i) { EXPECT_EQ(flow_leads_of(f, flow_of(f, i)), 0); }},
      {"retrying a flow's failed leads by key",
       [](Fixture& f, int i) { add_flow_leads(f, new_flow(f, i), kFlowLeads, "failed"); },
       [](Fixture& f, int i) {
         return changed_all(f.s.retry_flow_leads(flow_of(f, i), some_leads()), kFlowLeads);
       },
       [](Fixture& f, int i) {
         EXPECT_EQ(flow_leads_of(f, flow_of(f, i), "pending"), kFlowLeads);
       }},
      {"deleting a flow",
       [](Fixture& f, int i) { add_flow_leads(f, new_flow(f, i), kFlowLeads, "sent"); },
       [](Fixture& f, int i) { return error_of(f.s.delete_flow(flow_of(f, i))); },
       [](Fixture& f, int i) {
         auto db = f.raw();
         EXPECT_EQ(
             scalar(db, "SELECT COUNT(*) FROM flows WHERE name = 'flow " + std::to_string(i) + "'"),
             0);
         EXPECT_EQ(scalar(db,
                          "SELECT COUNT(*) FROM flow_leads WHERE flow_id NOT IN "
                          "(SELECT id FROM flows)"),
                   0);
       }},
      {"changing a flow's name, template and status",
       [](Fixture& f, int i) {
         new_flow(f, i);
         new_template(f, "template " + std::to_string(i));
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         const auto t = scalar(
             db, "SELECT id FROM templates WHERE name = 'template " + std::to_string(i) + "'");
         return error_of(f.s.update_flow(flow_of(f, i), "renamed " + std::to_string(i),
                                         std::optional<int64_t>(t), std::string("paused")));
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         EXPECT_EQ(scalar(db,
                          "SELECT COUNT(*) FROM flows f JOIN templates t ON t.id = "
                          "f.template_id WHERE f.name = 'renamed " +
                              std::to_string(i) +
                              "' AND f.status = 'paused' AND t.name = "
                              "'template " +
                              std::to_string(i) + "'"),
                   1);
       }},
      {"deleting a template a flow uses",
       [](Fixture& f, int i) {
         const auto t = new_template(f, "template " + std::to_string(i));
         f.s.create_flow(f.project, "contact_form", "flow " + std::to_string(i), t, std::nullopt)
             .value();
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         return error_of(f.s.delete_template(scalar(
             db, "SELECT id FROM templates WHERE name = 'template " + std::to_string(i) + "'")));
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM templates WHERE name = 'template " +
                                  std::to_string(i) + "'"),
                   0);
         EXPECT_EQ(scalar(db, "SELECT template_id IS NULL FROM flows WHERE name = 'flow " +
                                  std::to_string(i) + "'"),
                   1);
       }},
      {"deleting a profile a flow uses",
       [](Fixture& f, int i) {
         const auto p = new_profile(f, "profile " + std::to_string(i));
         f.s.create_flow(f.project, "contact_form", "flow " + std::to_string(i), std::nullopt, p)
             .value();
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         return error_of(f.s.delete_profile(scalar(
             db, "SELECT id FROM profiles WHERE name = 'profile " + std::to_string(i) + "'")));
       },
       [](Fixture& f, int i) {
         auto db = f.raw();
         EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM profiles WHERE name = 'profile " +
                                  std::to_string(i) + "'"),
                   0);
         EXPECT_EQ(scalar(db, "SELECT profile_id IS NULL FROM flows WHERE name = 'flow " +
                                  std::to_string(i) + "'"),
                   1);
       }},
  };
  return cases;
}

// The fixture's project with kLeads leads, each with a website and a phone, and the other
// program's table.
void fill(Fixture& f) {
  f.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(kLeads - 1) +
         ") INSERT INTO places (project_id, key, name, place_id, url, address, phone, "
         "phone_intl, website, category, categories, cid, reviews, first_run, created_at, "
         "updated_at) SELECT " +
         std::to_string(f.project) +
         ", 'lead-' || i, 'lead-' || i, 'lead-' || i, '', '', '0113 496 0000', '', 'https://s' "
         "|| i || '.example', '', '', '', '', " +
         std::to_string(f.run) + ", 't', 't' FROM n");
  f.exec("CREATE TABLE other_rows (n INTEGER)");
}

// ---- the other program taking the write lock at a chosen moment ----

// A file layer over SQLite's own, through which only the store's connection opens the file: it
// calls the armed callback, once, right after that connection lets go of the file's write lock.
namespace lock_watch {

constexpr const char* kName = "cv-lock-watch";

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
std::mutex g_mu;
std::function<void()> g_on_release;

struct File {
  sqlite3_file base;
  sqlite3_file* real;  // SQLite's own file, in the space right after this one
};

sqlite3_file* real(sqlite3_file* f) {
  return reinterpret_cast<File*>(f)->real;
}

int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  const int rc = real(f)->pMethods->xShmLock(real(f), offset, n, flags);
  // Slot 0 of a WAL file's shared memory is its write lock.
  if (rc == SQLITE_OK && offset == 0 && n == 1 &&
      flags == (SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE)) {
    std::function<void()> call;
    {
      std::lock_guard lk(g_mu);
      call = std::exchange(g_on_release, nullptr);
    }
    if (call) call();
  }
  return rc;
}

const sqlite3_io_methods kMethods = {
    3,
    [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
    [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xRead(real(f), b, n, o);
    },
    [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xWrite(real(f), b, n, o);
    },
    [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
    [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* size) {
      return real(f)->pMethods->xFileSize(real(f), size);
    },
    [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
    [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
    [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
    [](sqlite3_file* f, int op, void* arg) {
      return real(f)->pMethods->xFileControl(real(f), op, arg);
    },
    [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
    [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
    },
    shm_lock,
    [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
    [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
    [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
      return real(f)->pMethods->xFetch(real(f), o, n, out);
    },
    [](sqlite3_file* f, sqlite3_int64 o, void* p) {
      return real(f)->pMethods->xUnfetch(real(f), o, p);
    },
};

int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  auto* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = g_real->xOpen(g_real, name, file->real, flags, out);
  if (file->real->pMethods) file->base.pMethods = &kMethods;
  return rc;
}

void install() {
  static const bool installed = [] {
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.zName = kName;
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.xOpen = open_file;
    g_vfs.pNext = nullptr;
    return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
  }();
  ASSERT_TRUE(installed);
}

void arm(std::function<void()> on_release) {
  std::lock_guard lk(g_mu);
  g_on_release = std::move(on_release);
}

void disarm() {
  arm(nullptr);
}

}  // namespace lock_watch

// The other program: a connection of its own that takes the file's write lock when told to (from
// a thread of its own, as another process would) and holds it until released.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) : db_(Db::open(path).value()) {}
  ~LockHolder() { release(); }
  // Returns once it holds the lock.
  void take() {
    std::jthread([this] {
      held_ = static_cast<bool>(db_.exec("BEGIN IMMEDIATE; INSERT INTO other_rows (n) VALUES (2)"));
    }).join();
  }
  void release() {
    if (held_) (void)db_.exec("ROLLBACK");
    held_ = false;
  }
  bool held() const { return held_; }

 private:
  Db db_;
  bool held_ = false;
};

// The fixture's store reopened through the watching layer, with a short busy time-out so that a
// write meeting the other program's lock gives up quickly.
constexpr int kBusyMs = 300;
void watched_store(Fixture& f) {
  lock_watch::install();
  auto db = Db::open("file:" + f.dir.file("leads.db") + "?vfs=" + lock_watch::kName, kBusyMs);
  ASSERT_TRUE(db);
  auto s = store::migrate(std::move(*db));
  ASSERT_TRUE(s) << s.error().display();
  f.s = std::move(*s);
}

// Every row of every table but the other program's, as text.
std::string all_rows(const Fixture& f) {
  auto db = f.raw();
  std::vector<std::string> tables;
  auto names = db.prepare(
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                     "'sqlite%' AND name <> 'other_rows' ORDER BY name")
                   .value();
  while (names.step().value()) tables.push_back(names.text(0).value());
  std::string out;
  for (const auto& t : tables) {
    out += t + ":\n";
    auto st = db.prepare("SELECT * FROM \"" + t + "\"").value();
    std::vector<store::db::Stmt::Cell> cells(static_cast<size_t>(st.column_count()));
    while (st.step().value()) {
      st.read_cells(0, st.column_count(), cells.data());
      for (const auto& c : cells) {
        using T = store::db::Stmt::Type;
        if (c.type == T::Integer) out += std::to_string(c.integer);
        if (c.type == T::Float) out += std::to_string(c.real);
        if (c.type == T::Text) out += "'" + std::string(c.text) + "'";
        if (c.type == T::Null) out += "NULL";
        out += '|';
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace

// A write of several statements meets another program that wants the write lock. The other
// program takes the lock the moment the write lets go of it: a write in one transaction lets go
// only once it is written whole, so it is never cut in two. The other program holds the lock past
// the write's busy time-out: the write gives up, changes nothing and says so, and goes through
// whole once the lock is free.
TEST(OtherWriter, AWriteThatMeetsTheOtherProgramsLockIsWrittenWholeOrNotAtAll) {
  const std::string locked = "database is locked";
  const std::string unchanged = "nothing was changed";
  for (const auto& c : write_cases()) {
    if (!c.on_the_store) continue;
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("the other program takes the lock as soon as the write lets go of it");
      Fixture f;
      fill(f);
      c.prepare(f, 0);
      watched_store(f);
      const std::string before = all_rows(f);
      LockHolder other(f.dir.file("leads.db"));
      lock_watch::arm([&] { other.take(); });
      const std::string error = c.run(f, 0);
      lock_watch::disarm();
      EXPECT_TRUE(other.held());
      other.release();
      EXPECT_EQ(error, "");
      if (error.empty()) {
        c.check(f, 0);
      } else {
        EXPECT_EQ(all_rows(f), before) << "written in part";
      }
    }
    {
      SCOPED_TRACE("the other program holds the lock past the busy time-out");
      Fixture f;
      fill(f);
      c.prepare(f, 0);
      watched_store(f);
      const std::string before = all_rows(f);
      LockHolder other(f.dir.file("leads.db"));
      other.take();
      ASSERT_TRUE(other.held());
      const std::string error = c.run(f, 0);
      other.release();
      EXPECT_NE(error.find(locked), std::string::npos) << error;
      EXPECT_NE(error.find(unchanged), std::string::npos) << error;
      EXPECT_EQ(all_rows(f), before);
      // The lock is free again: the same write goes through whole.
      EXPECT_EQ(c.run(f, 0), "");
      c.check(f, 0);
    }
  }
}

TEST(OtherWriter, EveryWriteTransactionWaitsForTheOtherProgramAndIsWrittenWhole) {
  struct Mode {
    const char* name;
    Other how;
    int rounds;
  };
  for (const Mode mode :
       {Mode{"the other program holds the write lock for a second", Other::HoldsLock, 1},
        Mode{"the other program commits a row every 20 ms", Other::CommitsOften, 10}}) {
    SCOPED_TRACE(mode.name);
    for (const auto& c : write_cases()) {
      SCOPED_TRACE(c.name);
      Fixture f;
      fill(f);
      int failed = 0;
      for (int i = 0; i < mode.rounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        c.prepare(f, i);
        std::string error;
        {
          OtherProgram other(f.dir.file("leads.db"), mode.how, std::chrono::milliseconds(2 * i));
          error = c.run(f, i);
          EXPECT_TRUE(other.finish());
        }
        if (!error.empty()) {
          ++failed;
          ADD_FAILURE() << error;
          continue;
        }
        c.check(f, i);
      }
      if (failed) ADD_FAILURE() << failed << " of " << mode.rounds << " rounds failed";
    }
  }
}

// Several programs opening one file that needs its schema steps, at the same moment: each waits
// for the one migrating it and finds the steps done, so every open succeeds and nothing is
// applied or seeded twice.
TEST(OtherWriter, ProgramsOpeningOneFileAtOnceMigrateItOnce) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"a new file", [](const std::string&) {}},
      {"a file at schema step 3",
       [](const std::string& path) {
         auto db = Db::open(path).value();
         for (int s = 1; s <= 3; ++s) {
           ASSERT_TRUE(db.exec(store::MIGRATIONS[static_cast<size_t>(s - 1)]));
         }
         ASSERT_TRUE(db.exec("PRAGMA user_version = 3; PRAGMA journal_mode = WAL"));
       }},
  };
  constexpr int kPrograms = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      store_test::TempDir dir;
      const std::string path = dir.file("leads.db");
      c.make(path);
      std::barrier start(kPrograms);
      std::string errors[kPrograms];
      {
        std::vector<std::jthread> programs;
        for (int p = 0; p < kPrograms; ++p) {
          programs.emplace_back([&, p] {
            start.arrive_and_wait();
            errors[p] = error_of(store::open(path));
          });
        }
      }
      for (int p = 0; p < kPrograms; ++p) EXPECT_EQ(errors[p], "") << "program " << p;
      auto db = Db::open(path).value();
      EXPECT_EQ(store::schema_version(db).value(), 9);
      EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM templates"), 2);
    }
  }
}
