// Message templates and sender profiles.
#include "store/store.hpp"

#include "store/text.hpp"

#include "store/store_sql.hpp"

namespace store {

using namespace sql;

// ===== templates and sender profiles =====

StoreResult<Template> Store::save_template(const TemplateInput& in) {
  // The trimmed name is what gets stored. The body is trimmed only for the emptiness check and
  // keeps its own spaces and line breaks when saved.
  const std::string_view name = trim_ws(in.name);
  if (name.empty() || trim_ws(in.body).empty()) {
    return fail(StoreError::invalid("a template needs a name and a message"));
  }
  const std::string form = in.form.to_json();
  int64_t id = 0;
  {
    auto g = lock();
    // An id means change that template, no id means add one. An id that matches no row is reported
    // as not found and never turned into an insert.
    if (in.id) {
      CV_CHECK(execute(db_,
                       "UPDATE templates SET channel = ?, name = ?, subject = ?, body = ?, "
                       "form = ?, updated_at = ? WHERE id = ?",
                       in.channel, name, in.subject, in.body, form, now(), *in.id));
      if (db_.changes() == 0) return fail(StoreError::not_found("template", *in.id));
      id = *in.id;
    } else {
      CV_CHECK(execute(db_,
                       "INSERT INTO templates (channel, name, subject, body, form, created_at, "
                       "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       in.channel, name, in.subject, in.body, form, now(), now()));
      id = db_.last_insert_rowid();
    }
  }
  return get_template(id);
}

StoreResult<std::vector<Template>> Store::list_templates(
    const std::optional<std::string>& channel) {
  auto g = lock();
  // `?1` stands twice but is bound once. Without a channel it is NULL and the first test lets
  // every row through; with "email" only the equal rows pass. NOCASE folds ASCII letters only, so
  // "alpha" comes before "Beta".
  CV_TRY(
      st,
      prepare(db_,
              "SELECT " + rows::template_table().list() +
                  " FROM templates WHERE ?1 IS NULL OR channel = ?1 ORDER BY name COLLATE NOCASE",
              channel));
  return collect(*st, rows::template_table());
}

StoreResult<Template> Store::get_template(int64_t id) {
  auto g = lock();
  CV_TRY(
      st,
      prepare(db_, "SELECT " + rows::template_table().list() + " FROM templates WHERE id = ?", id));
  CV_TRY_S(r, first_row(*st, rows::template_table()));
  if (!*r) return fail(StoreError::not_found("template", id));
  return std::move(**r);
}

// The flows let go of the template before it is deleted, so none is left with the id of a missing
// row. Both steps are one transaction: if the delete fails, the flows keep their template. An
// unknown id succeeds.
StoreResult<void> Store::delete_template(int64_t id) {
  auto g = lock();
  return write_whole(db_, [&]() -> StoreResult<void> {
    CV_CHECK(execute(db_, "UPDATE flows SET template_id = NULL WHERE template_id = ?", id));
    CV_CHECK(execute(db_, "DELETE FROM templates WHERE id = ?", id));
    return {};
  });
}

// Follows the same steps as `save_template`, but only the name is required: the sender is stored
// as JSON without a check of its fields.
StoreResult<Profile> Store::save_profile(const ProfileInput& in) {
  const std::string_view name = trim_ws(in.name);
  if (name.empty()) return fail(StoreError::invalid("a profile needs a name"));
  const std::string sender = in.sender.to_json();
  int64_t id = 0;
  {
    auto g = lock();
    if (in.id) {
      CV_CHECK(execute(db_, "UPDATE profiles SET name = ?, sender = ?, updated_at = ? WHERE id = ?",
                       name, sender, now(), *in.id));
      if (db_.changes() == 0) return fail(StoreError::not_found("profile", *in.id));
      id = *in.id;
    } else {
      CV_CHECK(execute(db_,
                       "INSERT INTO profiles (name, sender, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?)",
                       name, sender, now(), now()));
      id = db_.last_insert_rowid();
    }
  }
  return get_profile(id);
}

StoreResult<std::vector<Profile>> Store::list_profiles() {
  auto g = lock();
  // The order matters beyond display: `resolve_flow_profile` takes the first entry as its
  // fallback, so that is the profile with the lowest id.
  CV_TRY(st, db_.prepare("SELECT " + rows::profile_table().list() + " FROM profiles ORDER BY id"));
  return collect(*st, rows::profile_table());
}

StoreResult<Profile> Store::get_profile(int64_t id) {
  auto g = lock();
  CV_TRY(st, prepare(db_, "SELECT " + rows::profile_table().list() + " FROM profiles WHERE id = ?",
                     id));
  CV_TRY_S(r, first_row(*st, rows::profile_table()));
  if (!*r) return fail(StoreError::not_found("profile", id));
  return std::move(**r);
}

// A flow that used this profile is left without one, and `resolve_flow_profile` then gives it the
// first remaining profile.
StoreResult<void> Store::delete_profile(int64_t id) {
  auto g = lock();
  return write_whole(db_, [&]() -> StoreResult<void> {
    CV_CHECK(execute(db_, "UPDATE flows SET profile_id = NULL WHERE profile_id = ?", id));
    CV_CHECK(execute(db_, "DELETE FROM profiles WHERE id = ?", id));
    return {};
  });
}

StoreResult<void> Store::ensure_default_profile(const SenderProfile& sender) {
  std::string_view name = "My business";
  // The first of company and name that is more than white space wins: company "  " with name "Ann"
  // gives "Ann", and both blank keep "My business".
  if (!trim_ws(sender.company).empty()) {
    name = trim_ws(sender.company);
  } else if (!trim_ws(sender.name).empty()) {
    name = trim_ws(sender.name);
  }
  const std::string json = sender.to_json();
  const std::string t = now();
  // One statement, so the look and the insert are one write: two programs starting at once on a
  // new folder would otherwise both find no profile and each add one.
  auto g = lock();
  // With a profile already there the SELECT yields no row, so nothing is inserted and the call
  // still succeeds. It can therefore be repeated without adding a second one.
  CV_CHECK(execute(db_,
                   "INSERT INTO profiles (name, sender, created_at, updated_at) "
                   "SELECT ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM profiles)",
                   name, json, t, t));
  return {};
}

StoreResult<std::optional<Profile>> Store::resolve_flow_profile(const Flow& flow) {
  if (flow.profile_id) {
    auto p = get_profile(*flow.profile_id);
    if (p) return std::optional<Profile>(std::move(*p));
    // Only a missing profile leads on to the fallback. A database failure is returned, or a
    // passing read error would quietly pick another sender for the flow.
    if (p.error().kind != StoreError::Kind::NotFound) return fail(std::move(p.error()));
  }
  CV_TRY_S(all, list_profiles());
  // Having no profiles at all is a success with an empty optional, so callers must check for a
  // value as well as for an error.
  if (all->empty()) return std::optional<Profile>{};
  return std::optional<Profile>(std::move(all->front()));
}

}  // namespace store
