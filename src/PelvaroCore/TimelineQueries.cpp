#include <algorithm>
#include <unordered_map>

#include "PelvaroCore/FaceStore.h"
#include "PelvaroCore/IdChunks.h"
#include "PelvaroCore/TimelineQueries.h"

namespace pelvaro {

namespace {

// A filtered timeline is the column list, the filter's condition and the
// timeline order: one fixed statement per filter.
constexpr std::string_view kColumns = "SELECT id, capturedAt, pixelWidth, pixelHeight, state, rotation FROM assets";
constexpr std::string_view kOrder = "ORDER BY capturedAt IS NULL, capturedAt DESC, id DESC";

std::string timelineStatement(std::string_view condition) {
  return std::string(kColumns) + " " + std::string(condition) + " " + std::string(kOrder);
}

// The photos of a source being removed are shown nowhere from the moment it is
// marked (its rows are deleted a little later). While none is, the statements
// stay as they are, so that those served by a covering index never fetch a row
// for its source; the check itself reads the small table of sources, so that
// an observation reads again when a source is marked.
std::string shownSources(Connection& c, std::string_view table = "") {
  if (!c.fetchOne<std::int64_t>("SELECT 1 FROM sources WHERE removing LIMIT 1")) return "";
  return "\nAND " + std::string(table) + "sourceID NOT IN (SELECT id FROM sources WHERE removing)";
}

std::vector<TimelineItem> timelineWhere(Connection& c, std::string_view condition, const Arguments& arguments = {}) {
  auto items = c.fetchAll<TimelineItem>(timelineStatement(std::string(condition) + shownSources(c)), arguments);
  // A date not in the stored form (read as none) would stand out of order.
  if (!std::is_sorted(items.begin(), items.end(), TimelineItem::inTimelineOrder))
    std::sort(items.begin(), items.end(), TimelineItem::inTimelineOrder);
  return items;
}

// Gives each item the number of photos folded into it (`foldedInto` lists the
// best photo of each folded one). Ids are nearly dense, so the counts go into
// an array indexed by id, and each item finds its count in one step: a binary
// search per item took a fifth of the folded timeline at a million photos. Ids
// spread far wider than the library (possible after many deletions) are sorted
// and searched instead, so that the array never outgrows the items.
void setSimilarCounts(std::vector<TimelineItem>& items, std::vector<std::int64_t>& foldedInto) {
  if (foldedInto.empty()) return;
  const auto [low, high] = std::ranges::minmax(foldedInto);
  const auto span = static_cast<std::uint64_t>(high - low) + 1;
  if (span <= 4 * static_cast<std::uint64_t>(items.size()) + 1024) {
    std::vector<std::int32_t> counts(span);
    for (const auto best : foldedInto) ++counts[static_cast<std::size_t>(best - low)];
    for (auto& item : items)
      if (item.id >= low && item.id <= high)
        if (const auto count = counts[static_cast<std::size_t>(item.id - low)]) item.setSimilarCount(count);
    return;
  }
  std::ranges::sort(foldedInto);
  for (auto& item : items) {
    const auto [first, last] = std::ranges::equal_range(foldedInto, item.id);
    if (first != last) item.setSimilarCount(last - first);
  }
}

// The main timeline shows nearly every photo. The index assets_timeline holds
// every column it reads, in timeline order (date, then id, both descending;
// undated photos last), so the read walks that index alone and sorts nothing;
// without it SQLite would walk an index on (hidden, capturedAt) or on
// similarTo, fetch almost every wide row by id and sort them all. Folded, the
// walk leaves out the photos folded into the best photo of their series (only
// the best has similarTo NULL), and the visible members of each series, copies
// too, are counted from the small index assets_series_members, which holds
// just them. (Counting through the index on similarTo fetched every member's
// wide row for `hidden`, which took longer than the whole walk.) Columns are
// read by their place in the statement, not looked up by name.
void allTimeline(Connection& c, bool collapsesSimilar, std::vector<TimelineItem>& items) {
  // Room for every photo up front: growing a result of a million rows step by
  // step costs more than counting them.
  items.clear();
  items.reserve(static_cast<std::size_t>(c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets").value_or(0)));
  const auto shown = shownSources(c);
  c.forEachRow(std::string("SELECT id, capturedAt, pixelWidth, pixelHeight, state, rotation FROM assets INDEXED BY "
                           "assets_timeline\nWHERE hidden = 0 AND duplicateOf IS NULL") +
                   (collapsesSimilar ? " AND similarTo IS NULL" : "") + shown + "\nORDER BY capturedAt DESC, id DESC",
               {}, [&](const Row& row) {
                 try {
                   items.emplace_back(row.get<std::int64_t>(0), row.get<std::optional<Date>>(1),
                                      row.get<std::optional<std::int64_t>>(2), row.get<std::optional<std::int64_t>>(3),
                                      row.get<AnalysisState>(4), row.get<int>(5));
                 } catch (const DecodingError&) {
                   // What can be read of the photo is shown (see TimelineItem::fromRow).
                   items.push_back(TimelineItem::fromRow(row));
                 }
               });
  if (collapsesSimilar) {
    std::vector<std::int64_t> foldedInto;
    c.forEachRow(
        "SELECT similarTo FROM assets INDEXED BY assets_series_members WHERE hidden = 0 AND similarTo IS NOT NULL" +
            shown,
        {}, [&](const Row& row) { foldedInto.push_back(row.get<std::int64_t>(0)); });
    setSimilarCounts(items, foldedInto);
  }
  // The text order of stored dates is their order in time; a date stored in
  // another form could break that, and then the items are sorted here.
  if (!std::is_sorted(items.begin(), items.end(), TimelineItem::inTimelineOrder))
    std::sort(items.begin(), items.end(), TimelineItem::inTimelineOrder);
}

std::vector<TimelineItem> albumTimeline(Connection& c, std::int64_t albumID) {
  const auto kind = c.fetchOne<std::string>("SELECT kind FROM albums WHERE id = ?", {albumID});
  if (kind == "gallery")
    return c.fetchAll<TimelineItem>(
        "SELECT a.id, a.capturedAt, a.pixelWidth, a.pixelHeight, a.state, a.rotation FROM assets a\n"
        "JOIN album_assets aa ON aa.assetID = a.id WHERE aa.albumID = ?" +
            shownSources(c, "a.") + "\nORDER BY aa.position, aa.addedAt, a.id",
        {albumID});
  return timelineWhere(c, "WHERE hidden = 0 AND id IN (SELECT assetID FROM album_assets WHERE albumID = ?)", {albumID});
}

std::vector<TimelineItem> personTimeline(Connection& c, std::int64_t personID) {
  return timelineWhere(c,
                       "WHERE hidden = 0 AND id IN (\n"
                       "SELECT f.assetID FROM faces f JOIN face_assignments a ON a.faceID = f.id\n"
                       "WHERE a.personID = ? AND a.origin = 'manual')",
                       {personID});
}

std::int64_t count(Connection& c, std::string_view sql) { return c.fetchOne<std::int64_t>(sql).value_or(0); }

}  // namespace

std::vector<TimelineItem> TimelineQueries::timeline(Connection& db, const TimelineFilter& filter,
                                                    bool collapsesSimilar) {
  std::vector<TimelineItem> items;
  timeline(db, filter, collapsesSimilar, items);
  return items;
}

void TimelineQueries::timeline(Connection& db, const TimelineFilter& filter, bool collapsesSimilar,
                               std::vector<TimelineItem>& items) {
  using F = TimelineFilter;
  // Assigned, not moved in, so that the buffer keeps its memory for the next fetch.
  auto take = [&](const std::vector<TimelineItem>& found) { items.assign(found.begin(), found.end()); };
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, F::All>) {
          allTimeline(db, collapsesSimilar, items);
        } else if constexpr (std::is_same_v<T, F::Hidden>) {
          take(timelineWhere(db, "WHERE hidden = 1 AND duplicateOf IS NULL"));
        } else if constexpr (std::is_same_v<T, F::Source>) {
          take(timelineWhere(db, "WHERE hidden = 0 AND sourceID = ?", {value.sourceID}));
        } else if constexpr (std::is_same_v<T, F::Person>) {
          take(personTimeline(db, value.personID));
        } else if constexpr (std::is_same_v<T, F::Region>) {
          const auto& r = value.region;
          take(timelineWhere(db,
                             "WHERE hidden = 0 AND duplicateOf IS NULL\n"
                             "AND latitude BETWEEN ? AND ? AND longitude BETWEEN ? AND ?",
                             {r.minLatitude, r.maxLatitude, r.minLongitude, r.maxLongitude}));
        } else {
          static_assert(std::is_same_v<T, F::Album>);
          take(albumTimeline(db, value.albumID));
        }
      },
      filter.value());
}

std::optional<TableChange> TimelineQueries::shapeOnlyChange(const ObservedChanges& changes) {
  const auto& c = kShapeOnlyColumns;
  static_assert(c.size() == 5);
  return updatesOnly(changes, "assets", {c[0], c[1], c[2], c[3], c[4]});
}

void TimelineQueries::refreshItems(Connection& db, std::vector<TimelineItem>& items,
                                   const std::set<std::int64_t>& ids) {
  if (ids.empty()) return;
  std::unordered_map<std::int64_t, TimelineItem> fresh;
  const std::vector<std::int64_t> list(ids.begin(), ids.end());
  forEachIdChunk(list, [&](std::span<const std::int64_t> chunk) {
    db.forEachRow(std::string(kColumns) + " WHERE id IN (" + placeholders(chunk.size()) + ")", idArguments(chunk),
                  [&](const Row& row) {
                    auto item = TimelineItem::fromRow(row);
                    fresh.insert_or_assign(item.id, item);
                  });
  });
  for (auto& item : items) {
    const auto found = fresh.find(item.id);
    if (found == fresh.end()) continue;
    const auto similarCount = item.similarCount();
    item = found->second;
    item.setSimilarCount(similarCount);
  }
}

std::optional<std::vector<TimelineItem>> TimelineQueries::newestPhotos(Connection& db, bool collapsesSimilar,
                                                                       std::size_t count) {
  // The whole timeline's covering index, read backwards from the end of its
  // shown photos (hidden = 0, no copy), gives the newest photos in timeline
  // order without visiting their rows; folded photos are skipped on the way.
  auto items =
      db.fetchAll<TimelineItem>(std::string("SELECT id, capturedAt, pixelWidth, pixelHeight, state, rotation\n"
                                            "FROM assets INDEXED BY assets_timeline\n"
                                            "WHERE hidden = 0 AND capturedAt IS NOT NULL AND duplicateOf IS NULL") +
                                    (collapsesSimilar ? " AND similarTo IS NULL" : "") + shownSources(db) +
                                    "\nORDER BY capturedAt DESC, id DESC LIMIT ?",
                                {static_cast<std::int64_t>(count)});
  if (items.size() < count) return std::nullopt;
  if (collapsesSimilar) {
    std::vector<std::int64_t> ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(item.id);
    std::unordered_map<std::int64_t, std::int64_t> folded;
    forEachIdChunk(ids, [&](std::span<const std::int64_t> chunk) {
      db.forEachRow("SELECT similarTo, COUNT(*) FROM assets WHERE similarTo IN (" + placeholders(chunk.size()) +
                        ") AND +hidden = 0 GROUP BY similarTo",
                    idArguments(chunk),
                    [&](const Row& row) { folded.emplace(row.get<std::int64_t>(0), row.get<std::int64_t>(1)); });
    });
    for (auto& item : items)
      if (const auto found = folded.find(item.id); found != folded.end()) item.setSimilarCount(found->second);
  }
  // The text order of the dates is theirs in time; sorted as the whole timeline
  // sorts, so that both agree to the item.
  std::sort(items.begin(), items.end(), TimelineItem::inTimelineOrder);
  return items;
}

std::vector<MapPoint> TimelineQueries::mapPoints(Connection& db) {
  return db.fetchAll<MapPoint>(
      "SELECT id, latitude, longitude, capturedAt FROM assets\n"
      "WHERE hidden = 0 AND duplicateOf IS NULL AND latitude IS NOT NULL AND longitude IS NOT NULL\n"
      "AND NOT (latitude = 0 AND longitude = 0)" +
      shownSources(db) + "\nORDER BY capturedAt DESC");
}

std::vector<SourceSummary> TimelineQueries::sourceSummaries(Connection& db) {
  // One count per source and figure, each served by a covering index: the
  // sidebar reads them after every burst of sync writes, and a join over all
  // assets would read every row of the library each time.
  return db.fetchAll<SourceSummary>(
      "SELECT s.id, s.kind, s.displayName,\n"
      "(SELECT COUNT(*) FROM assets WHERE sourceID = s.id AND hidden = 0) AS count,\n"
      "(SELECT COUNT(*) FROM assets WHERE sourceID = s.id AND hidden = 0 AND state = 'pending') AS pending,\n"
      "(SELECT COUNT(*) FROM assets WHERE sourceID = s.id AND hidden = 0 AND duplicateOf IS NOT NULL)\n"
      "AS duplicates\n"
      "FROM sources s WHERE NOT s.removing ORDER BY s.id");
}

std::map<std::int64_t, std::int64_t> TimelineQueries::pendingCounts(Connection& db) {
  std::map<std::int64_t, std::int64_t> counts;
  db.forEachRow(
      "SELECT s.id, (SELECT COUNT(*) FROM assets WHERE sourceID = s.id AND hidden = 0 AND state = 'pending')\n"
      "FROM sources s WHERE NOT s.removing",
      {}, [&](const Row& row) { counts.emplace(row.get<std::int64_t>(0), row.get<std::int64_t>(1)); });
  return counts;
}

std::vector<AlbumSummary> TimelineQueries::albumSummaries(Connection& db) {
  return db.fetchAll<AlbumSummary>(
      "SELECT al.id, al.kind, al.name,\n"
      "COUNT(CASE WHEN al.kind = 'gallery' OR a.hidden = 0 THEN a.id END) AS count\n"
      "FROM albums al\n"
      "LEFT JOIN album_assets aa ON aa.albumID = al.id\n"
      "LEFT JOIN assets a ON a.id = aa.assetID\n"
      "GROUP BY al.id ORDER BY al.name COLLATE NOCASE");
}

std::vector<PersonSummary> TimelineQueries::personSummaries(Connection& db) {
  return db.fetchAll<PersonSummary>(
      "SELECT p.id, p.name,\n"
      "COUNT(DISTINCT CASE WHEN a.hidden = 0 AND fa.origin = 'manual' THEN f.assetID END) AS count,\n"
      "COUNT(DISTINCT CASE WHEN a.hidden = 0 AND fa.origin = 'suggested' THEN f.id END) AS suggestions\n"
      "FROM persons p\n"
      "LEFT JOIN face_assignments fa ON fa.personID = p.id AND fa.origin IN ('manual', 'suggested')\n"
      "LEFT JOIN faces f ON f.id = fa.faceID\n"
      "LEFT JOIN assets a ON a.id = f.assetID\n"
      "WHERE p.name IS NOT NULL\n"
      "GROUP BY p.id ORDER BY p.name COLLATE NOCASE");
}

std::int64_t TimelineQueries::unknownGroupCount(Connection& db, std::int64_t minimumCount, std::int64_t limit) {
  return static_cast<std::int64_t>(FaceStore::unknownGroups(db, minimumCount, limit).size());
}

std::int64_t TimelineQueries::hiddenCount(Connection& db) {
  return count(db, "SELECT COUNT(*) FROM assets WHERE hidden = 1" + shownSources(db));
}

std::int64_t TimelineQueries::duplicateCount(Connection& db) {
  return count(db, "SELECT COUNT(*) FROM assets WHERE duplicateOf IS NOT NULL AND hidden = 0" + shownSources(db));
}

std::optional<AssetDetails> TimelineQueries::details(std::int64_t assetID) const {
  return db_->read([&](Connection& c) -> std::optional<AssetDetails> {
    auto asset = c.fetchOne<Asset>("SELECT * FROM assets WHERE id = ?", {assetID});
    if (!asset) return std::nullopt;
    const auto source = c.fetchOne<SourceAccount>("SELECT * FROM sources WHERE id = ?", {asset->sourceID});
    if (!source) return std::nullopt;
    AssetDetails details{*asset, source->kind, source->displayName, {}, {}, {}};
    details.albums = c.fetchAll<AlbumSummary>(
        "SELECT al.id, al.kind, al.name, 0 AS count FROM albums al JOIN album_assets aa ON aa.albumID = al.id\n"
        "WHERE aa.assetID = ? ORDER BY al.name COLLATE NOCASE",
        {assetID});
    details.faces = c.fetchAll<FaceTag>(
        "SELECT f.id, f.boxX, f.boxY, f.boxWidth, f.boxHeight, p.id AS personID, p.name AS personName,\n"
        "COALESCE(fa.origin = 'suggested', 0) AS isSuggestion\n"
        "FROM faces f\n"
        "LEFT JOIN face_assignments fa ON fa.faceID = f.id AND fa.origin IN ('manual', 'suggested')\n"
        "LEFT JOIN persons p ON p.id = fa.personID\n"
        "WHERE f.assetID = ?\n"
        "ORDER BY f.boxWidth = 0, f.boxX",
        {assetID});
    // A copy lists the photo it copies and that photo's other copies.
    const auto root = asset->duplicateOf.value_or(assetID);
    details.copies = c.fetchAll<DuplicateCopy>(
        "SELECT a.id, s.kind AS sourceKind, s.displayName AS sourceName, a.path FROM assets a\n"
        "JOIN sources s ON s.id = a.sourceID\n"
        "WHERE (a.id = ? OR a.duplicateOf = ?) AND a.id <> ? ORDER BY a.id",
        {root, root, assetID});
    return details;
  });
}

std::vector<Asset> TimelineQueries::timelineAssets(std::int64_t personID) const {
  auto ids = db_->read([&](Connection& c) {
    std::vector<std::int64_t> found;
    for (const auto& item : personTimeline(c, personID)) found.push_back(item.id);
    return found;
  });
  std::reverse(ids.begin(), ids.end());
  return orderedAssets(ids);
}

std::vector<Asset> TimelineQueries::orderedAssets(const std::vector<std::int64_t>& assetIDs) const {
  if (assetIDs.empty()) return {};
  // In chunks, so that no list is too long for SQLite's limit on arguments; the
  // order comes from the caller's list, not from the statements.
  auto rows = db_->read([&](Connection& c) {
    std::unordered_map<std::int64_t, Asset> byID;
    forEachIdChunk(assetIDs, [&](std::span<const std::int64_t> chunk) {
      c.forEachRow("SELECT * FROM assets WHERE id IN (" + placeholders(chunk.size()) + ")", idArguments(chunk),
                   [&](const Row& row) {
                     auto asset = Asset::fromRow(row);
                     byID.insert_or_assign(*asset.id, std::move(asset));
                   });
    });
    return byID;
  });
  std::vector<Asset> result;
  result.reserve(assetIDs.size());
  for (const auto id : assetIDs)
    if (auto it = rows.find(id); it != rows.end()) result.push_back(it->second);
  return result;
}

}  // namespace pelvaro
