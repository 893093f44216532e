#include "Platform/UntrustedDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

namespace pelvaro {

namespace {

using SchemaObject = std::tuple<std::string, std::string, std::string>;  // type, name, table

std::set<SchemaObject> schemaObjects(Connection& connection) {
  std::set<SchemaObject> objects;
  connection.forEachRow("SELECT type, name, tbl_name FROM sqlite_master", {}, [&](const Row& row) {
    objects.emplace(row.get<std::string>(0), row.get<std::string>(1), row.get<std::string>(2));
  });
  return objects;
}

// What the migrator's full schema holds: its objects and its migration names.
struct CurrentSchema {
  std::set<SchemaObject> objects;
  std::vector<std::string> migrations;
};

CurrentSchema currentSchema(const DatabaseMigrator& migrator) {
  DatabaseQueue reference;
  migrator.migrate(reference);
  return reference.read([](Connection& c) {
    return CurrentSchema{schemaObjects(c), DatabaseMigrator::appliedMigrations(c)};
  });
}

void configure(Connection& connection, int option, int value) {
  const int rc = sqlite3_db_config(connection.handle(), option, value, nullptr);
  if (rc != SQLITE_OK) throw DatabaseError(rc & 0xff, rc, sqlite3_errstr(rc));
}

}  // namespace

std::shared_ptr<Database> openUntrustedDatabase(const std::filesystem::path& file) {
  auto database = std::make_shared<DatabaseQueue>(file);
  database->writeWithoutTransaction([](Connection& c) {
    configure(c, SQLITE_DBCONFIG_DEFENSIVE, 1);
    configure(c, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
    configure(c, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
    configure(c, SQLITE_DBCONFIG_ENABLE_VIEW, 0);
  });
  return database;
}

void checkUntrustedDatabase(Database& database, const DatabaseMigrator& migrator) {
  database.writeWithoutTransaction([&](Connection& c) {
    const auto check = c.fetchAll<std::string>("PRAGMA quick_check");
    if (check != std::vector<std::string>{"ok"}) throw UntrustedDatabaseError("Die Datenbank ist beschädigt.");
  });
  const auto expected = currentSchema(migrator);
  database.read([&](Connection& c) {
    for (const auto& name : DatabaseMigrator::appliedMigrations(c)) {
      if (std::find(expected.migrations.begin(), expected.migrations.end(), name) == expected.migrations.end())
        throw UnknownMigrationError(name);
    }
    for (const auto& object : schemaObjects(c)) {
      if (expected.objects.contains(object)) continue;
      const auto& [type, name, table] = object;
      throw UntrustedDatabaseError("Die Datenbank enthält ein fremdes Objekt (" + type + " „" + name + "“).");
    }
  });
}

}  // namespace pelvaro
