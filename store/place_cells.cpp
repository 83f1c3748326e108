/*
 * Writes a lead row as a JSON object straight from the statement's cells. One static table gives
 * each column's name, storage kind and list separator; check() compares the cells' stored types
 * with it, and append_json() walks it to write each value. Call check() first: append_json() picks
 * the cell's field by the column's kind and looks at the stored type just to tell NULL. The cell
 * number, the table index and the value of PlaceCol are one and the same number, so the three must
 * keep one order.
 */
#include "store/place_cells.hpp"

#include <string>

#include "platform/json/json.hpp"
#include "store/json_columns.hpp"

namespace store {

const std::array<PlaceColDef, kPlaceCols>& place_cols() {
  using K = PlaceColKind;
  // A new column needs its place here, in PlaceCol and in kPlaceCols together. An entry too many
  // does not compile, but one too few does: the last entry is then zeroed, with no name and the
  // kind Text.
  static constexpr std::array<PlaceColDef, kPlaceCols> cols = {{
      {"key", K::Text, {}},
      {"name", K::Text, {}},
      {"place_id", K::Text, {}},
      {"url", K::Text, {}},
      {"address", K::Text, {}},
      {"phone", K::Text, {}},
      {"phone_intl", K::Text, {}},
      {"website", K::Text, {}},
      {"rating", K::OptReal, {}},
      {"review_count", K::OptInt, {}},
      {"category", K::Text, {}},
      {"categories", K::List, ", "},
      {"lat", K::OptReal, {}},
      {"lng", K::OptReal, {}},
      {"cid", K::Text, {}},
      {"reviews", K::List, " | "},
      {"status", K::Text, {}},
      {"note", K::Text, {}},
      {"first_run", K::OptInt, {}},
      {"created_at", K::Text, {}},
      {"updated_at", K::Text, {}},
      {"email", K::Text, {}},
      {"emails", K::List, ", "},
      {"socials", K::Socials, {}},
      {"email_source", K::Text, {}},
      {"enrich_status", K::OptText, {}},
      {"enriched_at", K::OptText, {}},
      {"lead_score", K::OptInt, {}},
      {"lead_reasons", K::List, "; "},
      {"health", K::Health, {}},
      {"phones", K::List, ", "},
      {"people", K::People, {}},
      {"signals", K::Signals, {}},
      {"contact_url", K::Text, {}},
      {"do_not_contact", K::Flag, {}},
      {"last_contacted_at", K::OptText, {}},
  }};
  return cols;
}

namespace {

using Type = db::Stmt::Type;

// The typed read PlaceRow's reader uses for a column of this kind, for its error text.
db::DbError read_error(const db::Stmt& st, int col, PlaceColKind kind) {
  // Runs the typed read again just for its error and drops a value that does come back. The
  // default branch serves Text, List and the four JSON kinds, which are all stored as text.
  switch (kind) {
    case PlaceColKind::OptText:
      if (auto v = st.opt_text(col); !v) return v.error();
      break;
    case PlaceColKind::OptReal:
      if (auto v = st.opt_real(col); !v) return v.error();
      break;
    case PlaceColKind::OptInt:
      if (auto v = st.opt_int64(col); !v) return v.error();
      break;
    case PlaceColKind::Flag:
      if (auto v = st.int64(col); !v) return v.error();
      break;
    default:
      if (auto v = st.text(col); !v) return v.error();
  }
  // Reached when the typed read accepts what fits() refused; the caller has to return some error
  // even then.
  return db::DbError{0, "column " + std::to_string(col) + " could not be read"};
}

bool fits(Type t, PlaceColKind kind) {
  switch (kind) {
    case PlaceColKind::OptText:
      return t == Type::Text || t == Type::Null;
    case PlaceColKind::OptReal:
      return t == Type::Integer || t == Type::Float || t == Type::Null;
    case PlaceColKind::OptInt:
      return t == Type::Integer || t == Type::Null;
    case PlaceColKind::Flag:
      return t == Type::Integer;
    default:
      return t == Type::Text;
  }
}

// The member prefixes of the row object: {"key": then ,"name": and so on.
const std::array<std::string, kPlaceCols>& prefixes() {
  // Built once, on the first call, so that writing a row costs one raw append per column for the
  // punctuation and the key.
  static const std::array<std::string, kPlaceCols> p = [] {
    std::array<std::string, kPlaceCols> out;
    for (size_t i = 0; i < kPlaceCols; ++i) {
      out[i] = i ? "," : "{";
      json::write_string(out[i], place_cols()[i].name);
      out[i] += ':';
    }
    return out;
  }();
  return p;
}

// Splits at every separator and trims nothing: with ", " the text "a, b" gives ["a","b"] and "a, "
// gives ["a",""]. The separator must not be empty, as find would then hit at pos each time and the
// loop would not end.
void append_list(std::string_view text, std::string_view sep, json::Appender& out) {
  out.raw('[');
  // Without this test an empty text would come out as [""], a list of one empty string, instead of
  // [].
  if (!text.empty()) {
    size_t pos = 0;
    for (;;) {
      const size_t hit = text.find(sep, pos);
      out.string(text.substr(pos, hit == std::string_view::npos ? hit : hit - pos));
      if (hit == std::string_view::npos) break;
      out.raw(',');
      pos = hit + sep.size();
    }
  }
  out.raw(']');
}

}  // namespace

Result<void, StoreError> PlaceCells::check() const {
  const auto& cols = place_cols();
  for (size_t c = 0; c < kPlaceCols; ++c) {
    if (!fits(cells_[c].type, cols[c].kind)) {
      // The error comes from a second read through st_, so the statement must still stand on the
      // row the cells were taken from.
      return fail(StoreError::from_db(read_error(st_, static_cast<int>(c), cols[c].kind)));
    }
  }
  return {};
}

void PlaceCells::append_json(json::Appender& out) const {
  const auto& cols = place_cols();
  const auto& pre = prefixes();
  for (size_t c = 0; c < kPlaceCols; ++c) {
    // The prefix also carries the opening brace or the comma, so no column may be skipped, not
    // even a NULL one.
    out.raw(pre[c]);
    const db::Stmt::Cell& cell = cells_[c];
    const PlaceColKind kind = cols[c].kind;
    if (kind == PlaceColKind::Text) {
      out.string(cell.text);
      continue;
    }
    const bool is_null = cell.type == Type::Null;
    switch (kind) {
      case PlaceColKind::OptText:
        if (is_null) {
          out.raw("null");
        } else {
          out.string(cell.text);
        }
        break;
      case PlaceColKind::OptReal:
        if (is_null) {
          out.raw("null");
        } else {
          out.number(cell.real);
        }
        break;
      case PlaceColKind::OptInt:
        if (is_null) {
          out.raw("null");
        } else {
          out.integer(cell.integer);
        }
        break;
      case PlaceColKind::Flag:
        out.raw(cell.integer != 0 ? "true" : "false");
        break;
      case PlaceColKind::List:
        append_list(cell.text, cols[c].sep, out);
        break;
      case PlaceColKind::Socials:
        json_columns::append_socials(cell.text, out);
        break;
      case PlaceColKind::Health:
        json_columns::append_health(cell.text, out);
        break;
      case PlaceColKind::People:
        json_columns::append_people(cell.text, out);
        break;
      case PlaceColKind::Signals:
        json_columns::append_signals(cell.text, out);
        break;
      // Not reached, since Text has gone on to the next column above; it is listed so that the
      // switch names every kind.
      case PlaceColKind::Text:
        break;
    }
  }
  out.raw('}');
}

}  // namespace store
