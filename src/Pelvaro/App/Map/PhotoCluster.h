#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

// A position on the earth in degrees.
struct Coordinate {
  double latitude = 0;
  double longitude = 0;

  friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

// The part of the world a map shows: its centre and its full height and width
// in degrees.
struct CoordinateRegion {
  Coordinate center;
  double latitudeDelta = 0;
  double longitudeDelta = 0;

  friend bool operator==(const CoordinateRegion&, const CoordinateRegion&) = default;
};

// One marker of the map: the located photos of one cell of a square grid in
// degrees whose cell size follows the region the map shows.
struct PhotoCluster {
  // "<latitude index>:<longitude index>" of the cell; ids of different cell
  // sizes name different cells.
  std::string id;
  // The mean of the photos' latitudes and of their longitudes.
  Coordinate center;
  std::int64_t count = 0;
  // The first photo of the cell in input order; the map loads newest first.
  std::int64_t coverID = 0;
  // The photos' bounding box widened by 0.00001 degree on every side: the
  // timeline's region filter when the cluster is chosen.
  MapRegion region;

  static constexpr std::size_t kLimit = 400;

  // The clusters of the photos near `visible` (all photos without a region),
  // largest first, at most `kLimit`. A point is near when it lies within a whole
  // span of the centre in both directions; longitudes are compared across the
  // ±180° meridian. Points whose cell cannot be computed are left out.
  static std::vector<PhotoCluster> make(std::span<const MapPoint> points,
                                        const std::optional<CoordinateRegion>& visible);

  // The side of a cell in degrees for a region: an eighth of its larger span,
  // at least 0.0005; 22.5 without a region.
  static double cellSize(const std::optional<CoordinateRegion>& visible);

  friend bool operator==(const PhotoCluster&, const PhotoCluster&) = default;
};

}  // namespace pelvaro
