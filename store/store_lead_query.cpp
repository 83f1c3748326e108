// The lead query: the filtered, sorted page of leads, the filter counts, the categories and the
// sites a website check visits.
#include "store/store.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <unordered_map>
#include "store/filter_query.hpp"
#include "store/text.hpp"

#include "store/store_sql.hpp"

namespace store {

using namespace sql;

// ===== lead filter query =====

namespace {

// The rows a reply's size is estimated from.
constexpr int64_t kSampleRows = 64;

// Room for `most` rows as long as the `written` rows so far, with an eighth more: a reply of a
// hundred megabytes then grows in place instead of being copied at every doubling (and its
// pages touched twice). Room never written costs address space only. Room that cannot be had is
// simply not taken.
void reserve_for(json::Appender& out, int64_t written, int64_t most) {
  constexpr double kMaxBytes = double(size_t(1) << 30);
  if (most <= written) return;
  const double per_row = double(out.size()) / double(written);
  const double want = double(out.size()) + per_row * double(most - written) * 1.125 + 4096.0;
  if (want > kMaxBytes) return;
  try {
    out.reserve(static_cast<size_t>(want));
  } catch (const std::bad_alloc&) {
  }
}

// One statement over the matching rows: every lead column, in `order`, paged.
std::string page_statement(const PlaceCondition& cond, std::string_view extra,
                           std::string_view order) {
  std::string sql = "SELECT ";
  sql += rows::place_table().list();
  sql += " FROM places WHERE ";
  sql += cond.sql;
  sql += extra;
  sql += "\nORDER BY ";
  sql += order;
  sql += " LIMIT ? OFFSET ?";
  return sql;
}

}  // namespace

StoreResult<int64_t> Store::each_row(int64_t project_id, const PlaceFilter& filter, int64_t offset,
                                     int64_t limit, const RowFn& each, int64_t* most) {
  const PlaceCondition cond = build_place_filter(project_id, filter);
  const SortOrder sort = sort_order(filter.sort);
  const std::string expr(sort.expr);
  const std::string dir = filter.desc ? " DESC" : " ASC";
  if (offset < 0) offset = 0;
  const bool all = limit < 1;

  auto g = lock();
  // Count and page read one snapshot, even while another process writes the file.
  CV_TRY(tx, db::Tx::read(db_));

  // The count is left out when the rows themselves give it: every row from the first.
  int64_t total = 0;
  int64_t non_null = 0;
  const bool counted = !all || offset > 0;
  if (counted) {
    std::string sql = "SELECT COUNT(*)";
    if (sort.nullable) sql += ", COUNT(" + expr + ")";
    sql += " FROM places";
    if (cond.covered) sql += " INDEXED BY places_filter";
    sql += " WHERE " + cond.sql;
    CV_TRY(st, db_.prepare(sql));
    CV_CHECK(bind_values(*st, cond.values));
    CV_TRY(row, st->step());
    if (*row) {
      CV_TRY(n, st->int64(0));
      total = *n;
      if (sort.nullable) {
        CV_TRY(nn, st->int64(1));
        non_null = *nn;
      }
    }
    if (offset >= total) return total;
  }
  if (most) {
    // Without the count, the project's lead count bounds the matches; SQLite reads it from
    // its narrowest index.
    int64_t bound = total - offset;
    if (!counted) {
      CV_TRY(st, prepare(db_, "SELECT COUNT(*) FROM places WHERE project_id = ?", project_id));
      CV_TRY(row, st->step());
      bound = 0;
      if (*row) {
        CV_TRY(n, st->int64(0));
        bound = *n;
      }
    }
    *most = all ? bound : std::min(bound, limit);
  }

  int64_t seen = 0;
  bool stopped = false;
  // Runs one part of the page, handing each row to `each`.
  auto run = [&](const std::string& sql, int64_t part_offset,
                 int64_t part_limit) -> StoreResult<void> {
    CV_TRY(st, db_.prepare(sql));
    CV_CHECK(bind_values(*st, cond.values));
    const int next = static_cast<int>(cond.values.size()) + 1;
    CV_CHECK(st->bind(next, part_limit));
    CV_CHECK(st->bind(next + 1, part_offset));
    while (!stopped) {
      CV_TRY(more, st->step());
      if (!*more) break;
      CV_TRY_S(go_on, each(*st));
      stopped = !*go_on;
      ++seen;
    }
    return {};
  };

  if (!sort.nullable) {
    // An index on (project_id, expression) gives this order as it stands, ties in rowid order.
    CV_TRY_S(r, run(page_statement(cond, "", expr + dir + ", rowid ASC"), offset,
                    all ? int64_t{-1} : limit));
  } else {
    // Rows whose expression is NULL come last in either direction. Written as two parts, each
    // can follow its index instead of sorting every match.
    if (!counted || offset < non_null) {
      CV_TRY_S(r, run(page_statement(cond, " AND (" + expr + ") IS NOT NULL",
                                     expr + dir + ", rowid ASC"),
                      offset, all ? int64_t{-1} : limit));
    }
    if (!stopped && (all || seen < limit)) {
      const int64_t rest_offset = counted ? std::max<int64_t>(0, offset - non_null) : 0;
      CV_TRY_S(r, run(page_statement(cond, " AND (" + expr + ") IS NULL", "rowid ASC"), rest_offset,
                      all ? int64_t{-1} : limit - seen));
    }
  }
  if (!counted) total = seen;
  return total;
}

StoreResult<int64_t> Store::each_place(int64_t project_id, const PlaceFilter& filter,
                                       int64_t offset, int64_t limit,
                                       const std::function<bool(const PlaceRow&)>& each) {
  PlaceRow row;
  return each_row(project_id, filter, offset, limit, [&](const db::Stmt& st) -> StoreResult<bool> {
    CV_TRY_S(read, rows::place_table().read_into(st, 0, row));
    return each(row);
  });
}

StoreResult<int64_t> Store::each_place_cells(int64_t project_id, const PlaceFilter& filter,
                                             int64_t offset, int64_t limit,
                                             const std::function<bool(const PlaceCells&)>& each) {
  return each_row(project_id, filter, offset, limit, [&](const db::Stmt& st) -> StoreResult<bool> {
    const PlaceCells cells(st);
    CV_TRY_S(checked, cells.check());
    return each(cells);
  });
}

StoreResult<PlacePage> Store::query_places(int64_t project_id, const PlaceFilter& filter,
                                           int64_t offset, int64_t limit) {
  PlacePage page;
  CV_TRY_S(total, each_place(project_id, filter, offset, limit, [&page](const PlaceRow& r) {
             page.rows.push_back(r);
             return true;
           }));
  page.total = *total;
  return page;
}

StoreResult<void> Store::query_places_json(int64_t project_id, const PlaceFilter& filter,
                                           int64_t offset, int64_t limit, std::string& out) {
  // The form json::write gives a PlacePage, written row by row from the statement's columns.
  json::Appender a(out);
  a.raw("{\"rows\":[");
  int64_t most = 0;
  int64_t written = 0;
  CV_TRY_S(total, each_row(
                      project_id, filter, offset, limit,
                      [&](const db::Stmt& st) -> StoreResult<bool> {
                        const PlaceCells row(st);
                        CV_TRY_S(checked, row.check());
                        if (written) a.raw(',');
                        row.append_json(a);
                        if (++written == kSampleRows) reserve_for(a, written, most);
                        return true;
                      },
                      &most));
  a.raw("],\"total\":");
  a.integer(*total);
  a.raw('}');
  return {};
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
