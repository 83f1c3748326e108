#pragma once
// The schema of leads.db as seven numbered steps. PRAGMA user_version holds how many steps a
// file has had; each step runs in its own transaction together with its version number, so a
// file is always exactly at one step.
#include <array>
#include <string_view>

#include "store/db.hpp"

namespace store {

// The statement batch of each step, steps 1 to 7 in order.
extern const std::array<std::string_view, 7> MIGRATIONS;

struct DefaultTemplate {
  std::string_view name;
  std::string_view subject;
  std::string_view body;
};

// The two contact-form templates seeded when step 4 runs (never again afterwards).
extern const std::array<DefaultTemplate, 2> DEFAULT_TEMPLATES;

// The connection settings run on every open, before anything else.
inline constexpr std::string_view PRAGMA_BATCH =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;";

// Runs the PRAGMA batch, reads the version and applies every step after it. A failing step
// leaves nothing of itself behind; the steps before it stay committed.
db::DbResult<void> apply_migrations(db::Db& db);

// PRAGMA user_version, a negative value counting as 0.
db::DbResult<int64_t> schema_version(db::Db& db);

}  // namespace store
