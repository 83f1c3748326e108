/*
 * Builds a Maps search URL from the encoded query and a centre at fixed precision: 53.8, -1.55, 14
 * becomes "@53.800000,-1.550000,14.00z".
 */
#include "core/search/url.hpp"

#include <fmt/format.h>

#include "core/parse/parse.hpp"

namespace search {

std::string maps_search_url(std::string_view query, const std::optional<MapCenter>& centre) {
  std::string u(parse::MAPS_ORIGIN);
  u += "/maps/search/";
  u += parse::encode_query(query);
  u += '/';
  if (centre) u += fmt::format("@{:.6f},{:.6f},{:.2f}z", centre->lat, centre->lng, centre->zoom);
  u += "?hl=en";
  return u;
}

}  // namespace search
