#pragma once
// Row readers described once, as a table of columns: each entry names the selected expression
// and says which field it fills and how. The same table gives the SELECT list and reads the row,
// so the list and the positions can never drift apart.
//
//   using R = rows::For<Run>;
//   static const rows::Table<Run> t{
//       R::col("id", &Run::id),                              // typed by the field
//       R::text("status", &Run::status, run_status_of),      // stored text, converted
//       R::col("t.name", [](Run& r) -> auto& { return r.x.y; }),  // a field of a nested record
//   };
//   sql = "SELECT " + t.list() + " FROM runs";
//   auto run = t.read(stmt);             // columns 0 .. size()-1
//
// Field types and the typed read each gets: std::string (TEXT), std::optional<std::string>
// (TEXT or NULL), int64_t (INTEGER), std::optional<int64_t> (INTEGER or NULL), double and
// std::optional<double> (INTEGER or FLOAT, or NULL), bool (INTEGER, non-zero is true). A column
// whose stored type does not fit fails the row.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/db.hpp"
#include "store/error.hpp"

namespace store::rows {

inline db::DbResult<void> read_into(const db::Stmt& st, int i, std::string& out) {
  auto v = st.text(i);
  if (!v) return fail(std::move(v.error()));
  out = std::move(*v);
  return {};
}
inline db::DbResult<void> read_into(const db::Stmt& st, int i, std::optional<std::string>& out) {
  auto v = st.opt_text(i);
  if (!v) return fail(std::move(v.error()));
  out = std::move(*v);
  return {};
}
inline db::DbResult<void> read_into(const db::Stmt& st, int i, int64_t& out) {
  auto v = st.int64(i);
  if (!v) return fail(std::move(v.error()));
  out = *v;
  return {};
}
inline db::DbResult<void> read_into(const db::Stmt& st, int i, std::optional<int64_t>& out) {
  auto v = st.opt_int64(i);
  if (!v) return fail(std::move(v.error()));
  out = *v;
  return {};
}
inline db::DbResult<void> read_into(const db::Stmt& st, int i, double& out) {
  auto v = st.real(i);
  if (!v) return fail(std::move(v.error()));
  out = *v;
  return {};
}
inline db::DbResult<void> read_into(const db::Stmt& st, int i, std::optional<double>& out) {
  auto v = st.opt_real(i);
  if (!v) return fail(std::move(v.error()));
  out = *v;
  return {};
}
inline db::DbResult<void> read_into(const db::Stmt& st, int i, bool& out) {
  auto v = st.int64(i);
  if (!v) return fail(std::move(v.error()));
  out = *v != 0;
  return {};
}

template <class T>
struct Column {
  std::string_view name;
  std::function<db::DbResult<void>(const db::Stmt&, int, T&)> read;
};

namespace detail {
template <class T, class G>
auto getter(G g) {
  if constexpr (std::is_member_object_pointer_v<G>) {
    return [g](T & t) -> auto& {
      return t.*g;
    };
  } else {
    return g;
  }
}
}  // namespace detail

// The column makers of one row type. `get` is a member pointer of T or a callable taking T& and
// answering the field (for fields of nested records).
template <class T>
struct For {
  // A column read with the typed read of its field's type.
  template <class G>
  static Column<T> col(std::string_view name, G get) {
    auto g = detail::getter<T>(get);
    return {name, [g](const db::Stmt& st, int i, T& out) { return read_into(st, i, g(out)); }};
  }
  // A TEXT column whose text `conv` turns into the field's value; `conv` never fails (a text
  // that does not read takes the field's fallback there).
  template <class G, class Conv>
  static Column<T> text(std::string_view name, G get, Conv conv) {
    auto g = detail::getter<T>(get);
    return {name, [g, conv](const db::Stmt& st, int i, T& out) -> db::DbResult<void> {
              auto v = st.text(i);
              if (!v) return fail(std::move(v.error()));
              g(out) = conv(std::move(*v));
              return {};
            }};
  }
};

template <class T>
class Table {
 public:
  Table(std::initializer_list<Column<T>> cols) : cols_(cols) {
    for (const auto& c : cols_) {
      if (!list_.empty()) list_ += ", ";
      list_ += c.name;
    }
  }

  // The selected expressions, comma-separated, in reading order.
  const std::string& list() const { return list_; }
  // The same with `prefix` ("p.") before every name, for joined queries.
  std::string list(std::string_view prefix) const {
    std::string out;
    for (const auto& c : cols_) {
      if (!out.empty()) out += ", ";
      out += prefix;
      out += c.name;
    }
    return out;
  }
  int size() const { return static_cast<int>(cols_.size()); }
  const std::vector<Column<T>>& columns() const { return cols_; }

  // Reads columns `first` .. `first` + size() - 1 of the current row into `out`.
  Result<void, StoreError> read_into(const db::Stmt& st, int first, T& out) const {
    for (int i = 0; i < size(); ++i) {
      auto r = cols_[static_cast<size_t>(i)].read(st, first + i, out);
      if (!r) return fail(StoreError::from_db(r.error()));
    }
    return {};
  }
  Result<T, StoreError> read(const db::Stmt& st, int first = 0) const {
    T out{};
    auto r = read_into(st, first, out);
    if (!r) return fail(std::move(r.error()));
    return out;
  }

 private:
  std::vector<Column<T>> cols_;
  std::string list_;
};

}  // namespace store::rows
