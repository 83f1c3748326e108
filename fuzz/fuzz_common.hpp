#pragma once
// Shared by the fuzz targets: the input made valid UTF-8 as the page fetch decodes bodies, and an
// invariant check that stops the run with a message (libFuzzer then keeps the input).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/text.hpp"

#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace fuzz {

inline std::string page_text(const std::uint8_t* data, std::size_t size) {
  return url::detail::valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace fuzz
