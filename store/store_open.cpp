// Opening the lead store: the file, the schema steps, the connection settings.
#include "store/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "store/migrations.hpp"

#include "store/store_sql.hpp"

namespace store {

using namespace sql;

// ===== open, migrate =====

StoreResult<Store> open(const std::string& path) {
  // The leads are the user's own: a new file is made readable by its owner only, and SQLite
  // gives its -wal and -shm files the same mode.
  if (path != ":memory:" && path.rfind("file:", 0) != 0 && path.find('\0') == std::string::npos) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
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
