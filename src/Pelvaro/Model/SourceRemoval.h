#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "Pelvaro/Model/SourceSyncs.h"
#include "Pelvaro/Model/ThumbnailLoader.h"
#include "PelvaroCore/SourceStore.h"

namespace pelvaro {

// Stops the source's syncs and, once they have ended (so that none writes for
// it any more), deletes the source with its photos and their thumbnails.
// `done` hears the failed delete's error (the row then stays), or nothing. It
// is not called once `alive` has gone: its owner no longer exists.
inline void removeSourceAfterSync(SourceSyncs& syncs, const SourceStore* sources, ThumbnailLoader& thumbnails,
                                  std::int64_t sourceID, std::weak_ptr<bool> alive,
                                  std::function<void(std::exception_ptr)> done) {
  syncs.cancelSync(sourceID, [sources, &thumbnails, sourceID, alive = std::move(alive), done = std::move(done)] {
    if (!alive.lock()) return;
    std::exception_ptr failure;
    if (sources) {
      try {
        thumbnails.forget(sources->removeSource(sourceID));
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
    }
    done(failure);
  });
}

}  // namespace pelvaro
