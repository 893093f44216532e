#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ImageFixtures.h"
#include "Platform/Concurrency.h"
#include "TemporaryDirectory.h"

namespace pelvaro::bench {

// Where generated inputs that take long to make are kept between runs:
// PELVARO_BENCH_DATA when set (a folder outside the checkout, shared by the
// worktrees), else the build folder's cache.
inline std::filesystem::path benchDataFolder() {
  if (const char* folder = std::getenv("PELVARO_BENCH_DATA"); folder && *folder) return folder;
  return PELVARO_BENCH_CACHE_DIR;
}

// A folder of `count` small photos as a user's library holds them: 320 x 240
// JPEGs in 100 subfolders, each with its own Exif capture date (37 minutes
// apart, so that no two form a series) and one of 64 pictures. Made once into
// `folder` and reused; every file is written under a hidden name and renamed,
// so that an interrupted run leaves no half file behind. Returns the photos'
// paths in generation order.
inline std::vector<std::filesystem::path> smallPhotoLibrary(const std::filesystem::path& folder, int count) {
  constexpr int kSubfolders = 100, kPictures = 64;
  std::vector<std::filesystem::path> files;
  std::vector<std::size_t> missing;
  for (int i = 0; i < count; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "%02d/IMG_%06d.jpg", i % kSubfolders, i);
    files.push_back(folder / name);
    if (!std::filesystem::exists(files.back())) missing.push_back(files.size() - 1);
  }
  if (missing.empty()) return files;
  std::fprintf(stderr, "Generating %zu small photos in %s …\n", missing.size(), folder.c_str());
  for (int f = 0; f < kSubfolders; ++f) {
    char name[8];
    std::snprintf(name, sizeof name, "%02d", f);
    std::filesystem::create_directories(folder / name);
  }
  std::vector<std::vector<std::uint8_t>> pictures(kPictures);
  for (int p = 0; p < kPictures; ++p) pictures[p] = testing::makePatternJPEG(320, 240, static_cast<unsigned>(p));
  runSlidingWindow(missing.size(), std::max(1u, std::thread::hardware_concurrency() / 2), {}, [&](std::size_t k) {
    const auto i = static_cast<std::int64_t>(missing[k]);
    const std::time_t taken = 1'300'000'000 + i * 37 * 60;
    std::tm utc{};
    ::gmtime_r(&taken, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &utc);
    const auto& file = files[missing[k]];
    const auto part = file.parent_path() / ("." + file.filename().string() + ".part");
    testing::writeFile(part, testing::withTags(pictures[static_cast<std::size_t>(i % kPictures)],
                                               {{"Exif.Photo.DateTimeOriginal", date}}));
    std::filesystem::rename(part, file);
  });
  return files;
}

// Prints the console report and, at the end, each candidate's throughput as a
// share of its floor measured in the same run (same thread count).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of name prefixes: (candidate, floor).
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration) timePerItem_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [candidate, floor] : pairs_) {
      for (const auto& [name, time] : timePerItem_) {
        if (!name.starts_with(candidate)) continue;
        const std::string floorName = floor + name.substr(candidate.size());
        const auto found = timePerItem_.find(floorName);
        if (found == timePerItem_.end()) continue;
        std::printf("ratio %s : %s = %.2f of the floor's throughput\n", name.c_str(), floorName.c_str(),
                    found->second / time);
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> timePerItem_;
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

}  // namespace pelvaro::bench
