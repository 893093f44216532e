#include "PelvaroCore/SourceStore.h"

#include "Platform/Log.h"

namespace pelvaro {

std::vector<SourceAccount> SourceStore::sources() const {
  return db_->read([](Connection& c) {
    // A row this version cannot read (a kind it does not know) is left out
    // and logged; the others are served.
    std::vector<SourceAccount> sources;
    c.forEachRow("SELECT * FROM sources ORDER BY id", {}, [&](const Row& row) {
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
    if (auto found = c.fetchOne<SourceAccount>("SELECT * FROM sources WHERE kind = ? LIMIT 1", {kind})) return *found;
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

std::vector<std::int64_t> SourceStore::removeSource(std::int64_t sourceID) const {
  return db_->write([&](Connection& c) {
    auto ids = c.fetchAll<std::int64_t>("SELECT id FROM assets WHERE sourceID = ?", {sourceID});
    c.execute("DELETE FROM sources WHERE id = ?", {sourceID});
    return ids;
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
  return db_->read(
      [&](Connection& c) { return c.fetchOne<SourceAccount>("SELECT * FROM sources WHERE id = ?", {sourceID}); });
}

}  // namespace pelvaro
