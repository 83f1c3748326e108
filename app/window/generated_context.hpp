#pragma once
// What the window needs to know before it exists, fixed at build time.
#include <string>

#include "platform/shell/assets.hpp"
#include "platform/shell/window.hpp"

namespace shell {
const InterfaceAssets& embedded_assets();  // generated from the interface build
}

namespace lib {

struct GeneratedContext {
  std::string product_name;
  std::string identifier;
  std::string version;
  shell::WindowOptions window;
  std::string logo_png;  // the window icon, from the embedded logo
};

// Builds the configuration from the embedded interface; runs once, on its own thread.
GeneratedContext build_generated_context(const shell::InterfaceAssets& assets);

}  // namespace lib
