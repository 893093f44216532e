// The main timeline (filter "all", series folded or not) against the plainest
// possible read of the same photos: every id and date in date order, stepped
// through with the bare SQLite C API. Rows are as wide as a synced library's.
// One database file per size, made once and kept; it is opened anew by each run
// (as the application finds it at launch, no write-ahead log left over), and
// both reads are measured in every iteration.
//
//   PELVARO_BENCH_DATA=/work/benchdata build/bench/bench/TimelineQueriesBench

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include <sqlite3.h>
#include <time.h>

#include "BenchSupport.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"

namespace pelvaro {
namespace {

// A library of `count` photos over ten years: 1% undated, 10% copies of an
// earlier photo, 10% folded into the best photo of their series, 2% hidden; the
// other columns filled as a synced cloud library fills them.
class Library {
 public:
  explicit Library(std::int64_t count)
      : db_(PelvaroDatabase::openAt(bench::indexMadeOnce("timeline-" + std::to_string(count) + ".sqlite",
                                                         [&](Connection& c) { fill(c, count); }))) {}

  Database& database() { return *db_; }

  static Library& withCount(std::int64_t count) {
    static std::map<std::int64_t, std::unique_ptr<Library>> libraries;
    auto& library = libraries[count];
    if (!library) library = std::make_unique<Library>(count);
    return *library;
  }

 private:
  static void fill(Connection& c, std::int64_t count) {
    SourceAccount{std::nullopt, SourceKind::localFolder, "Bilder", {}, "/bilder", {}}.insert(c);
    SourceAccount{std::nullopt, SourceKind::dropbox, "Dropbox", {}, {}, {}}.insert(c);
    std::uniform_int_distribution<std::int64_t> capture(1'400'000'000'000, 1'715'000'000'000);
    std::uniform_int_distribution<int> percent(0, 99);
    std::int64_t lastBest = 0;
    bench::insertSyncedPhotos(
        c, count, "sourceID, capturedAt, pixelWidth, pixelHeight, state, hidden, duplicateOf, similarTo",
        "?, ?, 4032, 3024, 'thumbnailed', ?, ?, ?", [&](std::int64_t id, std::mt19937_64& random, Arguments& row) {
          std::optional<Date> capturedAt;
          if (percent(random) != 0) capturedAt = dateFromMilliseconds(capture(random));
          std::optional<std::int64_t> duplicateOf, similarTo;
          const int kind = percent(random);
          if (id > 1 && kind < 10)
            duplicateOf = std::uniform_int_distribution<std::int64_t>(1, id - 1)(random);
          else if (lastBest && kind < 20)
            similarTo = lastBest;
          else
            lastBest = id;
          row.insert(row.end(), {1 + id % 2, capturedAt, percent(random) < 2, duplicateOf, similarTo});
        });
  }

  std::shared_ptr<Database> db_;
};

// The reference: every photo's id and date in date order, which the index on
// capturedAt answers without sorting, stepped through with the bare C API: the
// least any read of the timeline's photos can cost.
std::size_t readBaseline(Database& db) {
  return db.read([](Connection& c) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(c.handle(), "SELECT id, capturedAt FROM assets ORDER BY capturedAt DESC", -1, &statement,
                       nullptr);
    std::size_t rows = 0;
    std::int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      sum += sqlite3_column_int64(statement, 0) + sqlite3_column_bytes(statement, 1);
      benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
      ++rows;
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(sum);
    return rows;
  });
}

// CPU time of the calling thread, where SQLite reads: on a machine shared with
// other builds it varies far less than wall time.
std::chrono::duration<double, std::milli> threadTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Each iteration also reads the baseline (not counted in the benchmark's own
// time), so that the ratios (wall and CPU time) are taken under the same load
// of the machine. With
// `refetch` the items go into one buffer kept between iterations, as the
// observation of the timeline keeps it between its fetches after commits;
// without, every fetch starts with fresh memory, as the first one at launch.
void runTimeline(benchmark::State& state, bool collapsesSimilar, bool refetch = false) {
  auto& db = Library::withCount(state.range(0)).database();
  std::chrono::duration<double, std::milli> baseline{0}, timeline{0}, baselineCPU{0}, timelineCPU{0};
  std::size_t rows = 0;
  std::vector<TimelineItem> buffer;
  for (auto _ : state) {
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    auto startCPU = threadTime();
    benchmark::DoNotOptimize(readBaseline(db));
    baseline += std::chrono::steady_clock::now() - start;
    baselineCPU += threadTime() - startCPU;
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    startCPU = threadTime();
    if (refetch) {
      db.read([&](Connection& c) { AssetIndex::timeline(c, TimelineFilter::all(), collapsesSimilar, buffer); });
      rows = buffer.size();
    } else {
      auto items =
          db.read([&](Connection& c) { return AssetIndex::timeline(c, TimelineFilter::all(), collapsesSimilar); });
      rows = items.size();
      benchmark::DoNotOptimize(items);
    }
    timeline += std::chrono::steady_clock::now() - start;
    timelineCPU += threadTime() - startCPU;
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["baselineMs"] = baseline.count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = timeline / baseline;
  state.counters["cpuRatio"] = timelineCPU / baselineCPU;
}

void TimelineAllCollapsed(benchmark::State& state) { runTimeline(state, true); }
void TimelineAll(benchmark::State& state) { runTimeline(state, false); }
void TimelineAllCollapsedRefetch(benchmark::State& state) { runTimeline(state, true, true); }
void TimelineAllRefetch(benchmark::State& state) { runTimeline(state, false, true); }

void Baseline(benchmark::State& state) {
  auto& db = Library::withCount(state.range(0)).database();
  for (auto _ : state) benchmark::DoNotOptimize(readBaseline(db));
}

BENCHMARK(Baseline)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(TimelineAllCollapsed)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(TimelineAll)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(TimelineAllCollapsedRefetch)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(TimelineAllRefetch)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelvaro

BENCHMARK_MAIN();
