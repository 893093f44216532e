// Memory of the whole application while a user pages through a library of
// 100,000 photos in a real window: the application binary on a virtual X
// server (Xvfb), on a home its own first sync made of small colour photos
// (320 x 240, each with its own capture date; those of FirstSyncBench). At
// launch it syncs the folder again and finds it unchanged; once that sync has
// ended, the grid gets the keyboard focus and the timeline is paged through
// from top to bottom with Page Down (xdotool), each page once all its pictures
// were drawn (the grid's log tells it at level "info"). Then it is quit with
// SIGTERM.
//
// Prints, from the process's /proc status, in MB:
//   - firstSyncPeakMB: the peak resident memory of the first sync that made
//     the home (once per run, on Qt's offscreen platform; aim at most 150),
//   - peakMB: the peak resident memory of the whole run (VmHWM; aim at most 150),
//   - endMB: the resident memory once the last page is drawn,
//   - syncedMB / syncedPeakMB: resident memory and its peak when the launch sync
//     has ended, before the paging,
//   - emptyMB: the baseline, the peak of the same binary on an empty library
//     (one empty folder) once its launch sync has ended, launched in the same
//     iteration,
//   - ratio: peakMB / emptyMB,
// the pages turned, the seconds the paging took (paging_s) and the
// application's CPU time per page turned (paging_cpu_ms_per_page); the time is
// from the start to the last page. Each repetition launches both; min, median
// and max are printed over the repetitions. A failed repetition makes the
// program end with status 1.
//
//   PELVARO_BENCH_DATA=/work/benchdata build/release/bench/AppScrollMemoryBench
//   PELVARO_BENCH_PHOTOS=100000 (the default) sets the size of the library,
//   PELVARO_BENCH_RUNS=3 (the default) the number of repetitions.
// With PELVARO_BENCH_LOG set, the application's log (but the pages) goes to
// standard error.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppHomes.h"
#include "AppLaunch.h"
#include "BenchSupport.h"

namespace pelvaro::bench {
namespace {

// The virtual screen, and the window filling most of it.
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr int kWindowWidth = 1600, kWindowHeight = 1000;
constexpr auto kPageLimit = std::chrono::seconds(60);

struct Launch {
  double syncedMB = 0;
  double syncedPeakMB = 0;
  double peakMB = 0;
  double endMB = 0;
  int pages = 0;
  double seconds = 0;     // from the start to the last page
  double pagingCpu = 0;   // CPU seconds of the paging
  double pagingTime = 0;  // seconds of the paging
};

// The scroll offset and its maximum of a "Seite gezeichnet: <offset> von <maximum>" line.
std::optional<std::pair<int, int>> drawnPage(const std::string& line) {
  const auto at = line.find("Seite gezeichnet: ");
  if (at == std::string::npos) return std::nullopt;
  int offset = 0, maximum = 0;
  if (std::sscanf(line.c_str() + at, "Seite gezeichnet: %d von %d", &offset, &maximum) != 2) return std::nullopt;
  return std::pair(offset, maximum);
}

// Launches the application in `home`, waits for the end of its launch sync and,
// with `page`, pages through the whole timeline.
Launch launch(const std::filesystem::path& home, bool pageThrough) {
  useHome(home);
  LaunchedApp app(PELVARO_APP_BINARY, "xcb");
  LogLines log(app);
  // An empty folder's sync never shows in the status line; the first search
  // for album suggestions, 20 s after the launch, comes after it.
  if (pageThrough)
    log.awaitSyncEnd();
  else
    log.await("Vorschläge gefunden");
  Launch result;
  result.syncedMB = statusMB(app.pid(), "VmRSS");
  result.syncedPeakMB = statusMB(app.pid(), "VmHWM");
  if (pageThrough) {
    const double cpuBefore = cpuSeconds(app.pid());
    const auto pagingStart = LaunchedApp::Clock::now();
    const auto found = programOutput({"xdotool", "search", "--name", "^Pelvaro$"});
    if (!found || found->empty()) throw std::runtime_error("no window named Pelvaro");
    const std::string window = found->substr(0, found->find('\n'));
    if (!programOutput(
            {"xdotool", "windowsize", "--sync", window, std::to_string(kWindowWidth), std::to_string(kWindowHeight)}))
      throw std::runtime_error("the window kept its size");
    // Without a window manager nobody gives the window the keyboard focus: a
    // click into the grid (on a photo, which it selects) does, until the first
    // Page Down turns a page.
    using Page = std::pair<int, int>;  // scroll offset, its maximum
    // The next page drawn whole at an offset other than `left`, within `limit`.
    auto nextPage = [&](std::optional<int> left, std::chrono::milliseconds limit) -> std::optional<Page> {
      const auto until = std::chrono::steady_clock::now() + limit;
      for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        const auto line = log.tryNext(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
        if (!line) return std::nullopt;
        if (const auto drawn = drawnPage(*line); drawn && drawn->first != left) return drawn;
      }
      return std::nullopt;
    };
    std::optional<Page> page;
    for (int attempt = 0; attempt < 10 && !page; ++attempt) {
      programOutput({"xdotool", "windowfocus", "--sync", window});
      programOutput({"xdotool", "mousemove", "--window", window, std::to_string(kWindowWidth * 2 / 3),
                     std::to_string(kWindowHeight / 2), "click", "1"});
      programOutput({"xdotool", "key", "--window", window, "Next"});
      page = nextPage(0, std::chrono::seconds(2));
    }
    if (!page) throw std::runtime_error("Page Down turned no page");
    for (result.pages = 2; page->first < page->second; ++result.pages) {
      if (!programOutput({"xdotool", "key", "--window", window, "Next"}))
        throw std::runtime_error("Page Down was not sent");
      page = nextPage(page->first, kPageLimit);
      if (!page) throw std::runtime_error("a page was not drawn within a minute");
    }
    result.endMB = statusMB(app.pid(), "VmRSS");
    result.pagingCpu = cpuSeconds(app.pid()) - cpuBefore;
    result.pagingTime = std::chrono::duration<double>(LaunchedApp::Clock::now() - pagingStart).count();
    result.seconds = std::chrono::duration<double>(LaunchedApp::Clock::now() - app.start()).count();
  }
  result.peakMB = statusMB(app.pid(), "VmHWM");
  return result;
}

// Whether a repetition failed: the program then ends with status 1.
bool gFailed = false;

void PageThroughLibrary(benchmark::State& state) {
  try {
    auto& homes = SyncedHomes::shared();
    static VirtualDisplay display(kScreenWidth, kScreenHeight);
    state.counters["photos"] = static_cast<double>(homes.count);
    state.counters["firstSyncPeakMB"] = homes.firstSyncPeakMB;
    for (auto _ : state) {
      const auto empty = launch(homes.empty, false);
      const auto large = launch(homes.large, true);
      state.SetIterationTime(large.seconds);
      state.counters["emptyMB"] = empty.peakMB;
      state.counters["syncedMB"] = large.syncedMB;
      state.counters["syncedPeakMB"] = large.syncedPeakMB;
      state.counters["peakMB"] = large.peakMB;
      state.counters["endMB"] = large.endMB;
      state.counters["ratio"] = large.peakMB / empty.peakMB;
      state.counters["pages"] = large.pages;
      state.counters["paging_s"] = large.pagingTime;
      state.counters["paging_cpu_ms_per_page"] = 1000 * large.pagingCpu / large.pages;
    }
  } catch (const std::exception& error) {
    gFailed = true;
    state.SkipWithError(error.what());
  }
}

BENCHMARK(PageThroughLibrary)
    ->Iterations(1)
    ->Repetitions(std::getenv("PELVARO_BENCH_RUNS") ? std::atoi(std::getenv("PELVARO_BENCH_RUNS")) : 3)
    ->UseManualTime()
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pelvaro::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return pelvaro::bench::gFailed ? 1 : 0;
}
