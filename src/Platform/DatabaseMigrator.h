#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Database.h"

namespace pelvaro {

// The database records a migration this program does not know: it was written
// by a newer version, whose schema this one must not touch.
class UnknownMigrationError : public std::runtime_error {
 public:
  explicit UnknownMigrationError(const std::string& name)
      : std::runtime_error("Die Datenbank wurde von einer neueren Version angelegt (Schritt „" + name + "“).") {}
};

// An ordered list of named schema migrations. Applied names are recorded in the
// table "schema_migrations"; a recorded migration never runs again.
class DatabaseMigrator {
 public:
  using Steps = std::function<void(Connection&)>;

  void registerMigration(std::string name, Steps steps);

  // Runs every migration not yet recorded, in order, each in its own transaction
  // with foreign-key enforcement off, then checks the foreign keys and records its
  // name. A failing step or check rolls that migration back and throws; earlier
  // ones stay applied. A database that records an unknown name is refused with
  // UnknownMigrationError before anything runs.
  void migrate(Database& database) const;
  // The same, stopping after the migration named `last` (for tests of old databases).
  void migrate(Database& database, std::string_view last) const;

  static std::vector<std::string> appliedMigrations(Connection& connection);

 private:
  struct Migration {
    std::string name;
    Steps steps;
  };
  std::vector<Migration> migrations_;
};

}  // namespace pelvaro
