#pragma once
// Which browser executable the program uses, and where it came from: the user's custom path,
// an installed Chrome or Chromium, or the build downloaded into the data folder.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/json/json.hpp"

namespace browser_install {

// The platform key of the downloadable Chromium builds for this system.
inline constexpr const char* kPlatformKey = "linux64";

struct BrowserStatus {
  std::optional<std::string> path;  // the executable to launch; absent when none was found
  std::string source;               // "custom", "installed", "downloaded" or "missing"

  // {"path":...,"source":...}: the reply of browser_status and install_browser.
  json::Value to_json() const;
  bool operator==(const BrowserStatus&) const = default;
};

// Chooses the executable: the custom path when it names an existing file, else an installed
// browser, else the downloaded build, else none. Reads only file metadata and the environment;
// nothing is cached, so every call reflects the machine as it is now.
BrowserStatus resolve_browser(const std::optional<std::string>& custom_path,
                              const std::filesystem::path& data_dir);

// <data folder>/chromium/chrome-linux64/chrome, whether or not it exists.
std::filesystem::path chromium_exe_path(const std::filesystem::path& data_dir);

// The installed-browser lookup (the CHROME variable, then the browser names along PATH, Edge
// allowed); nothing found gives nullopt.
std::optional<std::filesystem::path> find_installed_browser();

}  // namespace browser_install
