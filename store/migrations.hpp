#pragma once
// The schema of leads.db as nine numbered steps. PRAGMA user_version holds how many steps a
// file has had; each step runs in its own transaction together with its version number, so a
// file is always exactly at one step.
#include <array>
#include <string_view>

#include "store/db.hpp"

namespace store {

// The statement batch of each step, steps 1 to 9 in order.
extern const std::array<std::string_view, 9> MIGRATIONS;

struct DefaultTemplate {
  std::string_view name;
  std::string_view subject;
  std::string_view body;
};

// The two contact-form templates seeded when step 4 runs (never again afterwards).
extern const std::array<DefaultTemplate, 2> DEFAULT_TEMPLATES;

// The connection settings run on every open, before anything else, after the file is turned to
// WAL mode.
inline constexpr std::string_view PRAGMA_BATCH =
    "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;";

// Turns the file to WAL mode, runs the PRAGMA batch, reads the version and applies every step
// after it. A failing step leaves nothing of itself behind; the steps before it stay committed.
db::DbResult<void> apply_migrations(db::Db& db);

// The lead query's indexes, beside the numbered steps and without a version of their own: the
// sort indexes (each in index order gives its sort with ties in rowid order; the columns whose
// values repeat a lot also have a descending one, so a descending sort keeps its ties in rowid
// order without sorting them), the narrow index places_filter that counts read alone, and the
// trigram index
// places_fts over the searched text columns, kept in step with places by triggers. Every piece
// is created when missing (places_fts filled from the rows), so a file an older version has
// written gets them at the next open, and the older version still opens and writes the file.
extern const std::string_view LEAD_INDEXES;
db::DbResult<void> ensure_lead_indexes(db::Db& db);

// Refreshes the planner's statistics of places (a sampled ANALYZE) when the table has no
// statistics yet or has since grown or shrunk by half or more.
db::DbResult<void> refresh_place_statistics(db::Db& db);

// PRAGMA user_version, a negative value counting as 0.
db::DbResult<int64_t> schema_version(db::Db& db);

}  // namespace store
