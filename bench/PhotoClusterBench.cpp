// Clustering the located photos for one view of the map, against a plain pass
// over the same points that only sums the coordinates of those near the view:
// the least any clustering must do.
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "Pelvaro/App/Map/PhotoCluster.h"

namespace {

using namespace pelvaro;

// A library's located photos as the map loads them, newest first: runs of
// photos taken at one place (a day in a city, a trip), a few hundred places in
// all, and one photo in ten somewhere else.
std::vector<MapPoint> libraryPoints(std::size_t count) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> latitude(-60, 70), longitude(-180, 180);
  std::vector<Coordinate> places(300);
  for (auto& place : places) place = {latitude(random), longitude(random)};
  std::normal_distribution<double> spread(0, 0.05);
  std::uniform_int_distribution<std::size_t> pick(0, places.size() - 1), runLength(5, 200);
  std::uniform_int_distribution<int> elsewhere(0, 9);
  std::vector<MapPoint> points;
  points.reserve(count);
  while (points.size() < count) {
    const auto& place = places[pick(random)];
    for (std::size_t n = runLength(random); n > 0 && points.size() < count; --n) {
      const auto id = static_cast<std::int64_t>(points.size());
      if (elsewhere(random) == 0) {
        points.push_back({id, latitude(random), longitude(random), {}});
      } else {
        points.push_back({id, place.latitude + spread(random), place.longitude + spread(random), {}});
      }
    }
  }
  return points;
}

const std::vector<MapPoint>& points() {
  static const auto value = libraryPoints(100'000);
  return value;
}

// The whole world, a continent, and a city.
const CoordinateRegion kViews[] = {{{20, 0}, 140, 360}, {{50, 10}, 30, 40}, {{48.1, 11.5}, 0.2, 0.3}};

void clusters(benchmark::State& state) {
  const auto view = kViews[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(PhotoCluster::make(points(), view));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points().size()));
}

void plainPass(benchmark::State& state) {
  const auto view = kViews[state.range(0)];
  for (auto _ : state) {
    double latitudes = 0, longitudes = 0;
    for (const auto& point : points()) {
      if (std::abs(point.latitude - view.center.latitude) > view.latitudeDelta) continue;
      if (std::abs(point.longitude - view.center.longitude) > view.longitudeDelta) continue;
      latitudes += point.latitude;
      longitudes += point.longitude;
    }
    benchmark::DoNotOptimize(latitudes);
    benchmark::DoNotOptimize(longitudes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points().size()));
}

}  // namespace

int main(int argc, char** argv) {
  return pelvaro::bench::runComparison(
      argc, argv, [](const std::filesystem::path&) { points(); },
      [] {
        for (int view = 0; view < 3; ++view) {
          benchmark::RegisterBenchmark("Clusters/view", clusters)->Arg(view)->Unit(benchmark::kMillisecond);
          benchmark::RegisterBenchmark("PlainPass/view", plainPass)->Arg(view)->Unit(benchmark::kMillisecond);
        }
      },
      "Clusters", "PlainPass");
}
