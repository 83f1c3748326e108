/*
 * Takes one small record through a full round: read from text, then written back as text. The
 * record and its enum are declared here, without the shared fixtures, through json_record and
 * json_words, which the library finds by the tag argument.
 */
#include <gtest/gtest.h>

#include "platform/json/record.hpp"

namespace demo {
enum class Kind { A, B };
json::Words<Kind> json_words(json::tag<Kind>) {
  static constexpr std::pair<std::string_view, Kind> w[] = {{"a", Kind::A}, {"b", Kind::B}};
  return w;
}
struct Search {
  std::string place;
  std::optional<uint64_t> workers;
  std::string theme = "system";
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Kind kind = Kind::A;
};
const json::Record<Search>& json_record(json::tag<Search>) {
  static const json::Record<Search> r{"Search",
                                      {
                                          json::field("place", &Search::place),
                                          json::field("workers", &Search::workers),
                                          json::field("theme", &Search::theme, json::defaulted),
                                          json::field("note", &Search::note, json::omit),
                                          json::field("tags", &Search::tags, json::defaulted),
                                          json::field("kind", &Search::kind, json::defaulted),
                                      }};
  return r;
}
}  // namespace demo

TEST(RecordSmoke, ReadsAndWrites) {
  auto s = json::from_text<demo::Search>(R"({"place":"x","workers":3,"kind":"b"})");
  ASSERT_TRUE(s) << s.error();
  // The absent keys part ways here: theme and tags are written with their defaults, while note,
  // marked omit, is left out. Keys follow the order of the field list.
  EXPECT_EQ(json::to_json(*s),
            R"({"place":"x","workers":3,"theme":"system","tags":[],"kind":"b"})");
}
