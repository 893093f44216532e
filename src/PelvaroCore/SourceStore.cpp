#include "PelvaroCore/SourceStore.h"

#include <sqlite3.h>

#include <string>

#include "Platform/Cancellation.h"
#include "Platform/Concurrency.h"
#include "Platform/Log.h"

namespace pelvaro {

std::vector<SourceAccount> SourceStore::sources() const {
  return db_->read([](Connection& c) {
    // A row this version cannot read (a kind it does not know) is left out
    // and logged; the others are served.
    std::vector<SourceAccount> sources;
    c.forEachRow("SELECT * FROM sources WHERE NOT removing ORDER BY id", {}, [&](const Row& row) {
      try {
        sources.push_back(SourceAccount::fromRow(row));
      } catch (const DecodingError& error) {
        log::warning("Index", "source " + std::to_string(row.get<std::int64_t>("id")) +
                                  " left out, not readable: " + error.what());
      }
    });
    return sources;
  });
}

SourceAccount SourceStore::findOrCreateSource(SourceKind kind, const std::string& displayName) const {
  return db_->write([&](Connection& c) {
    if (auto found = c.fetchOne<SourceAccount>("SELECT * FROM sources WHERE kind = ? AND NOT removing LIMIT 1", {kind}))
      return *found;
    SourceAccount source{std::nullopt, kind, displayName, std::nullopt, std::nullopt, std::nullopt};
    source.insert(c);
    return source;
  });
}

SourceAccount SourceStore::addSource(SourceKind kind, const std::string& displayName,
                                     const std::optional<std::string>& rootPath,
                                     const std::optional<std::string>& rootFolderID) const {
  return db_->write([&](Connection& c) {
    SourceAccount source{std::nullopt, kind, displayName, std::nullopt, rootPath, rootFolderID};
    source.insert(c);
    return source;
  });
}

void SourceStore::markRemoving(std::int64_t sourceID) const {
  db_->write([&](Connection& c) { c.execute("UPDATE sources SET removing = 1 WHERE id = ?", {sourceID}); });
}

std::vector<std::int64_t> SourceStore::removingSources() const {
  return db_->read(
      [](Connection& c) { return c.fetchAll<std::int64_t>("SELECT id FROM sources WHERE removing ORDER BY id"); });
}

SourceStore::SourceFiles SourceStore::sourceFiles(std::int64_t sourceID) const {
  return db_->read([&](Connection& c) {
    return SourceFiles{
        c.fetchAll<std::int64_t>("SELECT id FROM assets WHERE sourceID = ? ORDER BY id", {sourceID}),
        c.fetchAll<std::int64_t>(
            "SELECT f.id FROM faces f JOIN assets a ON a.id = f.assetID WHERE a.sourceID = ? ORDER BY f.id",
            {sourceID})};
  });
}

namespace {

// The writer's settings for one large deletion, restored when it ends.
//
// Deleted by the schema's own actions (the cascades to faces and albums, the
// clearing of copies and series pointing at a deleted photo), every photo
// runs a sub-statement per child table, about twice the cost of deleting the
// photo's row and index entries; the same deletions set by set cost a small
// part of it. Foreign keys are therefore off while the statements below do
// what the actions would (they can be switched only outside a transaction),
// and AssetIndexSourcesTests checks that the list covers every foreign key
// of the schema. A photo's row has entries in seventeen indexes spread over
// the whole file: with SQLite's default cache of 2 MB the pages changed
// early are written out and read back again before the commit, so the cache
// is larger for this transaction. Progress is checked against `stop` every
// few thousand steps, so that a quit does not wait for the deletion.
class BulkDeletion {
 public:
  BulkDeletion(Connection& c, std::stop_token stop) : c_(c), stop_(std::move(stop)) {
    cacheSize_ = c_.fetchOne<std::int64_t>("PRAGMA cache_size").value_or(-2000);
    c_.executeScript("PRAGMA foreign_keys = OFF; PRAGMA cache_size = -65536");
    sqlite3_progress_handler(c_.handle(), 10'000, &BulkDeletion::stopRequested, this);
  }
  ~BulkDeletion() {
    sqlite3_progress_handler(c_.handle(), 0, nullptr, nullptr);
    try {
      c_.executeScript("PRAGMA foreign_keys = ON; PRAGMA cache_size = " + std::to_string(cacheSize_));
    } catch (const std::exception& error) {
      log::error("Index", std::string("writer settings not restored: ") + error.what());
    }
  }
  BulkDeletion(const BulkDeletion&) = delete;
  BulkDeletion& operator=(const BulkDeletion&) = delete;

  bool stopped() const { return stop_.stop_requested(); }

 private:
  static int stopRequested(void* self) { return static_cast<BulkDeletion*>(self)->stopped() ? 1 : 0; }

  Connection& c_;
  std::stop_token stop_;
  std::int64_t cacheSize_ = -2000;
};

// What the foreign keys' actions would do for the source ?1, set by set, before
// its photos go. Copies and series of other sources that point at a deleted
// photo lose the pointer, as ON DELETE SET NULL would.
constexpr std::string_view kDetachStatements[] = {
    "UPDATE assets SET duplicateOf = NULL\n"
    "WHERE duplicateOf IN (SELECT id FROM assets WHERE sourceID = ?1) AND sourceID <> ?1",
    "UPDATE assets SET similarTo = NULL\n"
    "WHERE similarTo IN (SELECT id FROM assets WHERE sourceID = ?1) AND sourceID <> ?1",
    "DELETE FROM face_assignments\n"
    "WHERE faceID IN (SELECT f.id FROM faces f JOIN assets a ON a.id = f.assetID WHERE a.sourceID = ?1)",
    "DELETE FROM faces WHERE assetID IN (SELECT id FROM assets WHERE sourceID = ?1)",
    "DELETE FROM album_assets WHERE assetID IN (SELECT id FROM assets WHERE sourceID = ?1)",
};

// Deleting a photo's row deletes its entry in each index of the table too,
// each a seek into a tree spread over the whole file. When the source holds
// at least half of the photos, dropping the indexes, deleting the rows and
// making the indexes again from the photos that stay takes a fraction of that
// (a quarter for 100,000 of 120,000 photos); with fewer, entry by entry is
// quicker. The indexes are made again from their own stored statements.
void deletePhotos(Connection& c, std::int64_t sourceID) {
  const auto photos = c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets WHERE sourceID = ?", {sourceID});
  const auto all = c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets");
  if (photos.value_or(0) * 2 < all.value_or(0)) {
    c.execute("DELETE FROM assets WHERE sourceID = ?", {sourceID});
    return;
  }
  struct Index {
    std::string name, sql;
    static Index fromRow(const Row& row) { return {row.get<std::string>(0), row.get<std::string>(1)}; }
  };
  const auto indexes = c.fetchAll<Index>(
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'assets' AND sql IS NOT NULL");
  for (const auto& index : indexes) c.executeScript("DROP INDEX \"" + index.name + "\"");
  c.execute("DELETE FROM assets WHERE sourceID = ?", {sourceID});
  for (const auto& index : indexes) c.executeScript(index.sql);
}

}  // namespace

void SourceStore::removeSource(std::int64_t sourceID, std::stop_token stop,
                               const std::function<void()>& removeFiles) const {
  db_->writeWithoutTransaction([&](Connection& c) {
    BulkDeletion deletion(c, stop);
    c.execute("BEGIN IMMEDIATE");
    try {
      const auto deleteRows = [&] {
        for (const auto statement : kDetachStatements) c.execute(statement, {sourceID});
        deletePhotos(c, sourceID);
        c.execute("DELETE FROM sources WHERE id = ?", {sourceID});
      };
      if (removeFiles)
        runBeside(removeFiles, deleteRows);
      else
        deleteRows();
      c.execute("COMMIT");
    } catch (...) {
      if (!sqlite3_get_autocommit(c.handle())) c.executeScript("ROLLBACK");
      if (deletion.stopped()) throw CancellationError();
      throw;
    }
  });
}

void SourceStore::setSourceRoot(std::int64_t sourceID, const std::optional<std::string>& rootPath,
                                const std::optional<std::string>& rootFolderID) const {
  db_->write([&](Connection& c) {
    c.execute("UPDATE sources SET rootPath = ?, rootFolderID = ?, syncCursor = NULL WHERE id = ?",
              {rootPath, rootFolderID, sourceID});
  });
}

void SourceStore::setRootFolderID(std::int64_t sourceID, const std::optional<std::string>& rootFolderID) const {
  db_->write([&](Connection& c) {
    c.execute("UPDATE sources SET rootFolderID = ? WHERE id = ?", {rootFolderID, sourceID});
  });
}

void SourceStore::renameSource(std::int64_t sourceID, const std::string& displayName) const {
  db_->write([&](Connection& c) {
    c.execute("UPDATE sources SET displayName = ? WHERE id = ?", {displayName, sourceID});
  });
}

std::optional<std::string> SourceStore::syncCursor(std::int64_t sourceID) const {
  return db_->read([&](Connection& c) {
    return c.fetchOne<std::optional<std::string>>("SELECT syncCursor FROM sources WHERE id = ?", {sourceID})
        .value_or(std::nullopt);
  });
}

std::optional<SourceAccount> SourceStore::source(std::int64_t sourceID) const {
  return db_->read([&](Connection& c) {
    return c.fetchOne<SourceAccount>("SELECT * FROM sources WHERE id = ? AND NOT removing", {sourceID});
  });
}

}  // namespace pelvaro
