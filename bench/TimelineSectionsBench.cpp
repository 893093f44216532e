// Grouping a large timeline into day sections in Berlin time, and one title.
//
//   build/bench/bench/TimelineSectionsBench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "PelvaroCore/TimelineSections.h"

namespace pelvaro {
namespace {

// `count` photos over ten years, newest first as the timeline returns them, the
// last 1% undated.
std::vector<TimelineItem> timelineItems(std::int64_t count) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::int64_t> capture(1'400'000'000'000, 1'715'000'000'000);
  std::vector<TimelineItem> items;
  items.reserve(static_cast<std::size_t>(count));
  for (std::int64_t id = 1; id <= count; ++id) {
    std::optional<Date> capturedAt;
    if (id % 100 != 0) capturedAt = dateFromMilliseconds(capture(random));
    items.emplace_back(id, capturedAt, 4032, 3024, AnalysisState::thumbnailed, 0);
  }
  std::stable_sort(items.begin(), items.end(), TimelineItem::inTimelineOrder);
  return items;
}

void GroupSections(benchmark::State& state) {
  const auto items = timelineItems(state.range(0));
  const Calendar berlin("Europe/Berlin");
  std::size_t sections = 0;
  for (auto _ : state) {
    auto grouped = TimelineSections::group(items, berlin);
    sections = grouped.size();
    benchmark::DoNotOptimize(grouped);
  }
  state.counters["sections"] = static_cast<double>(sections);
}

// One section header: the views title every visible section on each repaint.
void Title(benchmark::State& state) {
  const Calendar berlin("Europe/Berlin");
  const auto now = dateFromMilliseconds(1'715'000'000'000);
  const auto day = berlin.startOfDay(dateFromMilliseconds(1'600'000'000'000));
  for (auto _ : state) benchmark::DoNotOptimize(TimelineSections::title(day, now, berlin, "de_DE"));
}

BENCHMARK(GroupSections)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(Title)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelvaro

BENCHMARK_MAIN();
