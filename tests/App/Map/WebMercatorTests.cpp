#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Pelvaro/App/Map/WebMercator.h"

namespace pelvaro {
namespace {

using namespace mercator;

TEST(WebMercator, ProjectionRoundTripsAndKnownPlaces) {
  const struct {
    Coordinate place;
    int zoom;
  } cases[] = {
      {{0, 0}, 1}, {{48.1374, 11.5755}, 12}, {{-33.8568, 151.2153}, 17}, {{64.1466, -21.9426}, 5}, {{-84, 179.99}, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zoom);
    const auto point = project(c.place, c.zoom);
    ASSERT_TRUE(point);
    const auto back = unproject(*point, c.zoom);
    EXPECT_NEAR(back.latitude, c.place.latitude, 1e-9);
    EXPECT_NEAR(back.longitude, c.place.longitude, 1e-9);
  }
  // Null Island is the middle of the world; the date line its two edges.
  const auto middle = project({0, 0}, 3);
  EXPECT_DOUBLE_EQ(middle->x, worldSize(3) / 2);
  EXPECT_DOUBLE_EQ(middle->y, worldSize(3) / 2);
  EXPECT_NEAR(project({0, 180}, 3)->x, 0, 1e-9) << "180° east is 180° west";
  EXPECT_NEAR(project({0, -190}, 3)->x, project({0, 170}, 3)->x, 1e-9);
  EXPECT_NEAR(project({89.9, 0}, 3)->y, 0, 1e-6) << "the poles are cut off at the world's edge";
}

TEST(WebMercator, APositionThatIsNotFiniteHasNoPlace) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Coordinate place : {Coordinate{nan, 0}, Coordinate{0, nan}, Coordinate{inf, 0}, Coordinate{0, -inf}}) {
    EXPECT_FALSE(project(place, 4));
  }
}

TEST(WebMercator, ZoomToFitShowsTheWholeRegion) {
  // Two photos a few metres apart are framed at the closest zoom.
  EXPECT_EQ(zoomToFit({{48.1374, 11.5755}, 0.005, 0.005}, 800, 500), 16);
  EXPECT_EQ(zoomToFit({{48.1374, 11.5755}, 0.00001, 0.00001}, 800, 500), kMaxZoom);
  EXPECT_EQ(zoomToFit({{0, 0}, 170, 360}, 800, 500), kMinZoom);
  // The zoom found is the last one at which the region still fits.
  auto fits = [](const CoordinateRegion& region, int zoom) {
    const auto& c = region.center;
    const double height = project({c.latitude - region.latitudeDelta / 2, c.longitude}, zoom)->y -
                          project({c.latitude + region.latitudeDelta / 2, c.longitude}, zoom)->y;
    return height <= 500 && region.longitudeDelta / 360 * worldSize(zoom) <= 800;
  };
  for (const CoordinateRegion region : {CoordinateRegion{{40, -3}, 12, 20}, CoordinateRegion{{-60, 170}, 0.3, 0.1},
                                        CoordinateRegion{{10, 10}, 0.02, 0.08}}) {
    const int zoom = zoomToFit(region, 800, 500);
    EXPECT_TRUE(fits(region, zoom));
    EXPECT_FALSE(fits(region, zoom + 1));
  }
}

TEST(WebMercator, AViewKeepsToTheWorldNorthAndSouth) {
  const auto middleY = [](const Coordinate& center, int zoom) { return project(center, zoom)->y; };
  struct Case {
    Coordinate center;
    int zoom;
    double height;
    double expectedY;
  };
  // At zoom 2 the world is 1024 pixels high.
  const Case cases[] = {
      {{51.18, -1.83}, 2, 500, 342.0},  // inside: unchanged
      {{80, 10}, 2, 500, 250},          // near the north edge: its edge at the top
      {{-84, 10}, 2, 500, 1024 - 250},  // near the south edge
      {{51.18, -1.83}, 1, 600, 256},    // a world lower than the view: in its middle
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.center.latitude);
    const auto kept = keptInWorld(c.center, c.zoom, c.height);
    EXPECT_NEAR(middleY(kept, c.zoom), c.expectedY, 0.5);
    EXPECT_EQ(kept.longitude, c.center.longitude);
  }
}

TEST(WebMercator, TileAddresses) {
  EXPECT_EQ(tileURL("https://tiles.example/{z}/{x}/{y}.png", 4, 3, 7), "https://tiles.example/4/3/7.png");
  EXPECT_EQ(tileURL("http://h/{z}/{x}/{y}", 2, -1, 0), "http://h/2/3/0") << "x wraps around the world";
  EXPECT_EQ(tileURL("http://h/{z}/{x}/{y}", 2, 4, 1), "http://h/2/0/1");
  EXPECT_EQ(tileURL("http://h/{q}{z", 1, 0, 0), "http://h/{q}{z");
}

}  // namespace
}  // namespace pelvaro
