// Applying a full snapshot of 100,000 new photos to an empty source, against a
// baseline that inserts the same rows with one plain prepared INSERT in one
// transaction; and the same snapshot applied again unchanged, against reading
// the same rows by (source, remote id) in one read, measured in the same
// iteration. All on a database file in WAL mode, as the application runs it.
//
//   build/bench/bench/AssetIndexApplyBench
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "IndexPages.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

constexpr int kItems = 100'000;

const ChangeBatch& snapshot() {
  static const ChangeBatch batch = [] {
    std::vector<RemoteChange> changes;
    changes.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
      const auto n = std::to_string(i);
      changes.push_back(
          RemoteChange::upsert({"id:" + n, "/Fotos/" + std::to_string(i / 1000) + "/IMG_" + n + ".jpg",
                                dateFromMilliseconds(1'600'000'000'000 + std::int64_t{i} * 61'000), 4032, 3024,
                                "rev-" + n, std::nullopt, std::nullopt, "hash-" + n, std::nullopt}));
    }
    return ChangeBatch(std::move(changes), "cursor", false, true);
  }();
  return batch;
}

// A fresh, migrated index file with one source.
struct Index {
  testing::TemporaryDirectory folder;
  AssetIndex index{PelvaroDatabase::openAt(folder / "Index.sqlite")};
  std::int64_t source = *index.addSource(SourceKind::localFolder, "Fotos", "/Fotos", std::nullopt).id;
};

void insertPlainly(Index& fresh) {
  fresh.index.database().write([&](Connection& c) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(c.handle(),
                       "INSERT INTO assets (sourceID, remoteID, path, capturedAt, pixelWidth, pixelHeight, revision, "
                       "latitude, longitude, contentHash, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending')",
                       -1, &insert, nullptr);
    for (const auto& change : snapshot().changes) {
      const RemoteItem& item = *change.upsertedItem();
      const std::string date = formatDatabaseDate(*item.capturedAt);
      sqlite3_bind_int64(insert, 1, fresh.source);
      sqlite3_bind_text(insert, 2, item.remoteID.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, item.path->c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, date.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 5, *item.pixelWidth);
      sqlite3_bind_int64(insert, 6, *item.pixelHeight);
      sqlite3_bind_text(insert, 7, item.revision->c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_null(insert, 8);
      sqlite3_bind_null(insert, 9);
      sqlite3_bind_text(insert, 10, item.contentHash->c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(c.handle()));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  });
}

// Times `body` on a fresh index per iteration; creating and removing the index
// file is not timed.
template <class F>
void timeOnFreshIndex(benchmark::State& state, F&& body) {
  snapshot();
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<Index>();
    state.ResumeTiming();
    body(*fresh);
    state.PauseTiming();
    fresh.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_BaselinePlainInsert(benchmark::State& state) { timeOnFreshIndex(state, insertPlainly); }

void BM_ApplyFirstSnapshot(benchmark::State& state) {
  timeOnFreshIndex(state,
                   [](Index& fresh) { benchmark::DoNotOptimize(applyPage(fresh.index, snapshot(), fresh.source)); });
}

// Every photo of the snapshot read back by its key with the values an upsert
// compares, as the unchanged apply must at least do.
std::size_t readSameRows(Index& index) {
  return index.index.database().read([&](Connection& c) {
    std::vector<Value> values;
    for (const auto& change : snapshot().changes) {
      const RemoteItem& item = *change.upsertedItem();
      c.forEachRow(
          "SELECT path, capturedAt, pixelWidth, pixelHeight, revision, latitude, longitude, contentHash, "
          "detailsCheckedAt FROM assets WHERE sourceID = ? AND remoteID = ?",
          {index.source, item.remoteID}, [&](const Row& row) {
            for (int i = 0; i < row.columnCount(); ++i) values.push_back(row.value(i));
          });
      values.clear();
    }
    return values.capacity();
  });
}

// Pages the writer connection has written out since the last call.
std::int64_t pagesWritten(Database& db) {
  return db.writeWithoutTransaction([](Connection& c) {
    int current = 0, highwater = 0;
    sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &highwater, 1);
    return std::int64_t{current};
  });
}

void BM_ApplyUnchangedSnapshot(benchmark::State& state) {
  Index index;
  applyPage(index.index, snapshot(), index.source);
  pagesWritten(index.index.database());
  std::chrono::duration<double, std::milli> baseline{0}, applying{0};
  std::int64_t pages = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(readSameRows(index));
    baseline += std::chrono::steady_clock::now() - start;
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(applyPage(index.index, snapshot(), index.source));
    applying += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    pages += pagesWritten(index.index.database());
    state.ResumeTiming();
  }
  state.counters["baselineMs"] = baseline.count() / static_cast<double>(state.iterations());
  state.counters["applyMs"] = applying.count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = applying / baseline;
  state.counters["pagesWritten"] = static_cast<double>(pages);
}

BENCHMARK(BM_BaselinePlainInsert)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyFirstSnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyUnchangedSnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pelvaro
