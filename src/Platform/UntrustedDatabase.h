#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/Database.h"
#include "Platform/DatabaseMigrator.h"

namespace pelvaro {

// A database from outside the program that is not safe to use: damaged, or
// holding schema objects this program's migrations never create.
class UntrustedDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens a database file that came from outside (for instance out of a backup
// file) on one connection that distrusts its schema: SQLite's defensive mode,
// no trusted schema, triggers and views off. A file that is no database fails at
// its first statement.
std::shared_ptr<Database> openUntrustedDatabase(const std::filesystem::path& file);

// Refuses the database unless "PRAGMA quick_check" passes, every migration it
// records is one of `migrator`'s (UnknownMigrationError otherwise) and every
// schema object (table, index, view, trigger) is one that `migrator`'s
// migrations create, by type, name and table. Meant to run before migrating.
void checkUntrustedDatabase(Database& database, const DatabaseMigrator& migrator);

}  // namespace pelvaro
