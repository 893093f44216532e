// Removing a synced folder through the model, as "Entfernen" in the sources
// settings does, on a home the application's own first sync made: one folder
// "Bilder" of PELVARO_BENCH_PHOTOS photos (100,000), each with its thumbnail
// file (AppHomes.h). This thread is the main thread: it
// runs the model's posted work one piece at a time and times each piece. Every
// repetition starts the model on a fresh copy of the home, waits until the
// sync at launch and the views' reads have ended, clicks "Entfernen" and runs
// the main thread until the removal has ended. Counters per repetition:
//   - deletion_s: wall time from the click until the photos' rows and
//     thumbnail files are gone (aim: at most 2 s for 100,000 photos),
//   - gui_block_ms: the longest single piece of main-thread work from the
//     click until then, the click itself included (aim: one frame, 16 ms),
//   - cpu_s: the process's CPU time over the same span.
// The baseline, measured alike on a copy of the same index in the same run:
// the schema's own cascading delete of the source in one statement, as the
// removal did before (BM_CascadingDelete, wall and CPU).
//
//   PELVARO_BENCH_DATA=/path/to/benchdata taskset -c 2,3 build/bench/bench/SourceRemovalBench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "AppHomes.h"
#include "ManualScheduler.h"
#include "Pelvaro/Model/Library.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/SettingsStore.h"

namespace pelvaro::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double processSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The main thread: posted work waits here until `runUntil` runs it, and the
// longest piece of work is kept.
class TimedExecutor final : public MainExecutor {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    arrived_.notify_all();
  }

  // Runs posted work until `done` holds; false when `limit` passed first.
  template <class Predicate>
  bool runUntil(Predicate done, std::chrono::seconds limit = std::chrono::seconds(600)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return done();
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      timed(task);
    }
    return true;
  }

  // Runs `work` as one piece of main-thread work.
  void timed(const std::function<void()>& work) {
    const auto begin = Clock::now();
    work();
    longest_ = std::max(longest_, Clock::now() - begin);
  }

  Clock::duration takeLongest() { return std::exchange(longest_, Clock::duration{}); }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> tasks_;
  Clock::duration longest_{};
};

// The synced home, made once per run, and where its index and thumbnails are.
struct Home {
  Home() {
    const auto& homes = SyncedHomes::shared();
    useHome(homes.large);
    index = PelvaroDatabase::supportDirectory() / "Index.sqlite";
    thumbnails = ThumbnailCache::openThumbnails().directory();
    count = homes.count;
  }
  fs::path index;
  fs::path thumbnails;
  std::int64_t count = 0;

  static Home& shared() {
    static Home home;
    return home;
  }
};

// A copy of the home's index and thumbnails (linked, not copied) in `folder`.
void copyHome(const Home& home, const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(home.index, folder / "Index.sqlite");
  fs::copy(home.thumbnails, folder / "Thumbnails", fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

void BM_RemoveSyncedFolder(benchmark::State& state) {
  auto& home = Home::shared();
  testing::TemporaryDirectory scratch;
  const auto run = scratch / "run";
  double deletion = 0, block = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    copyHome(home, run);
    TimedExecutor executor;
    testing::ManualScheduler scheduler;
    MemorySettingsStore settings;
    Library::Environment env;
    env.executor = &executor;
    env.scheduler = &scheduler;
    env.settings = &settings;
    env.openDatabase = [run] { return PelvaroDatabase::openAt(run / "Index.sqlite"); };
    env.openThumbnails = [run] { return ThumbnailCache(run / "Thumbnails"); };
    {
      Library library(std::move(env));
      library.start();
      // The sources' rows are read on the model's tasks after the start.
      if (!executor.runUntil([&] { return library.localFolders().folders().size() == 1; }, std::chrono::seconds(60))) {
        state.SkipWithError("the home's folder was not found");
        return;
      }
      const auto id = library.localFolders().folders()[0].id;
      executor.runUntil([&] { return library.syncs().runningSyncCount() == 0; });
      executor.runUntil([&] { return library.timeline().photoCount() == home.count; });
      // The views' reads after the sync settle.
      executor.runUntil([] { return false; }, std::chrono::seconds(2));
      executor.takeLongest();
      state.ResumeTiming();

      const auto cpuBefore = processSeconds();
      const auto begin = Clock::now();
      executor.timed([&] { library.localFolders().disconnect(id); });
      const bool ended = executor.runUntil([&] { return library.sourceRemoval().pending() == 0; });
      const auto end = Clock::now();
      const auto cpuAfter = processSeconds();

      state.PauseTiming();
      const auto longest = executor.takeLongest();
      const ThumbnailCache thumbnails(run / "Thumbnails");
      const bool gone = library.index()->assetCount(id) == 0 && !thumbnails.contains(1) &&
                        !thumbnails.contains(home.count) && !library.alert().has_value();
      if (!ended || !gone) {
        state.SkipWithError("the removal did not end with the photos and their thumbnails gone");
        return;
      }
      deletion = std::chrono::duration<double>(end - begin).count();
      block = std::chrono::duration<double, std::milli>(longest).count();
      cpu = cpuAfter - cpuBefore;
      state.SetIterationTime(deletion);
    }
    state.ResumeTiming();
  }
  state.counters["deletion_s"] = deletion;
  state.counters["gui_block_ms"] = block;
  state.counters["cpu_s"] = cpu;
  state.counters["photos"] = static_cast<double>(home.count);
}

void BM_CascadingDelete(benchmark::State& state) {
  auto& home = Home::shared();
  testing::TemporaryDirectory scratch;
  const auto run = scratch / "run";
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    copyHome(home, run);
    {
      auto database = PelvaroDatabase::openAt(run / "Index.sqlite");
      state.ResumeTiming();
      const auto cpuBefore = processSeconds();
      const auto begin = Clock::now();
      database->write([](Connection& c) { c.execute("DELETE FROM sources WHERE kind = 'localFolder'"); });
      const auto end = Clock::now();
      const auto cpuAfter = processSeconds();
      state.PauseTiming();
      wall = std::chrono::duration<double>(end - begin).count();
      cpu = cpuAfter - cpuBefore;
      state.SetIterationTime(wall);
    }
    state.ResumeTiming();
  }
  state.counters["deletion_s"] = wall;
  state.counters["cpu_s"] = cpu;
}

BENCHMARK(BM_RemoveSyncedFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CascadingDelete)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace pelvaro::bench
