/*
 * Keeps albums and their ordered photo memberships in the database, along with the hidden flag of
 * photos. Each changing method does its work inside one db_->write call, so lookups and the
 * changes based on them belong together. The static helpers take the caller's connection instead
 * and open no write of their own. Order rests on the position column, which may have gaps:
 * appending continues after the highest value, and only reordering renumbers.
 */
#include <unordered_set>

#include "PelvaroCore/AlbumStore.h"
#include "PelvaroCore/IdChunks.h"

namespace pelvaro {

namespace {

// An empty album gives -1 + 1 = 0, and positions 0, 1, 5 give 6, so gaps are not refilled. The
// aggregate returns a row even without members, which is why the result can be dereferenced.
std::int64_t nextPosition(Connection& c, std::int64_t albumID) {
  return *c.fetchOne<std::int64_t>("SELECT COALESCE(MAX(position), -1) + 1 FROM album_assets WHERE albumID = ?",
                                   {albumID});
}

}  // namespace

void AlbumStore::setHidden(const std::vector<std::int64_t>& assetIDs, bool hidden) const {
  if (assetIDs.empty()) return;
  db_->write([&](Connection& c) {
    forEachIdChunk(assetIDs, [&](std::span<const std::int64_t> chunk) {
      // The flag comes first because its placeholder stands before the id list in the statement.
      Arguments arguments{hidden};
      arguments.insert(arguments.end(), chunk.begin(), chunk.end());
      c.execute("UPDATE assets SET hidden = ? WHERE id IN (" + placeholders(chunk.size()) + ")", arguments);
    });
  });
}

std::int64_t AlbumStore::createAlbum(AlbumKind kind, std::string_view name) const {
  const auto trimmed = checkedName(name);
  return db_->write([&](Connection& c) { return albumNamed(c, kind, trimmed); });
}

std::int64_t AlbumStore::albumNamed(Connection& c, AlbumKind kind, const std::string& name) {
  // An album found here keeps its stored spelling. NOCASE folds ASCII letters only, so names
  // differing in the case of an umlaut count as two albums.
  if (auto id =
          c.fetchOne<std::int64_t>("SELECT id FROM albums WHERE kind = ? AND name = ? COLLATE NOCASE", {kind, name}))
    return *id;
  c.execute("INSERT INTO albums (kind, name, createdAt) VALUES (?, ?, ?)", {kind, name, now()});
  return c.lastInsertRowID();
}

std::int64_t AlbumStore::renameAlbum(std::int64_t albumID, std::string_view name) const {
  const auto trimmed = checkedName(name);
  return db_->write([&](Connection& c) {
    // Excluding the album itself lets "rom" become "Rom" as a plain rename; otherwise it would
    // match itself, be merged into itself and then be deleted.
    const auto target = c.fetchOne<std::int64_t>(
        "SELECT id FROM albums WHERE name = ? COLLATE NOCASE AND id <> ? AND kind = (SELECT kind FROM albums WHERE id "
        "= ?)",
        {trimmed, albumID, albumID});
    if (!target) {
      c.execute("UPDATE albums SET name = ? WHERE id = ?", {trimmed, albumID});
      return albumID;
    }
    // The old album's photos follow the target's, keeping their order and the
    // date they were added; a photo already in the target keeps its place there.
    const auto offset = nextPosition(c, *target);
    // If the target ends at position 4, the offset is 5 and old positions 0 and 2 become 5 and 7.
    // Photos the target already holds are ignored.
    c.execute(
        "INSERT OR IGNORE INTO album_assets (albumID, assetID, addedAt, position)\n"
        "SELECT ?, assetID, addedAt, position + ? FROM album_assets WHERE albumID = ?",
        {*target, offset, albumID});
    // This has to follow the copy, which still reads the memberships under the old id.
    c.execute("DELETE FROM albums WHERE id = ?", {albumID});
    return *target;
  });
}

void AlbumStore::deleteAlbum(std::int64_t albumID) const {
  db_->write([&](Connection& c) { c.execute("DELETE FROM albums WHERE id = ?", {albumID}); });
}

void AlbumStore::addToAlbum(const std::vector<std::int64_t>& assetIDs, std::int64_t albumID) const {
  db_->write([&](Connection& c) { appendToAlbum(c, assetIDs, albumID, false); });
}

void AlbumStore::appendToAlbum(Connection& c, const std::vector<std::int64_t>& assetIDs, std::int64_t albumID,
                               bool skipMissing) {
  // The whole batch shares one date, so position alone tells its photos apart in order.
  const auto addedAt = now();
  auto position = nextPosition(c, albumID);
  for (const auto assetID : assetIDs) {
    // Selecting from assets yields no row for an id without photo, so nothing is inserted and
    // nothing fails.
    if (skipMissing) {
      c.execute(
          "INSERT OR IGNORE INTO album_assets (albumID, assetID, addedAt, position) SELECT ?, id, ?, ? FROM assets "
          "WHERE id = ?",
          {albumID, addedAt, position, assetID});
    } else {
      c.execute("INSERT OR IGNORE INTO album_assets (albumID, assetID, addedAt, position) VALUES (?, ?, ?, ?)",
                {albumID, assetID, addedAt, position});
    }
    // Only a real insert uses up a position: starting at 3 with ids 7, 8, 9, where 8 is already a
    // member, 7 gets 3 and 9 gets 4.
    if (c.changes() == 1) ++position;
  }
}

void AlbumStore::removeFromAlbum(const std::vector<std::int64_t>& assetIDs, std::int64_t albumID) const {
  db_->write([&](Connection& c) {
    forEachIdChunk(assetIDs, [&](std::span<const std::int64_t> chunk) {
      Arguments arguments{albumID};
      arguments.insert(arguments.end(), chunk.begin(), chunk.end());
      c.execute("DELETE FROM album_assets WHERE albumID = ? AND assetID IN (" + placeholders(chunk.size()) + ")",
                arguments);
    });
  });
}

void AlbumStore::reorderAlbum(std::int64_t albumID, const std::vector<std::int64_t>& assetIDs) const {
  db_->write([&](Connection& c) {
    // The same sort order as in albumAssets, so members that are not named keep the order in which
    // they are displayed.
    const auto members = c.fetchAll<std::int64_t>(
        "SELECT assetID FROM album_assets WHERE albumID = ? ORDER BY position, addedAt, assetID", {albumID});
    const std::unordered_set<std::int64_t> memberSet(members.begin(), members.end());
    std::unordered_set<std::int64_t> placed;
    std::vector<std::int64_t> order;
    order.reserve(members.size());
    // With members 1, 2, 3, 4 and the request 3, 9, 3, 1, this loop takes 3 and 1, dropping the
    // stranger and the repeat; the next adds 2 and 4, giving 3, 1, 2, 4.
    for (const auto id : assetIDs)
      if (memberSet.contains(id) && placed.insert(id).second) order.push_back(id);
    for (const auto id : members)
      if (!placed.contains(id)) order.push_back(id);
    for (std::size_t position = 0; position < order.size(); ++position)
      c.execute("UPDATE album_assets SET position = ? WHERE albumID = ? AND assetID = ?",
                {position, albumID, order[position]});
  });
}

std::vector<Asset> AlbumStore::albumAssets(std::int64_t albumID) const {
  return db_->read([&](Connection& c) {
    return c.fetchAll<Asset>(
        "SELECT a.* FROM assets a JOIN album_assets aa ON aa.assetID = a.id\n"
        "WHERE aa.albumID = ? ORDER BY aa.position, aa.addedAt, a.id",
        {albumID});
  });
}

}  // namespace pelvaro
