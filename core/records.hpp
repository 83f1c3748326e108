#pragma once
// The values a search reports through its progress interface and the run sends on to the
// interface inside the "scrape://cell" and "scrape://progress" payloads.
#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/json/record.hpp"

namespace search {

// A map position: where one tab searches. Written {"lat":..,"lng":..,"zoom":..}; a non-finite
// value is written null.
struct MapCenter {
  double lat = 0;
  double lng = 0;
  double zoom = 0;
  bool operator==(const MapCenter&) const = default;
};

// The state a grid cell reports. Written as members of the enclosing object: "status" and, for
// done and split, "found".
struct CellStatus {
  struct Started {
    bool operator==(const Started&) const = default;
  };
  struct Done {
    uint64_t found = 0;
    bool operator==(const Done&) const = default;
  };
  struct Split {
    uint64_t found = 0;  // so many places that the cell is divided
    bool operator==(const Split&) const = default;
  };
  struct Failed {
    bool operator==(const Failed&) const = default;
  };
  using State = std::variant<Started, Done, Split, Failed>;
  State state;
  bool operator==(const CellStatus&) const = default;
};

enum class SearchStage { Search, Reviews };

// "search" or "reviews".
std::string_view stage_word(SearchStage s);

const json::Record<MapCenter>& json_record(json::tag<MapCenter>);
const json::Record<CellStatus::Started>& json_record(json::tag<CellStatus::Started>);
const json::Record<CellStatus::Done>& json_record(json::tag<CellStatus::Done>);
const json::Record<CellStatus::Split>& json_record(json::tag<CellStatus::Split>);
const json::Record<CellStatus::Failed>& json_record(json::tag<CellStatus::Failed>);
const json::Tagged& json_tagged(json::tag<CellStatus::State>);
const json::Record<CellStatus>& json_record(json::tag<CellStatus>);
json::Words<SearchStage> json_words(json::tag<SearchStage>);

}  // namespace search
