/*
 * Keeps the work queues over the assets table: which assets still wait for analysis, which still
 * wait for details, and how many of each. A queue is not stored separately but follows from
 * columns, so an asset enters or leaves it when state or detailsCheckedAt changes. The fetching
 * methods hand out batches in order of urgency; setState and applyDetails record the outcome, and
 * the retry and reset methods put assets back to pending. Lists of ids go through forEachIdChunk
 * wherever they end up in an IN clause.
 */
#include <algorithm>
#include <set>
#include <unordered_map>

#include "PelvaroCore/IdChunks.h"
#include "PelvaroCore/PhotoRotation.h"
#include "PelvaroCore/SourceStore.h"

namespace pelvaro {

namespace {

std::int64_t count(Database& db, std::string_view sql, std::int64_t sourceID) {
  return db.read([&](Connection& c) { return c.fetchOne<std::int64_t>(sql, {sourceID}).value_or(0); });
}

// Runs on the caller's connection, so that all chunks belong to the one write the caller has
// opened. Each id takes a bound parameter of its own, and SQLite limits how many a statement may
// have; hence the chunks.
void setStateInChunks(Connection& c, AnalysisState state, std::span<const std::int64_t> ids) {
  forEachIdChunk(ids, [&](std::span<const std::int64_t> chunk) {
    // The state has to come first, since its placeholder stands before those of the IN list.
    Arguments arguments{state};
    arguments.insert(arguments.end(), chunk.begin(), chunk.end());
    c.noteRows("assets", chunk);
    c.execute("UPDATE assets SET state = ? WHERE id IN (" + placeholders(chunk.size()) + ")", arguments);
  });
}

}  // namespace

SourceStore::PendingAsset SourceStore::PendingAsset::fromRow(const Row& row) {
  return {row.get<std::int64_t>("id"), row.get<std::string>("remoteID"), row.get<std::optional<std::string>>("path")};
}

// The conditions in ORDER BY yield 0 or 1, and 0 sorts first: originals before duplicates, then
// dated before undated, then the newest. The id settles ties, so repeated calls agree on the
// order.
std::vector<SourceStore::PendingAsset> SourceStore::pendingAssets(std::int64_t sourceID, int limit) const {
  return db_->read([&](Connection& c) {
    return c.fetchAll<PendingAsset>(
        "SELECT id, remoteID FROM assets\n"
        "WHERE sourceID = ? AND state = 'pending'\n"
        "-- Doppelte zuletzt: ihr Gegenstück steht schon in der Zeitleiste.\n"
        "-- Ohne Aufnahmedatum gilt bis zu den Details die Zeit der Datei.\n"
        "ORDER BY duplicateOf IS NOT NULL, COALESCE(capturedAt, fileDate) IS NULL,\n"
        "COALESCE(capturedAt, fileDate) DESC, id DESC\n"
        "LIMIT ?",
        {sourceID, limit});
  });
}

// Answers in the order of the given ids, not in that of the database, and leaves out ids that are
// not pending or belong to another source. With ids 7, 3, 9, a limit of 2 and 3 no longer pending,
// the result is 7, 9.
std::vector<SourceStore::PendingAsset> SourceStore::pendingAssetsAmong(std::int64_t sourceID,
                                                                       std::span<const std::int64_t> ids,
                                                                       int limit) const {
  if (ids.empty()) return {};
  auto rows = db_->read([&](Connection& c) {
    std::vector<PendingAsset> found;
    forEachIdChunk(ids, [&](std::span<const std::int64_t> chunk) {
      Arguments arguments{sourceID};
      arguments.insert(arguments.end(), chunk.begin(), chunk.end());
      auto part = c.fetchAll<PendingAsset>(
          "SELECT id, remoteID FROM assets\n"
          "WHERE sourceID = ? AND state = 'pending' AND id IN (" +
              placeholders(chunk.size()) + ")",
          arguments);
      found.insert(found.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    });
    return found;
  });
  // Points into rows, which must therefore stay unchanged until the result is copied out.
  std::unordered_map<std::int64_t, const PendingAsset*> byID;
  for (const auto& row : rows) byID.emplace(row.id, &row);
  std::vector<PendingAsset> result;
  // A negative limit becomes 0 here; the cast alone would turn it into a huge number.
  const auto wanted = static_cast<std::size_t>(std::max(limit, 0));
  for (const auto id : ids) {
    if (result.size() >= wanted) break;
    if (auto it = byID.find(id); it != byID.end()) result.push_back(*it->second);
  }
  return result;
}

// Independent of the analysis queue: any state qualifies, but assets already thumbnailed come
// first. A row stays in this queue until applyDetails stamps detailsCheckedAt.
std::vector<SourceStore::PendingAsset> SourceStore::assetsNeedingDetails(std::int64_t sourceID, int limit) const {
  return db_->read([&](Connection& c) {
    return c.fetchAll<PendingAsset>(
        "SELECT id, remoteID, path FROM assets\n"
        "WHERE sourceID = ? AND detailsCheckedAt IS NULL\n"
        "ORDER BY state <> 'thumbnailed', COALESCE(capturedAt, fileDate) IS NULL,\n"
        "COALESCE(capturedAt, fileDate) DESC, id DESC\n"
        "LIMIT ?",
        {sourceID, limit});
  });
}

// Through the index of the photos still waiting for their details: left to
// itself, SQLite reads every row of the source through another index, and
// each sync counts twice.
std::int64_t SourceStore::countNeedingDetails(std::int64_t sourceID) const {
  // INDEXED BY makes SQLite reject the statement when the index is missing or cannot serve it, so
  // a change to the index or to this WHERE clause has to take the other along.
  return count(*db_,
               "SELECT COUNT(*) FROM assets INDEXED BY assets_details_queue "
               "WHERE sourceID = ? AND detailsCheckedAt IS NULL",
               sourceID);
}

void SourceStore::applyDetails(const std::map<std::int64_t, std::optional<RemoteDetails>>& details) const {
  if (details.empty()) return;
  db_->write([&](Connection& c) {
    const Date stamp = now();
    for (const auto& [id, found] : details) {
      // An entry without details binds nulls, and COALESCE then keeps the stored values. The row
      // is stamped all the same, which takes it out of the queue instead of having it asked for
      // again and again.
      const RemoteDetails d = found.value_or(RemoteDetails{});
      c.noteRows("assets", std::span(&id, 1));
      c.execute(
          "UPDATE assets SET\n"
          "capturedAt = COALESCE(?, capturedAt),\n"
          "latitude = COALESCE(?, latitude),\n"
          "longitude = COALESCE(?, longitude),\n"
          "pixelWidth = COALESCE(?, pixelWidth),\n"
          "pixelHeight = COALESCE(?, pixelHeight),\n"
          "detailsCheckedAt = ?\n"
          "WHERE id = ?",
          {d.capturedAt, d.latitude, d.longitude, d.pixelWidth, d.pixelHeight, stamp, id});
    }
  });
}

std::int64_t SourceStore::pendingCount(std::int64_t sourceID) const {
  return count(*db_, "SELECT COUNT(*) FROM assets WHERE sourceID = ? AND state = 'pending'", sourceID);
}

std::int64_t SourceStore::assetCount(std::int64_t sourceID) const {
  return count(*db_, "SELECT COUNT(*) FROM assets WHERE sourceID = ?", sourceID);
}

void SourceStore::setState(AnalysisState state, std::span<const std::int64_t> ids) const {
  if (ids.empty()) return;
  db_->write([&](Connection& c) { setStateInChunks(c, state, ids); });
}

void SourceStore::retryFailed(std::int64_t sourceID) const {
  db_->write([&](Connection& c) {
    c.execute("UPDATE assets SET state = 'pending' WHERE sourceID = ? AND state = 'failed'", {sourceID});
  });
}

// Works in three steps, so that the cache is searched between the read and the write and not
// inside either. Failed assets are looked up too, as any state but pending counts. A stop request
// before the write leaves every state as it was, even if missing thumbnails were already found.
void SourceStore::resetMissingThumbnails(const ThumbnailCache& thumbnails, std::stop_token stop) const {
  const auto analysed = db_->read(
      [](Connection& c) { return c.fetchAll<std::int64_t>("SELECT id FROM assets WHERE state <> 'pending'"); });
  const auto missing = thumbnails.missing(analysed, stop);
  if (missing.empty() || stop.stop_requested()) return;
  db_->write([&](Connection& c) { setStateInChunks(c, AnalysisState::pending, missing); });
}

// Returns the sources that have work again, each once and in ascending order. Ids already pending
// add nothing: if 1 belongs to source 4 and the pending 2 to source 6, only 4 comes back.
std::vector<std::int64_t> SourceStore::resetThumbnails(std::span<const std::int64_t> ids) const {
  return db_->write([&](Connection& c) {
    std::set<std::int64_t> sources;
    std::vector<std::int64_t> analysed;
    forEachIdChunk(ids, [&](std::span<const std::int64_t> chunk) {
      c.forEachRow(
          "SELECT id, sourceID FROM assets WHERE state <> 'pending' AND id IN (" + placeholders(chunk.size()) + ")",
          Arguments(chunk.begin(), chunk.end()), [&](const Row& row) {
            analysed.push_back(row.get<std::int64_t>(0));
            sources.insert(row.get<std::int64_t>(1));
          });
    });
    // Must follow the query above, which would no longer find these rows once they are pending.
    setStateInChunks(c, AnalysisState::pending, analysed);
    return std::vector<std::int64_t>(sources.begin(), sources.end());
  });
}

void SourceStore::rotate(std::span<const std::int64_t> assetIDs, int degrees) const {
  PhotoRotation::rotate(assetIDs, degrees, *db_);
}

std::optional<Asset> SourceStore::asset(std::int64_t id) const {
  return db_->read([&](Connection& c) { return c.fetchOne<Asset>("SELECT * FROM assets WHERE id = ?", {id}); });
}

}  // namespace pelvaro
