/*
 * Describes to the JSON layer how a search's progress values are written: field names for the
 * structs, words for the stage and the cell state. The record functions are overloads told apart
 * by their json::tag argument, and CellStatus builds on the descriptions of its four alternatives.
 */
#include "core/records.hpp"

namespace search {

namespace {
// The order is that of the alternatives in CellStatus::State. Position is the only link between a
// word and its type here, so a new alternative needs its word at the same place.
constexpr std::string_view kCellWords[] = {"started", "done", "split", "failed"};
constexpr json::Tagged kCellTag{"status", "CellStatus", kCellWords};
constexpr std::pair<std::string_view, SearchStage> kStageWords[] = {
    {"search", SearchStage::Search},
    {"reviews", SearchStage::Reviews},
};
}  // namespace

std::string_view stage_word(SearchStage s) {
  // Any value but Reviews gives "search"; the words must stay equal to those in kStageWords.
  return s == SearchStage::Reviews ? "reviews" : "search";
}

const json::Record<MapCenter>& json_record(json::tag<MapCenter>) {
  static const json::Record<MapCenter> r{"MapCenter",
                                         {
                                             json::field("lat", &MapCenter::lat),
                                             json::field("lng", &MapCenter::lng),
                                             json::field("zoom", &MapCenter::zoom),
                                         }};
  return r;
}

const json::Record<CellStatus::Started>& json_record(json::tag<CellStatus::Started>) {
  static const json::Record<CellStatus::Started> r{"Started", {}};
  return r;
}

const json::Record<CellStatus::Done>& json_record(json::tag<CellStatus::Done>) {
  static const json::Record<CellStatus::Done> r{"Done",
                                                {json::field("found", &CellStatus::Done::found)}};
  return r;
}

const json::Record<CellStatus::Split>& json_record(json::tag<CellStatus::Split>) {
  static const json::Record<CellStatus::Split> r{"Split",
                                                 {json::field("found", &CellStatus::Split::found)}};
  return r;
}

const json::Record<CellStatus::Failed>& json_record(json::tag<CellStatus::Failed>) {
  static const json::Record<CellStatus::Failed> r{"Failed", {}};
  return r;
}

const json::Tagged& json_tagged(json::tag<CellStatus::State>) {
  return kCellTag;
}

const json::Record<CellStatus>& json_record(json::tag<CellStatus>) {
  // Flattening puts the state's members directly in the enclosing object, so Done with found 12 is
  // written {"status":"done","found":12}.
  static const json::Record<CellStatus> r{"CellStatus", {json::flatten(&CellStatus::state)}};
  return r;
}

json::Words<SearchStage> json_words(json::tag<SearchStage>) {
  return kStageWords;
}

}  // namespace search
