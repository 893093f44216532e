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

// Two homes made once per run: an empty folder's and a synced folder of
// benchPhotoCount() photos (prepareSyncedFolderHome).
struct SyncedHomes {
  SyncedHomes() : count(benchPhotoCount()) {
    prepareSyncedFolderHome(empty, 0);
    prepareSyncedFolderHome(large, count);
  }

  testing::TemporaryDirectory folder;
  std::filesystem::path empty = folder / "empty";
  std::filesystem::path large = folder / "large";
  std::int64_t count;

  static SyncedHomes& shared() {
    static SyncedHomes homes;
    return homes;
  }
};

}  // namespace pelvaro::bench
