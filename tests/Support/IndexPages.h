#pragma once

#include <cstdint>
#include <stdexcept>

#include "PelvaroCore/SourceStore.h"

namespace pelvaro {

// Applies one page to the source as a sync does, under the source's current
// root; the source must exist.
inline SourceStore::ApplyResult applyPage(const SourceStore& store, const ChangeBatch& batch, std::int64_t sourceID) {
  const auto source = store.source(sourceID);
  if (!source) throw std::logic_error("applyPage: no such source");
  return store.applyIfRootUnchanged(batch, sourceID, {source->rootPath, source->rootFolderID}).value();
}

}  // namespace pelvaro
