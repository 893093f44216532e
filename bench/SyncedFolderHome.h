#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppLaunch.h"
#include "BenchSupport.h"
#include "Connectors/LocalFolderConnector.h"
#include "IndexPages.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Base64.h"
#include "Platform/FolderBookmark.h"

namespace pelvaro::bench {

// A home whose index holds one local folder "Bilder" of `count` photos,
// synced: the photos are the distinct thumbnails of the benchmark's data
// folder, linked into the folder (spread over `subfolders` folders, or all in
// the folder itself when 0) and into the thumbnail store. The index is made
// from the folder's own listing, so that the sync at launch finds every photo
// unchanged, and every photo is marked done: thumbnail, details (a date over
// ten years) and similarity hash. Returns the photo folder.
inline std::filesystem::path prepareSyncedFolderHome(const std::filesystem::path& home, std::int64_t count,
                                                     int subfolders = 0) {
  useHome(home);
  auto database = PelvaroDatabase::open();
  AssetIndex index(database);
  const auto folder = home / "Bilder";
  std::filesystem::create_directories(folder);
  const ThumbnailCache generated(dataFolder("first-paint-thumbnails"));
  fillThumbnails(generated, count);
  const auto thumbnails = ThumbnailCache::openThumbnails();
  char name[64];
  for (int f = 0; f < subfolders; ++f) {
    std::snprintf(name, sizeof name, "%02d", f);
    std::filesystem::create_directories(folder / name);
  }
  for (std::int64_t id = 1; id <= count; ++id) {
    const auto file = thumbnails.fileOf(id);
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_hard_link(generated.fileOf(id), file);
    if (subfolders > 0)
      std::snprintf(name, sizeof name, "%02d/IMG_%lld.jpg", static_cast<int>(id % subfolders),
                    static_cast<long long>(id));
    else
      std::snprintf(name, sizeof name, "IMG_%lld.jpg", static_cast<long long>(id));
    std::filesystem::create_hard_link(generated.fileOf(id), folder / name);
  }

  const auto source = index.addSource(SourceKind::localFolder, "Bilder", folder.string(),
                                      base64::encode(FolderBookmark::create(folder).data()));
  if (count == 0) return folder;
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
  return folder;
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

}  // namespace pelvaro::bench
