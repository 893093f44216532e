#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "Platform/Database.h"
#include "Platform/DatabaseMigrator.h"

namespace pelvaro {

// Where the index lives and how it is opened: always migrated to the current
// schema before anyone sees it.
// The index file could not be opened: damaged, not ours to write, or no room
// on its disk. The message names the file and what the user can do.
class IndexOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace PelvaroDatabase {

// "$XDG_DATA_HOME/Pelvaro" (default ~/.local/share/Pelvaro), created when missing.
std::filesystem::path supportDirectory();

// The pool on "Index.sqlite" in the support folder.
std::shared_ptr<Database> open();

// The pool on a database file at any location (a missing file is created).
// A file that SQLite cannot open or read fails with IndexOpenError; the file
// is left as it is.
std::shared_ptr<Database> openAt(const std::filesystem::path& file);

// An empty, current index that lives only in memory, on one connection.
std::shared_ptr<Database> inMemory();

// The ordered schema migrations "v1" … "v13", "v14".
const DatabaseMigrator& migrator();

}  // namespace PelvaroDatabase

}  // namespace pelvaro
