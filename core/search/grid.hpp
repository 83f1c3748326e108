#pragma once
// Map geometry of the grid: the cells that cover a search's map view, and the quarters of a
// cell. The browser window is 1280 x 900 pixels, and a viewport's span is its extent over the
// 900-pixel height.
#include <vector>

#include "core/parse/parse.hpp"
#include "core/records.hpp"

namespace search {

// max(n, 1)^2 cell centres, row-major, rows south to north and columns west to east, each at
// the zoom that makes the cell fill the window.
std::vector<MapCenter> grid_cells(const parse::MapViewport& viewport, unsigned n);

// The four quarter cells one zoom level closer: south-west, south-east, north-west, north-east.
std::vector<MapCenter> split_cell(const MapCenter& cell);

}  // namespace search
