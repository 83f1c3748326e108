// Places: storing what a search found, and the lead edits of the lead table.
#include "store/store.hpp"

#include <algorithm>

#include "store/text.hpp"

#include "store/store_sql.hpp"

namespace store {

using namespace sql;

namespace {

constexpr bool valid_lead_status(std::string_view s) {
  return s == "new" || s == "contacted" || s == "ignored" || s == "won";
}

}  // namespace

// ===== place rows =====

StoreResult<PlaceRow> read_place_row(const db::Stmt& st, int first_col) {
  return rows::place_table().read(st, first_col);
}

StoreResult<bool> Store::upsert_place(int64_t project_id, int64_t run_id, const Place& place) {
  const std::string key = place.key();
  const std::string t = now();
  const std::string categories = join_list(place.categories, LIST_SEP);
  const std::string reviews = join_list(place.reviews, REVIEWS_SEP);
  const bool no_website = place.website.empty();

  auto g = lock();
  return write_whole(db_, [&]() -> StoreResult<bool> {
    CV_CHECK(execute_cached(
        db_,
        "INSERT OR IGNORE INTO places (project_id, key, name, place_id, url, address, phone, "
        "phone_intl, website, rating, review_count, category, categories, lat, lng, cid, reviews, "
        "first_run, created_at, updated_at, lead_score, lead_reasons) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        project_id, key, place.name, place.place_id, place.url, place.address, place.phone,
        place.phone_intl, place.website, place.rating, place.review_count, place.category,
        categories, place.lat, place.lng, place.cid, reviews, run_id, t, t,
        no_website ? std::optional<int64_t>(100) : std::nullopt,
        no_website ? std::string("No website") : std::string()));
    const bool is_new = db_.changes() == 1;
    if (!is_new) {
      // Another website than the stored one (as stored, to the letter) makes the lead unchecked,
      // so the next website check takes it, and forgets the contact page found on the old site,
      // so no message goes there. An empty one (Maps showed none this time) says nothing about
      // the site and changes neither. The right-hand sides read the row as it was.
      CV_CHECK(execute_cached(db_,
                              "UPDATE places SET "
                              "enriched_at=CASE WHEN ? NOT IN ('', website) THEN NULL "
                              "ELSE enriched_at END, "
                              "contact_url=CASE WHEN ? NOT IN ('', website) THEN '' "
                              "ELSE contact_url END, "
                              "name=?, place_id=?, url=?, address=?, phone=?, "
                              "phone_intl=?, website=?, rating=?, review_count=?, category=?, "
                              "categories=?, lat=?, lng=?, cid=?, "
                              "reviews=CASE WHEN ? = '' THEN reviews ELSE ? END, updated_at=? "
                              "WHERE project_id=? AND key=?",
                              place.website, place.website, place.name, place.place_id, place.url,
                              place.address, place.phone, place.phone_intl, place.website,
                              place.rating, place.review_count, place.category, categories,
                              place.lat, place.lng, place.cid, reviews, reviews, t, project_id,
                              key));
    }
    CV_CHECK(execute_cached(db_, "INSERT OR IGNORE INTO run_places (run_id, key) VALUES (?, ?)",
                            run_id, key));
    if (db_.changes() == 1) {
      CV_CHECK(execute_cached(
          db_, "UPDATE runs SET found = found + 1, new_places = new_places + ? WHERE id = ?",
          int64_t{is_new ? 1 : 0}, run_id));
    }
    return is_new;
  });
}

// ===== lead edits =====

StoreResult<uint64_t> Store::update_places(int64_t project_id, const std::vector<std::string>& keys,
                                           const std::optional<std::string>& status,
                                           const std::optional<std::string>& note) {
  if (status && !valid_lead_status(*status)) {
    return fail(StoreError::invalid("status " + *status));
  }
  auto g = lock();
  return write_whole(db_, [&]() -> StoreResult<uint64_t> {
    // The rows first, one for each time its key is given; then the changes in the rows' order in
    // the file. Marking a whole project then walks the table once instead of jumping about it at
    // random (in the order of the keys), which took twice as long.
    std::vector<int64_t> rows;
    rows.reserve(keys.size());
    {
      CV_TRY(find, db_.prepare("SELECT rowid FROM places WHERE project_id = ? AND key = ?"));
      for (const auto& k : keys) {
        find->reset();
        CV_CHECK(find->bind_all(project_id, k));
        CV_TRY(found, find->step());
        if (!*found) continue;
        CV_TRY(rowid, find->int64(0));
        rows.push_back(*rowid);
      }
    }
    std::sort(rows.begin(), rows.end());
    // Only the columns given are set, so a note alone leaves the status indexes untouched.
    std::string sql = "UPDATE places SET ";
    if (status) sql += "status = ?, ";
    if (note) sql += "note = ?, ";
    sql += "updated_at = ? WHERE rowid = ?";
    CV_TRY(st, db_.prepare(sql));
    uint64_t changed = 0;
    for (const int64_t row : rows) {
      st->reset();
      int i = 1;
      if (status) CV_CHECK(st->bind(i++, *status));
      if (note) CV_CHECK(st->bind(i++, *note));
      CV_CHECK(st->bind(i++, now()));
      CV_CHECK(st->bind(i, row));
      CV_CHECK(st->run());
      changed += static_cast<uint64_t>(db_.changes());
    }
    return changed;
  });
}

StoreResult<uint64_t> Store::set_do_not_contact(int64_t project_id,
                                                const std::vector<std::string>& keys, bool on) {
  const std::string t = now();
  auto g = lock();
  return write_whole(db_, [&]() -> StoreResult<uint64_t> {
    CV_TRY(st, db_.prepare("UPDATE places SET do_not_contact = ?, updated_at = ? "
                           "WHERE project_id = ? AND key = ?"));
    uint64_t changed = 0;
    for (const auto& k : keys) {
      st->reset();
      CV_CHECK(st->bind_all(int64_t{on ? 1 : 0}, t, project_id, k));
      CV_CHECK(st->run());
      changed += static_cast<uint64_t>(db_.changes());
    }
    return changed;
  });
}

StoreResult<void> Store::set_contact_url(int64_t project_id, std::string_view key,
                                         std::string_view url) {
  auto g = lock();
  CV_CHECK(execute(db_, "UPDATE places SET contact_url = ? WHERE project_id = ? AND key = ?", url,
                   project_id, key));
  return {};
}

}  // namespace store
