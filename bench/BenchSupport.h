#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ImageFixtures.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Concurrency.h"
#include "Platform/DatabaseConnection.h"
#include "Platform/DatabaseValue.h"
#include "Platform/Date.h"
#include "TemporaryDirectory.h"
#include "ThumbnailFloor.h"

namespace pelvaro::bench {

// Where generated inputs that take long to make are kept between runs:
// PELVARO_BENCH_DATA when set (a folder outside the checkout, shared by the
// worktrees), else the build folder's cache.
inline std::filesystem::path benchDataFolder() {
  if (const char* folder = std::getenv("PELVARO_BENCH_DATA"); folder && *folder) return folder;
  return PELVARO_BENCH_CACHE_DIR;
}

// What the pictures of a photo library look like: colour photos with
// structure, edges and grain as a camera's (chroma halved both ways), or flat
// grey blocks, the cheapest JPEG there is to decode.
enum class SmallPhotos { cameraLike, flatGrey };

// A folder of `count` photos of `width` x `height` as a user's library holds
// them: JPEGs in 100 subfolders, each with its own Exif capture date (37
// minutes apart, so that no two form a series) and one of `pictures` pictures.
// Made once into `folder` and reused; every file is written under a hidden name
// and renamed, so that an interrupted run leaves no half file behind. Returns
// the photos' paths in generation order.
inline std::vector<std::filesystem::path> photoLibrary(const std::filesystem::path& folder, int count, SmallPhotos kind,
                                                       int width, int height, int pictureCount) {
  constexpr int kSubfolders = 100;
  std::vector<std::filesystem::path> files;
  std::vector<std::size_t> missing;
  for (int i = 0; i < count; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "%02d/IMG_%06d.jpg", i % kSubfolders, i);
    files.push_back(folder / name);
    if (!std::filesystem::exists(files.back())) missing.push_back(files.size() - 1);
  }
  if (missing.empty()) return files;
  std::fprintf(stderr, "Generating %zu photos of %d x %d in %s …\n", missing.size(), width, height, folder.c_str());
  for (int f = 0; f < kSubfolders; ++f) {
    char name[8];
    std::snprintf(name, sizeof name, "%02d", f);
    std::filesystem::create_directories(folder / name);
  }
  std::vector<std::vector<std::uint8_t>> pictures(static_cast<std::size_t>(pictureCount));
  for (int p = 0; p < pictureCount; ++p)
    pictures[static_cast<std::size_t>(p)] = kind == SmallPhotos::cameraLike
                                                ? cameraLikeJPEG(width, height, p)
                                                : testing::makePatternJPEG(width, height, static_cast<unsigned>(p));
  runSlidingWindow(missing.size(), std::max(1u, std::thread::hardware_concurrency() / 2), {}, [&](std::size_t k) {
    const auto i = static_cast<std::int64_t>(missing[k]);
    const std::time_t taken = 1'300'000'000 + i * 37 * 60;
    std::tm utc{};
    ::gmtime_r(&taken, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &utc);
    const auto& file = files[missing[k]];
    const auto part = file.parent_path() / ("." + file.filename().string() + ".part");
    testing::writeFile(part, testing::withTags(pictures[static_cast<std::size_t>(i % pictureCount)],
                                               {{"Exif.Photo.DateTimeOriginal", date}}));
    std::filesystem::rename(part, file);
  });
  return files;
}

// Small photos: 320 x 240, of 64 pictures.
inline std::vector<std::filesystem::path> smallPhotoLibrary(const std::filesystem::path& folder, int count,
                                                            SmallPhotos kind) {
  return photoLibrary(folder, count, kind, 320, 240, 64);
}

// Prints the console report and, at the end, each candidate's throughput as a
// share of its floor measured in the same run (same thread count): the median
// over the repetitions (`--benchmark_repetitions`), each repetition of the
// candidate against the same repetition of its floor, with the lowest and the
// highest.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of name prefixes: (candidate, floor).
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration) timesPerItem_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [candidate, floor] : pairs_) {
      for (const auto& [name, times] : timesPerItem_) {
        if (!name.starts_with(candidate)) continue;
        const std::string floorName = floor + name.substr(candidate.size());
        const auto found = timesPerItem_.find(floorName);
        if (found == timesPerItem_.end()) continue;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(times.size(), found->second.size()); ++i)
          ratios.push_back(found->second[i] / times[i]);
        if (ratios.empty()) continue;
        std::sort(ratios.begin(), ratios.end());
        const std::size_t middle = ratios.size() / 2;
        const double median = ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
        std::printf("ratio %s : %s = %.2f of the floor's throughput (median of %zu; lowest %.2f, highest %.2f)\n",
                    name.c_str(), floorName.c_str(), median, ratios.size(), ratios.front(), ratios.back());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, std::vector<double>> timesPerItem_;
};

// The main program of a benchmark: fills a scratch folder with `prepare`,
// registers the benchmarks, runs them and prints each candidate's throughput
// as a share of its floor.
inline int runComparison(int argc, char** argv, const std::function<void(const std::filesystem::path&)>& prepare,
                         const std::function<void()>& registerBenchmarks, std::string candidate, std::string floor) {
  benchmark::Initialize(&argc, argv);
  const testing::TemporaryDirectory folder;
  prepare(folder.path());
  registerBenchmarks();
  RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{{std::move(candidate), std::move(floor)}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The generated input `name` in benchDataFolder().
inline std::filesystem::path dataFolder(const std::string& name) { return benchDataFolder() / name; }

// The columns of a photo's row that a synced cloud library fills besides its
// source, date, size and state, for benchmarks whose reads walk whole rows: a
// narrow generated row would make a table scan look far cheaper than it is.
inline constexpr const char* kSyncedColumns =
    "remoteID, path, revision, contentHash, latitude, longitude, perceptualHash, detailsCheckedAt";
inline constexpr const char* kSyncedPlaceholders = "?, ?, ?, ?, ?, ?, ?, ?";

// Values for kSyncedColumns as long as a cloud source's: an opaque remote id,
// a path of folders named by year and event, a revision, a SHA-256 content
// hash in hex, a position for nine photos in ten and a similarity hash.
inline void appendSyncedValues(Arguments& arguments, std::int64_t id, std::mt19937_64& random) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto text = [&](std::size_t length, int radix) {
    std::string value(length, '0');
    for (auto& c : value) c = kDigits[random() % static_cast<unsigned>(radix)];
    return value;
  };
  const auto year = std::to_string(2014 + id % 10);
  arguments.emplace_back("id:" + text(22, 62));
  arguments.emplace_back("/Kamera-Uploads/" + year + "/" + year + "-07 Sommerurlaub in Italien/IMG_" + year + "0712_" +
                         std::to_string(id) + ".jpg");
  arguments.emplace_back(text(16, 16));
  arguments.emplace_back(text(64, 16));
  const bool located = random() % 10 != 0;
  arguments.emplace_back(located ? Value(45.0 + static_cast<double>(random() % 1000) / 100.0) : Value());
  arguments.emplace_back(located ? Value(9.0 + static_cast<double>(random() % 1000) / 100.0) : Value());
  arguments.emplace_back(static_cast<std::int64_t>(random() >> 1));
  arguments.emplace_back(dateFromMilliseconds(1'718'000'000'000 + id));
}

// Inserts photos 1 to `count` into `assets`, each row as wide as a synced
// library's: the benchmark's own `columns` after the id, with their SQL
// `values` (placeholders or literals), bound by `fill`, and then the synced
// columns. One generator seeded with `count` runs through all rows, so that a
// library is the same whenever it is made.
inline void insertSyncedPhotos(
    Connection& c, std::int64_t count, const std::string& columns, const std::string& values,
    const std::function<void(std::int64_t id, std::mt19937_64& random, Arguments& arguments)>& fill) {
  const std::string sql = "INSERT INTO assets (id, " + columns + ", " + kSyncedColumns + ") VALUES (?, " + values +
                          ", " + kSyncedPlaceholders + ")";
  std::mt19937_64 random(count);
  for (std::int64_t id = 1; id <= count; ++id) {
    Arguments arguments{id};
    fill(id, random, arguments);
    appendSyncedValues(arguments, id, random);
    c.execute(sql, arguments);
  }
}

// The index file `name` in the data folder, made by `fill` once and kept. It is
// written under another name and renamed when complete, so that an interrupted
// run leaves no half file to be reused; closing its last connection
// checkpoints and removes the write-ahead log, as the application finds the
// file at launch.
inline std::filesystem::path indexMadeOnce(const std::string& name, const std::function<void(Connection&)>& fill) {
  const auto file = dataFolder(name);
  if (std::filesystem::exists(file)) return file;
  std::filesystem::create_directories(file.parent_path());
  const auto part = file.string() + ".part";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(part + suffix);
  PelvaroDatabase::openAt(part)->write(fill);
  std::filesystem::rename(part, file);
  return file;
}

// Fills `cache` with a distinct 256 x 192 grid thumbnail for every photo id from
// 1 to `count`, as a first sync leaves them, making only those it lacks (the
// cache replaces files whole, so an interrupted run leaves no half file).
inline void fillThumbnails(const ThumbnailCache& cache, std::int64_t count) {
  std::vector<std::int64_t> missing;
  for (std::int64_t id = 1; id <= count; ++id)
    if (!cache.contains(id)) missing.push_back(id);
  if (missing.empty()) return;
  std::fprintf(stderr, "Generating %zu thumbnails in %s …\n", missing.size(), cache.directory().c_str());
  runSlidingWindow(missing.size(), 3, {}, [&](std::size_t k) {
    const std::int64_t id = missing[k];
    cache.store(testing::makePatternJPEG(256, 192, static_cast<unsigned>(id)), id);
  });
}

}  // namespace pelvaro::bench
