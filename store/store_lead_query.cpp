// The lead query: the filtered, sorted page of leads, the filter counts, the categories and the
// sites a website check visits.
#include "store/store.hpp"

#include <algorithm>
#include <unordered_map>
#include "store/filter_query.hpp"
#include "store/text.hpp"

#include "store/store_sql.hpp"

namespace store {

using namespace sql;

// ===== lead filter query =====

StoreResult<PlacePage> Store::query_places(int64_t project_id, const PlaceFilter& filter,
                                           int64_t offset, int64_t limit) {
  const PlaceCondition cond = build_place_filter(project_id, filter);
  const std::string_view sort = sort_expression(filter.sort);
  const char* dir = filter.desc ? "DESC" : "ASC";
  std::string page_sql = "SELECT ";
  page_sql += rows::place_table().list();
  page_sql += " FROM places WHERE ";
  page_sql += cond.sql;
  page_sql += "\nORDER BY (";
  page_sql += sort;
  page_sql += ") IS NULL, ";
  page_sql += sort;
  page_sql += ' ';
  page_sql += dir;
  page_sql += ", rowid ASC LIMIT ? OFFSET ?";

  auto g = lock();
  PlacePage page;
  {
    CV_TRY(st, db_.prepare("SELECT COUNT(*) FROM places WHERE " + cond.sql));
    CV_CHECK(bind_values(*st, cond.values));
    CV_TRY(row, st->step());
    if (*row) {
      CV_TRY(n, st->int64(0));
      page.total = *n;
    }
  }
  CV_TRY(st, db_.prepare(page_sql));
  CV_CHECK(bind_values(*st, cond.values));
  const int next = static_cast<int>(cond.values.size()) + 1;
  CV_CHECK(st->bind(next, limit >= 1 ? limit : int64_t{-1}));
  CV_CHECK(st->bind(next + 1, offset));
  CV_TRY_S(rows, collect(*st, rows::place_table()));
  page.rows = std::move(*rows);
  return page;
}

// ===== counts, categories, sites =====

StoreResult<FilterCounts> Store::filter_counts(int64_t project_id) {
  auto g = lock();
  CV_TRY(st, prepare(db_,
                     "SELECT COUNT(*), COALESCE(SUM(website <> ''), 0), "
                     "COALESCE(SUM(website = ''), 0), COALESCE(SUM(phone <> ''), 0), "
                     "COALESCE(SUM(email <> ''), 0), COALESCE(SUM(lead_score >= 50), 0), "
                     "COALESCE(SUM(whatsapp <> ''), 0), COALESCE(SUM(runs_ads), 0) "
                     "FROM places WHERE project_id = ?",
                     project_id));
  CV_TRY(row, st->step());
  FilterCounts c;
  if (!*row) return c;
  int64_t* fields[] = {&c.all,       &c.has_website, &c.no_website,   &c.has_phone,
                       &c.has_email, &c.hot,         &c.has_whatsapp, &c.runs_ads};
  for (int i = 0; i < 8; ++i) {
    CV_TRY(v, st->int64(i));
    *fields[i] = *v;
  }
  return c;
}

StoreResult<std::vector<CategoryCount>> Store::list_categories(int64_t project_id) {
  std::unordered_map<std::string, int64_t> counts;
  {
    auto g = lock();
    CV_TRY(st, prepare(db_, "SELECT categories FROM places WHERE project_id = ?", project_id));
    for (;;) {
      CV_TRY(row, st->step());
      if (!*row) break;
      CV_TRY(text, st->text(0));
      for (auto& piece : split_list(*text, LIST_SEP)) ++counts[std::move(piece)];
    }
  }
  std::vector<CategoryCount> out;
  out.reserve(counts.size());
  for (auto& [name, n] : counts) out.push_back(CategoryCount{name, n});
  std::sort(out.begin(), out.end(), [](const CategoryCount& a, const CategoryCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.category < b.category;
  });
  return out;
}

StoreResult<std::vector<SiteToCheck>> Store::list_sites_to_check(
    int64_t project_id, const std::optional<std::vector<std::string>>& keys, bool force) {
  if (keys && keys->empty()) return std::vector<SiteToCheck>{};
  std::string sql = "SELECT key, name, website FROM places WHERE project_id = ? AND website <> ''";
  if (!force) sql += " AND enriched_at IS NULL";
  if (keys) {
    sql += " AND key IN (";
    for (size_t i = 0; i < keys->size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
  }
  sql += " ORDER BY rowid";
  auto g = lock();
  CV_TRY(st, db_.prepare(sql));
  CV_CHECK(st->bind(1, project_id));
  if (keys) {
    int i = 2;
    for (const auto& k : *keys) CV_CHECK(st->bind(i++, k));
  }
  return collect<SiteToCheck>(*st, [](const db::Stmt& s) -> StoreResult<SiteToCheck> {
    CV_TRY(k, s.text(0));
    CV_TRY(n, s.text(1));
    CV_TRY(w, s.text(2));
    return SiteToCheck{std::move(*k), std::move(*n), std::move(*w)};
  });
}

}  // namespace store
