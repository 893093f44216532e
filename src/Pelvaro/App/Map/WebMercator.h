#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Pelvaro/App/Map/PhotoCluster.h"

namespace pelvaro::mercator {

// The square raster tiles of web maps: the world at zoom z is 2^z × 2^z tiles
// of 256 × 256 pixels in the Web Mercator projection.
constexpr int kTileSize = 256;
constexpr int kMinZoom = 1;
constexpr int kMaxZoom = 19;
// Beyond this latitude the projection runs off to infinity; maps cut it off.
constexpr double kMaxLatitude = 85.0511287798066;

// A position in pixels of the whole world at one zoom level, from its north-west corner.
struct WorldPoint {
  double x = 0;
  double y = 0;
};

double worldSize(int zoom);

// Nothing when the coordinate is not finite; latitudes beyond the cut-off are
// pinned to it, longitudes taken modulo 360°.
std::optional<WorldPoint> project(const Coordinate& coordinate, int zoom);
// The inverse; x wraps around the world.
Coordinate unproject(const WorldPoint& point, int zoom);

// The largest zoom at which `region` fits into `width` × `height` pixels,
// within the zoom limits.
int zoomToFit(const CoordinateRegion& region, double width, double height);

// `center` moved north or south so that a view `height` pixels high shows no
// space beyond the world's edges; a world lower than the view sits in its middle.
Coordinate keptInWorld(const Coordinate& center, int zoom, double height);

// The region a `width` × `height` view centred on `center` shows at `zoom`.
CoordinateRegion visibleRegion(const Coordinate& center, int zoom, double width, double height);

// The address of one tile from a template with the placeholders "{z}", "{x}"
// and "{y}"; `x` is wrapped into the world, `y` must lie inside it.
std::string tileURL(std::string_view urlTemplate, int zoom, int x, int y);

}  // namespace pelvaro::mercator
