// Grid geometry, the per-tab search state and its wake-up.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/search/grid.hpp"
#include "core/search/state.hpp"

using search::MapCenter;

namespace {

// The expected zoom, worked out apart from the code under test: doubling the span lowers it by
// one. The floor of 0.01 on the cosine keeps the logarithm finite near the poles.
double base_zoom(double span, double lat) {
  return std::log2(156543.03392 * std::max(std::cos(lat * 0.017453292519943295), 0.01) * 900 /
                   span);
}

// A search body with the named places (place_id = name) and, optionally, a viewport.
std::string body(std::vector<std::string> names, bool viewport = true, double span = 1000) {
  std::string list;
  for (const auto& n : names) {
    // The name lands at index 11; the loop then fills 12 to 77 so that the id lands at index 78.
    std::string r = "[null,null,null,null,null,null,null,null,null,null,null,\"" + n + "\"";
    for (int i = 12; i < 78; ++i) r += ",null";
    r += ",\"" + n + "\"]";
    list += (list.empty() ? "" : ",") + std::string("[null,") + r + "]";
  }
  std::string root = "[null,";
  // Index 1 of the root holds the viewport as span, longitude, latitude, or an empty array for
  // none. The nulls after it fill 2 to 63 and put the list at index 64.
  root += viewport ? "[[" + std::to_string(span) + ",-1.5,53.8]]" : "[]";
  for (int i = 2; i < 64; ++i) root += ",null";
  return ")]}'\n" + root + ",[" + list + "]]";
}

std::string place_body(const std::string& name, size_t root_len = 7) {
  std::string r = "[null,null,null,null,null,null,null,null,null,null,null,\"" + name + "\"]";
  std::string root = "[";
  // The record goes in at index 6 only, so a root_len of 6 builds a root that ends just before it.
  for (size_t i = 0; i < root_len; ++i) root += std::string(i ? "," : "") + (i == 6 ? r : "null");
  return ")]}'\n" + root + "]";
}

}  // namespace

TEST(GridCells, OneCellForZeroOrOne) {
  parse::MapViewport v{5000, -1.55, 53.8};
  for (unsigned n : {0u, 1u}) {
    auto cells = search::grid_cells(v, n);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_DOUBLE_EQ(cells[0].lat, 53.8);
    EXPECT_DOUBLE_EQ(cells[0].lng, -1.55);
    EXPECT_DOUBLE_EQ(cells[0].zoom, base_zoom(5000, 53.8));
  }
}

TEST(GridCells, TwoAndThree) {
  parse::MapViewport v{5000, -1.55, 53.8};
  double h = 5000 / 111320.0;
  // The width follows from the height by the ratio 1280 to 900; dividing by the cosine turns it
  // into degrees of longitude, which shrink away from the equator. For this viewport h is about
  // 0.045 and w about 0.108.
  double w = 1280 * h / 900 / std::cos(53.8 * 0.017453292519943295);
  auto four = search::grid_cells(v, 2);
  ASSERT_EQ(four.size(), 4u);
  // Row-major, south to north, west to east.
  const double sgn[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  // Halving each side puts the cell centres a quarter of the full height and width from the
  // middle, and raises the zoom by log2(2) = 1.
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(four[i].lat, 53.8 + sgn[i][0] * h / 4, 1e-12);
    EXPECT_NEAR(four[i].lng, -1.55 + sgn[i][1] * w / 4, 1e-12);
    EXPECT_NEAR(four[i].zoom, base_zoom(5000, 53.8) + 1, 1e-12);
  }
  auto nine = search::grid_cells(v, 3);
  ASSERT_EQ(nine.size(), 9u);
  // In row-major order index 4 is the middle cell of the three by three, so it keeps the
  // viewport's own centre.
  EXPECT_NEAR(nine[4].lat, 53.8, 1e-12);
  EXPECT_NEAR(nine[4].lng, -1.55, 1e-12);
  EXPECT_NEAR(nine[4].zoom, base_zoom(5000, 53.8) + std::log2(3.0), 1e-12);
}

TEST(GridCells, PolarLatitudeClampsCosine) {
  auto cells = search::grid_cells({1000, 0, 89.99}, 1);
  EXPECT_NEAR(cells[0].zoom, std::log2(156543.03392 * 0.01 * 900 / 1000), 1e-12);
  auto split = search::grid_cells({1000, 0, 89.99}, 2);
  // The cosine of 89.99 degrees is about 0.00017, so the floor of 0.01 applies to the width as
  // well as to the zoom. Neighbouring cells of a split in two lie half a width apart.
  double w = 1280 * (1000 / 111320.0) / 900 / 0.01;
  EXPECT_NEAR(split[1].lng - split[0].lng, w / 2, 1e-9);
}

TEST(SplitCell, QuartersOneZoomCloser) {
  MapCenter c{53.8, -1.55, 14};
  auto q = search::split_cell(c);
  ASSERT_EQ(q.size(), 4u);
  for (const auto& s : q) EXPECT_NEAR(s.zoom, 15, 1e-9);
  // The quarters keep the grid's order, so the first is the south-west one and the last the
  // north-east one.
  EXPECT_LT(q[0].lat, c.lat);
  EXPECT_LT(q[0].lng, c.lng);
  EXPECT_GT(q[3].lat, c.lat);
  EXPECT_GT(q[3].lng, c.lng);
  EXPECT_NEAR((q[0].lat + q[3].lat) / 2, c.lat, 1e-12);
}

TEST(SearchState, IngestRules) {
  std::vector<std::string> seen;
  search::SearchState st([&](const store::Place& p) { seen.push_back(p.name); });
  using K = search::ResponseKind;

  st.ingest(K::Search, body({}, false));  // first response without places: not exhausted
  EXPECT_FALSE(st.exhausted());
  EXPECT_FALSE(st.viewport());
  st.ingest(K::Search, body({"a", "b"}, true, 1000));
  st.ingest(K::Search, body({"b", "c"}, true, 2000));  // b again: once only
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(st.viewport()->span, 1000);  // the first viewport stays
  // The first response, which had neither places nor a viewport, counts here too.
  EXPECT_EQ(st.generation(), 3u);

  // An empty page means the end of the list only now that earlier pages have brought places.
  st.ingest(K::Search, body({}));
  EXPECT_TRUE(st.exhausted());
  st.ingest(K::Search, "not json");  // still a page; still exhausted
  EXPECT_TRUE(st.exhausted());
  EXPECT_EQ(st.responses(), 5u);
  st.ingest(K::Search, body({"d"}));
  EXPECT_FALSE(st.exhausted());

  // This record stops at its name and has no index 78, yet it must count as the place whose id and
  // name were both "c" in the search response.
  st.ingest(K::Place, place_body("c"));  // seen already through a search response
  st.ingest(K::Place, place_body("e"));
  st.ingest(K::Place, place_body("f", 6));  // root too short: no place
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(st.responses(), 6u);  // place responses are not pages
  // Six search and three place responses: even the unreadable page and the short root move the
  // generation on, so a waiter wakes for them.
  EXPECT_EQ(st.generation(), 9u);

  auto snap = st.snapshot(3);
  ASSERT_EQ(snap.places.size(), 3u);
  EXPECT_EQ(snap.places[2].name, "c");
  // A limit of 0 means no limit.
  EXPECT_EQ(st.snapshot(0).places.size(), 5u);
}

TEST(SearchState, PlaceFirstThenSearch) {
  int calls = 0;
  search::SearchState st([&](const store::Place&) { ++calls; });
  st.ingest(search::ResponseKind::Place, place_body("x"));
  st.ingest(search::ResponseKind::Search, body({"x"}));
  EXPECT_EQ(calls, 1);
}

TEST(SearchState, WaitWakesOnIngestAndTimesOut) {
  search::SearchState st(nullptr);
  auto t0 = rt::Clock::now();
  EXPECT_FALSE(st.wait_past(0, t0 + std::chrono::milliseconds(50)));
  EXPECT_GE(rt::Clock::now() - t0, std::chrono::milliseconds(50));

  // The body "x" holds no places, but its ingest still raises the generation from 0 to 1. The
  // thread is declared after st, so it is joined before st is destroyed.
  std::jthread feeder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    st.ingest(search::ResponseKind::Search, "x");
  });
  EXPECT_TRUE(st.wait_past(0, rt::Clock::now() + std::chrono::seconds(10)));
  EXPECT_TRUE(st.wait_past(0, rt::Clock::now()));  // already past: at once
}
