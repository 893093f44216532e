#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Database.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/Records.h"
#include "PelvaroCore/TimelineSections.h"

namespace pelvaro {

// The handle through which every part of the application reads and writes the
// index. It keeps no state of its own: every copy works on the same database,
// every operation is one read or one write of it (a write is one transaction),
// and database errors reach the caller unchanged. Safe to copy and to use from
// any thread.
class AssetIndex {
 public:
  explicit AssetIndex(std::shared_ptr<Database> db);

  Database& database() const { return *db_; }
  const std::shared_ptr<Database>& databasePointer() const { return db_; }

  // MARK: Sources

  // All sources by ascending id.
  std::vector<SourceAccount> sources() const;
  // The source of this kind, created with `displayName` when there is none (an
  // existing one keeps its name).
  SourceAccount findOrCreateSource(SourceKind kind, const std::string& displayName) const;
  // Always a new source (local folders: the folder's path and its bookmark).
  SourceAccount addSource(SourceKind kind, const std::string& displayName, const std::optional<std::string>& rootPath,
                          const std::optional<std::string>& rootFolderID) const;
  // Removes the source with its photos and everything attached to them; returns
  // the removed photos' ids so that their thumbnails can be deleted.
  std::vector<std::int64_t> removeSource(std::int64_t sourceID) const;
  // A new root: the cursor is cleared, so the next sync lists everything.
  void setSourceRoot(std::int64_t sourceID, const std::optional<std::string>& rootPath,
                     const std::optional<std::string>& rootFolderID) const;
  void setRootFolderID(std::int64_t sourceID, const std::optional<std::string>& rootFolderID) const;
  void renameSource(std::int64_t sourceID, const std::string& displayName) const;
  std::optional<std::string> syncCursor(std::int64_t sourceID) const;

  // MARK: Albums and hiding

  // Hiding keeps a photo's albums, faces, copies and series; it only leaves the
  // photo out of the views. No ids: no database access.
  void setHidden(const std::vector<std::int64_t>& assetIDs, bool hidden) const;
  // The album of this kind whose name equals the trimmed name without regard to
  // case, created when there is none. Throws OrganizingError on an empty name.
  std::int64_t createAlbum(AlbumKind kind, std::string_view name) const;
  // Renaming onto the name of another album of the same kind merges this album
  // into that one: its photos follow the other's in their old order, and this
  // album is deleted. Throws OrganizingError on an empty name.
  void renameAlbum(std::int64_t albumID, std::string_view name) const;
  void deleteAlbum(std::int64_t albumID) const;
  // Appends the photos that are not yet members behind the album's end, in the
  // given order. An id without photo fails the whole addition.
  void addToAlbum(const std::vector<std::int64_t>& assetIDs, std::int64_t albumID) const;
  // The remaining photos keep their positions.
  void removeFromAlbum(const std::vector<std::int64_t>& assetIDs, std::int64_t albumID) const;
  // The given members first, in the given order, then the others in their old
  // order; positions become 0 to n-1. Ids that are not members are ignored.
  void reorderAlbum(std::int64_t albumID, const std::vector<std::int64_t>& assetIDs) const;
  // All photos of the album, hidden ones and copies included, in album order
  // (position, then date added, then id).
  std::vector<Asset> albumAssets(std::int64_t albumID) const;

  // MARK: Timeline and sidebar queries

  // The queries behind observed views run on a connection the caller holds
  // inside its own read, so that observation can re-run them after each commit.

  // The photos the filter shows, in timeline order (newest first, undated last),
  // a gallery in album order. `collapsesSimilar` folds series into their best
  // photo for the filter "all" only.
  static std::vector<TimelineItem> timeline(Connection& db, const TimelineFilter& filter, bool collapsesSimilar);
  // Visible photos that are no copies and have a location other than (0, 0).
  static std::vector<MapPoint> mapPoints(Connection& db);
  static std::vector<SourceSummary> sourceSummaries(Connection& db);
  static std::vector<AlbumSummary> albumSummaries(Connection& db);
  static std::vector<PersonSummary> personSummaries(Connection& db);
  // Hidden photos, copies included.
  static std::int64_t hiddenCount(Connection& db);
  // Visible copies.
  static std::int64_t duplicateCount(Connection& db);

  // The photo with its source, albums, faces and other copies; absent when the
  // photo or its source does not exist.
  std::optional<AssetDetails> details(std::int64_t assetID) const;
  // The visible photos tagged by hand with the person, oldest first, undated first.
  std::vector<Asset> timelineAssets(std::int64_t personID) const;
  // The photos in the given order; an id without photo is left out, an id given
  // twice comes twice. Any length of list.
  std::vector<Asset> orderedAssets(const std::vector<std::int64_t>& assetIDs) const;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace pelvaro
