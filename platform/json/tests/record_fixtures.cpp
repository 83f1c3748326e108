/*
 * Builds the tables that tell the typed JSON layer how the fixture structs map to keys, words and
 * variant tags. The layer asks for a table by passing json::tag<T>, and since T lives in fx,
 * argument-dependent lookup finds the overloads here without any registration. The record and tag
 * tables are function-local statics, built on the first call and returned by reference, so they
 * last as long as the program. Nested types are reached through their own overloads, for example
 * from Filter to Column and on to Op.
 */
#include "record_fixtures.hpp"

namespace fx {

using json::defaulted;
using json::field;
using json::omit;
using json::required;

// The key text is tied to the member only by its entry: "placeType" fills place_type, so renaming
// a member leaves the JSON unchanged. The two std::optional members come last; entry order matters
// because the array form has no keys to go by.
const json::Record<Params>& json_record(json::tag<Params>) {
  static const json::Record<Params> r{"Params",
                                      {
                                          field("placeType", &Params::place_type),
                                          field("location", &Params::location),
                                          field("grid", &Params::grid),
                                          field("max", &Params::max),
                                          field("workers", &Params::workers),
                                          field("splitDepth", &Params::split_depth),
                                      }};
  return r;
}

const json::Record<Sender>& json_record(json::tag<Sender>) {
  static const json::Record<Sender> r{"Sender",
                                      {
                                          field("name", &Sender::name, defaulted),
                                          field("company", &Sender::company, defaulted),
                                          field("email", &Sender::email, defaulted),
                                          field("phone", &Sender::phone, defaulted),
                                          field("website", &Sender::website, defaulted),
                                          field("offer", &Sender::offer, defaulted),
                                      }};
  return r;
}

// Every entry is defaulted, the nested sender included. The values to expect come from the
// initialisers in the struct: a fresh Prefs has 4 workers, the theme "system", 25 sends a day and
// 60 seconds between them.
const json::Record<Prefs>& json_record(json::tag<Prefs>) {
  static const json::Record<Prefs> r{
      "Prefs",
      {
          field("workers", &Prefs::workers, defaulted),
          field("browser_path", &Prefs::browser_path, defaulted),
          field("last_project", &Prefs::last_project, defaulted),
          field("theme", &Prefs::theme, defaulted),
          field("auto_find_emails", &Prefs::auto_find_emails, defaulted),
          field("sender", &Prefs::sender, defaulted),
          field("max_sends_per_day", &Prefs::max_sends_per_day, defaulted),
          field("min_seconds_between", &Prefs::min_seconds_between, defaulted),
      }};
  return r;
}

// Mixes the modes: id and name carry none, while sender is defaulted as a whole on top of its own
// defaulted fields.
const json::Record<ProfileIn>& json_record(json::tag<ProfileIn>) {
  static const json::Record<ProfileIn> r{"ProfileIn",
                                         {
                                             field("id", &ProfileIn::id),
                                             field("name", &ProfileIn::name),
                                             field("sender", &ProfileIn::sender, defaulted),
                                         }};
  return r;
}

// The unqualified field is the json helper brought in above; &Custom::field is the member that
// happens to share its name.
const json::Record<Custom>& json_record(json::tag<Custom>) {
  static const json::Record<Custom> r{"Custom",
                                      {
                                          field("field", &Custom::field, defaulted),
                                          field("answer", &Custom::answer, defaulted),
                                      }};
  return r;
}

// The defaults are not empty: a fresh Form has two custom entries, topic and budget, so a list
// left at its default can be told from one given as [].
const json::Record<Form>& json_record(json::tag<Form>) {
  static const json::Record<Form> r{"Form",
                                    {
                                        field("name", &Form::name, defaulted),
                                        field("email", &Form::email, defaulted),
                                        field("custom", &Form::custom, defaulted),
                                    }};
  return r;
}

// The defaulted subject stands between unmarked name and body, so a defaulted field is not always
// at the end of the array form.
const json::Record<TemplateIn>& json_record(json::tag<TemplateIn>) {
  static const json::Record<TemplateIn> r{"TemplateIn",
                                          {
                                              field("id", &TemplateIn::id),
                                              field("channel", &TemplateIn::channel),
                                              field("name", &TemplateIn::name),
                                              field("subject", &TemplateIn::subject, defaulted),
                                              field("body", &TemplateIn::body),
                                              field("form", &TemplateIn::form, defaulted),
                                          }};
  return r;
}

// Here omit goes with the two std::optional members, and the score and the reasons stay unmarked.
const json::Record<Audit>& json_record(json::tag<Audit>) {
  static const json::Record<Audit> r{"Audit",
                                     {
                                         field("lead_score", &Audit::lead_score),
                                         field("lead_reasons", &Audit::lead_reasons),
                                         field("copyright_year", &Audit::copyright_year, omit),
                                         field("response_secs", &Audit::response_secs, omit),
                                     }};
  return r;
}

// The array is static so that a result which merely refers to it stays valid after the return.
json::Words<Site> json_words(json::tag<Site>) {
  static constexpr std::pair<std::string_view, Site> w[] = {{"has", Site::Has},
                                                            {"missing", Site::Missing}};
  return w;
}

const json::Record<Contains>& json_record(json::tag<Contains>) {
  static const json::Record<Contains> r{"Contains", {field("value", &Contains::value)}};
  return r;
}
const json::Record<NotContains>& json_record(json::tag<NotContains>) {
  static const json::Record<NotContains> r{"NotContains", {field("value", &NotContains::value)}};
  return r;
}
// An empty field list is still needed, because Empty is an alternative of Op and has its table
// looked up like the others.
const json::Record<Empty>& json_record(json::tag<Empty>) {
  static const json::Record<Empty> r{"Empty", {}};
  return r;
}
// Both bounds are optional doubles, so a bound that is not set stays distinct from a bound of 0.
const json::Record<Between>& json_record(json::tag<Between>) {
  static const json::Record<Between> r{"Between",
                                       {field("min", &Between::min), field("max", &Between::max)}};
  return r;
}
const json::Record<AnyOf>& json_record(json::tag<AnyOf>) {
  static const json::Record<AnyOf> r{"AnyOf", {field("values", &AnyOf::values)}};
  return r;
}
// The words must follow the order of the alternatives in Op, since the position links the two:
// "between" is at index 3, as Between is. With index_tag on, the number 3 selects it as well, so
// inserting an alternative in the middle changes the meaning of later indexes.
const json::Tagged& json_tagged(json::tag<Op>) {
  static constexpr std::string_view words[] = {"contains", "not_contains", "empty", "between",
                                               "any_of"};
  static const json::Tagged t{"op", "Op", words, /*index_tag=*/true};
  return t;
}

// Column has no record table; this overload reads it by hand, filling col from its key and op
// through the tag table of Op, so the operator words are kept in one place. The status of that
// call is passed on unchanged.
json::Status json_read(json::tag<Column>, const json::Value& v, const json::Ctx& ctx, Column& out) {
  return json::read_keyed_tagged(v, ctx, "Column", "col", out.col, json_tagged(json::tag<Op>{}),
                                 out.op);
}

// Pulls the special cases together: website goes through the Site words and columns through the
// hand-written json_read. As an optional vector, keys can tell "not given" from an empty list.
const json::Record<Filter>& json_record(json::tag<Filter>) {
  static const json::Record<Filter> r{
      "Filter",
      {
          field("search", &Filter::search, defaulted),
          field("website", &Filter::website, defaulted),
          field("has_phone", &Filter::has_phone, defaulted),
          field("min_lead_score", &Filter::min_lead_score, defaulted),
          field("min_rating", &Filter::min_rating, defaulted),
          field("keys", &Filter::keys, defaulted),
          field("columns", &Filter::columns, defaulted),
          field("desc", &Filter::desc, defaulted),
      }};
  return r;
}

// Both optionals are marked omit, whereas Row leaves its optional audit and first_run unmarked, so
// one written row exercises both treatments of an unset value.
const json::Record<Links>& json_record(json::tag<Links>) {
  static const json::Record<Links> r{"Links",
                                     {
                                         field("facebook", &Links::facebook, omit),
                                         field("whatsapp", &Links::whatsapp, omit),
                                     }};
  return r;
}

const json::Record<Started>& json_record(json::tag<Started>) {
  static const json::Record<Started> r{"Started", {}};
  return r;
}
const json::Record<Done>& json_record(json::tag<Done>) {
  static const json::Record<Done> r{"Done", {field("found", &Done::found)}};
  return r;
}
// The words again follow the variant's order, Started then Done, but index_tag is left at its
// default, unlike for Op.
const json::Tagged& json_tagged(json::tag<CellStatus>) {
  static constexpr std::string_view words[] = {"started", "done"};
  static const json::Tagged t{"status", "CellStatus", words};
  return t;
}

// The flattened status has no key of its own: its tag and fields join run_id and lat in the same
// object, so a Done adds "status" and "found" there. Names inside the alternatives must therefore
// not clash with those of Cell.
const json::Record<Cell>& json_record(json::tag<Cell>) {
  static const json::Record<Cell> r{"Cell",
                                    {
                                        field("run_id", &Cell::run_id),
                                        field("lat", &Cell::lat),
                                        json::flatten(&Cell::status),
                                    }};
  return r;
}

// Unlike the other entries, key_length has no member behind it: the lambda works it out from the
// row while writing. It counts bytes, so the key "abc" gives 3 and a two-byte UTF-8 letter counts
// as 2.
const json::Record<Row>& json_record(json::tag<Row>) {
  static const json::Record<Row> r{
      "Row",
      {
          field("key", &Row::key),
          field("links", &Row::links),
          field("audit", &Row::audit),
          field("first_run", &Row::first_run),
          json::computed<Row>("key_length",
                              [](json::Writer& w, const Row& row) { w.uinteger(row.key.size()); }),
          field("count", &Row::count),
      }};
  return r;
}

}  // namespace fx
