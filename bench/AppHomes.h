#pragma once

// Homes for the benchmarks that start the application binary itself.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Connectors/LocalFolderConnector.h"
#include "IndexPages.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Base64.h"
#include "Platform/FolderBookmark.h"
#include "TemporaryDirectory.h"

namespace pelvaro::bench {

// Points the user folders of this process (and of the launched application)
// into `home`, as a fresh account has them.
inline void useHome(const std::filesystem::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
  const auto runtime = home / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// A home whose index holds one local folder of `count` photos, synced: the
// photos are the distinct thumbnails of the benchmark's data folder, linked into
// the folder and into the thumbnail store. The index is made from the folder's
// own listing, so that the sync at launch finds every photo unchanged, and
// every photo is marked done: thumbnail, details (a date over ten years) and
// similarity hash. With `count` 0 the folder is there and empty.
inline void prepareSyncedHome(const std::filesystem::path& home, std::int64_t count) {
  useHome(home);
  auto database = PelvaroDatabase::open();
  AssetIndex index(database);
  const auto folder = home / "Bilder";
  std::filesystem::create_directories(folder);
  const ThumbnailCache generated(dataFolder("first-paint-thumbnails"));
  fillThumbnails(generated, count);
  const auto thumbnails = ThumbnailCache::openThumbnails();
  for (std::int64_t id = 1; id <= count; ++id) {
    const auto file = thumbnails.fileOf(id);
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_hard_link(generated.fileOf(id), file);
    std::filesystem::create_hard_link(generated.fileOf(id), folder / ("IMG_" + std::to_string(id) + ".jpg"));
  }

  const auto source = index.addSource(SourceKind::localFolder, "Bilder", folder.string(),
                                      base64::encode(FolderBookmark::create(folder).data()));
  if (count == 0) return;
  applyPage(index, LocalFolderConnector(folder).changes(std::nullopt, {}), *source.id);
  database->write([&](Connection& c) {
    std::mt19937_64 random(count);
    std::uniform_int_distribution<std::int64_t> capture(1'400'000'000'000, 1'715'000'000'000);
    std::vector<std::int64_t> ids = c.fetchAll<std::int64_t>("SELECT id FROM assets");
    for (const auto id : ids)
      c.execute(
          "UPDATE assets SET capturedAt = ?, pixelWidth = 4032, pixelHeight = 3024, state = 'thumbnailed', "
          "detailsCheckedAt = ?, perceptualHash = ? WHERE id = ?",
          {dateFromMilliseconds(capture(random)), now(), static_cast<std::int64_t>(random() >> 1), id});
  });
}

// The number of photos of a benchmark's large library: PELVARO_BENCH_PHOTOS, else 100,000.
inline std::int64_t benchPhotoCount() {
  const char* count = std::getenv("PELVARO_BENCH_PHOTOS");
  return count ? std::atoll(count) : 100'000;
}

// Two homes made once per run: an empty folder's and a synced folder of
// benchPhotoCount() photos.
struct SyncedHomes {
  SyncedHomes() : count(benchPhotoCount()) {
    prepareSyncedHome(empty, 0);
    prepareSyncedHome(large, count);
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
