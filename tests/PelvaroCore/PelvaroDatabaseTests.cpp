/*
 * Exercises creating, upgrading, opening and protecting the index database, using files in
 * temporary folders or databases in memory. The upgrade tests migrate to an older step, insert
 * rows that fit that schema, then run the remaining migrations and look at what became of the
 * data. Others make the open fail and check the error or what is left in the file. Tests that
 * redirect the XDG variables change the whole process, so they put the former values back before
 * checking results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>

#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/DatabaseMigrator.h"
#include "TemporaryDirectory.h"
#include "UnprivilegedChild.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

std::vector<std::string> columns(Connection& c, const std::string& table) {
  return c.fetchAll<std::string>("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table});
}

TEST(PelvaroDatabaseTests, InMemoryIndexHasTheCurrentSchemaEmpty) {
  auto db = PelvaroDatabase::inMemory();
  db->read([](Connection& c) {
    // The list is compared in order and in full, so a new migration has to be added here, and to
    // the count of 19 in the upgrade test below.
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(c),
              (std::vector<std::string>{"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12",
                                        "v13", "v14", "v15", "v16", "v17", "v18", "v19"}));
    // Column order matters here. SQLite puts a column added by ALTER TABLE at the end, so such a
    // column belongs last in its list.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"sources", {"id", "kind", "displayName", "syncCursor", "rootPath", "rootFolderID", "removing"}},
        {"assets", {"id",          "sourceID",    "remoteID",   "path",           "capturedAt",
                    "latitude",    "longitude",   "pixelWidth", "pixelHeight",    "perceptualHash",
                    "state",       "revision",    "hidden",     "facesScannedAt", "detailsCheckedAt",
                    "contentHash", "duplicateOf", "rotation",   "similarTo",      "fileDate"}},
        {"faces",
         {"id", "assetID", "boxX", "boxY", "boxWidth", "boxHeight", "quality", "embedding", "cropFile", "clusterID",
          "ignored"}},
        {"persons", {"id", "name", "representativeFaceID", "centroid"}},
        {"face_assignments", {"faceID", "personID", "origin", "score"}},
        {"albums", {"id", "kind", "name", "createdAt"}},
        {"album_assets", {"albumID", "assetID", "addedAt", "position"}},
        {"album_suggestions", {"key", "placeTitle", "dismissed", "albumID"}},
        {"duplicate_changes", {"assetID", "sourceID", "contentHash", "capturedAt", "pixelWidth", "pixelHeight"}},
    };
    for (const auto& [table, names] : expected) {
      EXPECT_EQ(columns(c, table), names) << table;
      // SQL cannot bind a table name in a FROM clause, so it is joined into the text; the names
      // come from the fixed list above.
      EXPECT_EQ(*c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM " + table), 0);
    }
    // SQLite creates indexes of its own for UNIQUE and PRIMARY KEY constraints, with names
    // starting with sqlite_. They are left out, and the expected list has to stay sorted by name
    // to match the query.
    const auto indexes = c.fetchAll<std::string>(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    EXPECT_EQ(indexes, (std::vector<std::string>{"album_assets_on_assetID",
                                                 "assets_details_queue",
                                                 "assets_duplicate_contents",
                                                 "assets_duplicate_moments",
                                                 "assets_on_capturedAt",
                                                 "assets_on_duplicateOf",
                                                 "assets_on_hidden_capturedAt",
                                                 "assets_on_location",
                                                 "assets_on_perceptualHash",
                                                 "assets_on_similarTo",
                                                 "assets_on_sourceID",
                                                 "assets_on_sourceID_hidden_duplicateOf",
                                                 "assets_on_sourceID_hidden_state",
                                                 "assets_on_sourceID_state",
                                                 "assets_series_members",
                                                 "assets_thumbnail_queue",
                                                 "assets_timeline",
                                                 "face_assignments_on_faceID",
                                                 "face_assignments_on_personID",
                                                 "faces_on_assetID",
                                                 "faces_on_clusterID"}));
  });
}

TEST(PelvaroDatabaseTests, OpeningTwiceRunsNothingTheSecondTime) {
  TemporaryDirectory dir;
  const auto file = dir / "Index.sqlite";
  // The returned pointer is a temporary and is dropped at the end of the statement, before the
  // file is opened again. The cursor 'c1' is the marker that shows whether a migration touched the
  // data.
  PelvaroDatabase::openAt(file)->write([](Connection& c) {
    c.execute("INSERT INTO sources (kind, displayName, syncCursor) VALUES ('photoKit', 'Fotos', 'c1')");
  });
  auto again = PelvaroDatabase::openAt(file);
  // v6 would have cleared the Photos library's cursor, had it run again.
  EXPECT_EQ(again->read([](Connection& c) { return *c.fetchOne<std::string>("SELECT syncCursor FROM sources"); }),
            "c1");
}

TEST(PelvaroDatabaseTests, OldDatabaseIsBroughtToTheCurrentSchemaWithItsDataChanges) {
  TemporaryDirectory dir;
  const auto file = dir / "Index.sqlite";
  {
    // The scope closes this pool before openAt takes over the same file.
    DatabasePool old(file);
    // A named target is the last migration to run, so the database stops with v5 applied and v6
    // still to come.
    PelvaroDatabase::migrator().migrate(old, "v5");
    old.write([](Connection& c) {
      // The inserts may name only columns that exist at v5. One source of each of three kinds
      // shows whether a reset hits just the intended kind.
      c.executeScript(R"sql(
        INSERT INTO sources (id, kind, displayName, syncCursor) VALUES
          (1, 'photoKit', 'Fotos', 'p'), (2, 'dropbox', 'Dropbox', 'd'), (3, 'localFolder', 'Bilder', 'l');
        INSERT INTO assets (id, sourceID, remoteID, facesScannedAt) VALUES
          (1, 1, 'a', '2024-01-01 00:00:00.000'), (2, 2, 'b', '2024-01-01 00:00:00.000');
        INSERT INTO faces (id, assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding) VALUES
          (1, 1, 0, 0, 0.5, 0.5, 0.9, x'');
      )sql");
    });
  }
  auto db = PelvaroDatabase::openAt(file);
  db->read([](Connection& c) {
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(c).size(), 19u);
    EXPECT_EQ(*c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM sources WHERE removing"), 0);
    // The first duplicate detection after the upgrade looks at the whole index.
    EXPECT_EQ(*c.fetchOne<std::int64_t>("SELECT fullRunDue FROM duplicate_detection"), 1);
    // Only the photoKit cursor 'p' is cleared; 'd' and 'l' come through unchanged.
    EXPECT_EQ(c.fetchAll<std::optional<std::string>>("SELECT syncCursor FROM sources ORDER BY id"),
              (std::vector<std::optional<std::string>>{std::nullopt, "d", "l"}));
    // Both assets had a scan time before the upgrade, and both must have lost it.
    EXPECT_EQ(*c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets WHERE facesScannedAt IS NOT NULL"), 0);
    // The old face row itself survives, not ignored and without a cluster.
    EXPECT_EQ(*c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM faces WHERE ignored = 0 AND clusterID IS NULL"), 1);
    // NULL = 0 is not true in SQL, so a count of 2 proves that the old rows have real zeros in
    // both columns, not NULLs.
    EXPECT_EQ(*c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets WHERE hidden = 0 AND rotation = 0"), 2);
  });
}

TEST(PelvaroDatabaseTests, V7SendsDropboxPhotosWithoutLocationBackToTheDetailsQueue) {
  DatabaseQueue db;
  PelvaroDatabase::migrator().migrate(db, "v6");
  db.write([](Connection& c) {
    // Three rows separate the two conditions: Dropbox without latitude, Dropbox with 48.1, and
    // Google Drive without latitude. Only the first meets both, so only its check time may be
    // cleared.
    c.executeScript(R"sql(
      INSERT INTO sources (id, kind, displayName) VALUES (1, 'dropbox', 'D'), (2, 'googleDrive', 'G');
      INSERT INTO assets (id, sourceID, remoteID, latitude, detailsCheckedAt) VALUES
        (1, 1, 'a', NULL, '2024-02-01 00:00:00.000'), (2, 1, 'b', 48.1, '2024-02-01 00:00:00.000'),
        (3, 2, 'c', NULL, '2024-02-01 00:00:00.000');
    )sql");
  });
  // Without a target the rest runs, v7 up to the newest. The result therefore also depends on
  // later migrations leaving detailsCheckedAt alone.
  PelvaroDatabase::migrator().migrate(db);
  EXPECT_EQ(
      db.read([](Connection& c) {
        return c.fetchAll<std::optional<std::string>>("SELECT detailsCheckedAt FROM assets ORDER BY id");
      }),
      (std::vector<std::optional<std::string>>{std::nullopt, "2024-02-01 00:00:00.000", "2024-02-01 00:00:00.000"}));
}

TEST(PelvaroDatabaseTests, FailingMigrationLeavesThePreviousMigrationAndFailsTheOpen) {
  TemporaryDirectory dir;
  const auto file = dir / "Index.sqlite";
  {
    DatabasePool db(file);
    // Stops one step short of the migration that is meant to fail.
    PelvaroDatabase::migrator().migrate(db, "v8");
    // A column that v9 is about to add exists already.
    db.write([](Connection& c) { c.execute("ALTER TABLE assets ADD COLUMN rotation INTEGER"); });
  }
  // Opening includes migrating. SQLite rejects adding a column that exists, and the caller sees
  // that as an IndexOpenError.
  EXPECT_THROW(PelvaroDatabase::openAt(file), IndexOpenError);
  // A plain pool does not go through PelvaroDatabase's open, so it shows the state the failed
  // attempt left. With v8 as the last entry, v9 was not recorded as applied.
  DatabasePool db(file);
  db.read([](Connection& c) { EXPECT_EQ(DatabaseMigrator::appliedMigrations(c).back(), "v8"); });
}

TEST(PelvaroDatabaseTests, DatabaseFromANewerVersionIsRefusedUntouched) {
  TemporaryDirectory dir;
  const auto file = dir / "Index.sqlite";
  // The schema is current; the one unknown identifier is enough to have the next open refused.
  PelvaroDatabase::openAt(file)->write(
      [](Connection& c) { c.execute("INSERT INTO schema_migrations (identifier) VALUES ('v99')"); });
  EXPECT_THROW(PelvaroDatabase::openAt(file), UnknownMigrationError);
}

// SQLite's own texts are English and quote SQL; the user learns which file it
// is and what to do, and the file stays as it was.
TEST(PelvaroDatabaseTests, AFileThatCannotBeOpenedIsNamedWithWhatToDoAndLeftAlone) {
  TemporaryDirectory dir;
  const auto file = dir / "Index.sqlite";
  // 8192 bytes of 'x' lack the header that every SQLite database file starts with, so the content
  // cannot be read as a database.
  const std::string damaged(8192, 'x');
  { std::ofstream(file, std::ios::binary) << damaged; }
  // A try block instead of EXPECT_THROW, because the message is examined as well. An exception of
  // another type leaves the test body, which GoogleTest reports as a failure.
  try {
    PelvaroDatabase::openAt(file);
    ADD_FAILURE() << "opened";
  } catch (const IndexOpenError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("„" + file.string() + "“ ist beschädigt"), std::string::npos) << message;
    EXPECT_NE(message.find("verschiebe die Datei"), std::string::npos) << message;
  }
  // Reads the whole file back, so a repair, truncation or replacement during the failed open would
  // show.
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);

  // This half covers a folder that the other user can read but not write. Root is not held back by
  // permission bits, so the attempt has to run under an unprivileged user.
  testing::folderReadableByOthers(dir.path(), "Nur lesbar");
  // The outcome travels back as text and is judged out here, since an expectation failing inside a
  // child process would not count for this test. If nothing is thrown, "opened" comes back and
  // fails the check of the message's beginning.
  const auto message = testing::runAsUnprivilegedUser([&] {
    try {
      PelvaroDatabase::openAt(dir / "Nur lesbar" / "Index.sqlite");
    } catch (const IndexOpenError& error) {
      return std::string(error.what());
    }
    return std::string("opened");
  });
  EXPECT_TRUE(message.starts_with("Pelvaro darf die Datenbank „" + (dir / "Nur lesbar" / "Index.sqlite").string()))
      << message;
  EXPECT_NE(message.find("Ordner „" + (dir / "Nur lesbar").string() + "“"), std::string::npos);
}

TEST(PelvaroDatabaseTests, SchemaEnforcesKeysUniquenessAndCascades) {
  auto db = PelvaroDatabase::inMemory();
  // Foreign keys: an asset of a missing source.
  EXPECT_THROW(db->write([](Connection& c) { c.execute("INSERT INTO assets (sourceID, remoteID) VALUES (9, 'x')"); }),
               DatabaseError);
  // Album names are unique per kind without regard to letter case.
  db->write([](Connection& c) {
    // As the first row of an empty table this album gets id 1, which the album_assets and
    // album_suggestions rows below refer to.
    c.execute("INSERT INTO albums (kind, name, createdAt) VALUES ('category', 'Urlaub', '2024-01-01 00:00:00.000')");
    // The same word in another kind is allowed; 'urlaub' within 'category' then collides with
    // 'Urlaub'.
    c.execute("INSERT INTO albums (kind, name, createdAt) VALUES ('gallery', 'URLAUB', '2024-01-01 00:00:00.000')");
  });
  EXPECT_THROW(db->write([](Connection& c) {
    c.execute("INSERT INTO albums (kind, name, createdAt) VALUES ('category', 'urlaub', '2024-01-01 00:00:00.000')");
  }),
               DatabaseError);

  // Removing a source leaves no orphan anywhere, and copies elsewhere lose their links.
  db->write([](Connection& c) {
    // Source 1 owns assets 1 and 2, and asset 1 carries the face, its assignment and the album
    // entry. Asset 3 belongs to source 2 but points at both: at 1 as duplicateOf and at 2 as
    // similarTo.
    c.executeScript(R"sql(
      INSERT INTO sources (id, kind, displayName) VALUES (1, 'dropbox', 'D'), (2, 'localFolder', 'L');
      INSERT INTO assets (id, sourceID, remoteID) VALUES (1, 1, 'a'), (2, 1, 'b');
      INSERT INTO assets (id, sourceID, remoteID, duplicateOf, similarTo) VALUES (3, 2, 'c', 1, 2);
      INSERT INTO album_assets (albumID, assetID, addedAt) VALUES (1, 1, '2024-01-01 00:00:00.000');
      INSERT INTO faces (id, assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding) VALUES (1, 1, 0, 0, 0, 0, 0, x'');
      INSERT INTO persons (id, name, representativeFaceID) VALUES (1, 'Ada', 1);
      INSERT INTO face_assignments (faceID, personID, origin) VALUES (1, 1, 'manual');
      INSERT INTO album_suggestions (key, albumID) VALUES ('k', 1);
    )sql");
    // Only the source is deleted by hand; the rest must follow through the foreign keys.
    c.execute("DELETE FROM sources WHERE id = 1");
  });
  db->read([](Connection& c) {
    for (const char* table : {"faces", "face_assignments", "album_assets"})
      EXPECT_EQ(*c.fetchOne<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    // The one row left is asset 3, kept with both links set to NULL.
    EXPECT_EQ(*c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets WHERE duplicateOf IS NULL AND similarTo IS NULL"),
              1);
    // The person keeps representativeFaceID 1 although face 1 is gone. This column is not cleared
    // by the cascade, so code using it has to expect an id without a face.
    EXPECT_EQ(*c.fetchOne<std::int64_t>("SELECT representativeFaceID FROM persons"), 1);
  });
  db->write([](Connection& c) { c.execute("DELETE FROM albums WHERE id = 1"); });
  EXPECT_EQ(db->read([](Connection& c) {
    // The two optionals mean different things: the outer one whether a row exists, the inner one
    // whether its column is NULL. value() throws if the suggestion was deleted, so a lost row
    // cannot pass for a cleared link.
    return c.fetchOne<std::optional<std::int64_t>>("SELECT albumID FROM album_suggestions").value();
  }),
            std::nullopt);
}

TEST(PelvaroDatabaseTests, SupportDirectoryFollowsXdgDataHome) {
  TemporaryDirectory dir;
  const char* previous = std::getenv("XDG_DATA_HOME");
  // setenv may invalidate the pointer from getenv, so the text is copied first. Afterwards the
  // pointer serves only to tell whether the variable was set.
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // Both calls have to run while the variable points at the temporary folder; otherwise the real
  // index of whoever runs the tests would be opened.
  const auto folder = PelvaroDatabase::supportDirectory();
  auto db = PelvaroDatabase::open();
  if (previous)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(folder, dir / "Pelvaro");
  // Opening creates the Pelvaro folder as well as the database in it, as neither existed before.
  EXPECT_TRUE(std::filesystem::exists(folder / "Index.sqlite"));
}

// The index and the caches hold the user's paths, places, faces and photos:
// other users read none of it, also where an earlier version left the folders
// open. Checked as another user in a child, as root reads anything.
TEST(PelvaroDatabaseTests, TheIndexAndTheCachesAreReadableByTheUserAlone) {
  TemporaryDirectory dir;
  // The folder above must let others in. Otherwise the denial at the end could come from the
  // temporary directory and would prove nothing about the index and caches.
  const auto home = testing::folderReadableByOthers(dir.path(), "home");
  // Adds up to 0755: full access for the owner, reading and entering for everybody else.
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  // The folders exist beforehand with open permissions, so opening has to tighten them, not merely
  // create new ones correctly. The mode is set explicitly because the umask affects what
  // create_directories produces.
  for (const char* folder : {"data", "data/Pelvaro", "cache", "cache/Pelvaro"}) {
    fs::create_directories(home / folder);
    fs::permissions(home / folder, open);
  }
  // Copies the value and keeps an unset variable apart from an empty one, so that it can be unset
  // again afterwards.
  const auto environment = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto savedData = environment("XDG_DATA_HOME");
  const auto savedCache = environment("XDG_CACHE_HOME");
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  {
    // The scope ends the use of the database and cache before the variables are restored and the
    // modes are read.
    auto db = PelvaroDatabase::open();
    db->write([](Connection& c) { c.execute("INSERT INTO sources (kind, displayName) VALUES ('photoKit', 'Fotos')"); });
    const auto thumbnails = ThumbnailCache::openThumbnails();
    // Two bytes are enough: the test needs a stored file to examine, not a picture that can be
    // shown.
    const std::vector<std::uint8_t> jpeg{0xff, 0xd8};
    thumbnails.store(jpeg, 1);
  }
  for (const auto& [name, saved] : {std::pair{"XDG_DATA_HOME", savedData}, std::pair{"XDG_CACHE_HOME", savedCache}}) {
    if (saved)
      ::setenv(name, saved->c_str(), 1);
    else
      ::unsetenv(name);
  }

  // lstat reports on the path itself and does not follow a symbolic link. The structure starts
  // zeroed, so a missing path gives mode 0 and fails the comparison. The mask 0777 drops the file
  // type bits.
  const auto mode = [](const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
  };
  // Covers both the folders that were open at 0755 and the thumbnail folders created during this
  // run.
  for (const char* folder :
       {"data/Pelvaro", "cache/Pelvaro", "cache/Pelvaro/Thumbnails", "cache/Pelvaro/Thumbnails/01"})
    EXPECT_EQ(mode(home / folder), 0700u) << folder;
  for (const char* file : {"data/Pelvaro/Index.sqlite", "cache/Pelvaro/Thumbnails/01/1.jpg"})
    EXPECT_EQ(mode(home / file), 0600u) << file;

  // Tries the actual access in addition to the mode bits. The child returns one word per file, so
  // the expected text shows that both the index and the thumbnail were refused.
  const auto read = testing::runAsUnprivilegedUser([&] {
    std::string result;
    for (const char* file : {"data/Pelvaro/Index.sqlite", "cache/Pelvaro/Thumbnails/01/1.jpg"})
      result += std::ifstream(home / file) ? "read " : "denied ";
    return result;
  });
  EXPECT_EQ(read, "denied denied ");
}

}  // namespace
}  // namespace pelvaro
