/*
 * Checks that a database file from outside is accepted only if its schema matches what our own
 * migrations build and its content can be read. Each test makes a file with a normal connection,
 * closes it, and then opens it again through the untrusted path for the check. The migrator is
 * needed on both sides: it builds the file and serves as the measure for it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/UntrustedDatabase.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using testing::TemporaryDirectory;

DatabaseMigrator twoSteps() {
  DatabaseMigrator m;
  // For this table SQLite adds objects of its own, a sequence table for AUTOINCREMENT and an index
  // for UNIQUE, and the check must let them pass.
  m.registerMigration("one", [](Connection& c) {
    c.executeScript("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE)");
  });
  m.registerMigration("two", [](Connection& c) { c.executeScript("CREATE INDEX items_on_name ON items(name)"); });
  return m;
}

TEST(UntrustedDatabaseTests, AcceptsOurSchemaAtAnyStepAndRefusesEverythingElse) {
  const auto migrator = twoSteps();
  const struct {
    const char* what;
    const char* extra;  // run on a database migrated to "one"
    bool accepted;
  } cases[] = {
      {"our schema, one step behind", "INSERT INTO items (name) VALUES ('a')", true},
      {"a trigger", "CREATE TRIGGER t AFTER INSERT ON items BEGIN DELETE FROM items; END", false},
      {"a view", "CREATE VIEW v AS SELECT * FROM items", false},
      {"another table", "CREATE TABLE other (x)", false},
      {"our index name on another table", "CREATE TABLE other (x); CREATE INDEX items_on_name ON other(x)", false},
      {"a statistics table", "ANALYZE", false},
      {"our table written with other line breaks",
       "DROP TABLE items; CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT,\n    name TEXT UNIQUE)", true},
      {"our table with an extra check",
       "DROP TABLE items; CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE CHECK (name <> "
       "'x'))",
       false},
      {"our table missing", "DROP TABLE items", false},
      {"the index of a step not recorded", "CREATE INDEX items_on_name ON items(name)", false},
      {"a value over the length limit", "INSERT INTO items (name) VALUES (zeroblob(17 * 1024 * 1024))", false},
  };
  for (const auto& c : cases) {
    TemporaryDirectory dir;
    const auto file = dir / "outside.sqlite";
    {
      // The inner scope closes this connection before the file is opened as an outside one.
      DatabaseQueue made(file);
      // Stops short of "two", so that its index is not yet due. That is why the correct index,
      // created by hand, is still refused: no recorded step accounts for it.
      migrator.migrate(made, "one");
      made.write([&](Connection& conn) { conn.executeScript(c.extra); });
    }
    auto database = openUntrustedDatabase(file);
    if (c.accepted) {
      EXPECT_NO_THROW(checkUntrustedDatabase(*database, migrator)) << c.what;
    } else {
      // The oversized value is 17 x 1024 x 1024 = 17,825,792 bytes in a valid schema, so the check
      // has to look at content as well.
      EXPECT_THROW(checkUntrustedDatabase(*database, migrator), UntrustedDatabaseError) << c.what;
    }
  }
}

TEST(UntrustedDatabaseTests, RefusesNewerMigrationsDamageAndNonDatabases) {
  const auto migrator = twoSteps();
  TemporaryDirectory dir;
  {
    DatabaseQueue newer(dir / "newer.sqlite");
    migrator.migrate(newer);
    // Records a step this migrator does not know, as a newer program would. It has an error type
    // of its own, distinct from a foreign file.
    newer.write([](Connection& c) { c.execute("INSERT INTO schema_migrations VALUES ('three')"); });
  }
  EXPECT_THROW(checkUntrustedDatabase(*openUntrustedDatabase(dir / "newer.sqlite"), migrator), UnknownMigrationError);

  std::ofstream(dir / "text.sqlite") << "just some text, no database at all, but long enough to look like a header";
  try {
    checkUntrustedDatabase(*openUntrustedDatabase(dir / "text.sqlite"), migrator);
    ADD_FAILURE() << "accepted";
  } catch (const UntrustedDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "Die Datei ist keine Pelvaro-Datenbank.");
  }

  {
    DatabaseQueue damaged(dir / "damaged.sqlite");
    migrator.migrate(damaged);
    damaged.write([](Connection& c) {
      // Enough rows to spread the table and its index over several pages, so that the bytes
      // changed below hit pages in use.
      for (int i = 0; i < 2000; ++i) c.execute("INSERT INTO items (name) VALUES (?)", {"name " + std::to_string(i)});
    });
  }
  {
    // An invalid page type in the headers of the pages after the schema page.
    std::fstream f(dir / "damaged.sqlite", std::ios::in | std::ios::out | std::ios::binary);
    for (int page = 1; page < 6; ++page) {
      // With pages of 4096 bytes the schema page starts at 0, so the loop changes the bytes at
      // 4096 to 20480, the first byte of five pages, where SQLite keeps the page type.
      f.seekp(4096 * page);
      f.put('\x7f');
    }
  }
  // Any exception will do, as the damage may show at different points of opening or checking.
  EXPECT_ANY_THROW(checkUntrustedDatabase(*openUntrustedDatabase(dir / "damaged.sqlite"), migrator));
}

}  // namespace
}  // namespace pelvaro
