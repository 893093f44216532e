/*
 * Brings a database's schema up to date by running the registered steps that its table of applied
 * names doesn't list. Each migration runs on the write connection in a transaction of its own, and
 * its name is inserted in that same transaction, so steps and record are kept or lost together. A
 * guard object restores the connection after each one, whether it succeeded or threw.
 */
#include "Platform/DatabaseMigrator.h"

#include <sqlite3.h>

#include <algorithm>

namespace pelvaro {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)";

}  // namespace

void DatabaseMigrator::registerMigration(std::string name, Steps steps) {
  // Registration order is running order. Names must differ, as the table's primary key refuses a
  // second record of the same name.
  migrations_.push_back({std::move(name), std::move(steps)});
}

std::vector<std::string> DatabaseMigrator::appliedMigrations(Connection& connection) {
  // Lets a database without the table count as having no migrations, instead of failing on the
  // query.
  const bool exists =
      connection
          .fetchOne<std::int64_t>("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'")
          .has_value();
  if (!exists) return {};
  return connection.fetchAll<std::string>("SELECT identifier FROM schema_migrations");
}

void DatabaseMigrator::migrate(Database& database) const {
  migrate(database, migrations_.empty() ? std::string_view() : std::string_view(migrations_.back().name));
}

void DatabaseMigrator::migrate(Database& database, std::string_view last) const {
  database.writeWithoutTransaction([&](Connection& connection) {
    connection.executeScript(kCreateTable);
    const auto applied = appliedMigrations(connection);
    for (const auto& name : applied) {
      const bool known =
          std::any_of(migrations_.begin(), migrations_.end(), [&](const Migration& m) { return m.name == name; });
      if (!known) throw UnknownMigrationError(name);
    }
    for (const auto& migration : migrations_) {
      if (std::find(applied.begin(), applied.end(), migration.name) != applied.end()) continue;
      connection.executeScript("PRAGMA foreign_keys = OFF");
      struct ForeignKeysOn {
        Connection& c;
        ~ForeignKeysOn() {
          try {
            // Autocommit is off only while a transaction is open, so this rolls back after a
            // failure and does nothing after COMMIT.
            if (!sqlite3_get_autocommit(c.handle())) c.executeScript("ROLLBACK");
            c.executeScript("PRAGMA foreign_keys = ON");
          } catch (...) {
            // The connection is unusable; the next statement reports it.
          }
        }
      } restore{connection};
      connection.executeScript("BEGIN IMMEDIATE");
      migration.steps(connection);
      connection.execute("INSERT INTO schema_migrations (identifier) VALUES (?)", {migration.name});
      bool violated = false;
      // Yields one row per violation, even with enforcement off. Throwing before COMMIT leaves the
      // rollback to `restore`.
      connection.forEachRow("PRAGMA foreign_key_check", {}, [&](const Row&) { violated = true; });
      if (violated)
        throw DatabaseError(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_FOREIGNKEY,
                            "FOREIGN KEY constraint failed in migration " + migration.name);
      connection.executeScript("COMMIT");
      if (migration.name == last) break;
    }
  });
}

}  // namespace pelvaro
