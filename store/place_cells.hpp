#pragma once
// A lead row read straight from the statement, for the roads that handle every lead of a large
// project (the lead list's full result, the export): no PlaceRow is built, texts are views into
// the statement's buffers, and the JSON columns stay text until someone needs their values.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/rt/result.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace store {

// The columns of rows::place_table(), in its order (a test holds the two together).
enum class PlaceCol : uint8_t {
  key,
  name,
  place_id,
  url,
  address,
  phone,
  phone_intl,
  website,
  rating,
  review_count,
  category,
  categories,
  lat,
  lng,
  cid,
  reviews,
  status,
  note,
  first_run,
  created_at,
  updated_at,
  email,
  emails,
  socials,
  email_source,
  enrich_status,
  enriched_at,
  lead_score,
  lead_reasons,
  health,
  phones,
  people,
  signals,
  contact_url,
  do_not_contact,
  last_contacted_at,
};
inline constexpr size_t kPlaceCols = 36;

// How a column is stored and how PlaceRow holds it.
enum class PlaceColKind : uint8_t {
  Text,     // TEXT
  OptText,  // TEXT or NULL
  OptReal,  // INTEGER, FLOAT or NULL, held as a double
  OptInt,   // INTEGER or NULL
  Flag,     // INTEGER, non-zero is true
  List,     // TEXT split at the column's separator
  Socials,  // TEXT: JSON columns, see json_columns.hpp
  Health,
  People,
  Signals,
};

struct PlaceColDef {
  std::string_view name;  // the column, and the row's JSON key
  PlaceColKind kind;
  std::string_view sep;  // List: the separator
};
const std::array<PlaceColDef, kPlaceCols>& place_cols();

class PlaceCells {
 public:
  // The current row of `st`, whose columns are place_table()'s from column 0, read once.
  explicit PlaceCells(const db::Stmt& st) : st_(st) {
    st.read_cells(0, static_cast<int>(kPlaceCols), cells_.data());
  }

  // Checks every column's stored type against its kind, in column order, as read_place_row
  // does; on the first that does not fit, the same error.
  Result<void, StoreError> check() const;

  // Reads of a checked row. A NULL reads as the empty text, 0 or false: test null() first
  // where the column allows it.
  bool null(PlaceCol c) const { return at(c).type == db::Stmt::Type::Null; }
  std::string_view text(PlaceCol c) const { return at(c).text; }
  double real(PlaceCol c) const { return at(c).real; }
  int64_t integer(PlaceCol c) const { return at(c).integer; }

  // Appends the row as json::write writes the PlaceRow that read_place_row reads from it.
  void append_json(json::Appender& out) const;

 private:
  const db::Stmt::Cell& at(PlaceCol c) const { return cells_[static_cast<size_t>(c)]; }
  const db::Stmt& st_;
  std::array<db::Stmt::Cell, kPlaceCols> cells_;
};

}  // namespace store
