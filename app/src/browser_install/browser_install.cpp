#include "app/src/browser_install/browser_install.hpp"

#include "platform/cdp/cdp.hpp"

namespace browser_install {

namespace fs = std::filesystem;

namespace {

// Its metadata can be read and it is not a folder; a link counts as what it points to. A name
// holding a NUL byte names nothing: the system would read only the part before it.
bool names_existing_file(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return false;
  std::error_code ec;
  fs::file_status s = fs::status(p, ec);
  return !ec && fs::exists(s) && !fs::is_directory(s);
}

}  // namespace

json::Value BrowserStatus::to_json() const {
  json::Value v = json::Value::object();
  v.add("path", path ? json::Value(*path) : json::Value());
  v.add("source", source);
  return v;
}

fs::path chromium_exe_path(const fs::path& data_dir) {
  return data_dir / "chromium" / (std::string("chrome-") + kPlatformKey) / "chrome";
}

std::optional<fs::path> find_installed_browser() {
  return cdp::find_installed_browser(/*allow_edge=*/true);
}

BrowserStatus resolve_browser(const std::optional<std::string>& custom_path,
                              const fs::path& data_dir) {
  if (custom_path && !custom_path->empty() && names_existing_file(*custom_path))
    return {*custom_path, "custom"};
  if (auto installed = find_installed_browser()) return {installed->string(), "installed"};
  if (fs::path built = chromium_exe_path(data_dir); names_existing_file(built))
    return {built.string(), "downloaded"};
  return {std::nullopt, "missing"};
}

}  // namespace browser_install
