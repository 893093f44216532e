#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Database.h"
#include "PelvaroCore/Records.h"

namespace pelvaro {

// The handle through which every part of the application reads and writes the
// index. It keeps no state of its own: every copy works on the same database,
// every operation is one read or one write of it (a write is one transaction),
// and database errors reach the caller unchanged. Safe to copy and to use from
// any thread.
class AssetIndex {
 public:
  explicit AssetIndex(std::shared_ptr<Database> db);

  Database& database() const { return *db_; }
  const std::shared_ptr<Database>& databasePointer() const { return db_; }

  // MARK: Sources

  // All sources by ascending id.
  std::vector<SourceAccount> sources() const;
  // The source of this kind, created with `displayName` when there is none (an
  // existing one keeps its name).
  SourceAccount findOrCreateSource(SourceKind kind, const std::string& displayName) const;
  // Always a new source (local folders: the folder's path and its bookmark).
  SourceAccount addSource(SourceKind kind, const std::string& displayName, const std::optional<std::string>& rootPath,
                          const std::optional<std::string>& rootFolderID) const;
  // Removes the source with its photos and everything attached to them; returns
  // the removed photos' ids so that their thumbnails can be deleted.
  std::vector<std::int64_t> removeSource(std::int64_t sourceID) const;
  // A new root: the cursor is cleared, so the next sync lists everything.
  void setSourceRoot(std::int64_t sourceID, const std::optional<std::string>& rootPath,
                     const std::optional<std::string>& rootFolderID) const;
  void setRootFolderID(std::int64_t sourceID, const std::optional<std::string>& rootFolderID) const;
  void renameSource(std::int64_t sourceID, const std::string& displayName) const;
  std::optional<std::string> syncCursor(std::int64_t sourceID) const;
  // One source row, or nothing when there is no such source.
  std::optional<SourceAccount> source(std::int64_t sourceID) const;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace pelvaro
