#pragma once

#include <memory>

#include "PelvaroCore/AlbumStore.h"
#include "PelvaroCore/DuplicateStore.h"
#include "PelvaroCore/FaceStore.h"
#include "PelvaroCore/SourceStore.h"
#include "PelvaroCore/SuggestionStore.h"
#include "PelvaroCore/TimelineQueries.h"

namespace pelvaro {

// The whole index: every store over one database, for the code that works
// across them (the library, which opens it, the sync engine, restoring a
// backup). Nothing else takes it: the face scanner, the removal of a source and
// every feature model are given only the stores they read and write (in their
// constructors), so a store's header change recompiles that store's users, the
// sources that include this header and the tests. Only sources include it (the
// views cannot see it). Like the stores, it keeps no state of its own and is
// safe to copy and to use from any thread.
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
