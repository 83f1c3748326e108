#pragma once
// The options of one search run, as the run queue carries them to the worker and the worker
// hands them to the search.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace search {

struct SearchOptions {
  std::string place_type;
  std::string location;
  uint64_t max = 0;                                  // 0: no cap on the number of places
  uint64_t grid = 1;                                 // n for n x n cells
  uint64_t workers = 4;                              // parallel tabs of the grid phase
  uint64_t split_depth = 3;                          // how many times a saturated cell may be split
  uint64_t reviews = 0;                              // 0: collect no reviews
  bool visible = false;                              // false: hidden browser
  std::optional<std::filesystem::path> profile;      // none: a temporary profile
  std::optional<std::filesystem::path> chrome_path;  // none: resolved by the worker

  static SearchOptions make(std::string place_type, std::string location) {
    SearchOptions o;
    o.place_type = std::move(place_type);
    o.location = std::move(location);
    return o;
  }
};

}  // namespace search
