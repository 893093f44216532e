// Similar-photo series. Hashing: the sync engine's hash step over 10,000 stored
// grid thumbnails (reading the files, hashing on all cores, storing the hashes,
// regrouping), against a floor in the same run: reading and decoding the same
// files on all cores, at the size the hash asks for and nothing more. Grouping:
// the pure series of 100,000 hashes, and a whole regrouping of an index of
// 100,000 photos.

#include <algorithm>
#include <random>
#include <thread>

#include "BenchSupport.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/PhotoSimilarity.h"
#include "Platform/Concurrency.h"
#include "Platform/ImageServices.h"

namespace pelvaro::bench {
namespace {

constexpr int kThumbnails = 10'000;
constexpr int kPhotos = 100'000;
constexpr Date kStart = dateFromMilliseconds(1'600'000'000'000);

std::optional<ThumbnailCache> gThumbnails;
std::shared_ptr<Database> gHashIndex;
std::shared_ptr<Database> gGroupIndex;
std::vector<PhotoSimilarity::Candidate> gCandidates;

const std::size_t kCores = std::max(1u, std::thread::hardware_concurrency());

// Grid thumbnails of the shared fixture photos, cycled; one thumbnailed photo per file.
void prepareHashing(const std::filesystem::path& folder) {
  const std::vector<std::string> photos{"FurnaceCreekInn.jpg",
                                        "Kodak_CX7530.jpg",
                                        "Stonehenge.heic",
                                        "chelsea.png",
                                        "coffee.png",
                                        "curie_header_md.jpg",
                                        "curie_marriage_md.jpg",
                                        "curie_mobile_md.jpg",
                                        "curie_portrait_md.jpg",
                                        "exiv2-bug876.jpg",
                                        "hopper_orientation_6.jpg",
                                        "Reagan.tiff",
                                        "solvay-conference-1927_1600px.jpg"};
  std::vector<std::vector<std::uint8_t>> jpegs;
  for (const auto& name : photos) {
    const auto bitmap = ImageServices::thumbnail(std::filesystem::path(PELVARO_FIXTURES_DIR) / "photos" / name, 256,
                                                 ThumbnailOrigin::storedPreviewIfPresent);
    if (bitmap) jpegs.push_back(*ImageServices::encodeJPEG(*bitmap, 0.8));
  }
  if (jpegs.empty()) throw std::runtime_error("no fixture photos in " PELVARO_FIXTURES_DIR);
  gThumbnails.emplace(folder / "Thumbnails");
  gHashIndex = PelvaroDatabase::openAt(folder / "Index.sqlite");
  gHashIndex->write([&](Connection& c) {
    SourceAccount source{std::nullopt, SourceKind::localFolder, "Fotos", std::nullopt, "/fotos", std::nullopt};
    source.insert(c);
    for (int i = 0; i < kThumbnails; ++i) {
      Asset asset = Asset::make(*source.id, std::to_string(i), std::nullopt, kStart + std::chrono::minutes(i));
      asset.state = AnalysisState::thumbnailed;
      asset.insert(c);
      gThumbnails->store(jpegs[static_cast<std::size_t>(i) % jpegs.size()], *asset.id);
    }
  });
}

// Bursts of two to six photos a few seconds apart with nearby hashes, minutes
// between bursts: about half of all photos end up folded.
void prepareGrouping(const std::filesystem::path& folder) {
  std::mt19937_64 random(7);
  Date when = kStart;
  std::uint64_t hash = 0;
  int left = 0;
  for (int i = 0; i < kPhotos; ++i) {
    if (left == 0) {
      left = 2 + static_cast<int>(random() % 5);
      when += std::chrono::minutes(5);
      hash = random();
    } else {
      when += std::chrono::seconds(1 + random() % 6);
      hash ^= std::uint64_t{1} << (random() % 64);
    }
    --left;
    gCandidates.push_back({i + 1, when, static_cast<std::int64_t>(hash), 12'000'000, random() % 50 == 0});
  }
  gGroupIndex = PelvaroDatabase::openAt(folder / "Groups.sqlite");
  gGroupIndex->write([&](Connection& c) {
    SourceAccount source{std::nullopt, SourceKind::localFolder, "Fotos", std::nullopt, "/fotos", std::nullopt};
    source.insert(c);
    for (const auto& candidate : gCandidates) {
      Asset asset = Asset::make(*source.id, std::to_string(candidate.id), std::nullopt, candidate.capturedAt);
      asset.state = AnalysisState::thumbnailed;
      asset.perceptualHash = candidate.perceptualHash;
      asset.pixelWidth = 4000;
      asset.pixelHeight = 3000;
      asset.insert(c);
    }
  });
  // The first regrouping writes every series; the measured ones find nothing to change.
  PhotoSimilarity::regroup(*gGroupIndex);
}

void BM_HashMissing(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    gHashIndex->write([](Connection& c) { c.execute("UPDATE assets SET perceptualHash = NULL, similarTo = NULL"); });
    state.ResumeTiming();
    benchmark::DoNotOptimize(PhotoSimilarity::hashMissing(*gThumbnails, *gHashIndex));
  }
  state.SetItemsProcessed(state.iterations() * kThumbnails);
}

// The floor: only reading and decoding the same files on all cores.
void BM_FloorDecode(benchmark::State& state) {
  for (auto _ : state) {
    runSlidingWindow(kThumbnails, kCores, {}, [](std::size_t i) {
      const auto data = gThumbnails->data(static_cast<std::int64_t>(i) + 1);
      benchmark::DoNotOptimize(ImageServices::thumbnail(*data, 64, ThumbnailOrigin::decodeImage));
    });
  }
  state.SetItemsProcessed(state.iterations() * kThumbnails);
}

void BM_Series(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PhotoSimilarity::series(gCandidates));
  state.SetItemsProcessed(state.iterations() * kPhotos);
}

// One read of every candidate, the grouping and, after the first run, no write.
void BM_Regroup(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PhotoSimilarity::regroup(*gGroupIndex));
  state.SetItemsProcessed(state.iterations() * kPhotos);
}

// The first regrouping of the index: every folded photo is written.
void BM_RegroupFromScratch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    gGroupIndex->write([](Connection& c) { c.execute("UPDATE assets SET similarTo = NULL"); });
    state.ResumeTiming();
    benchmark::DoNotOptimize(PhotoSimilarity::regroup(*gGroupIndex));
  }
  state.SetItemsProcessed(state.iterations() * kPhotos);
}

}  // namespace
}  // namespace pelvaro::bench

int main(int argc, char** argv) {
  using namespace pelvaro::bench;
  return runComparison(
      argc, argv,
      [](const std::filesystem::path& folder) {
        prepareHashing(folder);
        prepareGrouping(folder);
      },
      [] {
        benchmark::RegisterBenchmark("Hash/hashMissing", BM_HashMissing)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("Hash/floor", BM_FloorDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("Group/series", BM_Series)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("Group/regroup", BM_Regroup)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("Group/regroupFromScratch", BM_RegroupFromScratch)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      },
      "Hash/hashMissing", "Hash/floor");
}
