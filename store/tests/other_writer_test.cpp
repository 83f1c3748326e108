// Another program writing the same leads.db (the window and the headless host share a data
// folder, and two windows can): every write of the store that runs in a transaction waits for
// that program's write lock under the busy time-out and then is written whole, whether the other
// program holds the lock for a while or commits a row every few milliseconds as a search does;
// and programs that open a file needing its schema steps at the same moment all open it.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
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
// reads back what round `i` wrote.
struct WriteCase {
  const char* name;
  std::function<void(Fixture&, int)> prepare;
  std::function<std::string(Fixture&, int)> run;
  std::function<void(Fixture&, int)> check;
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

// A file a current build wrote, taken back to the schema step before the last one.
void undo_last_step(Fixture& f) {
  f.exec("ALTER TABLE flow_leads DROP COLUMN sent_at; PRAGMA user_version = 7");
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
      {"opening a file a schema step behind", [](Fixture& f, int) { undo_last_step(f); },
       [](Fixture& f, int) { return error_of(store::open(f.dir.file("leads.db"))); },
       [](Fixture& f, int) {
         auto db = f.raw();
         EXPECT_EQ(store::schema_version(db).value(), 8);
         EXPECT_EQ(scalar(db,
                          "SELECT COUNT(*) FROM pragma_table_info('flow_leads') "
                          "WHERE name = 'sent_at'"),
                   1);
       }},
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

}  // namespace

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
      EXPECT_EQ(store::schema_version(db).value(), 8);
      EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM templates"), 2);
    }
  }
}
