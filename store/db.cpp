/*
 * Wraps a SQLite connection, its statements and its transactions so that handles have one owner
 * and failures come back as DbError values. Db opens the connection and compiles SQL into a Stmt,
 * which the caller owns or borrows from the connection's cache as a CachedStmt. A Stmt is bound,
 * stepped, read while a row is current, and reset before it is bound again. Tx sends BEGIN, COMMIT
 * and ROLLBACK through Db::exec on a Db it only points to, so that Db must stay in place while the
 * Tx lives.
 */
#include "store/db.hpp"

#include <sqlite3.h>

#include <string>

namespace store::db {
namespace {

// The connection's detailed message is used only when its extended code equals rc; otherwise the
// generic text for rc is taken. h may be null.
DbError error_of(sqlite3* h, int rc) {
  DbError e;
  e.code = rc;
  const char* msg = h ? sqlite3_errmsg(h) : nullptr;
  // The connection's message can belong to an older call when the failing call does not set
  // one (a misuse, for example); the result code's own text is never stale.
  if (msg == nullptr || (h && sqlite3_extended_errcode(h) != rc)) msg = sqlite3_errstr(rc);
  e.message = msg ? msg : "unknown database error";
  return e;
}

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

// ---- Db ----

DbResult<Db> Db::open(const std::string& path, int busy_ms) {
  // A NUL byte would silently cut the file name short and open some other file.
  if (path.find('\0') != std::string::npos) {
    return fail(DbError{SQLITE_CANTOPEN, "the database path holds a NUL character"});
  }
  sqlite3* h = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. A failed open usually
    // still yields a handle, which has to be released.
    DbError e = error_of(h, rc);
    sqlite3_close_v2(h);
    return fail(std::move(e));
  }
  // From here db owns h, so an early return closes it.
  Db db(h, busy_ms);
  // Later calls then return the extended codes that error_of compares against.
  sqlite3_extended_result_codes(h, 1);
  rc = sqlite3_busy_timeout(h, busy_ms);
  if (rc != SQLITE_OK) return fail(error_of(h, rc));
  return db;
}

Db::Db(Db&& o) noexcept
    : h_(std::exchange(o.h_, nullptr)), busy_ms_(o.busy_ms_), cache_(std::move(o.cache_)) {
  // A moved-from map has no guaranteed content, so it is emptied. The statements sit behind
  // unique_ptr, so their addresses survive the move.
  o.cache_.clear();
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    close();
    h_ = std::exchange(o.h_, nullptr);
    busy_ms_ = o.busy_ms_;
    cache_ = std::move(o.cache_);
    o.cache_.clear();
  }
  return *this;
}

Db::~Db() {
  close();
}

void Db::close() {
  cache_.clear();  // finalises the cached statements first
  if (h_) {
    // close_v2 defers the close until every statement is finalised, so a statement that
    // outlives its connection by mistake cannot crash the process.
    sqlite3_close_v2(h_);
    h_ = nullptr;
  }
}

DbResult<void> Db::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  // sqlite3_exec needs the terminated copy. It stops at the first failing statement, and outside a
  // transaction the earlier ones stay in effect.
  int rc = sqlite3_exec(h_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    DbError e{sqlite3_extended_errcode(h_), err ? err : sqlite3_errstr(rc)};
    sqlite3_free(err);
    return fail(std::move(e));
  }
  return {};
}

DbResult<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    DbError e = error_of(h_, rc);
    sqlite3_finalize(s);
    return fail(std::move(e));
  }
  // Blank or comment-only text compiles to no statement without an error.
  if (s == nullptr) return fail(DbError{SQLITE_MISUSE, "empty statement"});
  return Stmt(s, h_);
}

DbResult<CachedStmt> Db::cached(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it == cache_.end()) {
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    // Keyed by the exact text. The heap-held Stmt keeps its address when the map rehashes, so a
    // borrowed pointer stays good until the cache is cleared; a failed prepare stores nothing.
    it = cache_.emplace(std::string(sql), std::make_unique<Stmt>(std::move(*st))).first;
  }
  it->second->reset();
  return CachedStmt(it->second.get());
}

int64_t Db::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(h_);
}
int64_t Db::changes() const {
  return sqlite3_changes64(h_);
}
bool Db::autocommit() const {
  return sqlite3_get_autocommit(h_) != 0;
}
DbError Db::last_error(int code) const {
  return error_of(h_, code);
}

// ---- Stmt ----

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(s_);
    s_ = std::exchange(o.s_, nullptr);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Stmt::~Stmt() {
  sqlite3_finalize(s_);
}

DbResult<void> Stmt::check_bind(int rc) {
  if (rc != SQLITE_OK) return fail(error_of(db_, rc));
  return {};
}

DbResult<void> Stmt::bind(int index, int64_t v) {
  return check_bind(sqlite3_bind_int64(s_, index, v));
}

DbResult<void> Stmt::bind(int index, double v) {
  return check_bind(sqlite3_bind_double(s_, index, v));
}

DbResult<void> Stmt::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so v may go away before the statement
  // runs.
  return check_bind(
      sqlite3_bind_text64(s_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

DbResult<void> Stmt::bind(int index, std::nullptr_t) {
  return check_bind(sqlite3_bind_null(s_, index));
}

DbResult<void> Stmt::bind(int index, const SqlValue& v) {
  return std::visit(
      [&](const auto& x) -> DbResult<void> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return bind(index, nullptr);
        } else {
          return bind(index, x);
        }
      },
      v);
}

DbResult<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  DbError e = error_of(db_, rc);
  // Ends the failed run so the statement does not stay active on the connection. The error was
  // taken first because later calls can replace the message.
  sqlite3_reset(s_);
  return fail(std::move(e));
}

// Rows are discarded. The statement is not reset at the end, so call reset() before binding new
// values.
DbResult<void> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(r.error());
    if (!*r) return {};
  }
}

void Stmt::reset() {
  // The returned code only repeats the last step's failure, which step() already reported.
  // Bindings survive sqlite3_reset, so they are cleared separately.
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

int Stmt::column_count() const {
  return sqlite3_column_count(s_);
}

DbError Stmt::type_error(int col, const char* wanted) const {
  const char* name = sqlite3_column_name(s_, col);
  std::string msg = "column ";
  msg += std::to_string(col);
  if (name) {
    msg += " (";
    msg += name;
    msg += ")";
  }
  msg += " holds ";
  msg += type_name(sqlite3_column_type(s_, col));
  msg += " where ";
  msg += wanted;
  msg += " was expected";
  // For instance: column 2 (name) holds NULL where TEXT was expected.
  return DbError{0, std::move(msg)};
}

DbResult<std::string> Stmt::text(int col) const {
  if (col < 0 || col >= column_count()) {
    return fail(DbError{SQLITE_RANGE, "column index " + std::to_string(col) + " out of range"});
  }
  // The type is checked before sqlite3_column_text, since a conversion could change what the type
  // call reports.
  if (sqlite3_column_type(s_, col) != SQLITE_TEXT) return fail(type_error(col, "TEXT"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  int n = sqlite3_column_bytes(s_, col);
  return std::string(p ? p : "", static_cast<size_t>(n));
}

DbResult<std::optional<std::string>> Stmt::opt_text(int col) const {
  if (col >= 0 && col < column_count() && sqlite3_column_type(s_, col) == SQLITE_NULL) {
    return std::optional<std::string>{};
  }
  // A bad index also lands here, and text() answers it with SQLITE_RANGE.
  auto r = text(col);
  if (!r) return fail(r.error());
  return std::optional<std::string>(std::move(*r));
}

DbResult<int64_t> Stmt::int64(int col) const {
  if (col < 0 || col >= column_count()) {
    return fail(DbError{SQLITE_RANGE, "column index " + std::to_string(col) + " out of range"});
  }
  if (sqlite3_column_type(s_, col) != SQLITE_INTEGER) return fail(type_error(col, "INTEGER"));
  return static_cast<int64_t>(sqlite3_column_int64(s_, col));
}

DbResult<std::optional<int64_t>> Stmt::opt_int64(int col) const {
  if (col >= 0 && col < column_count() && sqlite3_column_type(s_, col) == SQLITE_NULL) {
    return std::optional<int64_t>{};
  }
  auto r = int64(col);
  if (!r) return fail(r.error());
  return std::optional<int64_t>(*r);
}

DbResult<double> Stmt::real(int col) const {
  if (col < 0 || col >= column_count()) {
    return fail(DbError{SQLITE_RANGE, "column index " + std::to_string(col) + " out of range"});
  }
  int t = sqlite3_column_type(s_, col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return fail(type_error(col, "REAL"));
  // An INTEGER 3 gives 3.0; beyond 2^53 rounding sets in, so 9007199254740993 gives
  // 9007199254740992.
  return sqlite3_column_double(s_, col);
}

DbResult<std::optional<double>> Stmt::opt_real(int col) const {
  if (col >= 0 && col < column_count() && sqlite3_column_type(s_, col) == SQLITE_NULL) {
    return std::optional<double>{};
  }
  auto r = real(col);
  if (!r) return fail(r.error());
  return std::optional<double>(*r);
}

// read_cells casts SQLite's type codes straight to Type, so the numbers must match.
static_assert(static_cast<int>(Stmt::Type::Integer) == SQLITE_INTEGER &&
              static_cast<int>(Stmt::Type::Float) == SQLITE_FLOAT &&
              static_cast<int>(Stmt::Type::Text) == SQLITE_TEXT &&
              static_cast<int>(Stmt::Type::Blob) == SQLITE_BLOB &&
              static_cast<int>(Stmt::Type::Null) == SQLITE_NULL);

// No range check: the caller keeps first + n within column_count() and has a row current. Only the
// fields for the stored type are written, so a reused Cell keeps old values in the others; look at
// type first.
void Stmt::read_cells(int first, int n, Cell* out) const {
  for (int i = 0; i < n; ++i) {
    sqlite3_value* v = sqlite3_column_value(s_, first + i);
    Cell& c = out[i];
    c.type = static_cast<Type>(sqlite3_value_type(v));
    switch (c.type) {
      case Type::Text: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        c.text = p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)))
                   : std::string_view();
        break;
      }
      case Type::Integer:
        c.integer = static_cast<int64_t>(sqlite3_value_int64(v));
        c.real = static_cast<double>(c.integer);
        break;
      case Type::Float:
        c.real = sqlite3_value_double(v);
        break;
      default:
        break;
    }
  }
}

// ---- Tx ----

DbResult<Tx> Tx::begin(Db& db) {
  // SQLite does not nest BEGIN, so this fails when the connection already has a transaction open.
  auto r = db.exec("BEGIN IMMEDIATE");
  if (!r) return fail(r.error());
  return Tx(&db);
}

DbResult<Tx> Tx::read(Db& db) {
  // The snapshot is taken at the first read, not at BEGIN.
  auto r = db.exec("BEGIN DEFERRED");
  if (!r) return fail(r.error());
  return Tx(&db);
}

// db_ is null after a commit or a move; is_open() covers a connection closed earlier.
Tx::~Tx() {
  // Some errors (a full disk, an interrupt) make SQLite roll back by itself; a second
  // ROLLBACK would only fail, so roll back only while the transaction is still open.
  if (db_ && db_->is_open() && !db_->autocommit()) (void)db_->exec("ROLLBACK");
}

DbResult<void> Tx::commit() {
  auto r = db_->exec("COMMIT");
  if (!r) return r;  // left open: the destructor rolls it back
  db_ = nullptr;
  return {};
}

}  // namespace store::db
