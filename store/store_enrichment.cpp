// Website-check results: what a check found, written onto its place in one transaction.
#include "store/store.hpp"

#include "store/text.hpp"

#include "store/store_sql.hpp"

namespace store {

using namespace sql;

StoreResult<void> Store::save_enrichment(int64_t project_id, std::string_view key,
                                         const Enrichment& e) {
  const Socials& so = e.socials;
  const bool any_social = so.facebook || so.instagram || so.linkedin || so.twitter || so.tiktok ||
                          so.youtube || so.whatsapp;
  const std::string socials = any_social ? so.to_json() : std::string();

  auto g = lock();
  // The read of the stored phones and both writes are one change: a failure half-way through
  // leaves the place as it was.
  return write_whole(db_, [&]() -> StoreResult<void> {
    std::string phone, phone_intl;
    {
      CV_TRY(st,
             prepare(db_, "SELECT phone, phone_intl FROM places WHERE project_id = ? AND key = ?",
                     project_id, key));
      CV_TRY(row, st->step());
      if (*row) {
        CV_TRY(a, st->text(0));
        CV_TRY(b, st->text(1));
        phone = std::move(*a);
        phone_intl = std::move(*b);
      }
    }
    std::vector<std::string> kept;
    for (const auto& p : e.phones) {
      if (!same_phone(p, phone) && !same_phone(p, phone_intl)) kept.push_back(p);
    }
    const std::string phones = join_list(kept, LIST_SEP);

    std::optional<int64_t> score;
    std::string reasons, health;
    if (e.health) {
      score = e.health->lead_score;
      reasons = join_list(e.health->lead_reasons, REASONS_SEP);
      health = e.health->to_json();
    }
    const std::string people = e.people.empty() ? std::string() : Person::list_to_json(e.people);
    const bool fetched_home = e.home_url.has_value();
    const std::string signals = fetched_home ? e.signals.to_json() : std::string();
    const std::string whatsapp = so.whatsapp.value_or(std::string());
    const int64_t runs_ads = (e.signals.meta_pixel || e.signals.google_ads) ? 1 : 0;

    // The reasons belong to the score: whenever a health record (and so a new score) is written,
    // its reasons replace the stored ones, even when it has none. Keeping the old reasons beside
    // a new score would explain the score with reasons that no longer hold.
    CV_CHECK(execute(db_,
                     "UPDATE places SET lead_score = COALESCE(?1, lead_score), "
                     "lead_reasons = CASE WHEN ?3 = '' THEN lead_reasons ELSE ?2 END, "
                     "health = CASE WHEN ?3 = '' THEN health ELSE ?3 END, "
                     "phones = CASE WHEN ?4 = '' THEN phones ELSE ?4 END, "
                     "people = CASE WHEN ?5 = '' THEN people ELSE ?5 END, "
                     "signals = CASE WHEN ?6 = '' THEN signals ELSE ?6 END, "
                     "whatsapp = CASE WHEN ?7 = '' THEN whatsapp ELSE ?7 END, "
                     "runs_ads = CASE WHEN ?6 = '' THEN runs_ads ELSE ?8 END "
                     "WHERE project_id = ?9 AND key = ?10",
                     score, reasons, health, phones, people, signals, whatsapp, runs_ads,
                     project_id, key));
    const std::string t = now();
    CV_CHECK(
        execute(db_,
                "UPDATE places SET contact_url = CASE WHEN ?9 = '' THEN contact_url ELSE ?9 END, "
                "email = CASE WHEN ?1 = '' THEN email ELSE ?1 END, "
                "emails = CASE WHEN ?2 = '' THEN emails ELSE ?2 END, "
                "socials = CASE WHEN ?3 = '' THEN socials ELSE ?3 END, "
                "email_source = CASE WHEN ?4 = '' THEN email_source ELSE ?4 END, "
                "enrich_status = ?5, enriched_at = ?6, updated_at = ?6 "
                "WHERE project_id = ?7 AND key = ?8",
                e.email.value_or(std::string()), join_list(e.emails, LIST_SEP), socials,
                e.email_source.value_or(std::string()), enrich_status_word(e.status), t, project_id,
                key, e.contact_url.value_or(std::string())));
    return {};
  });
}

}  // namespace store
