#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace search {

// The Maps search page for a query, centred on `centre` when given:
// origin "/maps/search/" query "/" ["@" lat(6) "," lng(6) "," zoom(2) "z"] "?hl=en".
std::string maps_search_url(std::string_view query, const std::optional<MapCenter>& centre);

}  // namespace search
