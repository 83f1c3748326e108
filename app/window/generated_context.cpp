/*
 * Fills the window's start-up configuration from the build's version constants and unpacks the
 * embedded logo into it. The result keeps a pointer to the assets passed in, so they must outlive
 * it.
 */
#include "app/window/generated_context.hpp"

#include "corvantis_version.hpp"

namespace lib {

GeneratedContext build_generated_context(const shell::InterfaceAssets& assets) {
  GeneratedContext ctx;
  ctx.product_name = corvantis::kProductName;
  ctx.identifier = corvantis::kIdentifier;
  ctx.version = corvantis::kVersion;
  ctx.window.label = "main";
  ctx.window.title = corvantis::kProductName;
  ctx.window.width = 1320;
  ctx.window.height = 860;
  ctx.window.min_width = 960;
  ctx.window.min_height = 600;
  ctx.window.version = ctx.version;
  ctx.window.assets = &assets;
  // The product logo doubles as the window icon.
  for (const auto& a : assets.table) {
    if (a.path.rfind("/assets/logo-", 0) == 0 && a.path.size() > 4 &&
        a.path.substr(a.path.size() - 4) == ".png") {
      // A logo that fails to decompress leaves logo_png empty; the search still ends at the first
      // match.
      if (auto png = shell::brotli_decompress(a.brotli)) ctx.logo_png = std::move(*png);
      break;
    }
  }
  return ctx;
}

}  // namespace lib
