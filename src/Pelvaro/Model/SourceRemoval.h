#pragma once

#include <cstdint>
#include <string>

#include "Pelvaro/Model/SourceSyncs.h"
#include "Pelvaro/Model/ThumbnailLoader.h"
#include "PelvaroCore/AssetIndex.h"
#include "Platform/Log.h"

namespace pelvaro {

// Stops the source's syncs and, once they have ended (so that none writes for
// it any more), deletes the source with its photos and their thumbnails. A
// failed delete leaves the row; it is in the log.
inline void removeSourceAfterSync(SourceSyncs& syncs, AssetIndex* index, ThumbnailLoader& thumbnails,
                                  std::int64_t sourceID) {
  syncs.cancelSync(sourceID, [index, &thumbnails, sourceID] {
    if (!index) return;
    try {
      thumbnails.forget(index->removeSource(sourceID));
    } catch (const std::exception& error) {
      log::warning("Sources", std::string("source not removed: ") + error.what());
    }
  });
}

}  // namespace pelvaro
