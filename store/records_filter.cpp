/*
 * Reads and writes the lead filter and its per-column conditions as JSON. PlaceFilter and each
 * alternative of ColumnOp have a field table, while ColumnFilter has its own read and write
 * functions, because its column name, the operator word and the operator's members share one flat
 * object, such as {"col":"name","op":"contains","value":"pizza"}. The operator words are matched
 * to the variant by position, so a new alternative needs its word at the same place in kOpWords
 * and a table of its own.
 */
#include "store/records_filter.hpp"

namespace store {

namespace {
// Here each word is paired with its value, so unlike the operator words below it does not depend
// on its position.
constexpr std::pair<std::string_view, WebsiteFilter> kWebsiteWords[] = {
    {"has", WebsiteFilter::Has},
    {"missing", WebsiteFilter::Missing},
};
// In the order of the alternatives, which is also the numeric tag.
constexpr std::string_view kOpWords[] = {"contains",  "not_contains", "empty",
                                         "not_empty", "between",      "any_of"};
// Used by both json_read and json_write of ColumnFilter, so that the key "op" and the words cannot
// differ between the two directions.
constexpr json::Tagged kColumnOpTag{"op", "ColumnOp", kOpWords, true};
}  // namespace

json::Words<WebsiteFilter> json_words(json::tag<WebsiteFilter>) {
  return kWebsiteWords;
}

// Lists just the alternative's own member; "col" and "op" belong to the object around it and are
// handled by ColumnFilter's functions.
const json::Record<ColumnOp::Contains>& json_record(json::tag<ColumnOp::Contains>) {
  static const json::Record<ColumnOp::Contains> r{
      "Contains", {json::field("value", &ColumnOp::Contains::value)}};
  return r;
}

const json::Record<ColumnOp::NotContains>& json_record(json::tag<ColumnOp::NotContains>) {
  static const json::Record<ColumnOp::NotContains> r{
      "NotContains", {json::field("value", &ColumnOp::NotContains::value)}};
  return r;
}

// No members: the operator word says it all, as in {"col":"email","op":"empty"}. The table must
// still exist, since json_write asks for one whichever alternative is held.
const json::Record<ColumnOp::Empty>& json_record(json::tag<ColumnOp::Empty>) {
  static const json::Record<ColumnOp::Empty> r{"Empty", {}};
  return r;
}

const json::Record<ColumnOp::NotEmpty>& json_record(json::tag<ColumnOp::NotEmpty>) {
  static const json::Record<ColumnOp::NotEmpty> r{"NotEmpty", {}};
  return r;
}

// Neither end is marked as defaulted or omitted, so both keys are written.
const json::Record<ColumnOp::Between>& json_record(json::tag<ColumnOp::Between>) {
  static const json::Record<ColumnOp::Between> r{"Between",
                                                 {
                                                     json::field("min", &ColumnOp::Between::min),
                                                     json::field("max", &ColumnOp::Between::max),
                                                 }};
  return r;
}

// The key is "values" here, but "value" in Contains and NotContains.
const json::Record<ColumnOp::AnyOf>& json_record(json::tag<ColumnOp::AnyOf>) {
  static const json::Record<ColumnOp::AnyOf> r{"AnyOf",
                                               {json::field("values", &ColumnOp::AnyOf::values)}};
  return r;
}

// Fills the column name and the variant in one pass over the same object. ColumnOp wraps its
// variant in a member, hence op.op.
json::Status json_read(json::tag<ColumnFilter>, const json::Value& v, const json::Ctx& ctx,
                       ColumnFilter& out) {
  return json::read_keyed_tagged(v, ctx, "ColumnFilter", "col", out.col, kColumnOpTag, out.op.op);
}

void json_write(json::Writer& w, const ColumnFilter& f) {
  w.begin_object();
  w.key("col").string(f.col);
  // The variant's index picks the word: a NotContains has index 1 and is written as
  // "not_contains".
  w.key(kColumnOpTag.key).string(kOpWords[f.op.op.index()]);
  // The visit hands over the concrete alternative, whose type selects the field table.
  // write_members adds the members without braces, because the object is already open.
  std::visit([&w](const auto& alt) { json::write_members(w, alt); }, f.op.op);
  w.end_object();
}

// Every key may be left out, so {"search":"pizza"} is a complete filter. The sort column and its
// direction travel in the same object as the conditions.
const json::Record<PlaceFilter>& json_record(json::tag<PlaceFilter>) {
  static const json::Record<PlaceFilter> r{
      "PlaceFilter",
      {
          json::field("search", &PlaceFilter::search, json::defaulted),
          json::field("website", &PlaceFilter::website, json::defaulted),
          json::field("has_phone", &PlaceFilter::has_phone, json::defaulted),
          json::field("has_email", &PlaceFilter::has_email, json::defaulted),
          json::field("has_whatsapp", &PlaceFilter::has_whatsapp, json::defaulted),
          json::field("runs_ads", &PlaceFilter::runs_ads, json::defaulted),
          json::field("not_contacted", &PlaceFilter::not_contacted, json::defaulted),
          json::field("min_lead_score", &PlaceFilter::min_lead_score, json::defaulted),
          json::field("min_rating", &PlaceFilter::min_rating, json::defaulted),
          json::field("min_reviews", &PlaceFilter::min_reviews, json::defaulted),
          json::field("category", &PlaceFilter::category, json::defaulted),
          json::field("run_id", &PlaceFilter::run_id, json::defaulted),
          json::field("status", &PlaceFilter::status, json::defaulted),
          json::field("keys", &PlaceFilter::keys, json::defaulted),
          json::field("columns", &PlaceFilter::columns, json::defaulted),
          json::field("sort", &PlaceFilter::sort, json::defaulted),
          json::field("desc", &PlaceFilter::desc, json::defaulted),
      }};
  return r;
}

// Takes the object of all arguments and picks the filter out by its name; the command's name goes
// along with it.
Result<PlaceFilter> PlaceFilter::from_value(std::string_view command, std::string_view argument,
                                            const json::Value& arguments) {
  return json::arg<PlaceFilter>(arguments, command, argument);
}

// Keeps "no filter given" apart from a filter without conditions: an absent or null argument gives
// none, while {} gives a PlaceFilter.
Result<std::optional<PlaceFilter>> PlaceFilter::from_optional_value(std::string_view command,
                                                                    std::string_view argument,
                                                                    const json::Value& arguments) {
  return json::opt_arg<PlaceFilter>(arguments, command, argument);
}

// Here v is the filter itself and not the object of arguments around it, so no command or argument
// name is needed.
Result<PlaceFilter> PlaceFilter::read_value(const json::Value& v) {
  return json::from_value<PlaceFilter>(v);
}

}  // namespace store
