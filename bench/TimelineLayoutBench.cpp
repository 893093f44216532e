// The timeline grid's layout: building it for a whole timeline (once per change
// of the photos, the width or the thumbnail size) and the lookups every scroll
// step makes (the visible band and the pinned header). Photos come in days of 1
// to 60, about 30 on average.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Pelvaro/Model/TimelineLayout.h"

namespace pelvaro {
namespace {

std::vector<std::size_t> dayCounts(std::size_t items) {
  std::vector<std::size_t> counts;
  std::size_t total = 0;
  for (std::size_t day = 0; total < items; ++day) {
    const std::size_t count = std::min<std::size_t>(day * 37 % 60 + 1, items - total);
    counts.push_back(count);
    total += count;
  }
  return counts;
}

const TimelineLayout::Metrics kMetrics{1200, 160, 34, true, true};

void BM_Layout(benchmark::State& state) {
  const auto counts = dayCounts(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    TimelineLayout layout(kMetrics, counts);
    benchmark::DoNotOptimize(layout.contentHeight());
  }
  state.counters["sections"] = static_cast<double>(counts.size());
}
BENCHMARK(BM_Layout)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// One scroll step: the band on screen and the header pinned over it.
void BM_VisibleRange(benchmark::State& state) {
  const auto counts = dayCounts(static_cast<std::size_t>(state.range(0)));
  const TimelineLayout layout(kMetrics, counts);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> offsets(0, layout.contentHeight() - 800);
  std::vector<double> tops(4096);
  for (auto& top : tops) top = offsets(random);
  std::size_t next = 0;
  for (auto _ : state) {
    const double top = tops[next++ % tops.size()];
    benchmark::DoNotOptimize(layout.range(top, top + 800));
    benchmark::DoNotOptimize(layout.pinnedHeader(top));
  }
}
BENCHMARK(BM_VisibleRange)->Arg(100'000)->Arg(1'000'000);

void BM_ItemAt(benchmark::State& state) {
  const auto counts = dayCounts(static_cast<std::size_t>(state.range(0)));
  const TimelineLayout layout(kMetrics, counts);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> ys(0, layout.contentHeight());
  std::uniform_real_distribution<double> xs(0, kMetrics.width);
  std::vector<std::pair<double, double>> points(4096);
  for (auto& point : points) point = {xs(random), ys(random)};
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& [x, y] = points[next++ % points.size()];
    benchmark::DoNotOptimize(layout.itemAt(x, y));
  }
}
BENCHMARK(BM_ItemAt)->Arg(100'000)->Arg(1'000'000);

}  // namespace
}  // namespace pelvaro
