#include "store/filter_query.hpp"

#include <optional>
#include <type_traits>
#include <variant>

#include "store/text.hpp"

namespace store {
namespace {

enum class ColClass { Text, Number, Set, Channels };

struct ColumnDef {
  std::string_view key;
  std::string_view expr;
  ColClass cls;
  bool covered;  // the expression reads only columns of the index places_filter
};

// The lead-table columns a column filter may name. Any other key adds nothing.
constexpr ColumnDef COLUMNS[] = {
    {"name", "name", ColClass::Text, false},
    {"phone", "phone", ColClass::Text, true},
    {"email", "email", ColClass::Text, true},
    {"website", "website", ColClass::Text, true},
    {"address", "address", ColClass::Text, false},
    {"category", "categories", ColClass::Text, true},
    {"rating", "rating", ColClass::Number, true},
    {"score", "lead_score", ColClass::Number, true},
    {"reviews", "review_count", ColClass::Number, true},
    {"status", "status", ColClass::Set, true},
    {"email_check", "COALESCE(enrich_status, 'unchecked')", ColClass::Set, true},
    {"channels", "", ColClass::Channels, true},
};

struct ChannelDef {
  std::string_view word;
  std::string_view test;
  bool covered;
};

#define CV_HAS_KEY(col, key) \
  "(CASE WHEN json_valid(" col ") THEN json_extract(" col ", '$." key "') END IS NOT NULL)"

// A key holding JSON null, an empty column and text that is not JSON all count as no channel.
constexpr ChannelDef CHANNELS[] = {
    {"facebook", "(website LIKE '%facebook.com%' OR " CV_HAS_KEY("socials", "facebook") ")", true},
    {"instagram", "(website LIKE '%instagram.com%' OR " CV_HAS_KEY("socials", "instagram") ")",
     true},
    {"linkedin", CV_HAS_KEY("socials", "linkedin"), true},
    {"twitter", CV_HAS_KEY("socials", "twitter"), true},
    {"youtube", CV_HAS_KEY("socials", "youtube"), true},
    {"tiktok", CV_HAS_KEY("socials", "tiktok"), true},
    {"booking", CV_HAS_KEY("signals", "booking"), false},
    {"live_chat", CV_HAS_KEY("signals", "live_chat"), false},
    {"whatsapp", "whatsapp <> ''", true},
    {"ads", "runs_ads = 1", true},
};

#undef CV_HAS_KEY

struct SortDef {
  std::string_view key;
  std::string_view expr;
  bool nullable;
};

constexpr SortDef SORTS[] = {
    {"name", "name COLLATE NOCASE", false},
    {"email", "NULLIF(email, '') COLLATE NOCASE", true},
    {"address", "address COLLATE NOCASE", false},
    {"website", "website COLLATE NOCASE", false},
    {"category", "category COLLATE NOCASE", false},
    {"rating", "rating", true},
    {"review_count", "review_count", true},
    {"lead_score", "lead_score", true},
    {"status", "status", false},
    {"created_at", "created_at", false},
};

const ColumnDef* find_column(std::string_view key) {
  for (const auto& c : COLUMNS) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

const ChannelDef* find_channel(std::string_view word) {
  for (const auto& c : CHANNELS) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

bool blank(std::string_view s) {
  return trim_ws(s).empty();
}

// The condition under construction: cheap tests go straight into `sql`, the JSON tests of the
// channels into `late`, which ends the condition, so SQLite parses a row's JSON only when every
// cheap test has passed. The terms are joined by AND, so their order changes no result.
struct Builder {
  PlaceCondition c;
  std::string late;

  void term(std::string_view sql, bool covered) {
    c.sql += " AND ";
    c.sql += sql;
    c.covered = c.covered && covered;
  }
};

void append_column_filter(Builder& b, const ColumnFilter& f) {
  const ColumnDef* col = find_column(f.col);
  if (col == nullptr) return;
  const std::string e(col->expr);
  PlaceCondition& c = b.c;
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, ColumnOp::Contains> ||
                      std::is_same_v<T, ColumnOp::NotContains>) {
          if (col->cls != ColClass::Text || blank(op.value)) return;
          b.term(e + (std::is_same_v<T, ColumnOp::Contains> ? " LIKE ? ESCAPE '\\'"
                                                            : " NOT LIKE ? ESCAPE '\\'"),
                 col->covered);
          c.values.emplace_back(like_pattern(op.value));
        } else if constexpr (std::is_same_v<T, ColumnOp::Empty>) {
          if (col->cls != ColClass::Text) return;
          b.term("(" + e + " IS NULL OR " + e + " = '')", col->covered);
        } else if constexpr (std::is_same_v<T, ColumnOp::NotEmpty>) {
          if (col->cls != ColClass::Text) return;
          b.term(e + " <> ''", col->covered);
        } else if constexpr (std::is_same_v<T, ColumnOp::Between>) {
          if (col->cls != ColClass::Number) return;
          if (op.min) {
            b.term(e + " >= ?", col->covered);
            c.values.emplace_back(*op.min);
          }
          if (op.max) {
            b.term(e + " <= ?", col->covered);
            c.values.emplace_back(*op.max);
          }
        } else if constexpr (std::is_same_v<T, ColumnOp::AnyOf>) {
          if (col->cls == ColClass::Set) {
            if (op.values.empty()) return;
            std::string in = e + " IN (";
            for (size_t i = 0; i < op.values.size(); ++i) {
              in += i ? ",?" : "?";
              c.values.emplace_back(op.values[i]);
            }
            in += ")";
            b.term(in, col->covered);
          } else if (col->cls == ColClass::Channels) {
            for (const auto& word : op.values) {
              const ChannelDef* ch = find_channel(word);
              if (ch == nullptr) continue;
              c.covered = c.covered && ch->covered;
              if (ch->test.find("json_") == std::string_view::npos) {
                b.term(ch->test, ch->covered);
              } else {
                b.late += " AND ";
                b.late += ch->test;
              }
            }
          }
        }
      },
      f.op.op);
}

// The FTS5 query that finds every row whose text columns contain `text` as a phrase of
// trigrams; none for texts of fewer than three characters, which trigrams cannot find.
std::optional<std::string> trigram_phrase(std::string_view text) {
  size_t chars = 0;
  for (char ch : text) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++chars;
  }
  if (chars < 3) return std::nullopt;
  std::string q = "\"";
  for (char ch : text) {
    if (ch == '"') q += '"';
    q += ch;
  }
  q += '"';
  return q;
}

}  // namespace

std::string like_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out;
}

std::string like_pattern(std::string_view text) {
  return "%" + like_literal(trim_ws(text)) + "%";
}

SortOrder sort_order(const std::optional<std::string>& sort) {
  if (sort) {
    for (const auto& s : SORTS) {
      if (s.key == *sort) return SortOrder{s.expr, s.nullable};
    }
  }
  return SortOrder{"created_at", false};
}

std::string_view sort_expression(const std::optional<std::string>& sort) {
  return sort_order(sort).expr;
}

PlaceCondition build_place_filter(int64_t project_id, const PlaceFilter& f) {
  Builder b;
  PlaceCondition& c = b.c;
  c.sql = "project_id = ?";
  c.values.emplace_back(project_id);

  if (f.website == WebsiteFilter::Has) c.sql += " AND website <> ''";
  if (f.website == WebsiteFilter::Missing) c.sql += " AND website = ''";
  if (f.has_phone) c.sql += " AND phone <> ''";
  if (f.has_email) c.sql += " AND email <> ''";
  if (f.has_whatsapp) c.sql += " AND whatsapp <> ''";
  if (f.runs_ads) c.sql += " AND runs_ads = 1";
  if (f.not_contacted) c.sql += " AND last_contacted_at IS NULL AND do_not_contact = 0";
  if (f.min_lead_score) {
    c.sql += " AND lead_score >= ?";
    c.values.emplace_back(*f.min_lead_score);
  }
  if (f.min_rating) {
    c.sql += " AND rating >= ?";
    c.values.emplace_back(*f.min_rating);
  }
  if (f.min_reviews) {
    c.sql += " AND review_count >= ?";
    c.values.emplace_back(*f.min_reviews);
  }
  if (f.status && !f.status->empty()) {
    c.sql += " AND status = ?";
    c.values.emplace_back(*f.status);
  }
  if (f.category && !f.category->empty()) {
    // Whole entries of the list: the separators on both sides make "Cafe" miss "Internet Cafe".
    // "%" and "_" in a category name are letters, not wildcards.
    c.sql += " AND (', ' || categories || ', ') LIKE ? ESCAPE '\\'";
    c.values.emplace_back("%, " + like_literal(*f.category) + ", %");
  }
  if (f.search && !blank(*f.search)) {
    // The trigram index finds the few rows that can contain the text; the LIKE tests then
    // decide exactly as ever (the index folds the case of every letter, LIKE only of ASCII).
    const std::string_view text = trim_ws(*f.search);
    if (auto phrase = trigram_phrase(text)) {
      b.term("rowid IN (SELECT rowid FROM places_fts WHERE places_fts MATCH ?)", false);
      c.values.emplace_back(std::move(*phrase));
    }
    b.term(
        "(name LIKE ? ESCAPE '\\' OR address LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\'"
        " OR website LIKE ? ESCAPE '\\' OR categories LIKE ? ESCAPE '\\')",
        false);
    const std::string pat = like_pattern(text);
    for (int i = 0; i < 5; ++i) c.values.emplace_back(pat);
  }
  if (f.run_id) {
    b.term("key IN (SELECT key FROM run_places WHERE run_id = ?)", false);
    c.values.emplace_back(*f.run_id);
  }
  for (const auto& col : f.columns) append_column_filter(b, col);
  if (f.keys) {
    if (f.keys->empty()) {
      c.sql += " AND 0";
    } else {
      std::string in = "key IN (";
      for (size_t i = 0; i < f.keys->size(); ++i) {
        in += i ? ",?" : "?";
        c.values.emplace_back((*f.keys)[i]);
      }
      in += ")";
      b.term(in, false);
    }
  }
  c.sql += b.late;
  return std::move(b.c);
}

}  // namespace store
