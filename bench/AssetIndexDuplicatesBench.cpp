// Duplicate detection over the whole index: photos in two sources, one in ten of
// them a copy of a photo of the other source (the same moment recorded two hours
// apart, the same size), a few of them organized, every row as wide as a synced
// library's. The first run marks every copy; a rerun over an unchanged index
// writes nothing, which is what the sync engine meets most of the time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

constexpr std::int64_t kSizes[][2] = {{4032, 3024}, {3024, 4032}, {4000, 3000}, {1920, 1080}, {6000, 4000}};

Date takenAt(std::int64_t photo, bool isCopy) {
  const Date taken = dateFromMilliseconds(1'500'000'000'000 + photo * 47'000);
  return isCopy ? taken + std::chrono::hours(2) : taken;
}

struct Index {
  explicit Index(std::int64_t count) {
    const auto library = *index.findOrCreateSource(SourceKind::photoKit, "iCloud-Fotos").id;
    const auto dropbox = *index.findOrCreateSource(SourceKind::dropbox, "Dropbox").id;
    index.database().write([&](Connection& c) {
      c.execute("INSERT INTO albums (kind, name, createdAt) VALUES ('category', 'Urlaub', ?)", {now()});
      bench::insertSyncedPhotos(
          c, count, "sourceID, capturedAt, pixelWidth, pixelHeight, state", "?, ?, ?, ?, 'thumbnailed'",
          [&](std::int64_t id, std::mt19937_64&, Arguments& row) {
            // Every tenth photo is the copy of the one before it, in the other source.
            const std::int64_t i = id - 1;
            const bool isCopy = i % 10 == 9;
            const std::int64_t photo = isCopy ? i - 1 : i;
            const auto& size = kSizes[photo % 5];
            const bool inLibrary = (photo % 2 == 0) != isCopy;
            row.insert(row.end(), {inLibrary ? library : dropbox, takenAt(photo, isCopy), size[0], size[1]});
          });
      for (std::int64_t i = 0; i < count; i += 100)
        c.execute("INSERT INTO album_assets (albumID, assetID, addedAt) VALUES (1, ?, ?)", {i + 1, takenAt(i, false)});
    });
  }

  void clearMarks() {
    index.database().write([](Connection& c) { c.execute("UPDATE assets SET duplicateOf = NULL"); });
  }

  testing::TemporaryDirectory folder;
  AssetIndex index{PelvaroDatabase::openAt(folder / "Index.sqlite")};
};

void BM_DetectDuplicatesFirstRun(benchmark::State& state) {
  Index index(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    index.clearMarks();
    state.ResumeTiming();
    if (index.index.detectDuplicates() != state.range(0) / 10) state.SkipWithError("unexpected number of copies");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DetectDuplicatesRerun(benchmark::State& state) {
  Index index(state.range(0));
  index.index.detectDuplicates();
  for (auto _ : state) benchmark::DoNotOptimize(index.index.detectDuplicates());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DetectDuplicatesFirstRun)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DetectDuplicatesRerun)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace pelvaro
