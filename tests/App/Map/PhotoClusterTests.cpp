/*
 * Checks how PhotoCluster::make sorts map points into a grid of square cells measured in degrees
 * and turns each occupied cell into one cluster. An optional region sets the cell size and drops
 * points too far from its centre; without one the cells are 22.5 degrees wide. A cluster's id is
 * its latitude index and longitude index joined by a colon, which lets the tests check cell
 * placement and output order by comparing ids.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "Pelvaro/App/Map/PhotoCluster.h"

namespace pelvaro {
namespace {

MapPoint at(std::int64_t id, double latitude, double longitude) { return MapPoint{id, latitude, longitude, {}}; }

// Keeps the order of the clusters, so one comparison checks both the cells and their ranking.
std::vector<std::string> ids(const std::vector<PhotoCluster>& clusters) {
  std::vector<std::string> result;
  for (const auto& cluster : clusters) result.push_back(cluster.id);
  return result;
}

TEST(PhotoClusterTest, OnePointMakesOneClusterAroundIt) {
  const std::vector<MapPoint> points{at(7, 48.1, 11.5)};
  const auto clusters = PhotoCluster::make(points, std::nullopt);
  ASSERT_EQ(clusters.size(), 1u);
  // 48.1 / 22.5 is about 2.14 and 11.5 / 22.5 about 0.51, which round down to 2 and 0.
  EXPECT_EQ(clusters[0].id, "2:0");
  EXPECT_EQ(clusters[0].count, 1);
  EXPECT_EQ(clusters[0].coverID, 7);
  EXPECT_EQ(clusters[0].center, (Coordinate{48.1, 11.5}));
  // The region reaches 0.00001 degrees beyond the points on each side, so even a single point gets
  // an area that is not empty.
  EXPECT_NEAR(clusters[0].region.minLatitude, 48.09999, 1e-12);
  EXPECT_NEAR(clusters[0].region.maxLatitude, 48.10001, 1e-12);
  EXPECT_NEAR(clusters[0].region.minLongitude, 11.49999, 1e-12);
  EXPECT_NEAR(clusters[0].region.maxLongitude, 11.50001, 1e-12);

  EXPECT_TRUE(PhotoCluster::make({}, std::nullopt).empty());
  EXPECT_TRUE(PhotoCluster::make({}, CoordinateRegion{{50, 10}, 2, 4}).empty());
}

// Indices round down and not toward zero: -0.1 / 22.5 gives -1, where truncation would merge it
// with cell 0. Longitudes 180 and -180 land in cells 8 and -8 although they are the same meridian,
// and negative zero must read as plain 0.
TEST(PhotoClusterTest, CellsBeginAtTheirBorderAndCountTowardMinusInfinity) {
  const struct {
    double latitude;
    double longitude;
    const char* id;
  } cases[] = {
      {45.0, 0, "2:0"},  {-22.5, 0, "-1:0"},  {-0.0, 0, "0:0"}, {-0.1, 0, "-1:0"},
      {0, 179.9, "0:7"}, {0, -179.9, "0:-8"}, {90, 180, "4:8"}, {-90, -180, "-4:-8"},
  };
  for (const auto& c : cases) {
    const std::vector<MapPoint> points{at(1, c.latitude, c.longitude)};
    EXPECT_EQ(ids(PhotoCluster::make(points, std::nullopt)), std::vector<std::string>{c.id})
        << c.latitude << ", " << c.longitude;
  }
}

TEST(PhotoClusterTest, CellSizeFollowsTheLargerSpan) {
  EXPECT_EQ(PhotoCluster::cellSize(std::nullopt), 22.5);
  // The cell is an eighth of the larger span: 4 / 8 = 0.5 here and 80 / 8 = 10 below. For the last
  // case 0.002 / 8 would be 0.00025, so the expected 0.0005 is a lower bound.
  EXPECT_EQ(PhotoCluster::cellSize(CoordinateRegion{{50, 10}, 2, 4}), 0.5);
  EXPECT_EQ(PhotoCluster::cellSize(CoordinateRegion{{0, 0}, 80, 3}), 10);
  EXPECT_EQ(PhotoCluster::cellSize(CoordinateRegion{{0, 0}, 0.001, 0.002}), 0.0005);
}

TEST(PhotoClusterTest, KeepsPointsWithinAWholeSpanOfTheCentreAcrossTheDateLine) {
  // Spans of 2 and 4 degrees keep latitudes 48 to 52 and longitudes 6 to 14, limits included,
  // twice the visible extent on each axis.
  const CoordinateRegion berlin{{50, 10}, 2, 4};
  const struct {
    CoordinateRegion region;
    MapPoint point;
    bool kept;
  } cases[] = {
      {berlin, at(1, 51.9, 13.9), true},  // outside the visible area, within a span
      {berlin, at(1, 52.1, 10), false},
      {berlin, at(1, 52, 14), true},  // exactly at the limit
      {berlin, at(1, 50, 14.01), false},
      // Across the ±180° meridian longitudes are three degrees apart, not 357.
      {CoordinateRegion{{0, 179}, 10, 10}, at(1, 0, -178), true},
      {CoordinateRegion{{0, -179}, 10, 10}, at(1, 0, 175), true},
      {CoordinateRegion{{0, 179}, 10, 10}, at(1, 0, -168), false},
  };
  for (const auto& c : cases) {
    const std::vector<MapPoint> points{c.point};
    EXPECT_EQ(PhotoCluster::make(points, c.region).size(), c.kept ? 1u : 0u)
        << c.point.latitude << ", " << c.point.longitude;
  }
}

TEST(PhotoClusterTest, ACellAveragesItsPointsAndTakesTheFirstAsCover) {
  const std::vector<MapPoint> points{at(5, 48.2, 11.6), at(3, 48.0, 11.4), at(9, -33.9, 151.2)};
  const auto clusters = PhotoCluster::make(points, std::nullopt);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].count, 2);
  // The cover is the first point in input order, id 5, and not the one with the lowest id, 3.
  EXPECT_EQ(clusters[0].coverID, 5);
  EXPECT_NEAR(clusters[0].center.latitude, 48.1, 1e-12);
  EXPECT_NEAR(clusters[0].center.longitude, 11.5, 1e-12);
  EXPECT_NEAR(clusters[0].region.minLatitude, 47.99999, 1e-12);
  EXPECT_NEAR(clusters[0].region.maxLatitude, 48.20001, 1e-12);
  EXPECT_NEAR(clusters[0].region.minLongitude, 11.39999, 1e-12);
  EXPECT_NEAR(clusters[0].region.maxLongitude, 11.60001, 1e-12);
  EXPECT_EQ(clusters[1].count, 1);
  EXPECT_EQ(clusters[1].coverID, 9);
}

TEST(PhotoClusterTest, IdenticalPointsShareOneCluster) {
  const std::vector<MapPoint> points(1000, at(4, 35.68, 139.69));
  const auto clusters = PhotoCluster::make(points, CoordinateRegion{{35.68, 139.69}, 0.01, 0.01});
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].count, 1000);
  // The tolerance is wider than elsewhere to allow for rounding over a thousand values.
  EXPECT_NEAR(clusters[0].center.latitude, 35.68, 1e-9);
}

// A region keeps at most 17 cells on each axis, so the limit of 400 markers
// is never reached; the order is what counts.
TEST(PhotoClusterTest, LargestClustersComeFirstAndEqualOnesInTheOrderTheyWereMet) {
  // Cell 2:0 holds ids 2, 3 and 6 and leads with three points, although 0:0, with ids 1 and 5, was
  // met first. The two single points tie, so -3:4 (id 4) precedes 3:7 (id 7).
  const std::vector<MapPoint> points{at(1, 10, 10), at(2, 50, 10), at(3, 50, 11), at(4, -50, 100),
                                     at(5, 10, 11), at(6, 50, 12), at(7, 70, 170)};
  EXPECT_EQ(ids(PhotoCluster::make(points, std::nullopt)), (std::vector<std::string>{"2:0", "0:0", "-3:4", "3:7"}));
}

TEST(PhotoClusterTest, PointsWithoutACellAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // NaN and infinity have no cell, and 1e300, though finite, gives an index far beyond any integer
  // type. Only id 4 is left.
  const std::vector<MapPoint> points{at(1, nan, 10), at(2, 10, infinity), at(3, 1e300, 0), at(4, 10, 10)};
  EXPECT_EQ(ids(PhotoCluster::make(points, std::nullopt)), std::vector<std::string>{"0:0"});
  // Repeats the check with a region, where the distance test comes into play: comparisons with NaN
  // are false, so a bad point must not slip through as near enough.
  EXPECT_EQ(PhotoCluster::make(points, CoordinateRegion{{10, 10}, 1, 1}).size(), 1u);
}

}  // namespace
}  // namespace pelvaro
