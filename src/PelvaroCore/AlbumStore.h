#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PelvaroCore/IndexStore.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/Records.h"

namespace pelvaro {

// Albums (categories and galleries) and hidden photos.
class AlbumStore : public IndexStore {
 public:
  using IndexStore::IndexStore;

  // Hiding keeps a photo's albums, faces, copies and series; it only leaves the
  // photo out of the views. No ids: no database access.
  void setHidden(const std::vector<std::int64_t>& assetIDs, bool hidden) const;
  // The album of this kind whose name equals the trimmed name without regard to
  // case, created when there is none. Throws OrganizingError on an empty name.
  std::int64_t createAlbum(AlbumKind kind, std::string_view name) const;
  // Renaming onto the name of another album of the same kind merges this album
  // into that one: its photos follow the other's in their old order, and this
  // album is deleted. Returns the album that carries the name afterwards.
  // Throws OrganizingError on an empty name.
  std::int64_t renameAlbum(std::int64_t albumID, std::string_view name) const;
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

  // Inside a caller's write (accepting a suggestion makes an album too).

  // The album of this kind with the (checked) name, made when missing.
  static std::int64_t albumNamed(Connection& c, AlbumKind kind, const std::string& name);
  // Appends the photos not yet in the album behind its end, in order. Ids
  // without photo fail the write, unless `skipMissing`.
  static void appendToAlbum(Connection& c, const std::vector<std::int64_t>& assetIDs, std::int64_t albumID,
                            bool skipMissing);
};

}  // namespace pelvaro
