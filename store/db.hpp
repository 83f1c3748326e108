#pragma once
// A thin owning layer over the SQLite C API: one connection (`Db`), prepared statements
// (`Stmt`) and a transaction guard (`Tx`) that rolls back unless it was committed.
//
// The C API converts column values silently (a NULL read as text gives "", text read as a
// number gives 0). The store must not hand such made-up values to its callers, so every typed
// column read here checks the stored type first and fails with a `DbError` instead.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "platform/rt/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace store::db {

// A failure reported by the database library, or a column that does not hold the wanted type.
struct DbError {
  int code = 0;  // SQLite's extended result code; 0 for a column type mismatch
  std::string message;
};

template <class T>
using DbResult = Result<T, DbError>;

// One value bound to a parameter: SQL NULL, a 64-bit integer, a 64-bit float or a text.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

class Stmt;
class CachedStmt;

class Db {
 public:
  // Opens the file read-write (created when absent), URI names allowed, without SQLite's own
  // connection mutex (the store's lock serialises every use), extended result codes on and a
  // busy time-out of `busy_ms`.
  static DbResult<Db> open(const std::string& path, int busy_ms = 5000);

  Db() = default;
  Db(Db&& o) noexcept;
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  bool is_open() const { return h_ != nullptr; }
  void close();

  // Runs a batch of statements that take no parameters and return no rows.
  DbResult<void> exec(std::string_view sql);
  DbResult<Stmt> prepare(std::string_view sql);
  // A statement prepared once per connection and reused, for statements that run many times
  // a second (the search upsert). Handed out reset and with no bindings; only one holder at a
  // time may use a given text.
  DbResult<CachedStmt> cached(std::string_view sql);

  int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int64_t changes() const;
  // True when no transaction is open on the connection.
  bool autocommit() const;

  // The connection's latest error, for callers that talk to the C API themselves.
  DbError last_error(int code) const;

  // The busy time-out given at open, for callers that wait on a lock the busy handler does not.
  int busy_ms() const { return busy_ms_; }

 private:
  Db(sqlite3* h, int busy_ms) : h_(h), busy_ms_(busy_ms) {}
  sqlite3* h_ = nullptr;
  int busy_ms_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Stmt>> cache_;
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept : s_(std::exchange(o.s_, nullptr)), db_(std::exchange(o.db_, nullptr)) {}
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1: "?" takes the next number in text order, "?N" is number N.
  DbResult<void> bind(int index, int64_t v);
  DbResult<void> bind(int index, int v) { return bind(index, int64_t{v}); }
  DbResult<void> bind(int index, bool v) { return bind(index, int64_t{v ? 1 : 0}); }
  DbResult<void> bind(int index, double v);
  DbResult<void> bind(int index, std::string_view v);
  DbResult<void> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  DbResult<void> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  DbResult<void> bind(int index, std::nullptr_t);
  DbResult<void> bind(int index, const SqlValue& v);
  template <class T>
  DbResult<void> bind(int index, const std::optional<T>& v) {
    if (!v) return bind(index, nullptr);
    return bind(index, *v);
  }

  // Binds the arguments to parameters 1, 2, 3, ... in order.
  template <class... A>
  DbResult<void> bind_all(const A&... args) {
    DbResult<void> r;
    int i = 0;
    ((r = r ? bind(++i, args) : r), ...);
    return r;
  }

  // Advances to the next row: true when a row is ready, false when the statement is done.
  DbResult<bool> step();
  // Steps until done, for statements that return no rows.
  DbResult<void> run();
  // Makes the statement ready to run again with new bindings.
  void reset();

  int column_count() const;

  // Typed reads of the current row's columns (numbered from 0). Each checks the stored type:
  // text reads accept only TEXT, integer reads only INTEGER, float reads INTEGER or FLOAT
  // (an integer is taken as its float value). The optional forms also accept NULL.
  DbResult<std::string> text(int col) const;
  DbResult<std::optional<std::string>> opt_text(int col) const;
  DbResult<int64_t> int64(int col) const;
  DbResult<std::optional<int64_t>> opt_int64(int col) const;
  DbResult<double> real(int col) const;
  DbResult<std::optional<double>> opt_real(int col) const;

  // Columns of the current row as stored, each read once and without a copy, for readers that
  // check the types themselves (the typed reads above give the error texts). A text lasts until
  // the statement steps or is reset.
  enum class Type { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };
  struct Cell {
    Type type = Type::Null;
    std::string_view text;  // Text
    int64_t integer = 0;    // Integer
    double real = 0;        // Float, or an Integer's value as real() reads it
  };
  // Columns first .. first + n - 1 into out[0] .. out[n - 1].
  void read_cells(int first, int n, Cell* out) const;

 private:
  friend class Db;
  Stmt(sqlite3_stmt* s, sqlite3* db) : s_(s), db_(db) {}
  DbError type_error(int col, const char* wanted) const;
  DbResult<void> check_bind(int rc);
  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
};

// A borrowed cached statement. It is reset when the holder lets go, so a half-read query never
// keeps a read snapshot open on the shared connection.
class CachedStmt {
 public:
  explicit CachedStmt(Stmt* s) : s_(s) {}
  CachedStmt(CachedStmt&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  CachedStmt& operator=(CachedStmt&&) = delete;
  CachedStmt(const CachedStmt&) = delete;
  CachedStmt& operator=(const CachedStmt&) = delete;
  ~CachedStmt() {
    if (s_) s_->reset();
  }
  Stmt* operator->() const { return s_; }
  Stmt& operator*() const { return *s_; }

 private:
  Stmt* s_;
};

// A transaction that rolls back when it goes out of scope uncommitted, so an early return on
// error never leaves a transaction open on the shared connection.
class Tx {
 public:
  // For a transaction that writes: it takes the file's write lock as it begins (BEGIN
  // IMMEDIATE), waiting under the busy time-out while another connection or program writes.
  // A transaction that reads first and asks for the lock later cannot wait: SQLite answers
  // SQLITE_BUSY at once, since waiting could deadlock with the writer, and a snapshot older than
  // the writer's commit could not be written on anyway.
  static DbResult<Tx> begin(Db& db);
  // For a transaction that only reads: one snapshot for all its statements, without the write
  // lock (BEGIN DEFERRED), so it never waits for a writer nor makes one wait.
  static DbResult<Tx> read(Db& db);
  Tx(Tx&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();

  DbResult<void> commit();

 private:
  explicit Tx(Db* db) : db_(db) {}
  Db* db_ = nullptr;
};

}  // namespace store::db
