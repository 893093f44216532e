// Peak memory while a user pages through a whole library: the timeline of an
// index of 100,000 photos read and grouped as the timeline model does, shown by
// the `TimelineGrid` widget on Qt's offscreen platform (1,200 x 800 points),
// its pictures decoded from a distinct thumbnail file each by the application's
// `ThumbnailLoader` with its own limits. Every page waits until all its cells
// show their pictures, then the grid is painted and the next page follows.
//
// Prints the resident memory before the scroll (`rssBeforeMB`: the process
// with the library and the grid set up), the peak of the whole run
// (`peakRssMB`, aim at most 150), the resident memory at its end and the pixel
// bytes in the loader's memory then. The inputs are made once and kept in
// $PELVARO_BENCH_DATA (or the build folder's cache):
//
//   PELVARO_BENCH_DATA=/work/benchdata build/bench/bench/TimelineScrollMemoryBench
//   PELVARO_BENCH_PHOTOS=100000 (the default) sets the size of the library.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QThread>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "OffscreenApplication.h"
#include "Pelvaro/App/QtMainExecutor.h"
#include "Pelvaro/App/Timeline/TimelineGrid.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Calendar.h"

namespace pelvaro {
namespace {

// A value of /proc/self/status in megabytes ("VmRSS", "VmHWM").
double statusMB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  return 0;
}

// An index of `count` photos over ten years with rows as wide as a synced
// library's, made once.
std::filesystem::path library(std::int64_t count) {
  return bench::indexMadeOnce("scroll-" + std::to_string(count) + ".sqlite", [&](Connection& c) {
    SourceAccount{std::nullopt, SourceKind::dropbox, "Dropbox", {}, {}, {}}.insert(c);
    std::uniform_int_distribution<std::int64_t> capture(1'400'000'000'000, 1'715'000'000'000);
    bench::insertSyncedPhotos(c, count, "sourceID, capturedAt, pixelWidth, pixelHeight, state",
                              "1, ?, 4032, 3024, 'thumbnailed'",
                              [&](std::int64_t, std::mt19937_64& random, Arguments& row) {
                                row.emplace_back(dateFromMilliseconds(capture(random)));
                              });
  });
}

void ScrollThroughLibrary(benchmark::State& state) {
  const std::int64_t count =
      std::getenv("PELVARO_BENCH_PHOTOS") ? std::atoll(std::getenv("PELVARO_BENCH_PHOTOS")) : 100'000;
  const ThumbnailCache thumbnails(bench::dataFolder("scroll-thumbnails"));
  bench::fillThumbnails(thumbnails, count);
  const auto file = library(count);
  offscreenApplication();

  for (auto _ : state) {
    auto database = PelvaroDatabase::openAt(file);
    auto sections = database->read([](Connection& c) {
      return TimelineSections::group(AssetIndex::timeline(c, TimelineFilter::all(), false), Calendar::current());
    });
    QtMainExecutor executor;
    ThumbnailLoader loader(thumbnails, executor);
    TimelineSelection selection;
    TimelineGrid grid(loader, selection);
    grid.resize(1200, 800);
    grid.show();
    grid.setSections(std::move(sections), false);
    QImage canvas(1200, 800, QImage::Format_ARGB32_Premultiplied);
    QCoreApplication::processEvents();
    state.counters["rssBeforeMB"] = statusMB("VmRSS");

    QScrollBar* bar = grid.verticalScrollBar();
    std::int64_t pages = 0;
    std::int64_t shown = 0;
    for (int value = 0;; value += bar->pageStep()) {
      bar->setValue(value);
      const auto ids = grid.shownIDs();
      QElapsedTimer waited;
      waited.start();
      auto allThere = [&] {
        for (const auto id : ids)
          if (!loader.memory().peek(id)) return false;
        return true;
      };
      // The decoders post their results to this thread; a picture that never
      // comes (no file) holds a page up for ten seconds at most.
      while (!allThere() && waited.elapsed() < 10'000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
      }
      grid.viewport()->render(&canvas);
      ++pages;
      shown += static_cast<std::int64_t>(ids.size());
      if (value >= bar->maximum()) break;
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["cellsShown"] = static_cast<double>(shown);
    state.counters["rssEndMB"] = statusMB("VmRSS");
    state.counters["thumbnailMemoryMB"] = static_cast<double>(loader.memory().bytes()) / (1024.0 * 1024.0);
    state.counters["thumbnailsKept"] = static_cast<double>(loader.memory().size());
  }
  state.counters["peakRssMB"] = statusMB("VmHWM");
  state.counters["photos"] = static_cast<double>(count);
}

BENCHMARK(ScrollThroughLibrary)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pelvaro

BENCHMARK_MAIN();
