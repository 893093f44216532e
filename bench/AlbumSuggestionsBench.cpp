// Album suggestions over a generated library against a bare read of the very
// statement they start from (the visible photos with their paths and sources),
// both measured in every iteration on the same database file, so that the
// ratio is taken under the same load.
//
//   build/bench/bench/AlbumSuggestionsBench

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include <sqlite3.h>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/SuggestionStore.h"
#include "Platform/DatabaseConnection.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

// `count` photos of ten years in two folder sources: 80 % at home in Berlin, a
// trip of 40 photos away every month, 10 % without a position, 1 % undated,
// in folders of 50 photos named by event and year, three levels deep.
void fill(Database& db, std::int64_t count) {
  db.write([&](Connection& c) {
    SourceAccount{std::nullopt, SourceKind::localFolder, "Bilder", {}, "/bilder", {}}.insert(c);
    SourceAccount{std::nullopt, SourceKind::dropbox, "Dropbox", {}, "/Fotos", {}}.insert(c);
    std::mt19937_64 random(count);
    std::uniform_int_distribution<int> percent(0, 99);
    std::normal_distribution<double> jitter(0, 0.05);
    const std::int64_t start = 1'400'000'000'000, span = 315'000'000'000;
    const char* events[] = {"Geburtstag", "Sommerfest", "Wanderung", "Hochzeit", "Kindergarten", "Ausflug"};
    for (std::int64_t id = 1; id <= count; ++id) {
      // Photos come in date order, so a folder of 50 holds one event.
      const std::int64_t taken = start + span * id / count;
      std::optional<Date> capturedAt;
      if (percent(random) != 0) capturedAt = dateFromMilliseconds(taken);
      std::optional<double> latitude, longitude;
      const auto month = taken / 2'592'000'000;
      const bool away = (id % (count / 120 + 1)) < 40;
      if (percent(random) >= 10) {
        latitude = away ? 41.9 + static_cast<double>(month % 7) + jitter(random) : 52.52 + jitter(random) / 10;
        longitude = away ? 12.49 + static_cast<double>(month % 5) + jitter(random) : 13.40 + jitter(random) / 10;
      }
      const auto folder = id / 50;
      const auto path = std::to_string(2014 + folder * 10 / (count / 50 + 1)) + "/" + events[folder % 6] + " " +
                        std::to_string(folder) + "/IMG_" + std::to_string(id) + ".jpg";
      c.execute(
          "INSERT INTO assets (id, sourceID, remoteID, path, capturedAt, latitude, longitude, state) VALUES (?, "
          "?, ?, ?, ?, ?, ?, 'thumbnailed')",
          {id, 1 + id % 2, "r" + std::to_string(id), id % 2 ? "/Fotos/" + path : path, capturedAt, latitude,
           longitude});
    }
  });
}

// The library of 100,000 photos, made once per run in a scratch folder and
// opened again, as the application finds it at launch.
AssetIndex library() {
  static const testing::TemporaryDirectory folder;
  static const auto file = [] {
    const auto path = folder.path() / "Index.sqlite";
    fill(*PelvaroDatabase::openAt(path), 100'000);
    return path;
  }();
  static const auto db = PelvaroDatabase::openAt(file);
  return AssetIndex(db);
}

// The reference: the very statement the suggestions start from, stepped
// through with the bare C API, every column's value fetched and nothing kept:
// the least the suggestions' read of the photos can cost.
std::size_t readBaseline(Database& db) {
  return db.read([](Connection& c) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(c.handle(), SuggestionStore::photosQuery, -1, &statement, nullptr);
    const int columns = sqlite3_column_count(statement);
    std::size_t rows = 0;
    std::int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) {
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_INTEGER:
            sum += sqlite3_column_int64(statement, i);
            break;
          case SQLITE_FLOAT:
            sum += static_cast<std::int64_t>(sqlite3_column_double(statement, i));
            break;
          case SQLITE_TEXT:
            benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
            sum += sqlite3_column_bytes(statement, i);
            break;
          default:
            break;
        }
      }
      ++rows;
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(sum);
    return rows;
  });
}

void Suggestions(benchmark::State& state) {
  auto index = library();
  const Calendar calendar("Europe/Berlin");
  std::chrono::duration<double, std::milli> baseline{0}, suggestions{0};
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(readBaseline(index.database()));
    baseline += std::chrono::steady_clock::now() - start;
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    auto result = index.albumSuggestions({}, calendar, "de_DE");
    suggestions += std::chrono::steady_clock::now() - start;
    found = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["suggestions"] = static_cast<double>(found);
  state.counters["baselineMs"] = baseline.count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = suggestions / baseline;
}

BENCHMARK(Suggestions)->Unit(benchmark::kMillisecond)->MinTime(2)->Repetitions(3);

}  // namespace
}  // namespace pelvaro

BENCHMARK_MAIN();
