#pragma once
#include <string>

#include "core/scraper/sink.hpp"

namespace search {

// Logs the message as a warning and passes it to the sink (a "scrape://warning" in a run).
void warn(scraper::ScrapeSink& sink, const std::string& message);

}  // namespace search
