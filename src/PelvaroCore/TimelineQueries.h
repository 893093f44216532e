#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "PelvaroCore/IndexStore.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/Records.h"
#include "PelvaroCore/TimelineSections.h"

namespace pelvaro {

// What the timeline, the sidebar, the map and the inspector show.
class TimelineQueries : public IndexStore {
 public:
  using IndexStore::IndexStore;

  // The queries behind observed views run on a connection the caller holds
  // inside its own read, so that observation can re-run them after each commit.

  // Runs `fetch`, which only reads, as an observation of the index (see
  // Database::observe): the reads of the views that follow what is stored.
  template <class T>
  std::unique_ptr<DatabaseObservation> observe(std::function<T(Connection&, const ObservedChanges&)> fetch,
                                               std::function<void(T)> onChange,
                                               std::function<void(std::exception_ptr)> onError,
                                               std::chrono::milliseconds spacing) const {
    return db_->observe<T>(std::move(fetch), std::move(onChange), std::move(onError), spacing);
  }
  // Runs `body`, which only reads, in one read of its own (see Database::read).
  template <class F>
  auto read(F&& body) const {
    return db_->read(std::forward<F>(body));
  }

  // The photos the filter shows, in timeline order (newest first, undated last),
  // a gallery in album order. `collapsesSimilar` folds series into their best
  // photo for the filter "all" only.
  static std::vector<TimelineItem> timeline(Connection& db, const TimelineFilter& filter, bool collapsesSimilar);
  // The same into `items`, replacing what it holds: an observation that fetches
  // again after every commit keeps one buffer and the pages it has touched.
  static void timeline(Connection& db, const TimelineFilter& filter, bool collapsesSimilar,
                       std::vector<TimelineItem>& items);
  // The columns of a photo that only shape how it is shown: its date, size,
  // analysis state and turn. No filter may pick photos by them (a date only
  // orders them): a commit that changed nothing else, in rows its statements
  // named (`Connection::noteRows`), is answered by `refreshItems` instead of
  // reading the whole timeline again. A writer of these columns that names no
  // rows costs every open timeline a whole read.
  static constexpr std::array<std::string_view, 5> kShapeOnlyColumns{"capturedAt", "pixelWidth", "pixelHeight", "state",
                                                                     "rotation"};
  // The change of the photos when the observed commits changed nothing but
  // shape-only columns (with the rows named, or not); nothing otherwise.
  static std::optional<TableChange> shapeOnlyChange(const ObservedChanges& changes);
  // Reads again the shape-only values of the photos among `items` whose ids are
  // in `ids`, keeping their place and similar count; the rest stay as they are.
  // Which photos a filter shows, and their counts, stay the same; a changed
  // date may leave the items out of timeline order.
  static void refreshItems(Connection& db, std::vector<TimelineItem>& items, const std::set<std::int64_t>& ids);
  // The newest `count` dated photos of the filter "all" in timeline order,
  // enough to paint the first screen before the whole timeline is read; absent
  // when the timeline holds fewer, so that the whole of it is as quick to read.
  static std::optional<std::vector<TimelineItem>> newestPhotos(Connection& db, bool collapsesSimilar,
                                                               std::size_t count);
  // Visible photos that are no copies and have a location other than (0, 0).
  static std::vector<MapPoint> mapPoints(Connection& db);
  static std::vector<SourceSummary> sourceSummaries(Connection& db);
  // The `pending` figure of each source's summary alone, by source id.
  static std::map<std::int64_t, std::int64_t> pendingCounts(Connection& db);
  static std::vector<AlbumSummary> albumSummaries(Connection& db);
  static std::vector<PersonSummary> personSummaries(Connection& db);
  // Hidden photos, copies included.
  static std::int64_t hiddenCount(Connection& db);
  // Visible copies.
  static std::int64_t duplicateCount(Connection& db);
  // The sidebar's count of the groups of unknown faces (see FaceStore::unknownGroups).
  static std::int64_t unknownGroupCount(Connection& db, std::int64_t minimumCount, std::int64_t limit);

  // The photo with its source, albums, faces and other copies; absent when the
  // photo or its source does not exist.
  std::optional<AssetDetails> details(std::int64_t assetID) const;
  // The visible photos tagged by hand with the person, oldest first, undated first.
  std::vector<Asset> timelineAssets(std::int64_t personID) const;
  // The photos in the given order; an id without photo is left out, an id given
  // twice comes twice. Any length of list.
  std::vector<Asset> orderedAssets(const std::vector<std::int64_t>& assetIDs) const;
};

}  // namespace pelvaro
