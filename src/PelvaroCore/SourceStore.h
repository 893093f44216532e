#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "PelvaroCore/IndexStore.h"
#include "PelvaroCore/Records.h"
#include "PelvaroCore/RemoteChange.h"
#include "PelvaroCore/ThumbnailCache.h"

namespace pelvaro {

// The sources, the pages of changes their listings bring, and the queues of
// photos waiting for a thumbnail or their details.
class SourceStore : public IndexStore {
 public:
  using IndexStore::IndexStore;

  // All sources by ascending id. A source being removed is gone for every
  // call of this store but the removal's own.
  std::vector<SourceAccount> sources() const;
  // The source of this kind, created with `displayName` when there is none (an
  // existing one keeps its name).
  SourceAccount findOrCreateSource(SourceKind kind, const std::string& displayName) const;
  // Always a new source (local folders: the folder's path and its bookmark).
  SourceAccount addSource(SourceKind kind, const std::string& displayName, const std::optional<std::string>& rootPath,
                          const std::optional<std::string>& rootFolderID) const;

  // Removing a source takes two steps. `markRemoving` is one short write after
  // which no query shows the source or its photos and no listing is applied to
  // it; `removeSource` then deletes it with its photos and everything attached
  // to them in one transaction, so that the index never holds half of them. A
  // source left marked (a quit or a crash came between) is listed by
  // `removingSources` to be deleted at the next start.
  void markRemoving(std::int64_t sourceID) const;
  // The marked sources not deleted yet, by ascending id.
  std::vector<std::int64_t> removingSources() const;
  // What a source's removal leaves behind outside the index: the files of its
  // photos' thumbnails and of their faces' crops, named by id.
  struct SourceFiles {
    std::vector<std::int64_t> assetIDs;
    std::vector<std::int64_t> faceIDs;
  };
  SourceFiles sourceFiles(std::int64_t sourceID) const;
  // Throws when the index refuses (nothing is deleted then) or, as
  // `CancellationError`, once `stop` is requested before the transaction has
  // committed: it is rolled back then. `removeFiles` (the files of
  // `sourceFiles`) runs on another thread while the rows are deleted and has
  // ended before they are committed: a removal cut off at any moment finds the
  // source still marked, or neither its rows nor its files.
  void removeSource(std::int64_t sourceID, std::stop_token stop = {},
                    const std::function<void()>& removeFiles = {}) const;
  // A new root: the cursor is cleared, so the next sync lists everything.
  void setSourceRoot(std::int64_t sourceID, const std::optional<std::string>& rootPath,
                     const std::optional<std::string>& rootFolderID) const;
  void setRootFolderID(std::int64_t sourceID, const std::optional<std::string>& rootFolderID) const;
  void renameSource(std::int64_t sourceID, const std::string& displayName) const;
  std::optional<std::string> syncCursor(std::int64_t sourceID) const;
  // One source row, or nothing when there is no such source.
  std::optional<SourceAccount> source(std::int64_t sourceID) const;

  // Applying changes

  // What one applied page did: how many upserts it ran and which photos it
  // deleted, in the order of deletion.
  struct ApplyResult {
    std::int64_t upserted = 0;
    std::vector<std::int64_t> deletedAssetIDs;
    friend bool operator==(const ApplyResult&, const ApplyResult&) = default;
  };

  // Where a source's photos come from; a listing belongs to one root.
  struct SourceRoot {
    std::optional<std::string> rootPath;
    std::optional<std::string> rootFolderID;
  };
  // Applies the page only while the source still exists with this root, in the
  // same transaction as the check; nothing when it was removed or re-rooted, so
  // that a late page of an old listing never stores its cursor over the new one.
  std::optional<ApplyResult> applyIfRootUnchanged(const ChangeBatch& batch, std::int64_t sourceID,
                                                  const SourceRoot& root) const;

  // A full snapshot too long to wait for is applied in parts. Each part adds or
  // updates its photos in a transaction of its own, by the rules of `apply`,
  // and returns their rows; `finishSnapshot` then deletes every photo of the
  // source outside the rows its parts returned and stores the cursor. A listing
  // cut off before it finished thus deletes nothing and leaves the cursor as it
  // was, so the next sync lists everything again. Both do nothing and return
  // nothing when the source was removed or re-rooted meanwhile (as
  // applyIfRootUnchanged). finishSnapshot returns the deleted photos; photos
  // below `unreadFolders` stay (see ChangeBatch).
  //
  // A long snapshot's photos that the index already holds exactly as listed
  // are found in one pass over the source's photos (`unchangedRows`) instead
  // of one look-up each: a part given them takes their rows as they are, as
  // long as no one else wrote to the photos since that pass.
  struct UnchangedRows {
    std::vector<std::int64_t> rows;  // by the item's place in the snapshot: its row, or 0 when to be looked up
    std::uint64_t writes = 0;        // the photos' count of writes (Database::writesTo) the rows are as of
  };
  UnchangedRows unchangedRows(std::span<const RemoteItem* const> items, std::int64_t sourceID) const;
  // `unchanged`, when given, holds the rows of the snapshot whose items begin
  // at `offset` with this part's.
  std::optional<std::vector<std::int64_t>> applySnapshotPart(std::span<const RemoteItem* const> items,
                                                             std::int64_t sourceID, const SourceRoot& root,
                                                             UnchangedRows* unchanged = nullptr,
                                                             std::size_t offset = 0) const;
  std::optional<std::vector<std::int64_t>> finishSnapshot(std::vector<std::int64_t> listedRows,
                                                          const std::string& cursor, std::int64_t sourceID,
                                                          const SourceRoot& root,
                                                          std::span<const std::string> unreadFolders = {}) const;

  // A listing of changes since a cursor that is too long to wait for is
  // applied in parts too. A part (`applyChangesPart`) runs its changes in the
  // listing's order in a transaction of its own: it adds or updates its photos
  // at once, while a deletion only finds the photos it names at that point of
  // the listing and holds their rows in `held`; a later upsert of a held row
  // takes it out again (deleted and added back: the photo stays).
  // `finishChanges` runs the listing's last batch the same way, then deletes
  // the held rows and stores the cursor, in one transaction. A listing cut off
  // before it finished thus deletes nothing and leaves the cursor as it was.
  // Both do nothing and return nothing when the source was removed or
  // re-rooted meanwhile (as applyIfRootUnchanged). A part that fails leaves
  // `held` unusable: its listing ends there.
  using HeldDeletions = std::set<std::int64_t>;
  // The number of upserts the part ran.
  std::optional<std::int64_t> applyChangesPart(std::span<const RemoteChange> changes, std::int64_t sourceID,
                                               const SourceRoot& root, HeldDeletions& held) const;
  std::optional<ApplyResult> finishChanges(const ChangeBatch& batch, std::int64_t sourceID, const SourceRoot& root,
                                           HeldDeletions held) const;

  // Work queues

  // One photo waiting for its thumbnail or its details.
  struct PendingAsset {
    std::int64_t id = 0;
    std::string remoteID;
    std::optional<std::string> path;

    static PendingAsset fromRow(const Row& row);
    friend bool operator==(const PendingAsset&, const PendingAsset&) = default;
  };

  // The next pending photos of the source: copies last, then newest capture date
  // first, undated after dated, later inserted first. No paths.
  std::vector<PendingAsset> pendingAssets(std::int64_t sourceID, int limit) const;
  // The pending photos of the source among `ids` (at most 500), in the order of
  // `ids`, at most `limit`. No paths.
  std::vector<PendingAsset> pendingAssetsAmong(std::int64_t sourceID, std::span<const std::int64_t> ids,
                                               int limit) const;
  // The photos of the source whose details were never fetched, thumbnailed ones
  // first, with their paths.
  std::vector<PendingAsset> assetsNeedingDetails(std::int64_t sourceID, int limit) const;
  std::int64_t countNeedingDetails(std::int64_t sourceID) const;
  // Stores fetched details (an entry without details only stamps the photo);
  // every photo of one call gets the same stamp. Photos whose fetch failed are
  // left out by the caller and asked again later.
  void applyDetails(const std::map<std::int64_t, std::optional<RemoteDetails>>& details) const;
  std::int64_t pendingCount(std::int64_t sourceID) const;
  std::int64_t assetCount(std::int64_t sourceID) const;
  void setState(AnalysisState state, std::span<const std::int64_t> ids) const;
  // Puts the source's failed photos back into the thumbnail queue.
  void retryFailed(std::int64_t sourceID) const;
  // Puts every photo that is not pending but has no thumbnail file back to
  // "pending" (all sources), so that the next sync fetches it again.
  void resetMissingThumbnails(const ThumbnailCache& thumbnails, std::stop_token stop = {}) const;
  // Puts the photos among `ids` that are not pending back to "pending", for a
  // thumbnail file that turned out unusable; returns their sources, ascending.
  std::vector<std::int64_t> resetThumbnails(std::span<const std::int64_t> ids) const;
  std::optional<Asset> asset(std::int64_t id) const;
  // A quarter turn chosen by the user, with the faces' boxes (see
  // PhotoRotation::rotate), in one write.
  void rotate(std::span<const std::int64_t> assetIDs, int degrees) const;

 private:
  static ApplyResult applyBatch(Connection& c, const ChangeBatch& batch, std::int64_t sourceID);
};

}  // namespace pelvaro
