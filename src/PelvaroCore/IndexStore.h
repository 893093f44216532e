#pragma once

#include <memory>
#include <utility>

#include "Platform/Database.h"

namespace pelvaro {

// What every store of the index is built on. A store keeps no state of its own:
// every copy works on the same database, every operation is one read or one
// write of it (a write is one transaction), and database errors reach the
// caller unchanged. Safe to copy and to use from any thread.
class IndexStore {
 public:
  explicit IndexStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  Database& database() const { return *db_; }
  const std::shared_ptr<Database>& databasePointer() const { return db_; }

 protected:
  std::shared_ptr<Database> db_;
};

}  // namespace pelvaro
