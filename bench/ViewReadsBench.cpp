// How long the main thread is blocked when the inspector, the faces views, the
// map, an export of every photo and opening an original read a library of
// 100,000 photos (30,000 faces). "Sync" is the read
// as the views used to run it on the main thread (the same index calls), the
// floor; "Async" is what the main thread spends now: the call that starts the
// read and the continuation that hands its answer back (the thread's join and
// the model's own work on the answer), without the wait in between. The map's
// read was already off the main thread; its "Sync" is the read itself and the
// clustering the map view does with it, its "Async" what the main thread does
// with each answer of one running observation after a commit moved a photo:
// the delivery (the points compared with the shown ones) and the same
// clustering.
//
//   PELVARO_BENCH_DATA=/work/benchdata build/bench/bench/ViewReadsBench --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include "BenchSupport.h"
#include "ManualScheduler.h"
#include "Pelvaro/App/Map/PhotoCluster.h"
#include "Pelvaro/Model/FaceRecognition.h"
#include "Pelvaro/Model/MapPlaces.h"
#include "Pelvaro/Model/OriginalExport.h"
#include "Pelvaro/Model/Originals.h"
#include "Pelvaro/Model/PhotoImages.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/SettingsStore.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPhotos = 100'000;
constexpr std::int64_t kFaces = 30'000;

// A main thread that keeps what is posted until the benchmark runs it, so that
// the wait for an answer and the time spent on it are told apart.
class HeldExecutor final : public MainExecutor {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    arrived_.notify_all();
  }

  // Waits for the next task and returns the time its run took.
  Clock::duration runNext() {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      arrived_.wait(lock, [&] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    const auto start = Clock::now();
    task();
    return Clock::now() - start;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> tasks_;
};

// 100,000 photos over ten years, nine in ten located; 30,000 faces on the first
// photos, two in three in groups of 3 to 30 alike faces, the others in none.
void fill(Connection& c) {
  SourceAccount{std::nullopt, SourceKind::localFolder, "Bilder", {}, "/bilder", {}}.insert(c);
  bench::insertSyncedPhotos(c, kPhotos, "sourceID, capturedAt, pixelWidth, pixelHeight, state",
                            "1, ?, 4032, 3024, 'thumbnailed'",
                            [](std::int64_t, std::mt19937_64& random, Arguments& arguments) {
                              std::uniform_int_distribution<std::int64_t> capture(1'400'000'000'000, 1'715'000'000'000);
                              arguments.emplace_back(dateFromMilliseconds(capture(random)));
                            });
  const std::vector<std::uint8_t> embedding(512 * sizeof(float), 1);
  std::int64_t cluster = 0, left = 0;
  for (std::int64_t face = 1; face <= kFaces; ++face) {
    std::optional<std::int64_t> clusterID;
    if (face % 3 != 0) {
      if (left == 0) left = 3 + (++cluster % 28);
      --left;
      clusterID = cluster;
    }
    c.execute(
        "INSERT INTO faces (id, assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding, clusterID) "
        "VALUES (?, ?, 0.1, 0.1, 0.2, 0.2, ?, ?, ?)",
        {face, 1 + (face * 7) % (kPhotos / 5), 0.5 + static_cast<double>(face % 50) / 100, embedding, clusterID});
  }
}

// The library, made once and kept, and the feature models over it.
class Library {
 public:
  Library() { index_.emplace(PelvaroDatabase::openAt(bench::indexMadeOnce("view-reads-100000.sqlite", fill))); }

  static Library& shared() {
    static Library library;
    return library;
  }

  AssetIndex& index() { return *index_; }
  HeldExecutor& executor() { return executor_; }
  testing::ManualScheduler& scheduler() { return scheduler_; }

  FeatureContext context() {
    return FeatureContext{executor_, scheduler_, settings_, [](const auto&, const auto&) {}};
  }

  PhotoImages& images() {
    if (!images_)
      images_ = std::make_unique<PhotoImages>(
          context(), PhotoImages::Stores{&*index_, &*index_, &*index_, &*index_},
          PhotoImages::Dependencies{[](std::int64_t) { return nullptr; }, [] {}, nullptr, nullptr});
    return *images_;
  }

  Originals& originals() {
    if (!originals_)
      originals_ = std::make_unique<Originals>(context(), &*index_,
                                               Originals::Dependencies{[](std::int64_t) { return nullptr; }});
    return *originals_;
  }

  // Its folder question counts the answers and chooses nothing.
  OriginalExport& originalExport(std::function<void()> asked) {
    desktop_.asked = std::move(asked);
    if (!export_) {
      sidebar_ = std::make_unique<SidebarModel>(context(), &*index_);
      timeline_ = std::make_unique<TimelineModel>(context(), &*index_);
      export_ = std::make_unique<OriginalExport>(
          context(), OriginalExport::Stores{&*index_, &*index_},
          OriginalExport::Dependencies{*sidebar_, *timeline_, [](std::int64_t) { return nullptr; }, &desktop_, "de_DE",
                                       "UTC", [] { return Date{}; }});
    }
    return *export_;
  }

  FaceRecognition& recognition() {
    if (!recognition_)
      recognition_ =
          std::make_unique<FaceRecognition>(context(), &*index_,
                                            FaceRecognition::Dependencies{faceModel_,
                                                                          std::nullopt,
                                                                          [](std::int64_t) { return nullptr; },
                                                                          [] { return false; },
                                                                          [] {},
                                                                          [](std::int64_t) {},
                                                                          true,
                                                                          {}});
    return *recognition_;
  }

 private:
  testing::TemporaryDirectory dir_;
  HeldExecutor executor_;
  testing::ManualScheduler scheduler_;
  MemorySettingsStore settings_;
  std::optional<AssetIndex> index_;
  FaceModel faceModel_{executor_, FaceModel::Settings{std::nullopt, std::nullopt, std::nullopt, dir_.path()}};
  std::unique_ptr<PhotoImages> images_;
  std::unique_ptr<FaceRecognition> recognition_;
  std::unique_ptr<Originals> originals_;
  struct CountingDesktop final : DesktopServices {
    void openFile(const std::filesystem::path&) override {}
    void revealFolder(const std::filesystem::path&) override {}
    std::optional<std::filesystem::path> chooseExportFolder(const std::string&, const std::string&) override {
      asked();
      return std::nullopt;
    }
    std::function<void()> asked;
  } desktop_;
  std::unique_ptr<SidebarModel> sidebar_;
  std::unique_ptr<TimelineModel> timeline_;
  std::unique_ptr<OriginalExport> export_;
};

// Records one iteration's main-thread time and keeps the longest in the
// counter "longest_us".
void record(benchmark::State& state, Clock::duration blocked, Clock::duration& longest) {
  longest = std::max(longest, blocked);
  state.SetIterationTime(std::chrono::duration<double>(blocked).count());
  state.counters["longest_us"] = std::chrono::duration<double, std::micro>(longest).count();
}

// Times `read` as the main thread ran it.
template <class Read>
void measureSync(benchmark::State& state, Read read) {
  Clock::duration longest{};
  for (auto _ : state) {
    const auto begin = Clock::now();
    read();
    record(state, Clock::now() - begin, longest);
  }
}

// One iteration's main-thread time: starting the reads and running what they
// post until each has answered (`answers` in all), not the waits between. The
// reads count their answers through the counter handed to `start`.
template <class Start>
void measureAsync(benchmark::State& state, Start start, int answers) {
  auto& executor = Library::shared().executor();
  Clock::duration longest{};
  for (auto _ : state) {
    int answered = 0;
    const auto begin = Clock::now();
    start(answered);
    auto blocked = Clock::now() - begin;
    while (answered < answers) blocked += executor.runNext();
    record(state, blocked, longest);
  }
}

// The photo an inspector shows: one with faces, in the middle of the library.
constexpr std::int64_t kShownPhoto = 1 + (7 * 1000) % (kPhotos / 5);

// The inspector's start: its details and, for the picture, the photo's row.
void BM_InspectorSync(benchmark::State& state) {
  auto& index = Library::shared().index();
  measureSync(state, [&] {
    benchmark::DoNotOptimize(index.details(kShownPhoto));
    benchmark::DoNotOptimize(index.asset(kShownPhoto));
  });
}

void BM_InspectorAsync(benchmark::State& state) {
  auto& images = Library::shared().images();
  // Details, then the row for the picture (answered with nothing: no connector).
  measureAsync(
      state,
      [&](int& answered) {
        images.details(kShownPhoto, [&answered](std::optional<PhotoDetails> details) {
          benchmark::DoNotOptimize(details);
          ++answered;
        });
        images.detectFaces(kShownPhoto, [&answered](PhotoImages::Image image) {
          benchmark::DoNotOptimize(image);
          ++answered;
        });
      },
      2);
}

// "Unbekannte Gesichter" and its review sheet of the faces in no group.
void BM_FacesSync(benchmark::State& state) {
  auto& index = Library::shared().index();
  measureSync(state, [&] {
    benchmark::DoNotOptimize(index.database().read([](Connection& db) {
      return UnknownFaces{FaceStore::unknownGroups(db, 3, 500), FaceStore::singleFaceCount(db)};
    }));
    benchmark::DoNotOptimize(index.database().read([](Connection& db) { return FaceStore::singleFaces(db, 300); }));
  });
}

void BM_FacesAsync(benchmark::State& state) {
  auto& recognition = Library::shared().recognition();
  measureAsync(
      state,
      [&](int& answered) {
        recognition.unknownFaces([&answered](std::optional<UnknownFaces> faces) {
          benchmark::DoNotOptimize(faces);
          ++answered;
        });
        recognition.listedSingleFaces([&answered](std::optional<std::vector<FaceThumb>> faces) {
          benchmark::DoNotOptimize(faces);
          ++answered;
        });
      },
      2);
}

// The map view clusters every located photo at each answer (the whole world
// before the camera moves).
std::size_t clusterForMap(const std::vector<MapPoint>& points) {
  return PhotoCluster::make(points, std::nullopt).size();
}

void BM_MapSync(benchmark::State& state) {
  auto& index = Library::shared().index();
  measureSync(state, [&] {
    const auto points = index.database().read([](Connection& db) { return TimelineQueries::mapPoints(db); });
    benchmark::DoNotOptimize(clusterForMap(points));
  });
}

// One observation for the whole run, as a shown map keeps it; each iteration
// moves one located photo (outside the measured time, as a sync's write) and
// measures the main thread's handling of the answer.
void BM_MapAsync(benchmark::State& state) {
  auto& library = Library::shared();
  auto& executor = library.executor();
  MapPlaces places(library.context(), &library.index());
  int answered = 0;
  places.addObserver([&answered](MapPlacesProperty) { ++answered; });
  places.start();
  while (answered == 0) executor.runNext();
  Clock::duration longest{};
  std::int64_t move = 0;
  for (auto _ : state) {
    // The pause after the last answer has passed.
    library.scheduler().advance(std::chrono::seconds(2));
    ++move;
    library.index().database().write([&](Connection& c) {
      c.execute("UPDATE assets SET latitude = ?, longitude = 20 WHERE id = 2", {10.0 + static_cast<double>(move % 7)});
    });
    const int before = answered;
    Clock::duration blocked{};
    while (answered == before) blocked += executor.runNext();
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(clusterForMap(places.points()));
    record(state, blocked + (Clock::now() - begin), longest);
  }
  places.stop();
  state.counters["points"] = static_cast<double>(places.points().size());
}

// Every photo exported at once ("Alle auswählen", then export): the photos in
// the given order, then sorted oldest first.
std::vector<std::int64_t> everyPhoto() {
  std::vector<std::int64_t> ids(kPhotos);
  for (std::int64_t k = 0; k < kPhotos; ++k) ids[static_cast<std::size_t>(k)] = k + 1;
  return ids;
}

void BM_ExportSync(benchmark::State& state) {
  auto& index = Library::shared().index();
  const auto ids = everyPhoto();
  measureSync(state, [&] {
    auto photos = index.orderedAssets(ids);
    std::stable_sort(photos.begin(), photos.end(), [](const Asset& a, const Asset& b) {
      if (!a.capturedAt || !b.capturedAt) return a.capturedAt.has_value() && !b.capturedAt.has_value();
      return *a.capturedAt < *b.capturedAt;
    });
    benchmark::DoNotOptimize(photos);
  });
}

// Up to the folder question, which chooses nothing.
void BM_ExportAsync(benchmark::State& state) {
  const auto ids = everyPhoto();
  measureAsync(
      state, [&](int& answered) { Library::shared().originalExport([&answered] { ++answered; }).exportFiltered(ids); },
      1);
}

// Opening an original: the photo's row and its source's kind.
void BM_OriginalSync(benchmark::State& state) {
  auto& index = Library::shared().index();
  measureSync(state, [&] {
    const auto asset = index.asset(kShownPhoto);
    benchmark::DoNotOptimize(index.source(asset->sourceID));
  });
}

// Up to the alert that no connector can fetch it.
void BM_OriginalAsync(benchmark::State& state) {
  auto& originals = Library::shared().originals();
  int* answers = nullptr;
  const auto token = originals.addObserver([&](OriginalsProperty) {
    if (answers && originals.opening().empty()) ++*answers;
  });
  measureAsync(
      state,
      [&](int& answered) {
        answers = &answered;
        originals.openOriginal(kShownPhoto);
      },
      1);
  originals.removeObserver(token);
}

// Fixed counts: with manual time the library would otherwise wait for
// thousands of answers whose waits are not counted.
BENCHMARK(BM_InspectorSync)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_InspectorAsync)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_FacesSync)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);
BENCHMARK(BM_FacesAsync)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);
BENCHMARK(BM_MapSync)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);
BENCHMARK(BM_MapAsync)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);
BENCHMARK(BM_ExportSync)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);
BENCHMARK(BM_ExportAsync)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);
BENCHMARK(BM_OriginalSync)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_OriginalAsync)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace pelvaro

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  pelvaro::bench::RatioReporter reporter({{"BM_InspectorAsync", "BM_InspectorSync"},
                                          {"BM_FacesAsync", "BM_FacesSync"},
                                          {"BM_MapAsync", "BM_MapSync"},
                                          {"BM_ExportAsync", "BM_ExportSync"},
                                          {"BM_OriginalAsync", "BM_OriginalSync"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
