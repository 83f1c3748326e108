/*
 * Logs a warning through a fixed "{}" format, so braces in it stay literal, then hands it to the
 * sink.
 */
#include "core/search/warn.hpp"

#include "platform/log/log.hpp"

namespace search {

void warn(scraper::ScrapeSink& sink, const std::string& message) {
  logging::warn("tarnwick_core::search", "{}", message);
  sink.on_warning(message);
}

}  // namespace search
