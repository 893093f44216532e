#include "Platform/UntrustedDatabase.h"

#include "Platform/Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace pelvaro {

namespace {

// Far above any value our own tables hold (face vectors, sync cursors, folder
// bookmarks), far below what strains memory when a value is read whole.
constexpr int kMaxValueBytes = 16 << 20;

// A schema object by type and name, with its table and its definition with
// runs of white space made one space (NULL for SQLite's own indexes).
using SchemaKey = std::pair<std::string, std::string>;
struct SchemaDefinition {
  std::string table;
  std::optional<std::string> sql;
  friend bool operator==(const SchemaDefinition&, const SchemaDefinition&) = default;
};
using Schema = std::map<SchemaKey, SchemaDefinition>;

std::string normalized(std::string_view sql) {
  std::string text;
  bool space = false;
  for (const char c : sql) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !text.empty();
      continue;
    }
    if (space) text += ' ';
    space = false;
    text += c;
  }
  return text;
}

Schema schemaOf(Connection& connection) {
  Schema schema;
  connection.forEachRow("SELECT type, name, tbl_name, sql FROM sqlite_master", {}, [&](const Row& row) {
    const auto sql = row.get<std::optional<std::string>>(3);
    schema[{row.get<std::string>(0), row.get<std::string>(1)}] =
        SchemaDefinition{row.get<std::string>(2), sql ? std::optional(normalized(*sql)) : std::nullopt};
  });
  return schema;
}

// The schema `migrator`'s migrations make when exactly `applied` of them have
// run; UnknownMigrationError for a name it does not know, UntrustedDatabaseError
// when `applied` is not the first migrations in their order (no version of
// ours leaves gaps).
Schema referenceSchema(const DatabaseMigrator& migrator, const std::vector<std::string>& applied) {
  DatabaseQueue full;
  migrator.migrate(full);
  const auto order = full.read([](Connection& c) { return DatabaseMigrator::appliedMigrations(c); });
  for (const auto& name : applied)
    if (std::find(order.begin(), order.end(), name) == order.end()) throw UnknownMigrationError(name);
  const std::set<std::string> done(applied.begin(), applied.end());
  if (done.size() != applied.size() ||
      !std::all_of(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(done.size()),
                   [&](const std::string& name) { return done.contains(name); }))
    throw UntrustedDatabaseError("Die Datenbank hat einen Stand, den keine Pelvaro-Version anlegt.");
  DatabaseQueue reference;
  if (!applied.empty()) migrator.migrate(reference, order[applied.size() - 1]);
  return reference.read([](Connection& c) { return schemaOf(c); });
}

void configure(Connection& connection, int option, int value) {
  const int rc = sqlite3_db_config(connection.handle(), option, value, nullptr);
  if (rc != SQLITE_OK) throw DatabaseError(rc & 0xff, rc, sqlite3_errstr(rc));
}

// Reads every value of every table, so that a value above the connection's
// length limit fails here and not in the middle of the migrations.
void readEveryValue(Connection& connection, const Schema& schema) {
  for (const auto& [key, definition] : schema) {
    if (key.first != "table" || key.second.starts_with("sqlite_")) continue;
    std::string quoted = "\"";
    for (const char c : key.second) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    connection.forEachRow("SELECT * FROM " + quoted, {}, [](const Row& row) {
      for (int i = 0; i < row.columnCount(); ++i) row.value(i);
    });
  }
}

// SQLite's English text goes to the log; the user learns what it means.
[[noreturn]] void refuse(const DatabaseError& error) {
  log::warning("UntrustedDatabase", error.what());
  if (error.code() == SQLITE_TOOBIG) throw UntrustedDatabaseError("Die Datenbank enthält einen Wert, der zu groß ist.");
  if (error.code() == SQLITE_NOTADB) throw UntrustedDatabaseError("Die Datei ist keine Pelvaro-Datenbank.");
  throw DamagedDatabaseError();
}

}  // namespace

std::shared_ptr<Database> openUntrustedDatabase(const std::filesystem::path& file) {
  try {
    auto database = std::make_shared<DatabaseQueue>(file);
    database->writeWithoutTransaction([](Connection& c) {
      configure(c, SQLITE_DBCONFIG_DEFENSIVE, 1);
      configure(c, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
      configure(c, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
      configure(c, SQLITE_DBCONFIG_ENABLE_VIEW, 0);
      sqlite3_limit(c.handle(), SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    });
    return database;
  } catch (const DatabaseError& error) {
    refuse(error);
  }
}

void checkUntrustedDatabase(Database& database, const DatabaseMigrator& migrator) {
  try {
    database.writeWithoutTransaction([&](Connection& c) {
      // Not quick_check: it never compares an index with its table, and a torn
      // index gives other answers through it than the table holds.
      const auto check = c.fetchAll<std::string>("PRAGMA integrity_check(1)");
      if (check != std::vector<std::string>{"ok"}) {
        log::warning("UntrustedDatabase", "integrity check: " + (check.empty() ? std::string() : check.front()));
        throw DamagedDatabaseError();
      }
    });
    database.read([&](Connection& c) {
      const auto expected = referenceSchema(migrator, DatabaseMigrator::appliedMigrations(c));
      const auto found = schemaOf(c);
      for (const auto& [key, definition] : found) {
        const auto& [type, name] = key;
        const auto reference = expected.find(key);
        if (reference == expected.end())
          throw UntrustedDatabaseError("Die Datenbank enthält ein fremdes Objekt (" + type + " „" + name + "“).");
        if (reference->second != definition)
          throw UntrustedDatabaseError("Die Datenbank enthält ein verändertes Objekt (" + type + " „" + name + "“).");
      }
      for (const auto& [key, definition] : expected)
        if (!found.contains(key))
          throw UntrustedDatabaseError("Der Datenbank fehlt ein Objekt (" + key.first + " „" + key.second + "“).");
      readEveryValue(c, found);
    });
  } catch (const DatabaseError& error) {
    refuse(error);
  }
}

}  // namespace pelvaro
