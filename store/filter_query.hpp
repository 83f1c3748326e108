#pragma once
// The one query behind every selection of a project's leads: a PlaceFilter becomes an SQL
// condition with its bound values. Only fixed texts from the tables in filter_query.cpp are
// joined into the condition; every value that comes from the filter is a bound parameter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.hpp"
#include "store/records_filter.hpp"

namespace store {

struct PlaceCondition {
  std::string sql;                   // an SQL boolean expression over the places columns
  std::vector<db::SqlValue> values;  // bound to its "?" parameters in order
  // Every column the condition reads is in the index places_filter, so a count can read that
  // narrow index alone instead of the rows.
  bool covered = true;
};

// Builds the condition for `project_id` and `filter`. Reads no database and cannot fail. Cheap
// tests come first and the JSON tests of the channels last; a search text of three characters
// or more first asks the trigram index places_fts for the rows that can hold it.
PlaceCondition build_place_filter(int64_t project_id, const PlaceFilter& filter);

// The LIKE pattern (escape character backslash) that makes a "contains" test match `text`
// literally: trimmed of Unicode white space, "\", "%" and "_" escaped, "%" on both sides.
std::string like_pattern(std::string_view text);
// `text` with "\", "%" and "_" escaped (escape character backslash), to match itself in LIKE.
std::string like_literal(std::string_view text);

// The ORDER BY expression for a sort key; created_at for an absent or unknown key.
std::string_view sort_expression(const std::optional<std::string>& sort);

// The same with whether the expression can be NULL (rows where it is come last, in either
// direction).
struct SortOrder {
  std::string_view expr;
  bool nullable = false;
};
SortOrder sort_order(const std::optional<std::string>& sort);

}  // namespace store
