#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PelvaroCore/FaceRecords.h"
#include "PelvaroCore/IndexStore.h"
#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

// Faces found on the photos, the persons they are named for, the face scan's
// queue and the recognition's suggestions and groups.
class FaceStore : public IndexStore {
 public:
  using IndexStore::IndexStore;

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
  // On the caller's connection, inside its read; or in a read of its own.
  static FaceScanCounts faceScanCounts(Connection& db);
  FaceScanCounts faceScanCounts() const;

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
  std::vector<FaceThumb> groupFaces(std::int64_t clusterID) const;
  // On the caller's connection: unknown faces in no group that are worth naming.
  static std::vector<FaceThumb> singleFaces(Connection& db, std::int64_t limit);
  static std::int64_t singleFaceCount(Connection& db);
  // The same in a read of their own: the single faces, and the unknown groups
  // with the count of single faces.
  std::vector<FaceThumb> singleFaces(std::int64_t limit) const;
  std::pair<std::vector<UnknownGroup>, std::int64_t> unknownGroupsAndSingleCount(std::int64_t minimumCount,
                                                                                 std::int64_t limit) const;
  // One write per face; faces named before a failure stay named.
  void nameFaces(const std::vector<std::int64_t>& faceIDs, std::string_view name) const;
  void hideFaces(const std::vector<std::int64_t>& faceIDs) const;
  void nameGroup(std::int64_t clusterID, std::string_view name) const;
  void hideGroup(std::int64_t clusterID) const;

 private:
  // Names the face inside the caller's write; `name` is already checked.
  static void assignFace(Connection& c, std::int64_t faceID, const std::string& name);
  static void saveSuggestions(Connection& c, const std::vector<FaceSuggestion>& suggestions);
};

}  // namespace pelvaro
