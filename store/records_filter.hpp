#pragma once
// The lead filter of the lead table, the export and the flow selection. Read from command
// arguments only, never written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/record.hpp"
#include "platform/rt/result.hpp"

namespace store {

enum class WebsiteFilter { Has, Missing };

// One column condition, tagged by "op" in JSON.
struct ColumnOp {
  struct Contains {
    std::string value;
    bool operator==(const Contains&) const = default;
  };
  struct NotContains {
    std::string value;
    bool operator==(const NotContains&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  struct NotEmpty {
    bool operator==(const NotEmpty&) const = default;
  };
  struct Between {
    std::optional<double> min;  // none: no bound on that side
    std::optional<double> max;
    bool operator==(const Between&) const = default;
  };
  struct AnyOf {
    std::vector<std::string> values;
    bool operator==(const AnyOf&) const = default;
  };
  // Alternatives in the order of their numeric tags 0 to 5.
  std::variant<Contains, NotContains, Empty, NotEmpty, Between, AnyOf> op;

  bool operator==(const ColumnOp&) const = default;
};

struct ColumnFilter {
  std::string col;
  ColumnOp op;
  bool operator==(const ColumnFilter&) const = default;
};

struct PlaceFilter {
  std::optional<std::string> search;
  std::optional<WebsiteFilter> website;
  bool has_phone = false;
  bool has_email = false;
  bool has_whatsapp = false;
  bool runs_ads = false;
  bool not_contacted = false;
  std::optional<int64_t> min_lead_score;
  std::optional<double> min_rating;
  std::optional<int64_t> min_reviews;
  std::optional<std::string> category;
  std::optional<int64_t> run_id;
  std::optional<std::string> status;
  std::optional<std::vector<std::string>> keys;
  std::vector<ColumnFilter> columns;
  std::optional<std::string> sort;
  bool desc = false;

  // The argument `argument` of `command`, required; the argument message on failure.
  static Result<PlaceFilter> from_value(std::string_view command, std::string_view argument,
                                        const json::Value& arguments);
  // Absent or null: none.
  static Result<std::optional<PlaceFilter>> from_optional_value(std::string_view command,
                                                                std::string_view argument,
                                                                const json::Value& arguments);
  // A parsed value read as a PlaceFilter; the reader's message on failure.
  static Result<PlaceFilter> read_value(const json::Value& v);
  bool operator==(const PlaceFilter&) const = default;
};

json::Words<WebsiteFilter> json_words(json::tag<WebsiteFilter>);
const json::Record<ColumnOp::Contains>& json_record(json::tag<ColumnOp::Contains>);
const json::Record<ColumnOp::NotContains>& json_record(json::tag<ColumnOp::NotContains>);
const json::Record<ColumnOp::Empty>& json_record(json::tag<ColumnOp::Empty>);
const json::Record<ColumnOp::NotEmpty>& json_record(json::tag<ColumnOp::NotEmpty>);
const json::Record<ColumnOp::Between>& json_record(json::tag<ColumnOp::Between>);
const json::Record<ColumnOp::AnyOf>& json_record(json::tag<ColumnOp::AnyOf>);
// `col` is read where it stands; every other member is kept for the operation, which is read
// only once `col` is known to be there.
json::Status json_read(json::tag<ColumnFilter>, const json::Value& v, const json::Ctx& ctx,
                       ColumnFilter& out);
// The filters are never sent anywhere; the writer exists because the field tables pair a writer
// with every reader. It writes the same flat object the reader takes.
void json_write(json::Writer& w, const ColumnFilter& f);
const json::Record<PlaceFilter>& json_record(json::tag<PlaceFilter>);

}  // namespace store
