// Launch of the real application on Qt's offscreen platform: the time from
// starting the binary to the first painted thumbnails with an index of 100,000
// photos, against the time to the first painted window with an empty index.
// The large index is one local folder, synced before: every photo has its own
// thumbnail file, and at launch the application syncs the folder again (lists
// its 100,000 files and finds them unchanged) while it paints, as it does after
// every start. Both are launched in every iteration, one after the other, and
// the ratio of the two sums is printed as `ratio`. Each launch ends with
// SIGTERM, the way a session end quits the application, before the next one
// starts.
//
//   PELVARO_BENCH_DATA=/work/benchdata build/bench/bench/FirstPaintBench
//   PELVARO_BENCH_PHOTOS=100000 (the default) sets the size of the large index.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppLaunch.h"
#include "BenchSupport.h"
#include "Connectors/LocalFolderConnector.h"
#include "ImageFixtures.h"
#include "IndexPages.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Base64.h"
#include "Platform/FolderBookmark.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Points the user folders of this process (and of the launched application)
// into `home`, as a fresh account has them.
void useHome(const std::filesystem::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
  const auto runtime = home / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// An index with one local folder of `count` photos, synced: the photos are the
// distinct thumbnails of the benchmark's data folder, linked into the folder
// and into the thumbnail store. The index is made from the folder's own
// listing, so that the sync at launch finds every photo unchanged, and every
// photo is marked done: thumbnail, details (a date over ten years) and
// similarity hash.
void prepareHome(const std::filesystem::path& home, std::int64_t count) {
  useHome(home);
  auto database = PelvaroDatabase::open();
  AssetIndex index(database);
  const auto folder = home / "Bilder";
  std::filesystem::create_directories(folder);
  const ThumbnailCache generated(bench::dataFolder("first-paint-thumbnails"));
  bench::fillThumbnails(generated, count);
  const auto thumbnails = ThumbnailCache::openThumbnails();
  for (std::int64_t id = 1; id <= count; ++id) {
    const auto file = thumbnails.fileOf(id);
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_hard_link(generated.fileOf(id), file);
    std::filesystem::create_hard_link(generated.fileOf(id), folder / ("IMG_" + std::to_string(id) + ".jpg"));
  }

  const auto source = index.addSource(SourceKind::localFolder, "Bilder", folder.string(),
                                      base64::encode(FolderBookmark::create(folder).data()));
  if (count == 0) return;
  applyPage(index, LocalFolderConnector(folder).changes(std::nullopt, {}), *source.id);
  database->write([&](Connection& c) {
    std::mt19937_64 random(count);
    std::uniform_int_distribution<std::int64_t> capture(1'400'000'000'000, 1'715'000'000'000);
    std::vector<std::int64_t> ids = c.fetchAll<std::int64_t>("SELECT id FROM assets");
    for (const auto id : ids)
      c.execute(
          "UPDATE assets SET capturedAt = ?, pixelWidth = 4032, pixelHeight = 3024, state = 'thumbnailed', "
          "detailsCheckedAt = ?, perceptualHash = ? WHERE id = ?",
          {dateFromMilliseconds(capture(random)), now(), static_cast<std::int64_t>(random() >> 1), id});
  });
}

// Starts the application with `home` and returns the time from the start to the
// log line holding `mark`; then quits it and waits for its end.
Milliseconds launch(const std::filesystem::path& home, const std::string& mark) {
  useHome(home);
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

// The two homes, made once per run.
struct Homes {
  Homes() : count(std::getenv("PELVARO_BENCH_PHOTOS") ? std::atoll(std::getenv("PELVARO_BENCH_PHOTOS")) : 100'000) {
    prepareHome(empty, 0);
    prepareHome(large, count);
  }

  testing::TemporaryDirectory folder;
  std::filesystem::path empty = folder / "empty";
  std::filesystem::path large = folder / "large";
  std::int64_t count;

  static Homes& shared() {
    static Homes homes;
    return homes;
  }
};

void FirstPaint(benchmark::State& state) {
  auto& homes = Homes::shared();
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
