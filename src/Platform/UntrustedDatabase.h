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

// The database is damaged inside: its pages, or an index that disagrees with
// its table.
class DamagedDatabaseError : public UntrustedDatabaseError {
 public:
  DamagedDatabaseError() : UntrustedDatabaseError("Die Datenbank ist beschädigt.") {}
};

// Opens a database file that came from outside (for instance out of a backup
// file) on one connection that distrusts its schema: SQLite's defensive mode,
// no trusted schema, triggers and views off, and no text or blob longer than
// 16 MiB. A file that is no database fails at its first statement.
std::shared_ptr<Database> openUntrustedDatabase(const std::filesystem::path& file);

// Refuses the database unless "PRAGMA integrity_check" passes (so every index
// holds exactly the rows of its table), every migration it records is one of
// `migrator`'s (UnknownMigrationError otherwise), the first ones in their
// order, its schema objects (tables, indexes, views, triggers) are exactly
// those these migrations make, by type, name, table and definition (compared
// with runs of white space made one), and every value can be read within the
// length limit. Any other failure, including a file that is no database, is an
// UntrustedDatabaseError with a German text, damage a DamagedDatabaseError;
// SQLite's own text goes to the log. Meant to run before migrating.
void checkUntrustedDatabase(Database& database, const DatabaseMigrator& migrator);

}  // namespace pelvaro
