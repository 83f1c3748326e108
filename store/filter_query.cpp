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
};

// The lead-table columns a column filter may name. Any other key adds nothing.
constexpr ColumnDef COLUMNS[] = {
    {"name", "name", ColClass::Text},
    {"phone", "phone", ColClass::Text},
    {"email", "email", ColClass::Text},
    {"website", "website", ColClass::Text},
    {"address", "address", ColClass::Text},
    {"category", "categories", ColClass::Text},
    {"rating", "rating", ColClass::Number},
    {"score", "lead_score", ColClass::Number},
    {"reviews", "review_count", ColClass::Number},
    {"status", "status", ColClass::Set},
    {"email_check", "COALESCE(enrich_status, 'unchecked')", ColClass::Set},
    {"channels", "", ColClass::Channels},
};

struct ChannelDef {
  std::string_view word;
  std::string_view test;
};

#define CV_HAS_KEY(col, key) \
  "(CASE WHEN json_valid(" col ") THEN json_extract(" col ", '$." key "') END IS NOT NULL)"

// A key holding JSON null, an empty column and text that is not JSON all count as no channel.
constexpr ChannelDef CHANNELS[] = {
    {"facebook", "(" CV_HAS_KEY("socials", "facebook") " OR website LIKE '%facebook.com%')"},
    {"instagram", "(" CV_HAS_KEY("socials", "instagram") " OR website LIKE '%instagram.com%')"},
    {"linkedin", CV_HAS_KEY("socials", "linkedin")},
    {"twitter", CV_HAS_KEY("socials", "twitter")},
    {"youtube", CV_HAS_KEY("socials", "youtube")},
    {"tiktok", CV_HAS_KEY("socials", "tiktok")},
    {"booking", CV_HAS_KEY("signals", "booking")},
    {"live_chat", CV_HAS_KEY("signals", "live_chat")},
    {"whatsapp", "whatsapp <> ''"},
    {"ads", "runs_ads = 1"},
};

#undef CV_HAS_KEY

struct SortDef {
  std::string_view key;
  std::string_view expr;
};

constexpr SortDef SORTS[] = {
    {"name", "name COLLATE NOCASE"},
    {"email", "NULLIF(email, '') COLLATE NOCASE"},
    {"address", "address COLLATE NOCASE"},
    {"website", "website COLLATE NOCASE"},
    {"category", "category COLLATE NOCASE"},
    {"rating", "rating"},
    {"review_count", "review_count"},
    {"lead_score", "lead_score"},
    {"status", "status"},
    {"created_at", "created_at"},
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

void append_column_filter(PlaceCondition& c, const ColumnFilter& f) {
  const ColumnDef* col = find_column(f.col);
  if (col == nullptr) return;
  const std::string_view e = col->expr;
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, ColumnOp::Contains> ||
                      std::is_same_v<T, ColumnOp::NotContains>) {
          if (col->cls != ColClass::Text || blank(op.value)) return;
          c.sql += " AND ";
          c.sql += e;
          c.sql += std::is_same_v<T, ColumnOp::Contains> ? " LIKE ? ESCAPE '\\'"
                                                         : " NOT LIKE ? ESCAPE '\\'";
          c.values.emplace_back(like_pattern(op.value));
        } else if constexpr (std::is_same_v<T, ColumnOp::Empty>) {
          if (col->cls != ColClass::Text) return;
          c.sql += " AND (";
          c.sql += e;
          c.sql += " IS NULL OR ";
          c.sql += e;
          c.sql += " = '')";
        } else if constexpr (std::is_same_v<T, ColumnOp::NotEmpty>) {
          if (col->cls != ColClass::Text) return;
          c.sql += " AND ";
          c.sql += e;
          c.sql += " <> ''";
        } else if constexpr (std::is_same_v<T, ColumnOp::Between>) {
          if (col->cls != ColClass::Number) return;
          if (op.min) {
            c.sql += " AND ";
            c.sql += e;
            c.sql += " >= ?";
            c.values.emplace_back(*op.min);
          }
          if (op.max) {
            c.sql += " AND ";
            c.sql += e;
            c.sql += " <= ?";
            c.values.emplace_back(*op.max);
          }
        } else if constexpr (std::is_same_v<T, ColumnOp::AnyOf>) {
          if (col->cls == ColClass::Set) {
            if (op.values.empty()) return;
            c.sql += " AND ";
            c.sql += e;
            c.sql += " IN (";
            for (size_t i = 0; i < op.values.size(); ++i) {
              c.sql += i ? ",?" : "?";
              c.values.emplace_back(op.values[i]);
            }
            c.sql += ")";
          } else if (col->cls == ColClass::Channels) {
            for (const auto& word : op.values) {
              if (const ChannelDef* ch = find_channel(word)) {
                c.sql += " AND ";
                c.sql += ch->test;
              }
            }
          }
        }
      },
      f.op.op);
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

std::string_view sort_expression(const std::optional<std::string>& sort) {
  if (sort) {
    for (const auto& s : SORTS) {
      if (s.key == *sort) return s.expr;
    }
  }
  return "created_at";
}

PlaceCondition build_place_filter(int64_t project_id, const PlaceFilter& f) {
  PlaceCondition c;
  c.sql = "project_id = ?";
  c.values.emplace_back(project_id);

  if (f.search && !blank(*f.search)) {
    c.sql +=
        " AND (name LIKE ? ESCAPE '\\' OR address LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\'"
        " OR website LIKE ? ESCAPE '\\' OR categories LIKE ? ESCAPE '\\')";
    const std::string pat = like_pattern(*f.search);
    for (int i = 0; i < 5; ++i) c.values.emplace_back(pat);
  }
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
  if (f.category && !f.category->empty()) {
    // Whole entries of the list: the separators on both sides make "Cafe" miss "Internet Cafe".
    // "%" and "_" in a category name are letters, not wildcards.
    c.sql += " AND (', ' || categories || ', ') LIKE ? ESCAPE '\\'";
    c.values.emplace_back("%, " + like_literal(*f.category) + ", %");
  }
  if (f.run_id) {
    c.sql += " AND key IN (SELECT key FROM run_places WHERE run_id = ?)";
    c.values.emplace_back(*f.run_id);
  }
  if (f.status && !f.status->empty()) {
    c.sql += " AND status = ?";
    c.values.emplace_back(*f.status);
  }
  for (const auto& col : f.columns) append_column_filter(c, col);
  if (f.keys) {
    if (f.keys->empty()) {
      c.sql += " AND 0";
    } else {
      c.sql += " AND key IN (";
      for (size_t i = 0; i < f.keys->size(); ++i) {
        c.sql += i ? ",?" : "?";
        c.values.emplace_back((*f.keys)[i]);
      }
      c.sql += ")";
    }
  }
  return c;
}

}  // namespace store
