#pragma once
// Whether the window's page can be drawn on a GPU. Kept apart from GTK so it can be tested
// without a display.
#include <filesystem>

namespace shell {

// Whether `dri_dir` (the kernel's /dev/dri) holds a render node (renderD<n>) this process may
// open for reading and writing: WebKit reaches a GPU through one. Without it WebKit's
// accelerated compositing runs on Mesa's software rasteriser, where every frame costs a full
// composite of the window in software however little changed (a fling through the lead list drew
// five frames a second), so the window then has WebKit paint the page itself, redrawing only what
// changed.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace shell
