/*
 * Describes how database rows become store structs: each table pairs a SQL column or expression
 * with the member it fills. Plain columns are bound with col, while text columns that hold lists,
 * JSON or status words go through a converter given to text. The converters fall back to a default
 * on unreadable text, so one bad value does not lose the row. Expressions with prefixes such as
 * p., f. or fl. work only in queries that define those aliases. Each table is a function-local
 * static, built on first use and then shared.
 */
#include "store/row_readers.hpp"

#include "store/text.hpp"

namespace store {

namespace rows {
namespace {

// Makes a converter that splits a stored text into a list. The lambda keeps only the view, and the
// tables holding it are static, so the separator's characters must last as long as the program.
// The separator has to be the one the column was written with.
auto list_of(std::string_view sep) {
  return [sep](std::string text) { return split_list(text, sep); };
}

// JSON columns that do not read take their fallback; they never fail the row.
template <class T>
auto json_or_default() {
  // The result can't tell unreadable text from a stored default, since both give T{}. Columns
  // where that difference matters need their own converter, as health does below.
  return [](std::string text) {
    auto v = T::from_json(text);
    return v ? std::move(*v) : T{};
  };
}

}  // namespace

// Reads a stored status without failing. An unknown word, say "paused", becomes Stopped, which
// comes after Done in the enum, so is_active is false and the run is not taken for one still in
// progress.
RunStatus run_status_of(std::string_view word) {
  auto s = run_status_from_word(word);
  return s ? *s : RunStatus::Stopped;
}

const Table<PlaceRow>& place_table() {
  using P = For<PlaceRow>;
// A pointer to member reaches one level only, so the nested fields of `place` need an accessor
// function. The `auto&` return type is essential: plain `auto` would return a copy, and the value
// read would never reach the row.
#define CV_PLACE(field)       \
  [](PlaceRow & r) -> auto& { \
    return r.place.field;     \
  }
  static const Table<PlaceRow> t{
      P::col("key", &PlaceRow::key),
      P::col("name", CV_PLACE(name)),
      P::col("place_id", CV_PLACE(place_id)),
      P::col("url", CV_PLACE(url)),
      P::col("address", CV_PLACE(address)),
      P::col("phone", CV_PLACE(phone)),
      P::col("phone_intl", CV_PLACE(phone_intl)),
      P::col("website", CV_PLACE(website)),
      P::col("rating", CV_PLACE(rating)),
      P::col("review_count", CV_PLACE(review_count)),
      P::col("category", CV_PLACE(category)),
      P::text("categories", CV_PLACE(categories), list_of(LIST_SEP)),
      P::col("lat", CV_PLACE(lat)),
      P::col("lng", CV_PLACE(lng)),
      P::col("cid", CV_PLACE(cid)),
      P::text("reviews", CV_PLACE(reviews), list_of(REVIEWS_SEP)),
      P::col("status", &PlaceRow::status),
      P::col("note", &PlaceRow::note),
      P::col("first_run", &PlaceRow::first_run),
      P::col("created_at", &PlaceRow::created_at),
      P::col("updated_at", &PlaceRow::updated_at),
      P::col("email", &PlaceRow::email),
      P::text("emails", &PlaceRow::emails, list_of(LIST_SEP)),
      P::text("socials", &PlaceRow::socials, json_or_default<Socials>()),
      P::col("email_source", &PlaceRow::email_source),
      P::col("enrich_status", &PlaceRow::enrich_status),
      P::col("enriched_at", &PlaceRow::enriched_at),
      P::col("lead_score", &PlaceRow::lead_score),
      P::text("lead_reasons", &PlaceRow::lead_reasons, list_of(REASONS_SEP)),
      P::text("health", &PlaceRow::health,
              [](std::string text) -> std::optional<Health> {
                // Health stays optional: none means there is no readable result, which a default
                // Health{} would hide.
                auto h = Health::from_json(text);
                if (!h) return std::nullopt;
                return std::move(*h);
              }),
      P::text("phones", &PlaceRow::phones, list_of(LIST_SEP)),
      P::text("people", &PlaceRow::people,
              [](std::string text) {
                // The list is read as a whole. If the text does not parse, the lead has no people
                // instead of a partial list.
                auto p = Person::list_from_json(text);
                return p ? std::move(*p) : std::vector<Person>{};
              }),
      P::text("signals", &PlaceRow::signals, json_or_default<Signals>()),
      P::col("contact_url", &PlaceRow::contact_url),
      P::col("do_not_contact", &PlaceRow::do_not_contact),
      P::col("last_contacted_at", &PlaceRow::last_contacted_at),
  };
#undef CV_PLACE
  return t;
}

const Table<Run>& run_table() {
  using R = For<Run>;
  // `status` is the one column that needs converting; it goes through run_status_of so that an
  // unknown word can't fail the row.
  static const Table<Run> t{
      R::col("id", &Run::id),
      R::col("project_id", &Run::project_id),
      R::col("place_type", &Run::place_type),
      R::col("location", &Run::location),
      R::col("grid", &Run::grid),
      R::col("max", &Run::max),
      R::text("status", &Run::status, [](std::string w) { return run_status_of(w); }),
      R::col("found", &Run::found),
      R::col("new_places", &Run::new_places),
      R::col("error", &Run::error),
      R::col("started_at", &Run::started_at),
      R::col("finished_at", &Run::finished_at),
      R::col("kind", &Run::kind),
  };
  return t;
}

const Table<Project>& project_table() {
  using P = For<Project>;
  // The counts are correlated subqueries and not joins. Joining both tables would multiply the
  // rows: 3 places and 2 runs would count as 6. COUNT also gives 0 for an empty project, never
  // NULL. The query must name the project table p.
  static const Table<Project> t{
      P::col("p.id", &Project::id),
      P::col("p.name", &Project::name),
      P::col("p.created_at", &Project::created_at),
      P::col("(SELECT COUNT(*) FROM places WHERE project_id = p.id)", &Project::place_count),
      P::col("(SELECT COUNT(*) FROM runs WHERE project_id = p.id)", &Project::run_count),
  };
  return t;
}

const Table<Template>& template_table() {
  using T = For<Template>;
  static const Table<Template> t{
      T::col("id", &Template::id),
      T::col("channel", &Template::channel),
      T::col("name", &Template::name),
      T::col("subject", &Template::subject),
      T::col("body", &Template::body),
      T::col("created_at", &Template::created_at),
      T::col("updated_at", &Template::updated_at),
      // A form text that cannot be read gives the default answers, never an error.
      T::text("form", &Template::form,
              [](std::string text) {
                // Uses the same defaults() as template_input_start, so an unreadable stored form
                // looks like one that was left out when saving.
                auto f = FormAnswers::from_json(text);
                return f ? std::move(*f) : FormAnswers::defaults();
              }),
  };
  return t;
}

const Table<Profile>& profile_table() {
  using P = For<Profile>;
  // An unreadable sender becomes an empty SenderProfile{}, leaving the profile's id and name
  // usable.
  static const Table<Profile> t{
      P::col("id", &Profile::id),
      P::col("name", &Profile::name),
      P::text("sender", &Profile::sender, json_or_default<SenderProfile>()),
      P::col("created_at", &Profile::created_at),
      P::col("updated_at", &Profile::updated_at),
  };
  return t;
}

const Table<Flow>& flow_table() {
  using F = For<Flow>;
// Does for `stats` what CV_PLACE does for `place`: a reference to the nested counter, so the value
// lands in the flow itself.
#define CV_STAT(field)    \
  [](Flow & f) -> auto& { \
    return f.stats.field; \
  }
  // Expects f for the flow, t for its template, p for its profile and fl for its leads, grouped by
  // flow. Leads in states sent, sent and pending give total 3, sent 2 and pending 1.
  // COUNT(fl.place_key) skips NULL, so an outer join without leads counts 0; SUM gives NULL there,
  // hence COALESCE, as the counters can't hold a null.
  static const Table<Flow> t{
      F::col("f.id", &Flow::id),
      F::col("f.project_id", &Flow::project_id),
      F::col("f.kind", &Flow::kind),
      F::col("f.name", &Flow::name),
      F::col("f.template_id", &Flow::template_id),
      F::col("t.name", &Flow::template_name),
      F::col("f.status", &Flow::status),
      F::col("f.created_at", &Flow::created_at),
      F::col("f.updated_at", &Flow::updated_at),
      F::col("f.profile_id", &Flow::profile_id),
      F::col("p.name", &Flow::profile_name),
      F::col("COUNT(fl.place_key)", CV_STAT(total)),
      F::col("COALESCE(SUM(fl.state = 'pending'), 0)", CV_STAT(pending)),
      F::col("COALESCE(SUM(fl.state = 'sent'), 0)", CV_STAT(sent)),
      F::col("COALESCE(SUM(fl.state = 'skipped'), 0)", CV_STAT(skipped)),
      F::col("COALESCE(SUM(fl.state = 'no_form'), 0)", CV_STAT(no_form)),
      F::col("COALESCE(SUM(fl.state = 'failed'), 0)", CV_STAT(failed)),
  };
#undef CV_STAT
  return t;
}

const Table<FlowLead>& flow_lead_table() {
  using L = For<FlowLead>;
  // Fills every member except `place`, which keeps its default value until the caller reads the
  // lead through place_table and sets it.
  static const Table<FlowLead> t{
      L::col("fl.flow_id", &FlowLead::flow_id), L::col("fl.place_key", &FlowLead::place_key),
      L::col("fl.state", &FlowLead::state),     L::col("fl.message", &FlowLead::message),
      L::col("fl.url", &FlowLead::url),         L::col("fl.updated_at", &FlowLead::updated_at),
      L::col("fl.reason", &FlowLead::reason),
  };
  return t;
}

const Table<OutreachEntry>& outreach_table() {
  using O = For<OutreachEntry>;
  // Combines two sources: f for the flow's identity and fl for what happened to the lead in it.
  // `flow_id` is taken from f.id.
  static const Table<OutreachEntry> t{
      O::col("f.id", &OutreachEntry::flow_id),
      O::col("f.name", &OutreachEntry::flow_name),
      O::col("f.kind", &OutreachEntry::kind),
      O::col("fl.state", &OutreachEntry::state),
      O::col("fl.message", &OutreachEntry::message),
      O::col("fl.url", &OutreachEntry::url),
      O::col("fl.updated_at", &OutreachEntry::updated_at),
  };
  return t;
}

}  // namespace rows
}  // namespace store
