#pragma once

#include <memory>
#include <utility>

#include "Platform/Database.h"

namespace pelvaro {

// What every store of the index is built on. A store keeps no state of its own:
// every copy works on the same database, every operation is one read or one
// write of it (a write is one transaction), and database errors reach the
// caller unchanged. Safe to copy and to use from any thread. The database
// itself stays inside the stores: what a store's user may do is what the
// store offers (only the whole index, `AssetIndex`, hands it out).
class IndexStore {
 public:
  explicit IndexStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

 protected:
  Database& database() const { return *db_; }
  const std::shared_ptr<Database>& databasePointer() const { return db_; }

  std::shared_ptr<Database> db_;
};

}  // namespace pelvaro
