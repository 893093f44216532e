#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PelvaroCore/IdChunks.h"
#include "PelvaroCore/SourceStore.h"
#include "PelvaroCore/TextPositions.h"

namespace pelvaro {

namespace {

// An unchanged revision keeps what the photo's details fetch and analysis found;
// a changed one sends the photo back to the queue and forgets them.
constexpr const char* kUpsert =
    "INSERT INTO assets (sourceID, remoteID, path, capturedAt, pixelWidth, pixelHeight, revision, latitude, "
    "longitude, contentHash, fileDate, state)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending')\n"
    "ON CONFLICT(sourceID, remoteID) DO UPDATE SET\n"
    "  path = excluded.path,\n"
    "  contentHash = excluded.contentHash,\n"
    "  fileDate = excluded.fileDate,\n"
    "  -- Was die Einzelabfrage (Kameradatum, Ort, Größe) ergeben hat, gilt, solange der Inhalt derselbe ist.\n"
    "  capturedAt = CASE WHEN assets.detailsCheckedAt IS NOT NULL AND assets.revision IS excluded.revision\n"
    "    THEN assets.capturedAt ELSE excluded.capturedAt END,\n"
    "  pixelWidth = COALESCE(excluded.pixelWidth, CASE WHEN assets.revision IS excluded.revision THEN "
    "assets.pixelWidth END),\n"
    "  pixelHeight = COALESCE(excluded.pixelHeight, CASE WHEN assets.revision IS excluded.revision THEN "
    "assets.pixelHeight END),\n"
    "  latitude = COALESCE(excluded.latitude, CASE WHEN assets.revision IS excluded.revision THEN assets.latitude "
    "END),\n"
    "  longitude = COALESCE(excluded.longitude, CASE WHEN assets.revision IS excluded.revision THEN "
    "assets.longitude END),\n"
    "  detailsCheckedAt = CASE WHEN assets.revision IS excluded.revision THEN assets.detailsCheckedAt ELSE NULL "
    "END,\n"
    "  state = CASE WHEN assets.revision IS excluded.revision THEN assets.state ELSE 'pending' END,\n"
    "  facesScannedAt = CASE WHEN assets.revision IS excluded.revision THEN assets.facesScannedAt ELSE NULL END,\n"
    "  perceptualHash = CASE WHEN assets.revision IS excluded.revision THEN assets.perceptualHash ELSE NULL END,\n"
    "  revision = excluded.revision";

// The row and the stored values the upsert above decides by, read by the unique key.
#define PELVARO_STORED_COLUMNS                                                                                  \
  "SELECT id, revision, path, contentHash, detailsCheckedAt IS NOT NULL, capturedAt, pixelWidth, pixelHeight, " \
  "latitude, longitude, fileDate"
constexpr const char* kStored = PELVARO_STORED_COLUMNS " FROM assets WHERE sourceID = ? AND remoteID = ?";
// The same of every photo of a source, with its remote id last.
constexpr const char* kStoredOfSource = PELVARO_STORED_COLUMNS ", remoteID FROM assets WHERE sourceID = ?";
#undef PELVARO_STORED_COLUMNS

bool isText(const Row& stored, int column, const std::optional<std::string>& listed) {
  if (!listed) return stored.value(column).isNull();
  const auto text = stored.text(column);
  return text && *text == *listed;
}

bool isDate(const Row& stored, int column, const std::optional<Date>& listed) {
  if (!listed) return stored.value(column).isNull();
  const auto text = stored.text(column);
  return text && parseDatabaseDate(*text) == listed;
}

// A value the listing lacks keeps the stored one while the revision stays. The
// column is read only when the listing has a value: a re-read of a local
// folder lists none of them, for every photo.
template <class T>
bool keepsOrIs(const Row& stored, int column, const std::optional<T>& listed) {
  if (!listed) return true;
  const Value value = stored.value(column);
  const auto* held = std::get_if<T>(&value.storage());
  return held && *held == *listed;
}

// Whether the upsert would leave the row read by kStored exactly as it is, by
// the upsert's own rules column by column. Such a row is not written at all:
// an unchanged re-read then costs no page, no row id and no wake-up of the
// observations. A value stored in another type than the listing's counts as
// changed, which at worst costs one needless write.
bool upsertKeepsRow(const Row& stored, const RemoteItem& item) {
  if (!isText(stored, 1, item.revision) || !isText(stored, 2, item.path) || !isText(stored, 3, item.contentHash))
    return false;
  if (stored.get<std::int64_t>(4) == 0 && !isDate(stored, 5, item.capturedAt)) return false;
  if (!isDate(stored, 10, item.fileDate)) return false;
  return keepsOrIs(stored, 6, item.pixelWidth) && keepsOrIs(stored, 7, item.pixelHeight) &&
         keepsOrIs(stored, 8, item.latitude) && keepsOrIs(stored, 9, item.longitude);
}

// A deleted text may name a photo by remote id, by path (any letter case), or a
// folder when it begins with "/": then every path below it matches.
constexpr const char* kDeletionMatches =
    "SELECT id FROM assets WHERE sourceID = ? AND (\n"
    "remoteID = ? OR path = ? COLLATE NOCASE\n"
    "OR (? LIKE '/%' AND path LIKE ? ESCAPE '\\'))";

// The LIKE pattern for everything below the folder `path`: its own wildcards
// taken literally, then "/%".
std::string folderPattern(const std::string& path) {
  std::string pattern;
  pattern.reserve(path.size() + 2);
  for (const char c : path) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "/%";
}

void deleteAssets(Connection& c, std::span<const std::int64_t> ids) {
  forEachIdChunk(ids, [&](std::span<const std::int64_t> chunk) {
    c.execute("DELETE FROM assets WHERE id IN (" + placeholders(chunk.size()) + ")", idArguments(chunk));
  });
}

// An upserted photo's row and the place in the batch of its last upsert.
struct UpsertedRow {
  std::int64_t id;
  std::size_t position;
};

// Sorts by row and keeps the last upsert of each row. A listing in the order
// the rows were added, as a re-read of a snapshot is, is already sorted.
void lastUpsertPerRow(std::vector<UpsertedRow>& rows) {
  if (std::ranges::adjacent_find(rows, [](const UpsertedRow& a, const UpsertedRow& b) { return a.id >= b.id; }) ==
      rows.end())
    return;
  std::ranges::stable_sort(rows, {}, &UpsertedRow::id);
  // Of equal rows the later upsert comes later: keep the last of each run.
  auto kept = rows.begin();
  for (auto next = rows.begin(); next != rows.end(); ++next) {
    if (kept != rows.begin() && std::prev(kept)->id == next->id)
      *std::prev(kept) = *next;
    else
      *kept++ = *next;
  }
  rows.erase(kept, rows.end());
}

const UpsertedRow* findRow(const std::vector<UpsertedRow>& rows, std::int64_t id) {
  const auto found = std::ranges::lower_bound(rows, id, {}, &UpsertedRow::id);
  return found != rows.end() && found->id == id ? &*found : nullptr;
}

// Adds the photo or updates its row by the upsert's rules; returns its row.
// Sets `wrote` when it wrote.
std::int64_t upsertItem(Connection& c, const RemoteItem& item, std::int64_t sourceID, bool* wrote = nullptr) {
  std::optional<std::int64_t> rowID;
  bool kept = false;
  c.forEachRow(kStored, {sourceID, item.remoteID}, [&](const Row& row) {
    rowID = row.get<std::int64_t>(0);
    kept = upsertKeepsRow(row, item);
  });
  if (!kept) {
    if (wrote) *wrote = true;
    c.execute(kUpsert, {sourceID, item.remoteID, item.path, item.capturedAt, item.pixelWidth, item.pixelHeight,
                        item.revision, item.latitude, item.longitude, item.contentHash, item.fileDate});
    if (!rowID) rowID = c.lastInsertRowID();
  }
  return *rowID;
}

// Whether a photo's path lies below one of the folders a snapshot could not read.
bool liesInUnreadFolder(const std::optional<std::string>& path, std::span<const std::string> unreadFolders) {
  if (!path) return false;
  return std::ranges::any_of(unreadFolders, [&](const std::string& folder) {
    return path->size() > folder.size() && path->starts_with(folder) && (*path)[folder.size()] == '/';
  });
}

// Deletes every photo of the source that a full snapshot of `listedCount`
// distinct rows does not list, except those below a folder it could not read,
// and returns their ids. When the source holds no more rows than the snapshot,
// it lists all of them and reading the source back would find nothing to delete.
template <class IsListed>
std::vector<std::int64_t> pruneUnlisted(Connection& c, std::int64_t sourceID, std::size_t listedCount,
                                        std::span<const std::string> unreadFolders, IsListed&& isListed) {
  std::vector<std::int64_t> unlisted;
  if (std::ranges::find(unreadFolders, std::string()) != unreadFolders.end()) return unlisted;
  if (c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets WHERE sourceID = ?", {sourceID}).value_or(0) <=
      static_cast<std::int64_t>(listedCount))
    return unlisted;
  if (unreadFolders.empty()) {
    c.forEachRow("SELECT id FROM assets WHERE sourceID = ?", {sourceID}, [&](const Row& row) {
      const auto id = row.get<std::int64_t>(0);
      if (!isListed(id)) unlisted.push_back(id);
    });
  } else {
    c.forEachRow("SELECT id, path FROM assets WHERE sourceID = ?", {sourceID}, [&](const Row& row) {
      const auto id = row.get<std::int64_t>(0);
      if (!isListed(id) && !liesInUnreadFolder(row.get<std::optional<std::string>>(1), unreadFolders))
        unlisted.push_back(id);
    });
  }
  deleteAssets(c, unlisted);
  return unlisted;
}

// Last in a listing's transaction, so that the cursor is stored only together
// with everything it stands for.
void storeCursor(Connection& c, std::int64_t sourceID, const std::string& cursor) {
  if (!c.fetchOne<std::int64_t>("SELECT 1 FROM sources WHERE id = ? AND syncCursor IS ?", {sourceID, cursor}))
    c.execute("UPDATE sources SET syncCursor = ? WHERE id = ?", {cursor, sourceID});
}

// Runs changes in order: upserts at once, deletions held by the rows they
// find (see SourceStore::applyChangesPart); returns the number of upserts.
std::int64_t runInOrder(Connection& c, std::span<const RemoteChange> changes, std::int64_t sourceID,
                        SourceStore::HeldDeletions& held) {
  std::int64_t upserts = 0;
  for (const auto& change : changes) {
    if (const auto* item = change.upsertedItem()) {
      held.erase(upsertItem(c, *item, sourceID));
      ++upserts;
    } else if (const auto* deleted = change.deletedID()) {
      c.forEachRow(kDeletionMatches, {sourceID, *deleted, *deleted, *deleted, folderPattern(*deleted)},
                   [&](const Row& row) { held.insert(row.get<std::int64_t>(0)); });
    }
  }
  return upserts;
}

bool hasRoot(Connection& c, std::int64_t sourceID, const SourceStore::SourceRoot& root) {
  const auto source = c.fetchOne<SourceAccount>("SELECT * FROM sources WHERE id = ? AND NOT removing", {sourceID});
  return source && source->rootPath == root.rootPath && source->rootFolderID == root.rootFolderID;
}

}  // namespace

SourceStore::ApplyResult SourceStore::applyBatch(Connection& c, const ChangeBatch& batch, std::int64_t sourceID) {
  ApplyResult result;
  // The row of every upsert with its place in the batch. Deletions and pruning
  // go by row: an upsert of a remote id the batch upserted before finds the same
  // row, so the rows count the distinct photos without hashing their ids.
  std::vector<UpsertedRow> upserted;
  upserted.reserve(batch.changes.size());
  std::vector<std::pair<std::size_t, const std::string*>> deletions;
  for (std::size_t position = 0; position < batch.changes.size(); ++position) {
    const auto& change = batch.changes[position];
    if (const auto* item = change.upsertedItem()) {
      upserted.push_back({upsertItem(c, *item, sourceID), position});
      ++result.upserted;
    } else if (const auto* deleted = change.deletedID()) {
      deletions.emplace_back(position, deleted);
    }
  }
  lastUpsertPerRow(upserted);

  // Photos of this page that a deletion removed again.
  std::size_t upsertedThenDeleted = 0;
  for (const auto& [deletionPosition, deleted] : deletions) {
    // A plain copy: structured bindings cannot be captured by every compiler.
    const auto position = deletionPosition;
    std::vector<std::int64_t> ids;
    c.forEachRow(kDeletionMatches, {sourceID, *deleted, *deleted, *deleted, folderPattern(*deleted)},
                 [&](const Row& row) {
                   const auto id = row.get<std::int64_t>(0);
                   const auto* upsert = findRow(upserted, id);
                   // Deleted and added back: the photo stays.
                   if (upsert && upsert->position > position) return;
                   if (upsert) ++upsertedThenDeleted;
                   ids.push_back(id);
                 });
    deleteAssets(c, ids);
    result.deletedAssetIDs.insert(result.deletedAssetIDs.end(), ids.begin(), ids.end());
  }

  // Every photo this page upserted and did not delete has one row.
  if (batch.isFullSnapshot) {
    const auto unlisted = pruneUnlisted(c, sourceID, upserted.size() - upsertedThenDeleted, batch.unreadFolders,
                                        [&](std::int64_t id) { return findRow(upserted, id) != nullptr; });
    result.deletedAssetIDs.insert(result.deletedAssetIDs.end(), unlisted.begin(), unlisted.end());
  }
  storeCursor(c, sourceID, batch.cursor);
  return result;
}

std::optional<SourceStore::ApplyResult> SourceStore::applyIfRootUnchanged(const ChangeBatch& batch,
                                                                          std::int64_t sourceID,
                                                                          const SourceRoot& root) const {
  return db_->write([&](Connection& c) -> std::optional<ApplyResult> {
    if (!hasRoot(c, sourceID, root)) return std::nullopt;
    return applyBatch(c, batch, sourceID);
  });
}

SourceStore::UnchangedRows SourceStore::unchangedRows(std::span<const RemoteItem* const> items,
                                                      std::int64_t sourceID) const {
  UnchangedRows unchanged;
  unchanged.rows.assign(items.size(), 0);
  TextPositions places(items.size());
  // A remote id listed twice is left to the look-ups, which apply both in order.
  std::vector<std::string_view> twice;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!places.add(items[i]->remoteID, i)) twice.push_back(items[i]->remoteID);
  for (const auto remoteID : twice) places.remove(remoteID);
  // Taken before the read: a write after it makes the rows stale.
  unchanged.writes = db_->writesTo({"assets"});
  db_->read([&](Connection& c) {
    c.forEachRow(kStoredOfSource, {sourceID}, [&](const Row& row) {
      const auto remoteID = row.text(11);
      if (!remoteID) return;
      const auto place = places.find(*remoteID);
      if (place && upsertKeepsRow(row, *items[*place])) unchanged.rows[*place] = row.get<std::int64_t>(0);
    });
  });
  return unchanged;
}

std::optional<std::vector<std::int64_t>> SourceStore::applySnapshotPart(std::span<const RemoteItem* const> items,
                                                                        std::int64_t sourceID, const SourceRoot& root,
                                                                        UnchangedRows* unchanged,
                                                                        std::size_t offset) const {
  bool wrote = false;
  bool current = false;
  auto applied = db_->write([&](Connection& c) -> std::optional<std::vector<std::int64_t>> {
    if (!hasRoot(c, sourceID, root)) return std::nullopt;
    // Inside the write no one else writes: the rows found are still as found
    // while the count of writes is the one they were found at.
    current = unchanged && db_->writesTo({"assets"}) == unchanged->writes;
    std::vector<std::int64_t> rows;
    rows.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::int64_t known = current ? unchanged->rows[offset + i] : 0;
      rows.push_back(known ? known : upsertItem(c, *items[i], sourceID, &wrote));
    }
    return rows;
  });
  // This part's own commit changed only its own photos, which no later part lists again.
  if (current && wrote) ++unchanged->writes;
  return applied;
}

std::optional<std::vector<std::int64_t>> SourceStore::finishSnapshot(std::vector<std::int64_t> listedRows,
                                                                     const std::string& cursor, std::int64_t sourceID,
                                                                     const SourceRoot& root,
                                                                     std::span<const std::string> unreadFolders) const {
  std::ranges::sort(listedRows);
  listedRows.erase(std::unique(listedRows.begin(), listedRows.end()), listedRows.end());
  return db_->write([&](Connection& c) -> std::optional<std::vector<std::int64_t>> {
    if (!hasRoot(c, sourceID, root)) return std::nullopt;
    auto unlisted = pruneUnlisted(c, sourceID, listedRows.size(), unreadFolders,
                                  [&](std::int64_t id) { return std::ranges::binary_search(listedRows, id); });
    storeCursor(c, sourceID, cursor);
    return unlisted;
  });
}

std::optional<std::int64_t> SourceStore::applyChangesPart(std::span<const RemoteChange> changes, std::int64_t sourceID,
                                                          const SourceRoot& root, HeldDeletions& held) const {
  return db_->write([&](Connection& c) -> std::optional<std::int64_t> {
    if (!hasRoot(c, sourceID, root)) return std::nullopt;
    return runInOrder(c, changes, sourceID, held);
  });
}

std::optional<SourceStore::ApplyResult> SourceStore::finishChanges(const ChangeBatch& batch, std::int64_t sourceID,
                                                                   const SourceRoot& root, HeldDeletions held) const {
  return db_->write([&](Connection& c) -> std::optional<ApplyResult> {
    if (!hasRoot(c, sourceID, root)) return std::nullopt;
    ApplyResult result;
    result.upserted = runInOrder(c, batch.changes, sourceID, held);
    result.deletedAssetIDs.assign(held.begin(), held.end());
    deleteAssets(c, result.deletedAssetIDs);
    storeCursor(c, sourceID, batch.cursor);
    return result;
  });
}

}  // namespace pelvaro
