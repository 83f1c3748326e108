#pragma once
// Turning Maps data responses into places. Maps answers its web pages with JSON behind a short
// guard, every business one long positional array; nothing here has state or does I/O, so any
// thread may call it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "store/records_rows.hpp"

namespace parse {

// The one Maps origin: the search page, place links and "/url?" redirects all start with it.
inline constexpr std::string_view MAPS_ORIGIN = "https://www.google.com";

// The map camera of a search response: the visible extent in metres and its centre.
struct MapViewport {
  double span = 0;
  double lng = 0;
  double lat = 0;
  bool operator==(const MapViewport&) const = default;
};

// Safe for a URL path segment or query value: unreserved ASCII kept, every other byte %XX (upper
// case), then "%20" written as "+".
std::string encode_query(std::string_view text);

// The JSON value of a body: leading white space and the ")]}'" guard removed, then one strict
// value with nothing but white space after it. None when it does not parse.
std::optional<json::Value> parse_json_body(std::string_view body);

// The places of a search response, in response order; empty when it holds none or is not JSON.
std::vector<store::Place> parse_search_response(std::string_view body);
// The same over an already parsed body.
std::vector<store::Place> places_from_root(const json::Value& root);

// The viewport at root[1][0] ([span, lng, lat]).
std::optional<MapViewport> parse_viewport(std::string_view body);
std::optional<MapViewport> viewport_from_root(const json::Value& root);

// One place array; none when it is not a place (not an array of 12 or more, or no name).
std::optional<store::Place> place_from_entry(const json::Value& entry);

}  // namespace parse
