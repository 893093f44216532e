// The first sync of a folder of photos through the real application on Qt's
// offscreen platform, as a user who adds a large folder gets it: listing, grid
// thumbnails, similarity hashes, capture dates and every observation the
// window runs meanwhile. Libraries of 320 x 240 photos (2,000, 10,000 and
// 100,000, each with its own capture date, in 100 subfolders), of camera-like
// colour pictures (kind 0, what a user's photos are like) and of flat grey
// blocks (kind 1, whose decode is the cheapest there is, so that the fixed
// costs of each photo weigh the most against it), and 400 camera-like
// 12-megapixel photos (kind 2, 4000 x 3000). It prints
//   - first_thumbs_s: from the start of the binary to the first drawn thumbnails,
//   - cpu_ms: the application's CPU time (all its threads) per photo until the
//     sync is done,
//   - floor_ms: the CPU time of one grid-sized decode of the same files
//     (libjpeg-turbo at the smallest DCT scale, the file in memory), per photo,
//     on one thread in the same run, before and after the application's run,
//   - ratio: cpu_ms / floor_ms (aims: at most 3 for 2,000 small photos, at most
//     1.3 for the 12-megapixel ones), and at the end the 100k run's CPU per
//     photo as a multiple of the 10k run's,
//   - observed_share: the CPU of the database observations' threads (the
//     timeline's, the sidebar's and the map's fetches) as a share of the whole.
// A run that fails makes the program end with status 1.
//
// The photos are generated once into $PELVARO_BENCH_DATA/FirstSync (else the
// build folder's cache) and reused; generating 100,000 takes a few minutes.
//   taskset -c 2,3 build/release/bench/FirstSyncBench --benchmark_filter='photos:2000/|kind:2'
// With PELVARO_BENCH_LOG set, the application's log goes to standard error,
// each line with the seconds since the start.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "AppLaunch.h"
#include "BenchSupport.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Base64.h"
#include "Platform/FolderBookmark.h"
#include "ThumbnailFloor.h"

namespace pelvaro::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFloorSample = 500;
// What the floor's sample may hold in memory at once.
constexpr std::size_t kFloorSampleBytes = std::size_t{256} << 20;

// The photos of a run: small ones of either kind, or 12-megapixel camera-like ones.
constexpr int kTwelveMegapixel = 2;

// Whether a run failed: the program then ends with status 1.
bool gFailed = false;

double callingThreadCpuSeconds() {
  timespec time{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A fresh home whose index knows the folder with its bookmark and nothing
// else: the application reads it at launch, as right after "Ordner hinzufügen".
void prepareHome(const fs::path& home, const fs::path& folder) {
  useHome(home);
  AssetIndex index(PelvaroDatabase::open());
  index.addSource(SourceKind::localFolder, "Bilder", folder.string(),
                  base64::encode(FolderBookmark::create(folder).data()));
}

// CPU seconds (user and system) of the process's threads named `name` so far.
double threadCpuSeconds(pid_t pid, const std::string& name) {
  double total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    if (std::getline(comm, threadName) && threadName == name)
      total += cpuSeconds(pid, "/proc/" + std::to_string(pid) + "/task/" + task.path().filename().string() + "/stat");
  }
  return total;
}

struct FirstSync {
  double firstThumbnails = 0;  // seconds from the start
  double done = 0;             // seconds from the start
  double cpu = 0;              // CPU seconds until done
  double observed = 0;         // CPU seconds of the observations' threads until done
};

// Starts the application in `home` and follows its log until the status line
// tells the sync has ended (the photo count after a sync phase); then quits it.
FirstSync launch(const fs::path& home) {
  useHome(home);
  LaunchedApp app(PELVARO_APP_BINARY);
  FirstSync result;
  std::optional<double> firstThumbnails;
  bool syncing = false, done = false;
  const bool echo = std::getenv("PELVARO_BENCH_LOG") != nullptr;
  std::string pending, log;
  while (!done) {
    const auto piece = app.read(std::chrono::minutes(10));
    if (!piece) break;
    pending += *piece;
    for (auto end = pending.find('\n'); end != std::string::npos && !done; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (log.size() < 100'000) log += line + "\n";
      if (echo) std::fprintf(stderr, "%8.3f %s\n", seconds(Clock::now() - app.start()), line.c_str());
      if (!firstThumbnails && line.find("Erste Vorschaubilder gezeichnet") != std::string::npos)
        firstThumbnails = seconds(Clock::now() - app.start());
      const auto status = line.find("Statuszeile: ");
      if (status == std::string::npos) continue;
      const bool counting = line.find(" Fotos", status) != std::string::npos;
      if (!counting) syncing = true;
      if (counting && syncing) {
        result.cpu = preciseCpuSeconds(app.pid());
        result.observed = threadCpuSeconds(app.pid(), "observation");
        result.done = seconds(Clock::now() - app.start());
        done = true;
      }
    }
  }
  if (!done || !firstThumbnails) throw std::runtime_error("the sync did not end as expected; the log:\n" + log);
  result.firstThumbnails = *firstThumbnails;
  return result;
}

// CPU seconds of one thread per photo for the least work that makes a grid
// thumbnail of each of a sample spread over the library.
double decodeFloor(const std::vector<fs::path>& files) {
  const std::size_t sample = std::min<std::size_t>(files.size(), kFloorSample);
  std::vector<std::vector<std::uint8_t>> bytes;
  std::size_t held = 0;
  for (std::size_t i = 0; i < sample && held < kFloorSampleBytes; ++i) {
    bytes.push_back(testing::readFile(files[i * files.size() / sample]));
    held += bytes.back().size();
  }
  JpegDecodeFloor floor;
  floor.decode(bytes.front(), 256);
  const double start = callingThreadCpuSeconds();
  for (const auto& jpeg : bytes) floor.decode(jpeg, 256);
  return (callingThreadCpuSeconds() - start) / static_cast<double>(bytes.size());
}

// CPU per photo by kind of pictures and library size.
std::map<std::pair<SmallPhotos, int>, double> gCpuPerPhoto;

std::vector<fs::path> libraryOf(int count, int kind) {
  const auto folder = benchDataFolder() / "FirstSync";
  if (kind == kTwelveMegapixel)
    return photoLibrary(folder / ("12mp-" + std::to_string(count)), count, SmallPhotos::cameraLike, 4000, 3000, 8);
  const auto small = static_cast<SmallPhotos>(kind);
  return smallPhotoLibrary(folder / ((small == SmallPhotos::cameraLike ? "colour-" : "") + std::to_string(count)),
                           count, small);
}

void BM_FirstSync(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const auto kind = static_cast<int>(state.range(1));
  const auto files = libraryOf(count, kind);
  const double floorBefore = decodeFloor(files);
  FirstSync sum;
  try {
    for (auto _ : state) {
      testing::TemporaryDirectory home;
      prepareHome(home.path(), files.front().parent_path().parent_path());
      const FirstSync run = launch(home.path());
      sum.firstThumbnails += run.firstThumbnails;
      sum.done += run.done;
      sum.cpu += run.cpu;
      sum.observed += run.observed;
      state.SetIterationTime(run.done);
    }
  } catch (const std::exception& error) {
    gFailed = true;
    state.SkipWithError(error.what());
    return;
  }
  const double floor = (floorBefore + decodeFloor(files)) / 2;
  const double runs = static_cast<double>(state.iterations());
  const double cpuPerPhoto = sum.cpu / runs / count;
  if (kind != kTwelveMegapixel) gCpuPerPhoto[{static_cast<SmallPhotos>(kind), count}] = cpuPerPhoto;
  state.counters["photos"] = count;
  state.counters["first_thumbs_s"] = sum.firstThumbnails / runs;
  state.counters["sync_s"] = sum.done / runs;
  state.counters["cpu_ms"] = 1000 * cpuPerPhoto;
  state.counters["floor_ms"] = 1000 * floor;
  state.counters["ratio"] = cpuPerPhoto / floor;
  state.counters["observed_share"] = sum.observed / sum.cpu;
}

BENCHMARK(BM_FirstSync)
    ->ArgNames({"photos", "kind"})
    ->Args({2'000, static_cast<int>(SmallPhotos::cameraLike)})
    ->Args({400, kTwelveMegapixel})
    ->ArgsProduct({{10'000, 100'000},
                   {static_cast<int>(SmallPhotos::cameraLike), static_cast<int>(SmallPhotos::flatGrey)}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pelvaro::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using pelvaro::bench::gCpuPerPhoto;
  using pelvaro::bench::SmallPhotos;
  for (const auto kind : {SmallPhotos::cameraLike, SmallPhotos::flatGrey})
    if (gCpuPerPhoto.contains({kind, 10'000}) && gCpuPerPhoto.contains({kind, 100'000}))
      std::printf("%s: ratio CPU per photo at 100k : at 10k = %.2f (aim: at most 1.3)\n",
                  kind == SmallPhotos::cameraLike ? "camera-like colour photos" : "flat grey photos",
                  gCpuPerPhoto[{kind, 100'000}] / gCpuPerPhoto[{kind, 10'000}]);
  return pelvaro::bench::gFailed ? 1 : 0;
}
