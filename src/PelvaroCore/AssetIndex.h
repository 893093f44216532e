#pragma once

#include <memory>

#include "PelvaroCore/AlbumStore.h"
#include "PelvaroCore/DuplicateStore.h"
#include "PelvaroCore/FaceStore.h"
#include "PelvaroCore/SourceStore.h"
#include "PelvaroCore/SuggestionStore.h"
#include "PelvaroCore/TimelineQueries.h"

namespace pelvaro {

// The whole index: every store over one database, for the parts of the
// application that work across them (the library, the sync engine, backups).
// The face scanner and the removal of a source take one store only, and so do
// the timeline, sidebar, map, organizing, originals and photo library models
// (in their constructors); the other feature models still reach the whole
// index through their FeatureContext. Only sources include this header (the views cannot see
// it), so a store's header change recompiles none of the views. Like the
// stores, it keeps no state of its own and is safe to copy and to use from any
// thread.
class AssetIndex : public SourceStore,
                   public TimelineQueries,
                   public AlbumStore,
                   public FaceStore,
                   public SuggestionStore,
                   public DuplicateStore {
 public:
  explicit AssetIndex(const std::shared_ptr<Database>& db)
      : SourceStore(db), TimelineQueries(db), AlbumStore(db), FaceStore(db), SuggestionStore(db), DuplicateStore(db) {}

  // Every store holds the same database; any one of them answers.
  Database& database() const { return SourceStore::database(); }
  const std::shared_ptr<Database>& databasePointer() const { return SourceStore::databasePointer(); }
};

}  // namespace pelvaro
