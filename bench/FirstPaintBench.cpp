// Launch of the real application on Qt's offscreen platform: the time from
// starting the binary to the first painted thumbnails with an index of 100,000
// photos, against the time to the first painted window with an empty index.
// The large index is one local folder of the first-sync benchmark's small
// colour photos, synced before by the application's own first sync; at launch
// the application syncs the folder again (lists its 100,000 files and finds
// them unchanged) while it paints, as it does after every start. Both are launched in every iteration, one after the
// other, and the ratio of the two sums is printed as `ratio`. Each launch ends with SIGTERM, the way a session end
// quits the application, before the next one starts.
//
//   PELVARO_BENCH_DATA=/work/benchdata build/bench/bench/FirstPaintBench
//   PELVARO_BENCH_PHOTOS=100000 (the default) sets the size of the large index.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "AppHomes.h"
#include "AppLaunch.h"

namespace pelvaro {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Starts the application with `home` and returns the time from the start to the
// log line holding `mark`; then quits it and waits for its end.
Milliseconds launch(const std::filesystem::path& home, const std::string& mark) {
  bench::useHome(home);
  bench::LaunchedApp app(PELVARO_APP_BINARY);
  std::optional<Milliseconds> found;
  std::string output;
  while (!found) {
    const auto piece = app.read(std::chrono::minutes(1));
    if (!piece) break;
    output += *piece;
    if (output.find(mark) != std::string::npos) found = Clock::now() - app.start();
  }
  if (!found) throw std::runtime_error("\"" + mark + "\" never came; the log:\n" + output);
  return *found;
}

void FirstPaint(benchmark::State& state) {
  auto& homes = bench::SyncedHomes::shared();
  Milliseconds empty{0}, large{0};
  try {
    for (auto _ : state) {
      empty += launch(homes.empty, "Fenster gezeichnet");
      const auto time = launch(homes.large, "Erste Vorschaubilder gezeichnet");
      large += time;
      state.SetIterationTime(std::chrono::duration<double>(time).count());
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  state.counters["photos"] = static_cast<double>(homes.count);
  state.counters["emptyMs"] = empty.count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = large / empty;
}

BENCHMARK(FirstPaint)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelvaro

BENCHMARK_MAIN();
