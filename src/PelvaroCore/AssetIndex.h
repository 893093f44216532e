#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "PelvaroCore/AlbumSuggestion.h"
#include "PelvaroCore/FaceRecords.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/PhotosAlbumInput.h"
#include "PelvaroCore/Records.h"
#include "PelvaroCore/RemoteChange.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "PelvaroCore/TimelineSections.h"
#include "Platform/Calendar.h"
#include "Platform/Database.h"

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

  // Sources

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

  // Applies one page of a source's changes in one transaction: upserts under
  // (source, remote id) first, then deletions (by remote id, by path in any
  // letter case, or everything below a folder path beginning with "/"), then for
  // a full snapshot the removal of every photo it does not list, and last the
  // page's cursor. A changed revision sends a photo back to "pending" and
  // forgets its details, face scan and difference hash.
  ApplyResult apply(const ChangeBatch& batch, std::int64_t sourceID) const;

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
  // applyIfRootUnchanged). finishSnapshot returns the deleted photos.
  std::optional<std::vector<std::int64_t>> applySnapshotPart(std::span<const RemoteItem* const> items,
                                                             std::int64_t sourceID, const SourceRoot& root) const;
  std::optional<std::vector<std::int64_t>> finishSnapshot(std::vector<std::int64_t> listedRows,
                                                          const std::string& cursor, std::int64_t sourceID,
                                                          const SourceRoot& root) const;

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
  std::optional<Asset> asset(std::int64_t id) const;

  // Duplicates

  // One photo as duplicate detection sees it. `organized`: in an album, or a
  // face of it has any assignment to a person.
  struct DuplicateCandidate {
    std::int64_t id = 0;
    std::int64_t sourceID = 0;
    SourceKind kind = SourceKind::localFolder;
    std::optional<Date> capturedAt;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::string> contentHash;
    bool organized = false;
    std::optional<std::int64_t> duplicateOf;
  };

  // Recomputes from scratch, over all sources, which photos are copies of
  // another and stores it in `duplicateOf`: equal content hash within a source;
  // across sources equal pixel size (either orientation) and capture times at
  // most 14 hours apart with the same second within the quarter hour. The
  // primary is the organized copy, else the Photos library's, else the lowest
  // id; a primary without a location takes one copy's. Returns the number of
  // copies.
  std::int64_t detectDuplicates() const;

  // Albums and hiding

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

  // Timeline and sidebar queries

  // The queries behind observed views run on a connection the caller holds
  // inside its own read, so that observation can re-run them after each commit.

  // The photos the filter shows, in timeline order (newest first, undated last),
  // a gallery in album order. `collapsesSimilar` folds series into their best
  // photo for the filter "all" only.
  static std::vector<TimelineItem> timeline(Connection& db, const TimelineFilter& filter, bool collapsesSimilar);
  // The same into `items`, replacing what it holds: an observation that fetches
  // again after every commit keeps one buffer and the pages it has touched.
  static void timeline(Connection& db, const TimelineFilter& filter, bool collapsesSimilar,
                       std::vector<TimelineItem>& items);
  // The newest `count` dated photos of the filter "all" in timeline order,
  // enough to paint the first screen before the whole timeline is read; absent
  // when the timeline holds fewer, so that the whole of it is as quick to read.
  static std::optional<std::vector<TimelineItem>> newestPhotos(Connection& db, bool collapsesSimilar,
                                                               std::size_t count);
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

  // Faces and persons

  // Names are trimmed of white space and line breaks; a name with nothing left
  // fails with OrganizingError before any write. A person is found by name
  // without regard to case and created when missing; a person left without a
  // face named by hand is deleted in the same transaction.

  // Replaces what the detector found earlier on the photo, keeping every face
  // the user named or rejected: a new box lying more than half (of the smaller
  // box) over a kept face refreshes that face's embedding and quality instead of
  // adding a face. Stamps the photo as scanned. Returns one face id per box;
  // `replaced` receives the ids of the earlier faces it deleted (their crops go
  // with them).
  std::vector<std::int64_t> saveFaces(std::int64_t assetID, const std::vector<FaceBox>& boxes,
                                      std::vector<std::int64_t>* replaced = nullptr) const;
  // Adds the person to the photo as a face without box (a hand tag) and returns
  // its id; tag and name are one write.
  std::int64_t tagPerson(std::string_view name, std::int64_t assetID) const;
  // Every former assignment of the face goes, the new name is manual.
  void assignFace(std::int64_t faceID, std::string_view name) const;
  // A hand tag goes with its name; a detected face stays, unnamed.
  void unassignFace(std::int64_t faceID) const;
  // Renaming onto another person's name merges this person into that one, which
  // keeps its own name. Returns the person that carries the name afterwards.
  std::int64_t renamePerson(std::int64_t personID, std::string_view name) const;

  // Face scan

  // The next photos to scan (thumbnailed, no copy, not hidden, not scanned yet),
  // newest first, undated last, leaving out `skipped`.
  std::vector<FaceScanItem> pendingFaceScans(int limit, const std::set<std::int64_t>& skipped) const;
  void markFacesScanned(std::int64_t assetID) const;
  // On the caller's connection, inside its read.
  static FaceScanCounts faceScanCounts(Connection& db);

  // Recognition

  // Every face with an embedding on a visible photo, in the order SQLite yields
  // them, and the rejected pairs.
  FaceSamples faceSamples() const;
  // Replaces all suggestions and all groups (face id -> cluster id) in one write.
  // A suggestion whose face or person is gone, or whose face has been named in
  // the meantime, is skipped.
  void saveRecognition(const std::vector<FaceSuggestion>& suggestions,
                       const std::map<std::int64_t, std::int64_t>& groups) const;
  // Replaces the suggestions alone; groups stay.
  void saveSuggestions(const std::vector<FaceSuggestion>& suggestions) const;
  // Puts back into the face scan every photo with a boxed face that has no embedding.
  void requeueFacesWithoutEmbedding() const;

  // Editing faces, persons and unknown groups

  // Lists of ids go into one statement each, not in chunks.

  // The person's suggested faces on visible photos, highest score first.
  std::vector<FaceThumb> suggestedFaces(std::int64_t personID) const;
  void confirmFaces(const std::vector<std::int64_t>& faceIDs, std::int64_t personID) const;
  void rejectFaces(const std::vector<std::int64_t>& faceIDs, std::int64_t personID) const;
  // The person's hand tags and the person go; its other faces become unknown,
  // unhidden and without group.
  void dissolvePerson(std::int64_t personID) const;
  // The person's faces on these photos are rejected for it (hand tags deleted).
  void removePhotosFromPerson(std::int64_t personID, const std::vector<std::int64_t>& assetIDs) const;
  // The person's faces on these photos are named for the person called `name`.
  void movePhotos(std::int64_t personID, std::string_view name, const std::vector<std::int64_t>& assetIDs) const;
  // On the caller's connection: groups of at least `minimumCount` unknown faces
  // on visible photos, largest first, at most `limit`.
  static std::vector<UnknownGroup> unknownGroups(Connection& db, std::int64_t minimumCount, std::int64_t limit);
  std::vector<std::int64_t> groupFaceIDs(std::int64_t clusterID) const;
  std::vector<FaceThumb> groupFaces(std::int64_t clusterID) const;
  // On the caller's connection: unknown faces in no group that are worth naming.
  static std::vector<FaceThumb> singleFaces(Connection& db, std::int64_t limit);
  static std::int64_t singleFaceCount(Connection& db);
  // One write per face; faces named before a failure stay named.
  void nameFaces(const std::vector<std::int64_t>& faceIDs, std::string_view name) const;
  void hideFaces(const std::vector<std::int64_t>& faceIDs) const;
  void nameGroup(std::int64_t clusterID, std::string_view name) const;
  void hideGroup(std::int64_t clusterID) const;

  // Album suggestions

  // Trips, then albums of the photo library (by title), then folders of the
  // other sources, computed in one read; without the suggestions the user
  // dismissed or adopted, those whose title names an album, and those whose
  // photos lie in an album for four fifths or more. A trip with a stored place
  // title carries it and no places. Titles of library albums sort in the
  // locale given ("de_DE"), or the process's locale when it is empty.
  std::vector<AlbumSuggestion> albumSuggestions(const std::vector<PhotosAlbumInput>& photosAlbums,
                                                const Calendar& calendar, const std::string& localeID = {}) const;
  // Stored for good under the key; the trip then shows this title.
  void setPlaceTitle(const std::string& key, const std::string& title) const;
  void dismissSuggestion(const std::string& key) const;
  // Makes (or reuses) the album of this kind named `title` (else the
  // suggestion's title), appends the suggestion's photos that still exist and
  // links the key to the album, all in one transaction: a failure leaves
  // nothing behind. Throws OrganizingError for an empty name before any write.
  std::int64_t acceptSuggestion(const AlbumSuggestion& suggestion, AlbumKind kind,
                                const std::optional<std::string>& title) const;
  // Adopted suggestions stay closed.
  void restoreDismissedSuggestions() const;

 private:
  // Inside the caller's write: the album of this kind with the (checked) name,
  // made when missing.
  static std::int64_t albumNamed(Connection& c, AlbumKind kind, const std::string& name);
  // Inside the caller's write: appends the photos not yet in the album behind its
  // end, in order. Ids without photo fail the write, unless `skipMissing`.
  static void appendToAlbum(Connection& c, const std::vector<std::int64_t>& assetIDs, std::int64_t albumID,
                            bool skipMissing);
  static ApplyResult applyBatch(Connection& c, const ChangeBatch& batch, std::int64_t sourceID);
  // Names the face inside the caller's write; `name` is already checked.
  static void assignFace(Connection& c, std::int64_t faceID, const std::string& name);
  static void saveSuggestions(Connection& c, const std::vector<FaceSuggestion>& suggestions);
  std::shared_ptr<Database> db_;
};

}  // namespace pelvaro
