#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/SourceSyncs.h"
#include "PelvaroCore/FaceCropCache.h"
#include "PelvaroCore/SourceStore.h"
#include "PelvaroCore/ThumbnailCache.h"

namespace pelvaro {

// Removes sources without the main thread waiting for the index or the disk.
// `remove` marks the source in one short write, after which no view shows it
// or its photos and no sync writes for it; once its syncs have stopped, the
// files of its thumbnails and face crops and then its rows are deleted, all on
// a background thread. A removal cut off by a quit, a crash or a failed
// delete stays marked, and `resume` finishes it at the next start.
//
// The callbacks run on the main thread and only while this object lives: the
// feature models that hand them in live no longer than it.
class SourceRemoval {
 public:
  struct Dependencies {
    SourceSyncs& syncs;
    std::optional<ThumbnailCache> thumbnails;
    std::optional<FaceCropCache> faceCrops;
  };

  // Without `sources` (the index did not open) a removal only stops the syncs.
  SourceRemoval(FeatureContext context, const SourceStore* sources, Dependencies dependencies);

  // Stops the source's syncs and marks it. `marked` hears the refused write's
  // error (the source then stays as it was, its syncs stopped) or nothing. A
  // delete that fails later is told in an alert; the source stays marked.
  void remove(std::int64_t sourceID, std::function<void(std::exception_ptr)> marked);
  // Deletes the sources an earlier run left marked.
  void resume();
  // Removals whose rows are not deleted yet (marked, or being marked).
  std::size_t pending() const { return pending_; }

 private:
  void deleteSource(std::int64_t sourceID);
  void deleted(std::exception_ptr error);

  FeatureContext context_;
  const SourceStore* sources_;
  Dependencies dependencies_;
  std::size_t pending_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The deletions, on one thread of their own, so that they run one after
  // another and never hold a thread of the shared pool for seconds. A quit
  // stops the running one (it is rolled back) and drops those waiting.
  BackgroundTasks tasks_{context_.executor, nullptr, 1};
  // The marks. Unlike the deletions, every mark asked for is written before
  // this object has gone, also at a quit right after the click: the removal
  // is then finished at the next start. Last, so that it goes first.
  BackgroundPool marks_{1};
};

}  // namespace pelvaro
