// End-to-end sync of a folder of 12-megapixel JPEGs through the local-folder
// connector (listing, applying, grid thumbnails, the application's similarity
// hashes of them, details) against the thumbnail floor measured in the same
// run: libjpeg-turbo decoding the same files, read into memory beforehand, at
// the smallest DCT scale that covers 256 pixels, one image per thread. The
// figure of merit is "sync throughput / (floor throughput x request slots)".
//
// The photos are generated once into the build folder and reused; the first run
// takes a few minutes. PELVARO_BENCH_PHOTOS sets how many photos a run syncs
// (default 2,000) for a quicker look.
#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Connectors/LocalFolderConnector.h"
#include "ImageFixtures.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Concurrency.h"
#include "Platform/ImageLibraries.h"
#include "SyncEngine/SyncEngine.h"
#include "TemporaryDirectory.h"
#include "ThumbnailFloor.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultPhotos = 2000;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kDistinctImages = 8;     // the photos reuse a few pictures, each with its own Exif date
constexpr int kFloorSample = 48;       // photos decoded for the floor, before and after the sync
constexpr std::int64_t kRequests = 4;  // the application's window of concurrent requests
constexpr std::int64_t kBatchSize = 48;

int photoCount() {
  const char* text = std::getenv("PELVARO_BENCH_PHOTOS");
  const int count = text ? std::atoi(text) : kDefaultPhotos;
  return count > 0 ? count : kDefaultPhotos;
}

fs::path cacheFolder() { return fs::path(PELVARO_BENCH_CACHE_DIR) / "SyncEngine-12MP-colour"; }

std::string photoName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
  return name;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<std::uint8_t> withCaptureDate(const std::vector<std::uint8_t>& picture, int i) {
  char date[32];
  std::snprintf(date, sizeof date, "2020:%02d:%02d %02d:%02d:%02d", 1 + i % 12, 1 + i / 12 % 28, i / 336 % 24, i % 60,
                i / 7 % 60);
  return testing::withTags(picture,
                           {{"Exif.Photo.DateTimeOriginal", date}, {"Exif.Photo.OffsetTimeOriginal", "+01:00"}});
}

// Makes the photos the cache folder lacks. Each is written under a hidden name
// and renamed, so that an interrupted run leaves no half file behind.
void generatePhotos(int count) {
  imagelibraries::prepare();
  const fs::path folder = cacheFolder();
  fs::create_directories(folder);
  std::vector<int> missing;
  for (int i = 0; i < count; ++i)
    if (!fs::exists(folder / photoName(i))) missing.push_back(i);
  if (missing.empty()) return;
  std::fprintf(stderr, "Generating %zu photos of 12 megapixels in %s …\n", missing.size(), folder.c_str());

  std::vector<std::vector<std::uint8_t>> pictures(kDistinctImages);
  const auto workers = std::max(1u, std::thread::hardware_concurrency() / 2);
  runSlidingWindow(pictures.size(), workers, {},
                   [&](std::size_t i) { pictures[i] = bench::cameraLikeJPEG(kWidth, kHeight, static_cast<int>(i)); });
  runSlidingWindow(missing.size(), workers, {}, [&](std::size_t k) {
    const int i = missing[k];
    const fs::path part = folder / ("." + photoName(i) + ".part");
    testing::writeFile(part, withCaptureDate(pictures[static_cast<std::size_t>(i % kDistinctImages)], i));
    fs::rename(part, folder / photoName(i));
  });
}

// The first `count` cached photos as hard links in a folder of their own, so
// that a smaller run lists only its photos.
void linkPhotos(const fs::path& runFolder, int count) {
  fs::create_directories(runFolder);
  for (int i = 0; i < count; ++i) {
    std::error_code error;
    fs::create_hard_link(cacheFolder() / photoName(i), runFolder / photoName(i), error);
    if (error) fs::copy_file(cacheFolder() / photoName(i), runFolder / photoName(i));
  }
}

// The local-folder connector with the time its thumbnail and details calls
// take, added up over all threads, so that the report can tell time lost
// between requests from time lost inside them.
class TimedConnector final : public SourceConnector {
 public:
  explicit TimedConnector(const fs::path& root) : inner_(root) {}

  SourceKind kind() const override { return inner_.kind(); }
  ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token stop) const override {
    return inner_.changes(cursor, stop);
  }
  std::vector<std::uint8_t> thumbnail(const std::string& remoteID, ThumbnailSize size,
                                      std::stop_token stop) const override {
    const auto start = Clock::now();
    auto data = inner_.thumbnail(remoteID, size, stop);
    thumbnailBusy_ += (Clock::now() - start).count();
    return data;
  }
  fs::path original(const std::string& remoteID, std::stop_token stop) const override {
    return inner_.original(remoteID, stop);
  }
  bool providesDetails() const override { return inner_.providesDetails(); }
  std::optional<RemoteDetails> details(const std::string& remoteID, const std::optional<std::string>& path,
                                       std::stop_token stop) const override {
    const auto start = Clock::now();
    auto found = inner_.details(remoteID, path, stop);
    detailsBusy_ += (Clock::now() - start).count();
    return found;
  }

  double thumbnailSeconds() const { return seconds(Clock::duration(thumbnailBusy_.load())); }
  double detailsSeconds() const { return seconds(Clock::duration(detailsBusy_.load())); }

 private:
  LocalFolderConnector inner_;
  mutable std::atomic<Clock::rep> thumbnailBusy_{0};
  mutable std::atomic<Clock::rep> detailsBusy_{0};
};

// Photos per second of the floor on `threads` threads, each decoding one image
// at a time. The sample is spread over the whole folder and shifted by `pass`;
// the files are read before the clock starts.
double floorThroughput(const fs::path& folder, int count, int sample, std::size_t threads, int pass) {
  std::vector<std::vector<std::uint8_t>> files;
  for (int i = 0; i < sample; ++i)
    files.push_back(testing::readFile(folder / photoName((i * count / sample + pass) % count)));
  const auto start = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        bench::JpegDecodeFloor floor;
        for (std::size_t i = t; i < files.size(); i += threads) floor.decode(files[i], pixelSize(ThumbnailSize::grid));
      });
  }
  return sample / seconds(Clock::now() - start);
}

void BM_SyncGeneratedFolder(benchmark::State& state) {
  const int count = photoCount();
  generatePhotos(count);
  const fs::path runFolder = cacheFolder().parent_path() / ("run-" + std::to_string(::getpid()));
  linkPhotos(runFolder, count);
  const int sample = std::min(count, kFloorSample);
  const auto cores = std::min<std::size_t>(kRequests, std::max(1u, std::thread::hardware_concurrency()));

  floorThroughput(runFolder, count, std::min(sample, 8), 1, 0);  // loads the image libraries
  const double floorBefore = floorThroughput(runFolder, count, sample, 1, 1);
  const double floorParallelBefore = floorThroughput(runFolder, count, sample, cores, 2);

  SyncEngine::Report report;
  std::map<SyncEngine::Phase, double> phaseSeconds;
  double syncSeconds = 0;
  double thumbnailBusy = 0;
  double detailsBusy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TemporaryDirectory scratch;
    AssetIndex index(PelvaroDatabase::openAt(scratch / "Index.sqlite"));
    ThumbnailCache cache(scratch / "Thumbnails");
    const auto source = *index.addSource(SourceKind::localFolder, "Fotos", runFolder.string(), std::nullopt).id;
    const TimedConnector connector(runFolder);
    SyncEngine engine(index, cache, kRequests, kBatchSize, SyncEngine::similarityHashStep());
    auto phase = SyncEngine::Phase::idle;
    auto phaseStart = Clock::now();
    const auto onProgress = [&](const SyncEngine::Progress& progress) {
      if (progress.phase == phase) return;
      const auto now = Clock::now();
      phaseSeconds[phase] += seconds(now - phaseStart);
      phase = progress.phase;
      phaseStart = now;
    };
    state.ResumeTiming();

    const auto start = Clock::now();
    report = *engine.sync(source, connector, onProgress, {});
    syncSeconds += seconds(Clock::now() - start);
    thumbnailBusy += connector.thumbnailSeconds();
    detailsBusy += connector.detailsSeconds();

    state.PauseTiming();
    if (report.thumbnailed != count || index.countNeedingDetails(source) != 0)
      state.SkipWithError("not every photo was thumbnailed and checked");
    state.ResumeTiming();
  }

  const double floorAfter = floorThroughput(runFolder, count, sample, 1, 3);
  const double floorParallelAfter = floorThroughput(runFolder, count, sample, cores, 4);
  fs::remove_all(runFolder);

  const auto iterations = static_cast<double>(state.iterations());
  const double syncThroughput = count * iterations / syncSeconds;
  const double floor = (floorBefore + floorAfter) / 2;
  const double floorParallel = (floorParallelBefore + floorParallelAfter) / 2;
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["photos"] = count;
  state.counters["cores"] = static_cast<double>(cores);
  state.counters["sync_per_s"] = syncThroughput;
  state.counters["floor1_per_s"] = floor;
  state.counters["floorN_per_s"] = floorParallel;
  state.counters["ratio"] = syncThroughput / (floor * static_cast<double>(cores));
  state.counters["ratio_to_floorN"] = syncThroughput / floorParallel;
  state.counters["listing_s"] = phaseSeconds[SyncEngine::Phase::listing] / iterations;
  state.counters["thumbnails_s"] = phaseSeconds[SyncEngine::Phase::thumbnails] / iterations;
  state.counters["details_s"] = phaseSeconds[SyncEngine::Phase::details] / iterations;
  // Per photo inside the sync, against one photo alone on a thread.
  state.counters["thumb_ms"] = 1000 * thumbnailBusy / (count * iterations);
  state.counters["floor1_ms"] = 1000 / floor;
  state.counters["details_ms"] = 1000 * detailsBusy / (count * iterations);
  // Share of the request slots busy with a thumbnail over the whole sync.
  state.counters["slots_busy"] = thumbnailBusy / (syncSeconds * static_cast<double>(cores));
}

BENCHMARK(BM_SyncGeneratedFolder)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace pelvaro
