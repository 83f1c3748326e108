#pragma once
// The user's settings: the value in memory behind its lock, and settings.json in the data
// folder, read once at start-up and rewritten whole on every save.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/records.hpp"
#include "platform/rt/result.hpp"

namespace lib {

// The lock is held only to copy or replace the whole value, never across I/O or a wait.
struct SharedSettings {
  std::mutex mu;
  Settings value;
};

Settings settings_copy(SharedSettings& s);
void settings_replace(SharedSettings& s, Settings value);

// Never fails: a missing, unreadable, non-UTF-8 or rejected file gives the defaults, silently.
Settings load_settings(const std::filesystem::path& data_dir);
// The same for start-up; a file that exists but is rejected is also copied to
// settings.json.rejected and a warning says why, since the next save replaces it.
Settings load_settings_at_start(const std::filesystem::path& data_dir);

// Writes settings.json through a temporary file in the same folder that is flushed and then
// renamed over the old file, so an interrupted save never leaves a partial file behind (which
// the reader would reject, resetting every setting). The error is the system's message.
Result<void, std::string> write_settings(const std::filesystem::path& data_dir,
                                         const Settings& settings);

}  // namespace lib
