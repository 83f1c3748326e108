// Opening the lead store: the file, the schema steps, the connection settings.
#include "store/store.hpp"

#include "store/migrations.hpp"

#include "store/store_sql.hpp"

namespace store {

using namespace sql;

// ===== open, migrate =====

StoreResult<Store> open(const std::string& path) {
  auto db = db::Db::open(path);
  if (!db) return fail(StoreError::from_db(db.error()));
  return migrate(std::move(*db));
}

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

}  // namespace store
