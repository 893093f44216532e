#include "Pelvaro/App/Map/PhotoCluster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelvaro {

namespace {

constexpr double kRegionMargin = 0.00001;

// The running sums and bounds of one cell's photos.
struct Bucket {
  std::int64_t latIndex = 0;
  std::int64_t lonIndex = 0;
  std::int64_t count = 0;
  double latSum = 0;
  double lonSum = 0;
  double minLat = 90;
  double maxLat = -90;
  double minLon = 180;
  double maxLon = -180;
  std::int64_t cover = 0;
};

// The cell index of a coordinate, toward minus infinity; nothing when it is
// not a finite number that fits 64 bits.
std::optional<std::int64_t> cellIndex(double degrees, double cellSize) {
  const double index = std::floor(degrees / cellSize);
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(index) || index < -kLimit || index >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(index);
}

bool near(const MapPoint& point, const CoordinateRegion& region) {
  if (std::abs(point.latitude - region.center.latitude) > region.latitudeDelta) return false;
  // Longitudes wrap: 179 and -178 are three degrees apart.
  double apart = std::abs(point.longitude - region.center.longitude);
  if (apart > 360) apart = std::fmod(apart, 360.0);  // never for longitudes within ±180
  return std::min(apart, 360.0 - apart) <= region.longitudeDelta;
}

// Buckets by cell in one open-addressing table (linear probing): the whole
// computation is one pass over the points, so the table's lookup is its cost.
class BucketTable {
 public:
  BucketTable() : slots_(64, kEmpty) {}

  Bucket& at(std::int64_t latIndex, std::int64_t lonIndex, std::int64_t firstID) {
    // Photos come newest first, and photos taken one after the other were
    // mostly taken at one place: most lookups ask for the previous cell again.
    if (last_ < buckets_.size() && buckets_[last_].latIndex == latIndex && buckets_[last_].lonIndex == lonIndex) {
      return buckets_[last_];
    }
    if ((buckets_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t slot = hash(latIndex, lonIndex) & (slots_.size() - 1);
    while (slots_[slot] != kEmpty) {
      Bucket& bucket = buckets_[slots_[slot]];
      if (bucket.latIndex == latIndex && bucket.lonIndex == lonIndex) {
        last_ = slots_[slot];
        return bucket;
      }
      slot = (slot + 1) & (slots_.size() - 1);
    }
    slots_[slot] = static_cast<std::uint32_t>(buckets_.size());
    last_ = buckets_.size();
    Bucket& bucket = buckets_.emplace_back();
    bucket.latIndex = latIndex;
    bucket.lonIndex = lonIndex;
    bucket.cover = firstID;
    return bucket;
  }

  // In the order the cells were first met.
  const std::vector<Bucket>& buckets() const { return buckets_; }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

  static std::size_t hash(std::int64_t latIndex, std::int64_t lonIndex) {
    auto mixed = static_cast<std::uint64_t>(latIndex) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(lonIndex);
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(mixed ^ (mixed >> 32));
  }

  void grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, kEmpty);
    for (std::uint32_t i = 0; i < buckets_.size(); ++i) {
      std::size_t slot = hash(buckets_[i].latIndex, buckets_[i].lonIndex) & (slots.size() - 1);
      while (slots[slot] != kEmpty) slot = (slot + 1) & (slots.size() - 1);
      slots[slot] = i;
    }
    slots_ = std::move(slots);
  }

  std::vector<std::uint32_t> slots_;
  std::vector<Bucket> buckets_;
  std::size_t last_ = std::numeric_limits<std::size_t>::max();
};

PhotoCluster clusterOf(const Bucket& bucket) {
  const auto count = static_cast<double>(bucket.count);
  return PhotoCluster{std::to_string(bucket.latIndex) + ":" + std::to_string(bucket.lonIndex),
                      {bucket.latSum / count, bucket.lonSum / count},
                      bucket.count,
                      bucket.cover,
                      MapRegion{bucket.minLat - kRegionMargin, bucket.maxLat + kRegionMargin,
                                bucket.minLon - kRegionMargin, bucket.maxLon + kRegionMargin}};
}

}  // namespace

double PhotoCluster::cellSize(const std::optional<CoordinateRegion>& visible) {
  if (!visible) return 22.5;
  return std::max(std::max(visible->latitudeDelta, visible->longitudeDelta) * 0.125, 0.0005);
}

std::vector<PhotoCluster> PhotoCluster::make(std::span<const MapPoint> points,
                                             const std::optional<CoordinateRegion>& visible) {
  const double size = cellSize(visible);
  BucketTable table;
  for (const MapPoint& point : points) {
    if (visible && !near(point, *visible)) continue;
    const auto latIndex = cellIndex(point.latitude, size);
    const auto lonIndex = cellIndex(point.longitude, size);
    if (!latIndex || !lonIndex) continue;
    Bucket& bucket = table.at(*latIndex, *lonIndex, point.id);
    ++bucket.count;
    bucket.latSum += point.latitude;
    bucket.lonSum += point.longitude;
    bucket.minLat = std::min(bucket.minLat, point.latitude);
    bucket.maxLat = std::max(bucket.maxLat, point.latitude);
    bucket.minLon = std::min(bucket.minLon, point.longitude);
    bucket.maxLon = std::max(bucket.maxLon, point.longitude);
  }

  // Largest first; equal counts keep the order in which their cells were met.
  std::vector<const Bucket*> order;
  order.reserve(table.buckets().size());
  for (const Bucket& bucket : table.buckets()) order.push_back(&bucket);
  const std::size_t kept = std::min(order.size(), kLimit);
  std::partial_sort(
      order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
      [](const Bucket* a, const Bucket* b) { return a->count != b->count ? a->count > b->count : a < b; });

  std::vector<PhotoCluster> clusters;
  clusters.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) clusters.push_back(clusterOf(*order[i]));
  return clusters;
}

}  // namespace pelvaro
