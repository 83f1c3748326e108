/*
 * Runs has_render_node on temporary folders filled from a table of cases.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/gpu.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Gpu, ARenderNodeIsWhatCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;  // empty names nothing; "-" leaves the folder out
    bool gpu;
  };
  const Case cases[] = {
      {"no /dev/dri at all (a virtual display without a GPU)", {"-"}, false},
      {"an empty folder", {}, false},
      {"a display card without a render node", {"card0", "by-path"}, false},
      {"a render node", {"renderD128"}, true},
      {"a card and its render node", {"by-path", "card1", "renderD129"}, true},
  };
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("cv-gpu-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    // Without this, a render node made for one case would still be there for the next.
    fs::remove_all(root);
    const fs::path dri = root / "dri";
    // The empty test comes first because front() needs an entry.
    const bool make = c.entries.empty() || c.entries.front() != "-";
    if (make) fs::create_directories(dri);
    for (const auto& e : c.entries) {
      // Ordinary files will do, since the function looks at name and access rights only.
      if (e != "-") std::ofstream(dri / e).put('\0');
    }
    EXPECT_EQ(shell::has_render_node(dri), c.gpu) << c.what;
  }
  fs::remove_all(root);
}

}  // namespace
