#pragma once
// Shared by the store's area files only: the error-passing macros and the statement helpers.
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/db.hpp"
#include "store/row_readers.hpp"
#include "store/store.hpp"

namespace store {

// Every database failure becomes StoreError Sql carrying the library's code and message.
#define CV_TRY(var, expr) \
  auto var = (expr);      \
  if (!var) return fail(StoreError::from_db(var.error()))
#define CV_CHECK(expr)                                           \
  do {                                                           \
    auto cv_r_ = (expr);                                         \
    if (!cv_r_) return fail(StoreError::from_db(cv_r_.error())); \
  } while (0)
// For results that already carry a StoreError.
#define CV_TRY_S(var, expr) \
  auto var = (expr);        \
  if (!var) return fail(std::move(var.error()))

namespace sql {

// Runs `body` (a function answering a StoreResult) as one write transaction. The transaction
// takes the file's write lock as it begins, waiting under the busy time-out while another
// connection or program writes, so no other writer comes between its statements; it is committed
// whole or rolled back, and then its error says that nothing was changed.
template <class F>
std::invoke_result_t<F&> write_whole(db::Db& db, F&& body) {
  auto rolled_back = [](StoreError e) {
    if (e.kind == StoreError::Kind::Sql) e.nothing_changed = true;
    return e;
  };
  auto tx = db::Tx::begin(db);
  if (!tx) return fail(rolled_back(StoreError::from_db(tx.error())));
  auto r = body();
  if (!r) return fail(rolled_back(std::move(r.error())));
  auto done = tx->commit();
  if (!done) return fail(rolled_back(StoreError::from_db(done.error())));
  return r;
}

template <class T>
inline StoreResult<T> from_db(db::DbResult<T> r) {
  if (!r) return fail(StoreError::from_db(r.error()));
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
  if (!b) return fail(b.error());
  return st;
}

template <class... A>
db::DbResult<void> execute(db::Db& db, std::string_view sql, const A&... args) {
  auto st = prepare(db, sql, args...);
  if (!st) return fail(st.error());
  return st->run();
}

// As `execute`, through the connection's statement cache.
template <class... A>
db::DbResult<void> execute_cached(db::Db& db, std::string_view sql, const A&... args) {
  auto st = db.cached(sql);
  if (!st) return fail(st.error());
  auto b = (*st)->bind_all(args...);
  if (!b) return b;
  return (*st)->run();
}

inline db::DbResult<void> bind_values(db::Stmt& st, const std::vector<db::SqlValue>& values,
                                      int first = 1) {
  int i = first;
  for (const auto& v : values) {
    auto r = st.bind(i++, v);
    if (!r) return r;
  }
  return {};
}

// Steps a prepared query to its end, reading every row with `table`.
template <class T>
StoreResult<std::vector<T>> collect(db::Stmt& st, const rows::Table<T>& table) {
  std::vector<T> out;
  for (;;) {
    CV_TRY(row, st.step());
    if (!*row) return out;
    CV_TRY_S(item, table.read(st));
    out.push_back(std::move(*item));
  }
}

// Steps a prepared query to its end, mapping every row with `read`.
template <class T, class F>
StoreResult<std::vector<T>> collect(db::Stmt& st, F read) {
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
  CV_TRY(row, st.step());
  if (!*row) return std::optional<T>{};
  CV_TRY_S(item, read(st));
  return std::optional<T>(std::move(*item));
}

template <class T>
StoreResult<std::optional<T>> first_row(db::Stmt& st, const rows::Table<T>& table) {
  return first_row<T>(st, [&table](const db::Stmt& s) { return table.read(s); });
}

}  // namespace sql
}  // namespace store
