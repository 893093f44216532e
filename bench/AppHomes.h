#pragma once

// Homes for the benchmarks that start the application binary itself.

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "SyncedFolderHome.h"
#include "TemporaryDirectory.h"

namespace pelvaro::bench {

// The number of photos of a benchmark's large library: PELVARO_BENCH_PHOTOS, else 100,000.
inline std::int64_t benchPhotoCount() {
  const char* count = std::getenv("PELVARO_BENCH_PHOTOS");
  return count ? std::atoll(count) : 100'000;
}

// Two homes made once per run: an empty folder's, and one the application's
// own first sync made of benchPhotoCount() small colour photos (those of
// FirstSyncBench), with the peak memory of that sync.
struct SyncedHomes {
  SyncedHomes() : count(benchPhotoCount()) {
    prepareEmptyFolderHome(empty);
    firstSyncPeakMB = firstSyncedHome(large, colourPhotoFolder(count), PELVARO_APP_BINARY);
  }

  testing::TemporaryDirectory folder;
  std::filesystem::path empty = folder / "empty";
  std::filesystem::path large = folder / "large";
  std::int64_t count;
  double firstSyncPeakMB = 0;

  static SyncedHomes& shared() {
    static SyncedHomes homes;
    return homes;
  }
};

}  // namespace pelvaro::bench
