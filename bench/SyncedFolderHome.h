#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "AppLaunch.h"
#include "BenchSupport.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Base64.h"
#include "Platform/FolderBookmark.h"

namespace pelvaro::bench {

// A home whose index knows the empty local folder "Bilder": the baseline of
// the benchmarks that launch the application.
inline void prepareEmptyFolderHome(const std::filesystem::path& home) {
  useHome(home);
  AssetIndex index(PelvaroDatabase::open());
  const auto folder = home / "Bilder";
  std::filesystem::create_directories(folder);
  index.addSource(SourceKind::localFolder, "Bilder", folder.string(),
                  base64::encode(FolderBookmark::create(folder).data()));
}

// A home made as a user gets it: its index knows `photos` as the local folder
// "Bilder" (as right after "Ordner hinzufügen"), and the application binary's
// own first sync, on Qt's offscreen platform, reads the folder, makes every
// thumbnail and ends cleanly. Returns the peak resident memory of that run in
// MB. Throws when the sync or the clean end did not come.
inline double firstSyncedHome(const std::filesystem::path& home, const std::filesystem::path& photos,
                              const std::string& binary) {
  useHome(home);
  {
    AssetIndex index(PelvaroDatabase::open());
    index.addSource(SourceKind::localFolder, "Bilder", photos.string(),
                    base64::encode(FolderBookmark::create(photos).data()));
  }
  double peakMB = 0;
  {
    LaunchedApp app(binary);
    LogLines log(app);
    log.awaitSyncEnd();
    peakMB = statusMB(app.pid(), "VmHWM");
  }
  if (!std::filesystem::exists(home / ".cache" / "Pelvaro" / "Thumbnails" / ThumbnailCache::cleanEndRecordName))
    throw std::runtime_error("the first sync did not end cleanly");
  return peakMB;
}

// The small camera-like photos of the first-sync benchmark, `count` of them in
// 100 subfolders (made once into the benchmark data folder); returns their folder.
inline std::filesystem::path colourPhotoFolder(std::int64_t count) {
  return smallPhotoLibrary(benchDataFolder() / "FirstSync" / ("colour-" + std::to_string(count)),
                           static_cast<int>(count), SmallPhotos::cameraLike)
      .front()
      .parent_path()
      .parent_path();
}

}  // namespace pelvaro::bench
