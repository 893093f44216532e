/*
 * Computes album suggestions from three origins (folders, trips and the albums of the photo
 * library) and remembers what the user decided about them. Suggestions are worked out afresh on
 * each call; the album_suggestions table holds only a place title, a dismissal or the album made
 * from one, under the suggestion's key. albumSuggestions gathers candidates, drops those that are
 * closed, already named like an album or largely contained in one, and sorts the rest. The writing
 * methods change that table, and the next call takes it into account.
 */
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "PelvaroCore/SuggestionStore.h"

#include "PelvaroCore/AlbumStore.h"
#include "PelvaroCore/FolderSuggestions.h"
#include "PelvaroCore/PhotoSimilarity.h"
#include "PelvaroCore/TripSuggestions.h"
#include "Platform/TextCompare.h"

namespace pelvaro {

namespace {

// The ids in their order, each once.
void removeRepeats(std::vector<std::int64_t>& ids) {
  // The set is captured by reference because std::remove_if may copy its predicate, and all copies
  // have to share what was seen. 5, 2, 5 becomes 5, 2.
  std::unordered_set<std::int64_t> seen;
  ids.erase(std::remove_if(ids.begin(), ids.end(), [&](std::int64_t id) { return !seen.insert(id).second; }),
            ids.end());
}

// A Dropbox path below the chosen folder, relative to it; the comparison ignores
// letter case as Dropbox does.
std::string folderItemPath(std::string path, SourceKind kind, const std::optional<std::string>& rootPath) {
  // The slash after the root keeps sibling folders apart: with the root "/Fotos",
  // "/fotos/Rom/a.jpg" becomes "/Rom/a.jpg", while "/Fotos2/a.jpg" stays whole. The slash itself
  // is not cut off, so the result still starts with one.
  if (kind == SourceKind::dropbox && rootPath && !rootPath->empty() &&
      lowercased(path).starts_with(lowercased(*rootPath) + "/"))
    path.erase(0, rootPath->size());
  if (!path.starts_with("/")) path.insert(path.begin(), '/');
  return path;
}

// Looks up the album's remote ids in the library and builds a suggestion from the hits; ids
// unknown there are passed over. Gives nothing when checkedName refuses the title or fewer than
// three entries are found. Start and end span the dated photos and stay empty if there are none.
std::optional<AlbumSuggestion> photosAlbumSuggestion(
    const PhotosAlbumInput& album,
    const std::unordered_map<std::string, std::pair<std::int64_t, std::optional<Date>>>& library) {
  std::vector<std::pair<std::int64_t, std::optional<Date>>> found;
  for (const auto& remoteID : album.remoteIDs)
    if (auto hit = library.find(remoteID); hit != library.end()) found.push_back(hit->second);
  // Oldest first, undated at the end. The sort is stable, so photos with equal or no dates keep
  // the order they have in the album.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (!a.second || !b.second) return a.second.has_value() && !b.second.has_value();
    return *a.second < *b.second;
  });
  std::string title;
  try {
    title = checkedName(album.title);
  } catch (const OrganizingError&) {
    return std::nullopt;
  }
  if (found.size() < 3) return std::nullopt;
  AlbumSuggestion suggestion{photosAlbumKey(album.id), SuggestionKind::photosAlbum, title, {}, {}, {}, {}};
  for (const auto& [id, date] : found) {
    suggestion.assetIDs.push_back(id);
    if (!date) continue;
    if (!suggestion.start || *date < *suggestion.start) suggestion.start = date;
    if (!suggestion.end || *date > *suggestion.end) suggestion.end = date;
  }
  // Different remote ids can lead to the same asset, since the library maps a duplicate to its
  // original.
  removeRepeats(suggestion.assetIDs);
  return suggestion;
}

// Four fifths or more of the suggestion's photos lie in one album.
bool isCovered(const AlbumSuggestion& suggestion,
               const std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>>& albums) {
  if (albums.empty()) return false;
  const std::unordered_set<std::int64_t> photos(suggestion.assetIDs.begin(), suggestion.assetIDs.end());
  for (const auto& [albumID, members] : albums) {
    std::size_t common = 0;
    for (const auto id : photos) common += members.contains(id) ? 1 : 0;
    // Whole numbers avoid rounding at the boundary: of 10 photos, 8 in the album give 40 >= 40 and
    // count as covered, 7 give 35 and do not.
    if (common * 5 >= photos.size() * 4) return true;
  }
  return false;
}

// The position in allSuggestionKinds is the display order; a kind not listed there would rank
// after all others.
std::size_t kindRank(SuggestionKind kind) {
  return static_cast<std::size_t>(std::find(allSuggestionKinds.begin(), allSuggestionKinds.end(), kind) -
                                  allSuggestionKinds.begin());
}

}  // namespace

// Reads the photos in a single pass that feeds both the folder lists and the trip lists, then
// builds the candidates, then filters and sorts them. Album names and album contents are loaded
// once up front, so that checking a candidate needs no further query.
std::vector<AlbumSuggestion> SuggestionStore::albumSuggestions(const std::vector<PhotosAlbumInput>& photosAlbums,
                                                               const Calendar& calendar,
                                                               const std::string& localeID) const {
  return db_->read([&](Connection& c) {
    // The photos are kept compactly and sized once: grown by doubling, a
    // library's lists would pass through copies of up to three times their
    // size.
    std::unordered_map<std::int64_t, FolderSuggestions::Photos> folderPhotos;
    std::vector<std::int64_t> sourceOrder;
    std::unordered_map<std::int64_t, std::size_t> sourceSizes;
    std::size_t total = 0;
    c.forEachRow("SELECT sourceID, COUNT(*) FROM assets WHERE hidden = 0 GROUP BY sourceID", {}, [&](const Row& row) {
      const auto count = static_cast<std::size_t>(row.get<std::int64_t>(1));
      sourceSizes[row.get<std::int64_t>(0)] = count;
      total += count;
    });
    // Photos with and without a position, hidden ones too (the index of
    // positions answers without reading a photo's row). With no position at
    // all there is no home, and so no trip to look for.
    std::size_t locatedBound = 0, unlocatedBound = 0;
    c.forEachRow("SELECT COUNT(*), COUNT(*) FILTER (WHERE latitude IS NOT NULL AND longitude IS NOT NULL) FROM assets",
                 {}, [&](const Row& row) {
                   locatedBound = static_cast<std::size_t>(row.get<std::int64_t>(1));
                   unlocatedBound = static_cast<std::size_t>(row.get<std::int64_t>(0)) - locatedBound;
                 });
    const bool seekTrips = locatedBound > 0;
    std::vector<TripSuggestions::Point> located;
    std::vector<TripSuggestions::Dated> unlocated;
    if (seekTrips) {
      // Two upper bounds, of which the smaller is enough: with 900 located photos, hidden ones
      // included, and 700 visible ones in all, room for 700 is reserved.
      located.reserve(std::min(locatedBound, total));
      unlocated.reserve(std::min(unlocatedBound, total));
    }
    c.forEachRow(photosQuery, {}, [&](const Row& row) {
      const auto id = row.get<std::int64_t>(0);
      const auto capturedAt = row.get<std::optional<Date>>(3);
      const auto kind = row.get<SourceKind>(7);
      // Photos of a photoKit source never form folder suggestions; their albums arrive through
      // photosAlbums instead.
      if (kind != SourceKind::photoKit) {
        if (auto path = row.get<std::optional<std::string>>(2)) {
          const auto sourceID = row.get<std::int64_t>(1);
          auto [photos, inserted] = folderPhotos.try_emplace(sourceID);
          if (inserted) {
            // Remembers the order in which sources first appear, because iterating the unordered
            // map would give no dependable one, and the stable sort at the end passes ties on as
            // they came.
            sourceOrder.push_back(sourceID);
            photos->second.expect(sourceSizes[sourceID]);
          }
          photos->second.add(id, folderItemPath(std::move(*path), kind, row.get<std::optional<std::string>>(8)),
                             capturedAt);
        }
      }
      // A trip needs dates, so undated photos are left out. One with only half a position counts
      // as unlocated, in line with the count above.
      if (seekTrips && !row.get<bool>(6) && capturedAt) {
        auto latitude = row.get<std::optional<double>>(4), longitude = row.get<std::optional<double>>(5);
        if (latitude && longitude)
          located.push_back({id, *capturedAt, latitude, longitude});
        else
          unlocated.push_back({id, *capturedAt});
      }
    });

    std::vector<AlbumSuggestion> working;
    for (const auto sourceID : sourceOrder) {
      auto& photos = folderPhotos[sourceID];
      for (auto& suggestion : FolderSuggestions::suggestions(photos, sourceID, calendar)) {
        removeRepeats(suggestion.assetIDs);
        working.push_back(std::move(suggestion));
      }
      // Releases the list once its suggestions exist, so that finished sources do not take up
      // memory while the next ones are grouped.
      photos = {};
    }
    // Both lists are moved away and must not be read after this. They are empty when no photo has
    // a position.
    for (auto& trip : TripSuggestions::suggestions(std::move(located), std::move(unlocated), calendar))
      working.push_back(std::move(trip));

    if (!photosAlbums.empty()) {
      std::unordered_map<std::string, std::pair<std::int64_t, std::optional<Date>>> library;
      c.forEachRow(
          "SELECT COALESCE(a.duplicateOf, a.id) AS id, a.remoteID, a.capturedAt FROM assets a\n"
          "JOIN sources s ON s.id = a.sourceID WHERE s.kind = 'photoKit' AND a.hidden = 0",
          {}, [&](const Row& row) {
            // A duplicate is entered under its own remote id but with the id of its original, so
            // an album holding the duplicate suggests the original. Should a remote id occur
            // twice, the later row wins.
            library.insert_or_assign(row.get<std::string>(1),
                                     std::pair{row.get<std::int64_t>(0), row.get<std::optional<Date>>(2)});
          });
      for (const auto& album : photosAlbums)
        if (auto suggestion = photosAlbumSuggestion(album, library)) working.push_back(std::move(*suggestion));
    }

    std::unordered_map<std::string, std::string> placeTitles;
    std::unordered_set<std::string> closed;
    c.forEachRow("SELECT key, placeTitle, dismissed, albumID FROM album_suggestions", {}, [&](const Row& row) {
      auto key = row.get<std::string>(0);
      if (auto placeTitle = row.get<std::optional<std::string>>(1)) placeTitles.emplace(key, std::move(*placeTitle));
      // Either a dismissal or an album made from the suggestion closes it. The key is moved here,
      // so this has to stay after the place title is stored.
      if (row.get<bool>(2) || row.get<std::optional<std::int64_t>>(3)) closed.insert(std::move(key));
    });
    std::unordered_set<std::string> albumNames;
    c.forEachRow("SELECT name FROM albums", {},
                 [&](const Row& row) { albumNames.insert(lowercased(row.get<std::string>(0))); });
    std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> albumContents;
    c.forEachRow("SELECT albumID, assetID FROM album_assets", {},
                 [&](const Row& row) { albumContents[row.get<std::int64_t>(0)].insert(row.get<std::int64_t>(1)); });

    std::vector<AlbumSuggestion> kept;
    for (auto& suggestion : working) {
      if (closed.contains(suggestion.id)) continue;
      if (suggestion.kind == SuggestionKind::trip) {
        // Comes before the name check, so that a trip is compared under its stored title and not
        // under the computed one.
        if (auto stored = placeTitles.find(suggestion.id); stored != placeTitles.end()) {
          suggestion.title = stored->second;
          suggestion.places.clear();
        }
      }
      // While a place title is still needed the title is not final, and comparing it with album
      // names would say nothing.
      if (!suggestion.needsPlaceTitle() && albumNames.contains(lowercased(suggestion.title))) continue;
      if (isCovered(suggestion, albumContents)) continue;
      kept.push_back(std::move(suggestion));
    }

    std::stable_sort(kept.begin(), kept.end(), [&](const AlbumSuggestion& a, const AlbumSuggestion& b) {
      // Kinds stay together. Within photosAlbum the title decides, by the rules of the given
      // locale; the other kinds go by date.
      if (a.kind != b.kind) return kindRank(a.kind) < kindRank(b.kind);
      if (a.kind == SuggestionKind::photosAlbum) return localizedStandardCompare(a.title, b.title, localeID) < 0;
      // The newest end first; no end counts as the most distant past.
      if (!a.end || !b.end) return a.end.has_value() && !b.end.has_value();
      return *a.end > *b.end;
    });
    return kept;
  });
}

// The upsert touches placeTitle alone, so a dismissal or an album already recorded under the key
// survives.
void SuggestionStore::setPlaceTitle(const std::string& key, const std::string& title) const {
  db_->write([&](Connection& c) {
    c.execute(
        "INSERT INTO album_suggestions (key, placeTitle) VALUES (?, ?)\n"
        "ON CONFLICT(key) DO UPDATE SET placeTitle = excluded.placeTitle",
        {key, title});
  });
}

void SuggestionStore::dismissSuggestion(const std::string& key) const {
  db_->write([&](Connection& c) {
    c.execute(
        "INSERT INTO album_suggestions (key, dismissed) VALUES (?, 1)\n"
        "ON CONFLICT(key) DO UPDATE SET dismissed = 1",
        {key});
  });
}

// Puts the photos into the album of that name and records its id under the suggestion's key, which
// keeps albumSuggestions from offering it again. A given title takes precedence over the suggested
// one.
std::int64_t SuggestionStore::acceptSuggestion(const AlbumSuggestion& suggestion, AlbumKind kind,
                                               const std::optional<std::string>& title) const {
  // Checked before the write begins, so a refused name throws with nothing changed.
  const auto name = checkedName(title.value_or(suggestion.title));
  return db_->write([&](Connection& c) {
    const auto albumID = AlbumStore::albumNamed(c, kind, name);
    // Photos deleted since the suggestion was computed are left out.
    AlbumStore::appendToAlbum(c, suggestion.assetIDs, albumID, true);
    c.execute(
        "INSERT INTO album_suggestions (key, albumID) VALUES (?, ?)\n"
        "ON CONFLICT(key) DO UPDATE SET albumID = excluded.albumID",
        {suggestion.id, albumID});
    return albumID;
  });
}

// Brings back dismissed suggestions only. Those with an albumID remain closed, and place titles
// are kept.
void SuggestionStore::restoreDismissedSuggestions() const {
  db_->write([](Connection& c) { c.execute("UPDATE album_suggestions SET dismissed = 0"); });
}

void SuggestionStore::regroupSeries() const { PhotoSimilarity::regroup(*db_); }

}  // namespace pelvaro
