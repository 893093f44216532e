/*
 * Converts between degrees and world pixels in Web Mercator and derives zoom, camera limits,
 * visible region and tile addresses from that. The functions keep no state; worldSize() gives them
 * a common scale. Heights go through project() or unproject() because latitude, unlike longitude,
 * is not proportional to pixels.
 */
#include "Pelvaro/App/Map/WebMercator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelvaro::mercator {

double worldSize(int zoom) { return std::ldexp(static_cast<double>(kTileSize), zoom); }

std::optional<WorldPoint> project(const Coordinate& coordinate, int zoom) {
  if (!std::isfinite(coordinate.latitude) || !std::isfinite(coordinate.longitude)) return std::nullopt;
  const double size = worldSize(zoom);
  double longitude = std::fmod(coordinate.longitude + 180.0, 360.0);
  // fmod keeps the sign: -190° becomes -10, then 350, the same place as 170°.
  if (longitude < 0) longitude += 360.0;
  const double latitude = std::clamp(coordinate.latitude, -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180.0;
  // Runs from 0 in the north to 1 in the south; at the equator the logarithm is 0 and y is 0.5.
  const double y = (1.0 - std::log(std::tan(latitude) + 1.0 / std::cos(latitude)) / std::numbers::pi) / 2.0;
  return WorldPoint{longitude / 360.0 * size, y * size};
}

Coordinate unproject(const WorldPoint& point, int zoom) {
  const double size = worldSize(zoom);
  double x = std::fmod(point.x, size);
  if (x < 0) x += size;
  const double y = std::clamp(point.y, 0.0, size);
  const double latitude = std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y / size))) * 180.0 / std::numbers::pi;
  return {latitude, x / size * 360.0 - 180.0};
}

int zoomToFit(const CoordinateRegion& region, double width, double height) {
  const auto& c = region.center;
  // Tries the closest zoom first. A span of 90° in 1024 pixels fits at zoom 4, where the world is
  // 4096 wide, if the height fits too. kMinZoom is returned even when nothing fits.
  for (int zoom = kMaxZoom; zoom > kMinZoom; --zoom) {
    const auto north = project({c.latitude + region.latitudeDelta / 2, c.longitude}, zoom);
    const auto south = project({c.latitude - region.latitudeDelta / 2, c.longitude}, zoom);
    if (!north || !south) return kMinZoom;
    const double spanX = region.longitudeDelta / 360.0 * worldSize(zoom);
    if (spanX <= width && south->y - north->y <= height) return zoom;
  }
  return kMinZoom;
}

Coordinate keptInWorld(const Coordinate& center, int zoom, double height) {
  auto middle = project(center, zoom);
  if (!middle) return center;
  const double world = worldSize(zoom);
  // The lower world is handled first because clamp needs its lower bound not above its upper one.
  // At zoom 1, a 400 pixel view keeps y within 200 to 312.
  const double y = world <= height ? world / 2 : std::clamp(middle->y, height / 2, world - height / 2);
  // Within the world the centre stays exactly as it was.
  if (y == middle->y) return center;
  return {unproject({middle->x, y}, zoom).latitude, center.longitude};
}

CoordinateRegion visibleRegion(const Coordinate& center, int zoom, double width, double height) {
  const auto middle = project(center, zoom).value_or(WorldPoint{});
  // unproject() pins y to the world, so space beyond its edges adds no latitude.
  const auto north = unproject({middle.x, middle.y - height / 2}, zoom);
  const auto south = unproject({middle.x, middle.y + height / 2}, zoom);
  const double longitudeDelta = std::min(360.0, width / worldSize(zoom) * 360.0);
  return {center, north.latitude - south.latitude, longitudeDelta};
}

std::string tileURL(std::string_view urlTemplate, int zoom, int x, int y) {
  const int tiles = 1 << zoom;
  // Adding tiles corrects a negative remainder: at zoom 2, x = -1 becomes 3.
  x = ((x % tiles) + tiles) % tiles;
  std::string url;
  url.reserve(urlTemplate.size() + 16);
  for (std::size_t i = 0; i < urlTemplate.size();) {
    const auto rest = urlTemplate.substr(i);
    if (rest.starts_with("{z}")) {
      url += std::to_string(zoom);
    } else if (rest.starts_with("{x}")) {
      url += std::to_string(x);
    } else if (rest.starts_with("{y}")) {
      url += std::to_string(y);
    } else {
      url += urlTemplate[i++];
      continue;
    }
    i += 3;
  }
  return url;
}

}  // namespace pelvaro::mercator
