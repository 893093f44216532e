// Duplicate detection: photos in two sources, one in ten of them a copy of a
// photo of the other source (the same moment recorded two hours apart, the same
// size), a few of them organized, every row as wide as a synced library's. The
// first run marks every copy over the whole index, against a bare read of the
// columns it needs (sqlite3_step, same iterations: `ratio`); a rerun over an
// unchanged index, which is what the sync engine meets most of the time, reads
// no photo; a rerun after 100 photos changed (a details batch: new capture
// times) looks only at the photos within 14 hours of them in their buckets
// (size and second within the quarter hour). "OneSource" is a library of one
// source, where nothing is matched across sources.
//
// Two spreads of capture times: in the first library a photo every 47 seconds,
// so that a bucket holds a photo every 11.75 hours and is one chain from end to
// end (the most a change can reach); in "Spread" the photos are spread over 18
// years as a camera's are, a few on most days and bursts of up to 200 at
// events. `log_MB` is the largest the index's write-ahead log was after a run:
// the runs rewrite many pages, and the log must not grow from run to run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "BenchSupport.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"

namespace pelvaro {
namespace {

constexpr std::int64_t kSizes[][2] = {{4032, 3024}, {3024, 4032}, {4000, 3000}, {1920, 1080}, {6000, 4000}};

enum class Layout { chain, spread, oneSource };

// The capture times of `count` photos over 18 years from 2008: events on
// random days, seven in ten of one to five photos over the day, the others
// bursts of 20 to 200 within three hours. Made from a fixed seed, the same on
// every run.
std::vector<std::int64_t> spreadTimes(std::int64_t count) {
  constexpr std::int64_t kStart = 1'199'145'600'000, kDays = 18 * 365, kDay = 86'400'000;
  std::mt19937_64 random(static_cast<std::uint64_t>(count) * 7 + 1);
  std::vector<std::int64_t> times;
  times.reserve(static_cast<std::size_t>(count));
  while (static_cast<std::int64_t>(times.size()) < count) {
    const std::int64_t day = kStart + static_cast<std::int64_t>(random() % kDays) * kDay;
    const bool burst = random() % 10 < 3;
    const std::int64_t photos =
        burst ? 20 + static_cast<std::int64_t>(random() % 181) : 1 + static_cast<std::int64_t>(random() % 5);
    const std::int64_t begin = day + static_cast<std::int64_t>(random() % (burst ? 21 * 3'600'000 : 1));
    const std::int64_t span = burst ? 3 * 3'600'000 : kDay;
    for (std::int64_t i = 0; i < photos && static_cast<std::int64_t>(times.size()) < count; ++i)
      times.push_back(begin + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(span)));
  }
  return times;
}

// The library of `count` photos, made once into the benchmark data folder and
// kept, opened once per run.
struct Index {
  static Index& shared(std::int64_t count, Layout layout = Layout::chain) {
    static std::map<std::pair<std::int64_t, Layout>, std::unique_ptr<Index>> opened;
    auto& slot = opened[{count, layout}];
    if (!slot) slot = std::make_unique<Index>(count, layout);
    return *slot;
  }

  Index(std::int64_t count, Layout layout)
      : times(layout == Layout::spread ? spreadTimes(count) : std::vector<std::int64_t>{}),
        file(bench::indexMadeOnce("duplicates-" + std::to_string(count) +
                                      (layout == Layout::oneSource ? "-one-source"
                                       : layout == Layout::spread  ? "-spread"
                                                                   : "") +
                                      ".sqlite",
                                  [&](Connection& c) { fill(c, count, layout == Layout::oneSource); })),
        index(PelvaroDatabase::openAt(file)) {}

  // Records the size of the index's write-ahead log now; the largest seen
  // over the run is the counter `log_MB` (it must stay bounded however many
  // runs write their marks).
  void noteLog(benchmark::State& state) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file.string() + "-wal", error);
    if (!error) largestLog = std::max(largestLog, static_cast<double>(size) / (1 << 20));
    state.counters["log_MB"] = largestLog;
  }

  // When photo `photo` (counted from 0) was taken; its copy two hours later.
  Date takenAt(std::int64_t photo, bool isCopy) const {
    const Date taken = dateFromMilliseconds(times.empty() ? 1'500'000'000'000 + photo * 47'000
                                                          : times[static_cast<std::size_t>(photo)]);
    return isCopy ? taken + std::chrono::hours(2) : taken;
  }

  void fill(Connection& c, std::int64_t count, bool oneSource) const {
    const std::int64_t library = 1, dropbox = oneSource ? 1 : 2;
    c.executeScript(oneSource ? "INSERT INTO sources (id, kind, displayName) VALUES (1, 'photoKit', 'iCloud-Fotos')"
                              : "INSERT INTO sources (id, kind, displayName) VALUES (1, 'photoKit', 'iCloud-Fotos'),"
                                " (2, 'dropbox', 'Dropbox')");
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
  }

  // As before the first run: no marks, the whole index to look at. Written
  // with foreign keys off, as a run writes its marks (see DuplicateStore.cpp).
  void clearMarks() {
    index.database().writeWithoutTransaction([](Connection& c) {
      c.executeScript(
          "PRAGMA foreign_keys = OFF; BEGIN IMMEDIATE;"
          "UPDATE assets SET duplicateOf = NULL WHERE duplicateOf IS NOT NULL; DELETE FROM duplicate_changes;"
          "UPDATE duplicate_detection SET fullRunDue = 1; COMMIT; PRAGMA foreign_keys = ON");
    });
  }

  // 100 photos spread over the library get other capture times, as a batch of
  // details brings them (`moved`), or their own back.
  void changeSome(std::int64_t count, bool moved) {
    index.database().write([&](Connection& c) {
      for (std::int64_t i = 0; i < 100; ++i) {
        const std::int64_t id = 1 + (i * 7919) % count;
        const std::int64_t photo = id - 1;
        const bool isCopy = photo % 10 == 9;
        c.execute("UPDATE assets SET capturedAt = ? WHERE id = ?",
                  {takenAt(isCopy ? photo - 1 : photo, isCopy) + std::chrono::seconds(moved ? 13 : 0), id});
      }
    });
  }

  std::vector<std::int64_t> times;  // of the photos of a spread library
  std::filesystem::path file;
  AssetIndex index;
  double largestLog = 0;
};

// The columns duplicate detection reads of every photo, stepped through with
// the bare C API: the least a run over the whole index can cost.
void readBare(AssetIndex& index) {
  index.database().read([](Connection& c) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(c.handle(),
                       "SELECT id, sourceID, capturedAt, pixelWidth, pixelHeight, contentHash, duplicateOf FROM assets "
                       "ORDER BY id",
                       -1, &statement, nullptr);
    std::int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      sum += sqlite3_column_int64(statement, 0) + sqlite3_column_int64(statement, 1) +
             sqlite3_column_bytes(statement, 2) + sqlite3_column_int64(statement, 3) +
             sqlite3_column_int64(statement, 4) + sqlite3_column_bytes(statement, 5) +
             sqlite3_column_int64(statement, 6);
      benchmark::DoNotOptimize(sqlite3_column_text(statement, 2));
      benchmark::DoNotOptimize(sqlite3_column_text(statement, 5));
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(sum);
  });
}

void BM_DetectDuplicatesFirstRun(benchmark::State& state) {
  Index& index = Index::shared(state.range(0));
  std::chrono::duration<double, std::milli> baseline{0}, run{0};
  for (auto _ : state) {
    state.PauseTiming();
    index.clearMarks();
    auto start = std::chrono::steady_clock::now();
    readBare(index.index);
    baseline += std::chrono::steady_clock::now() - start;
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    if (index.index.detectDuplicates() != state.range(0) / 10) state.SkipWithError("unexpected number of copies");
    run += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    index.noteLog(state);
    state.ResumeTiming();
  }
  state.counters["baselineMs"] = baseline.count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = run / baseline;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DetectDuplicatesRerun(benchmark::State& state) {
  Index& index = Index::shared(state.range(0));
  index.index.detectDuplicates();
  for (auto _ : state) benchmark::DoNotOptimize(index.index.detectDuplicates());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void detectAfterChanges(benchmark::State& state, Layout layout) {
  Index& index = Index::shared(state.range(0), layout);
  index.index.detectDuplicates();
  bool moved = false;
  for (auto _ : state) {
    state.PauseTiming();
    index.changeSome(state.range(0), moved = !moved);
    state.ResumeTiming();
    benchmark::DoNotOptimize(index.index.detectDuplicates());
    state.PauseTiming();
    index.noteLog(state);
    state.ResumeTiming();
  }
  // The kept library as it was made.
  index.changeSome(state.range(0), false);
  index.index.detectDuplicates();
}

void BM_DetectDuplicatesAfterChange(benchmark::State& state) { detectAfterChanges(state, Layout::chain); }
void BM_DetectDuplicatesAfterChangeSpread(benchmark::State& state) { detectAfterChanges(state, Layout::spread); }

void BM_DetectDuplicatesOneSourceFirstRun(benchmark::State& state) {
  Index& index = Index::shared(state.range(0), Layout::oneSource);
  for (auto _ : state) {
    state.PauseTiming();
    index.clearMarks();
    state.ResumeTiming();
    benchmark::DoNotOptimize(index.index.detectDuplicates());
    state.PauseTiming();
    index.noteLog(state);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_DetectDuplicatesFirstRun)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_DetectDuplicatesRerun)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Fixed counts: each iteration's change, not timed, costs far more than the run.
BENCHMARK(BM_DetectDuplicatesAfterChange)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DetectDuplicatesAfterChangeSpread)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_DetectDuplicatesOneSourceFirstRun)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace pelvaro
