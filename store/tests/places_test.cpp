// Places: the search upsert (keys, first and repeated finds, run counters), the row reader's
// fallbacks, the website-check write and the lead edits.
#include <gtest/gtest.h>

#include "store/tests/test_support.hpp"

using store_test::Fixture;
using store_test::place;
using V = std::vector<std::string>;

TEST(Upsert, KeyRules) {
  Fixture f;
  struct Case {
    std::string name, place_id, cid, key;
  };
  for (const Case& c : {Case{"A", "pid1", "cid1", "pid1"}, Case{"B", "", "cid2", "cid2"},
                        Case{"C", "", "", "C"}, Case{"", "", "", ""}}) {
    auto p = place(c.name, c.place_id);
    p.cid = c.cid;
    EXPECT_TRUE(f.s.upsert_place(f.project, f.run, p).value()) << c.key;
    EXPECT_EQ(f.row(c.key).place.name, c.name);
  }
  EXPECT_EQ(f.s.get_run(f.run)->found, 4);
}

TEST(Upsert, FirstFindRepeatsAndSecondRun) {
  Fixture f;
  auto p = place("Bean There", "pid", "");
  p.rating = 4.5;
  p.review_count = 10;
  p.categories = {"Cafe", "Bakery, Patisserie"};
  p.reviews = {"good", "fine"};
  p.lat = 53.8;
  ASSERT_TRUE(f.s.upsert_place(f.project, f.run, p).value());
  auto r = f.row("pid");
  EXPECT_EQ(r.lead_score, 100);
  EXPECT_EQ(r.lead_reasons, V{"No website"});
  EXPECT_EQ(r.first_run, f.run);
  EXPECT_EQ(r.status, "new");
  EXPECT_FALSE(r.place.lng.has_value());
  // A category that itself holds ", " reads back as two.
  EXPECT_EQ(r.place.categories, (V{"Cafe", "Bakery", "Patisserie"}));
  EXPECT_EQ(r.place.reviews, (V{"good", "fine"}));
  // Fallbacks of a lead no website check has seen.
  EXPECT_EQ(r.socials, store::Socials{});
  EXPECT_FALSE(r.health.has_value());
  EXPECT_TRUE(r.people.empty());
  EXPECT_EQ(r.signals, store::Signals{});

  // The same place again in the same run: not new, counters unchanged.
  EXPECT_FALSE(f.s.upsert_place(f.project, f.run, p).value());
  auto run1 = f.s.get_run(f.run).value();
  EXPECT_EQ(run1.found, 1);
  EXPECT_EQ(run1.new_places, 1);

  // User edits and a score that the second find must not touch.
  ASSERT_EQ(f.s.update_places(f.project, {"pid"}, "won", "call back").value(), 1u);
  f.exec(
      "UPDATE places SET created_at = '2020-01-01T00:00:00Z', updated_at = "
      "'2020-01-01T00:00:00Z'");
  // What a website check and outreach stored: a later search knows none of it.
  f.exec(
      "UPDATE places SET email = 'a@bean.example', emails = 'a@bean.example', "
      "socials = '{\"facebook\":\"fb\"}', email_source = 'https://bean.example/c', "
      "enrich_status = 'found', enriched_at = '2021-01-01T00:00:00Z', phones = '0222', "
      "people = '[{\"name\":\"Ann\"}]', whatsapp = '+4412', runs_ads = 1, "
      "contact_url = 'https://bean.example/contact', do_not_contact = 1, "
      "last_contacted_at = '2021-02-01T00:00:00Z'");
  const auto checked = f.row("pid");

  auto run2 = f.s.create_search_run(f.project, "cafe", "York", 1, 0, store::RunStatus::Queued);
  auto p2 = p;
  p2.name = "Bean There Cafe";
  p2.website = "https://bean.example";
  p2.rating.reset();
  p2.reviews.clear();
  EXPECT_FALSE(f.s.upsert_place(f.project, run2->id, p2).value());
  auto after = f.row("pid");
  EXPECT_EQ(after.place.name, "Bean There Cafe");
  EXPECT_EQ(after.place.website, "https://bean.example");
  EXPECT_FALSE(after.place.rating.has_value());         // an absent number becomes NULL
  EXPECT_EQ(after.place.reviews, (V{"good", "fine"}));  // empty reviews keep the old text
  EXPECT_NE(after.updated_at, "2020-01-01T00:00:00Z");
  EXPECT_EQ(after.created_at, "2020-01-01T00:00:00Z");
  EXPECT_EQ(after.status, "won");
  EXPECT_EQ(after.note, "call back");
  EXPECT_EQ(after.first_run, f.run);
  EXPECT_EQ(after.lead_score, 100);  // kept until a website check writes a new one
  EXPECT_EQ(after.lead_reasons, V{"No website"});
  EXPECT_EQ(after.email, checked.email);
  EXPECT_EQ(after.emails, checked.emails);
  EXPECT_EQ(after.socials, checked.socials);
  EXPECT_EQ(after.email_source, checked.email_source);
  EXPECT_EQ(after.enrich_status, checked.enrich_status);
  EXPECT_EQ(after.phones, checked.phones);
  EXPECT_EQ(after.people, checked.people);
  // The website is new: the lead waits for its check, and the stored contact page may be another
  // site's (AnotherWebsiteCountsAsNotChecked).
  EXPECT_FALSE(after.enriched_at.has_value());
  EXPECT_EQ(after.contact_url, "");
  EXPECT_TRUE(after.do_not_contact);
  EXPECT_EQ(after.last_contacted_at, checked.last_contacted_at);
  store::PlaceFilter ads;
  ads.runs_ads = true;
  ads.has_whatsapp = true;
  EXPECT_EQ(f.s.query_places(f.project, ads, 0, 0)->total, 1);
  auto r2 = f.s.get_run(run2->id).value();
  EXPECT_EQ(r2.found, 1);
  EXPECT_EQ(r2.new_places, 0);

  // Non-empty reviews replace the stored ones.
  p2.reviews = {"new"};
  EXPECT_FALSE(f.s.upsert_place(f.project, run2->id, p2).value());
  EXPECT_EQ(f.row("pid").place.reviews, V{"new"});
  EXPECT_EQ(f.s.get_run(run2->id)->found, 1);

  // A place with a website gets no score.
  ASSERT_TRUE(f.s.upsert_place(f.project, f.run, place("Web", "w", "https://w.example")).value());
  EXPECT_FALSE(f.row("w").lead_score.has_value());
  EXPECT_TRUE(f.row("w").lead_reasons.empty());
}

TEST(Upsert, FailureChangesNothing) {
  Fixture f;
  // A run id that names no run fails the run_places link on its foreign key, after the place
  // insert; the whole call rolls back.
  auto r = f.s.upsert_place(f.project, 999, place("X", "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, store::StoreError::Kind::Sql);
  EXPECT_EQ(f.s.query_places(f.project, {}, 0, 0)->total, 0);
  // The lock and the connection stay usable.
  EXPECT_TRUE(f.s.upsert_place(f.project, f.run, place("X", "x")).value());
}

TEST(PlaceRows, ColumnFallbacksAndTypeChecks) {
  Fixture f;
  ASSERT_TRUE(f.s.upsert_place(f.project, f.run, place("A", "a")));
  f.exec(
      "UPDATE places SET socials = 'not json', health = '', people = '[]', signals = '{}', "
      "do_not_contact = 2");
  auto r = f.row("a");
  EXPECT_EQ(r.socials, store::Socials{});
  EXPECT_FALSE(r.health.has_value());
  EXPECT_TRUE(r.people.empty());
  EXPECT_EQ(r.signals, store::Signals{});  // "{}" lacks the required flags
  EXPECT_TRUE(r.do_not_contact);

  // A NULL where text is expected, or text where a number is, fails the query.
  f.exec("UPDATE places SET review_count = 'many'");
  auto bad = f.s.query_places(f.project, {}, 0, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, store::StoreError::Kind::Sql);
  f.exec("UPDATE places SET review_count = NULL, rating = 4");  // an integer reads as a real
  EXPECT_EQ(f.row("a").place.rating, 4.0);
}

namespace {

store::Health health(int64_t score, V reasons) {
  store::Health h;
  h.lead_score = score;
  h.lead_reasons = std::move(reasons);
  h.site_status = "ok";
  return h;
}

}  // namespace

TEST(SaveEnrichment, EmptyValuesKeepStoredOnes) {
  Fixture f;
  auto p = place("A", "a", "https://a.example");
  p.phone = "0113 496 0000";
  p.phone_intl = "+44 113 496 0000";
  ASSERT_TRUE(f.s.upsert_place(f.project, f.run, p));

  store::Enrichment first;
  first.health = health(70, {"No HTTPS", "Old site"});
  first.phones = {"+44 (0)113 496 0000", "0113 496 1111", "12345"};
  first.people = {store::Person{"Ann Lee", "Owner", std::nullopt}};
  first.email = "ann@a.example";
  first.emails = {"ann@a.example", "info@a.example"};
  first.socials.whatsapp = "+441134960000";
  first.socials.facebook = "https://facebook.com/a";
  first.email_source = "https://a.example/contact";
  first.home_url = "https://a.example/";
  first.contact_url = "https://a.example/contact";
  first.signals.meta_pixel = true;
  first.status = store::EnrichStatus::Found;
  ASSERT_TRUE(f.s.save_enrichment(f.project, "a", first));
  auto r = f.row("a");
  EXPECT_EQ(r.lead_score, 70);
  EXPECT_EQ(r.lead_reasons, (V{"No HTTPS", "Old site"}));
  // The Maps number in another form is dropped; a short number is never "the same".
  EXPECT_EQ(r.phones, (V{"0113 496 1111", "12345"}));
  EXPECT_EQ(r.people.size(), 1u);
  EXPECT_EQ(r.email, "ann@a.example");
  EXPECT_EQ(r.emails, (V{"ann@a.example", "info@a.example"}));
  EXPECT_EQ(r.socials.whatsapp, "+441134960000");
  EXPECT_TRUE(r.signals.meta_pixel);
  EXPECT_EQ(r.contact_url, "https://a.example/contact");
  EXPECT_EQ(r.enrich_status, "found");
  ASSERT_TRUE(r.enriched_at.has_value());
  store::PlaceFilter ads;
  ads.runs_ads = true;
  EXPECT_EQ(f.s.query_places(f.project, ads, 0, 0)->total, 1);

  // A site that could not be fetched: a health, nothing else. Signals show the pixel but
  // without a home page they are not written, and neither is runs_ads.
  store::Enrichment second;
  second.health = health(90, {"Site unreachable"});
  second.signals.google_ads = true;
  second.phones = {"+44 113 496 0000"};  // only the Maps number: nothing to write
  second.status = store::EnrichStatus::Unreachable;
  f.exec("UPDATE places SET enriched_at = 'x'");
  ASSERT_TRUE(f.s.save_enrichment(f.project, "a", second));
  auto r2 = f.row("a");
  EXPECT_EQ(r2.lead_score, 90);
  EXPECT_EQ(r2.lead_reasons, V{"Site unreachable"});
  EXPECT_EQ(r2.health->site_status, "ok");
  EXPECT_EQ(r2.phones, r.phones);
  EXPECT_EQ(r2.people, r.people);
  EXPECT_EQ(r2.signals, r.signals);
  EXPECT_EQ(r2.email, r.email);
  EXPECT_EQ(r2.emails, r.emails);
  EXPECT_EQ(r2.socials, r.socials);
  EXPECT_EQ(r2.email_source, r.email_source);
  EXPECT_EQ(r2.contact_url, r.contact_url);
  EXPECT_EQ(r2.enrich_status, "unreachable");
  EXPECT_NE(r2.enriched_at, "x");
  EXPECT_EQ(f.s.query_places(f.project, ads, 0, 0)->total, 1);

  // A home page with no tools: signals become the empty record and runs_ads 0.
  store::Enrichment third;
  third.home_url = "https://a.example/";
  third.status = store::EnrichStatus::NotFound;
  ASSERT_TRUE(f.s.save_enrichment(f.project, "a", third));
  EXPECT_EQ(f.row("a").signals, store::Signals{});
  EXPECT_EQ(f.s.query_places(f.project, ads, 0, 0)->total, 0);
  EXPECT_EQ(f.row("a").lead_score, 90);  // no health: the score stays

  // A key outside the project: success, nothing changes.
  EXPECT_TRUE(f.s.save_enrichment(f.project, "nope", first));
  EXPECT_EQ(f.s.query_places(f.project, {}, 0, 0)->total, 1);
}

TEST(SaveEnrichment, NewScoreNeverKeepsOldReasons) {
  Fixture f;
  ASSERT_TRUE(f.s.upsert_place(f.project, f.run, place("A", "a")));
  EXPECT_EQ(f.row("a").lead_reasons, V{"No website"});
  // A new score without reasons: the old reasons no longer explain it and are cleared.
  store::Enrichment e;
  e.health = health(10, {});
  ASSERT_TRUE(f.s.save_enrichment(f.project, "a", e));
  auto r = f.row("a");
  EXPECT_EQ(r.lead_score, 10);
  EXPECT_TRUE(r.lead_reasons.empty());
  // No health at all keeps score and reasons as they are.
  e.health = health(40, {"Slow"});
  ASSERT_TRUE(f.s.save_enrichment(f.project, "a", e));
  e.health.reset();
  ASSERT_TRUE(f.s.save_enrichment(f.project, "a", e));
  EXPECT_EQ(f.row("a").lead_score, 40);
  EXPECT_EQ(f.row("a").lead_reasons, V{"Slow"});
}

// A place found again with another website than the stored one: what the last website check
// and outreach learnt from the old site no longer describes the business's site. The lead reads
// as not checked (the next check takes it) and its contact page is forgotten; the rest waits for
// the check, which rewrites what it finds.
TEST(Upsert, AnotherWebsiteCountsAsNotChecked) {
  struct Case {
    const char* name;
    std::string stored, found;  // the stored website and the one the search found
    bool changed;
  };
  // clang-format off
  const Case cases[] = {
      {"same address",                 "https://bean.example/", "https://bean.example/",   false},
      {"another site",                 "https://bean.example/", "https://beans.example/",  true},
      {"compared as stored: case",     "https://bean.example/", "https://Bean.example/",   true},
      {"compared as stored: slash",    "https://bean.example/", "https://bean.example",    true},
      {"none shown this time",         "https://bean.example/", "",                        false},
      {"a website after none",         "",                      "https://bean.example/",   true},
      {"still none",                   "",                      "",                          false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(f.s.upsert_place(f.project, f.run, place("Bean", "pid", c.stored)));
    store::Enrichment e;
    e.health = health(40, {"No HTTPS"});
    e.email = "ann@bean.example";
    e.emails = {"ann@bean.example"};
    e.email_source = "https://bean.example/contact";
    e.contact_url = "https://bean.example/contact";
    e.home_url = "https://bean.example/";
    e.status = store::EnrichStatus::Found;
    ASSERT_TRUE(f.s.save_enrichment(f.project, "pid", e));
    const auto checked = f.row("pid");

    auto run2 = f.s.create_search_run(f.project, "cafe", "York", 1, 0, store::RunStatus::Queued);
    EXPECT_FALSE(f.s.upsert_place(f.project, run2->id, place("Bean", "pid", c.found)).value());
    const auto after = f.row("pid");
    EXPECT_EQ(after.place.website, c.found);
    if (c.changed) {
      EXPECT_FALSE(after.enriched_at.has_value());
      EXPECT_EQ(after.contact_url, "");
    } else {
      EXPECT_EQ(after.enriched_at, checked.enriched_at);
      EXPECT_EQ(after.contact_url, checked.contact_url);
    }
    // The check, when it comes, writes these anew; until then they stay.
    EXPECT_EQ(after.lead_score, 40);
    EXPECT_EQ(after.lead_reasons, V{"No HTTPS"});
    EXPECT_EQ(after.health, checked.health);
    EXPECT_EQ(after.email, checked.email);
    EXPECT_EQ(after.emails, checked.emails);
    EXPECT_EQ(after.email_source, checked.email_source);
    EXPECT_EQ(after.enrich_status, checked.enrich_status);
    const auto to_check = f.s.list_sites_to_check(f.project, std::nullopt, false).value();
    EXPECT_EQ(to_check.size(), c.changed ? 1u : 0u);

    // Its check then stores the new site's findings, and a further find of the same address
    // leaves them.
    if (c.changed) {
      store::Enrichment fresh;
      fresh.status = store::EnrichStatus::NotFound;
      fresh.home_url = c.found;
      ASSERT_TRUE(f.s.save_enrichment(f.project, "pid", fresh));
      ASSERT_TRUE(f.s.upsert_place(f.project, run2->id, place("Bean", "pid", c.found)));
      EXPECT_TRUE(f.row("pid").enriched_at.has_value());
      EXPECT_TRUE(f.s.list_sites_to_check(f.project, std::nullopt, false)->empty());
    }
  }
}

TEST(LeadEdits, StatusNoteDoNotContactContactUrl) {
  Fixture f;
  for (auto k : {"a", "b"}) ASSERT_TRUE(f.s.upsert_place(f.project, f.run, place(k, k)));
  ASSERT_EQ(f.s.update_places(f.project, {"a", "b"}, std::nullopt, "x").value(), 2u);

  auto bad = f.s.update_places(f.project, {"a"}, "Won", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid value: status Won");

  // No status, an empty note, one key that names no place: two rows, notes cleared.
  EXPECT_EQ(f.s.update_places(f.project, {"a", "zz", "b"}, std::nullopt, "").value(), 2u);
  EXPECT_EQ(f.row("a").note, "");
  EXPECT_EQ(f.row("a").status, "new");
  EXPECT_EQ(f.s.update_places(f.project, {"a", "a"}, "ignored", std::nullopt).value(), 2u);
  EXPECT_EQ(f.row("a").status, "ignored");

  f.exec("UPDATE places SET updated_at = 'old'");
  EXPECT_EQ(f.s.set_do_not_contact(f.project, {"b"}, false).value(), 1u);
  EXPECT_FALSE(f.row("b").do_not_contact);
  EXPECT_NE(f.row("b").updated_at, "old");
  EXPECT_EQ(f.s.set_do_not_contact(f.project, {"a", "zz"}, true).value(), 1u);
  EXPECT_TRUE(f.row("a").do_not_contact);

  f.exec("UPDATE places SET updated_at = 'old'");
  ASSERT_TRUE(f.s.set_contact_url(f.project, "a", "https://a.example/contact"));
  EXPECT_EQ(f.row("a").contact_url, "https://a.example/contact");
  EXPECT_EQ(f.row("a").updated_at, "old");
}

TEST(LeadEdits, TransactionsApplyWholeOrNotAtAll) {
  Fixture f;
  for (auto k : {"a", "b", "c"}) ASSERT_TRUE(f.s.upsert_place(f.project, f.run, place(k, k)));
  f.exec(
      "CREATE TRIGGER boom BEFORE UPDATE ON places WHEN NEW.key = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  // The status edit runs in one transaction: the failing second key undoes the first.
  auto r = f.s.update_places(f.project, {"a", "b", "c"}, "won", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "database error: boom; nothing was changed");
  EXPECT_EQ(f.row("a").status, "new");
  // So does the do-not-contact edit.
  auto d = f.s.set_do_not_contact(f.project, {"a", "b", "c"}, true);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().display(), "database error: boom; nothing was changed");
  EXPECT_FALSE(f.row("a").do_not_contact);
  EXPECT_FALSE(f.row("c").do_not_contact);

  // Deleting a project is whole or nothing too.
  f.exec(
      "DROP TRIGGER boom; CREATE TRIGGER boom2 BEFORE DELETE ON runs "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  ASSERT_FALSE(f.s.delete_project(f.project));
  EXPECT_EQ(f.s.get_project(f.project)->place_count, 3);
  EXPECT_TRUE(f.s.update_places(f.project, {"a"}, "won", std::nullopt));  // still usable
}

TEST(SaveEnrichment, WholeOrNotAtAll) {
  Fixture f;
  ASSERT_TRUE(f.s.upsert_place(f.project, f.run, place("A", "a", "https://a.example")));
  // The second of the two writes fails: the first (score, reasons, phones) must not stay.
  f.exec(
      "CREATE TRIGGER boom BEFORE UPDATE OF email ON places "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  store::Enrichment e;
  e.status = store::EnrichStatus::Found;
  e.email = "hi@a.example";
  e.phones = {"0113 496 0099"};
  e.health = health(70, {"Slow site"});
  auto r = f.s.save_enrichment(f.project, "a", e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "database error: boom; nothing was changed");
  auto row = f.row("a");
  EXPECT_FALSE(row.lead_score.has_value());
  EXPECT_TRUE(row.phones.empty());
  EXPECT_FALSE(row.health.has_value());
  EXPECT_FALSE(row.enriched_at.has_value());
  f.exec("DROP TRIGGER boom");
  ASSERT_TRUE(f.s.save_enrichment(f.project, "a", e));
  EXPECT_EQ(f.row("a").lead_score, 70);
}
