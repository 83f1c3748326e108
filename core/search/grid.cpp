#include "core/search/grid.hpp"

#include <cmath>

namespace search {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMetresPerPixelZ0 = 156543.03392;  // Web Mercator at zoom 0, on the equator
constexpr double kWindowW = 1280;
constexpr double kWindowH = 900;
constexpr double kMetresPerDegreeLat = 111320;

// cos(lat), kept away from 0 near the poles so widths and zooms stay finite.
double lat_cos(double lat) {
  double c = std::cos(lat * kDegToRad);
  if (!(c >= 0.01)) c = 0.01;  // also catches NaN
  return c;
}

}  // namespace

std::vector<MapCenter> grid_cells(const parse::MapViewport& v, unsigned n) {
  double c = lat_cos(v.lat);
  double base_zoom = std::log2((kMetresPerPixelZ0 * c * kWindowH) / v.span);
  unsigned N = n == 0 ? 1 : n;
  double zoom = std::log2(double(N)) + base_zoom;
  double h = v.span / kMetresPerDegreeLat;
  double w = ((kWindowW * h) / kWindowH) / c;
  std::vector<MapCenter> out;
  out.reserve(size_t(N) * N);
  for (unsigned i = 0; i < N; ++i) {
    for (unsigned k = 0; k < N; ++k) {
      out.push_back(
          MapCenter{((i + 0.5) / N - 0.5) * h + v.lat, ((k + 0.5) / N - 0.5) * w + v.lng, zoom});
    }
  }
  return out;
}

std::vector<MapCenter> split_cell(const MapCenter& cell) {
  double c = lat_cos(cell.lat);
  parse::MapViewport v{((c * kMetresPerPixelZ0) * kWindowH) / std::exp2(cell.zoom), cell.lng,
                       cell.lat};
  return grid_cells(v, 2);
}

}  // namespace search
