/*
 * Looks through a device folder for a render node this process may use.
 */
#include "platform/shell/gpu.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

namespace shell {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  // With the error_code overloads a missing or unreadable folder ends the loop and gives false
  // instead of throwing.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("renderD", 0) == 0 && ::access(it->path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace shell
