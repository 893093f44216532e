#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PelvaroCore/AlbumSuggestion.h"
#include "PelvaroCore/IndexStore.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/PhotosAlbumInput.h"
#include "Platform/Calendar.h"

namespace pelvaro {

// Album suggestions: trips, the photo library's albums and folders, and what
// the user did with them.
class SuggestionStore : public IndexStore {
 public:
  using IndexStore::IndexStore;

  // The one read of the visible photos that the suggestions start from (their
  // benchmark steps through the same statement bare).
  static constexpr const char* photosQuery =
      "SELECT COALESCE(a.duplicateOf, a.id) AS id, a.sourceID, a.path, a.capturedAt, a.latitude, a.longitude,\n"
      "a.duplicateOf IS NOT NULL AS isDuplicate, s.kind, s.rootPath\n"
      "FROM assets a JOIN sources s ON s.id = a.sourceID WHERE a.hidden = 0";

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
  // Groups the series again after photos joined an album, which a series
  // prefers as the photo it shows (see PhotoSimilarity::regroup).
  void regroupSeries() const;
};

}  // namespace pelvaro
