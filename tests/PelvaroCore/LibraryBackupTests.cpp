/*
 * Tests the way of a library through a backup file and back. create() writes index, thumbnails and
 * manifest into one archive; prepare() unpacks and checks it in a private temporary folder;
 * stage() moves the result into the support folder; applyPendingRestore() swaps it with the
 * current files. The tests compare whole folders and database dumps before and after, so that a
 * stray file or a changed row shows up. Besides the plain round trip they cover full disks,
 * cancellation, damaged or contradictory archives, leftovers of killed runs, and a process that
 * ends in the middle of the swap.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "ArchiveFixtures.h"
#include "PelvaroCore/LibraryBackup.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/PhotoSimilarity.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "PelvaroCore/ThumbnailFileLimit.h"
#include "Platform/Cancellation.h"
#include "Platform/FileOperations.h"
#include "Platform/Paths.h"
#include "Platform/UntrustedDatabase.h"
#include "SmallDisk.h"
#include "TemporaryDirectory.h"
#include "TextFiles.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using LibraryBackup::BackupError;
using LibraryBackup::Manifest;
using LibraryBackup::RestoreOutcome;
using testing::fileEntry;
using testing::readTextFile;
using testing::TemporaryDirectory;
using testing::writeTextFile;
using Dump = std::map<std::string, std::vector<std::vector<Value>>>;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every row of every table, in rowid order.
Dump dump(Database& db) {
  // The map orders the tables by name and the values keep their column order, so two dumps can be
  // compared with ==. SQLite's own tables are left out, since their bookkeeping is not part of the
  // library.
  return db.read([](Connection& c) {
    Dump tables;
    for (const auto& table :
         c.fetchAll<std::string>("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
      // Creates the entry before any row is read, so an empty table appears with no rows and
      // differs from a table that does not exist.
      auto& rows = tables[table];
      c.forEachRow("SELECT * FROM " + table + " ORDER BY rowid", {}, [&](const Row& row) {
        std::vector<Value> values;
        for (int i = 0; i < row.columnCount(); ++i) values.push_back(row.value(i));
        rows.push_back(std::move(values));
      });
    }
    return tables;
  });
}

// "path=content" of every file below `folder`, and "path/" of every folder.
std::vector<std::string> listing(const fs::path& folder) {
  // Throws when `folder` does not exist. An empty result therefore also proves that the folder is
  // there, which several tests rely on.
  std::vector<std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto relative = entry.path().lexically_relative(folder).string();
    items.push_back(entry.is_directory() ? relative + "/" : relative + "=" + readTextFile(entry.path()));
  }
  // Directory iteration has no defined order, so the list is sorted to be comparable. A thumbnail
  // folder gives for example "01/", then "01/1.jpg=old".
  std::sort(items.begin(), items.end());
  return items;
}

// Runs `rows` while the index `index` covers no row, so that it lacks the
// entries of the rows added: an index torn from its table, with the schema as
// it was. Only a check that compares every index with its table finds it.
std::string withRowsMissingFromIndex(const std::string& index, const std::string& rows) {
  // Adds ' WHERE 0' to the stored definition, which makes the index a partial one that no row
  // matches, and later cuts those 8 characters off again. The index must not have a WHERE clause
  // of its own. Setting writable_schema to RESET makes SQLite read the schema anew; without it the
  // connection would go on using the definition it knows. `rows` may end without a semicolon, as
  // one is added.
  return "PRAGMA writable_schema = ON;"
         "UPDATE sqlite_master SET sql = sql || ' WHERE 0' WHERE name = '" +
         index +
         "';"
         "PRAGMA writable_schema = RESET;" +
         rows +
         ";PRAGMA writable_schema = ON;"
         "UPDATE sqlite_master SET sql = substr(sql, 1, length(sql) - 8) WHERE name = '" +
         index +
         "';"
         "PRAGMA writable_schema = RESET;";
}

// Gives a test its own folder and points XDG_CACHE_HOME into it, so that the temporary files of
// exports and imports land where temporaryItems() can count them, and not in the cache of the user
// who runs the tests.
class LibraryBackupTests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, because the pointer from getenv may become invalid with the
    // setenv that follows.
    if (const char* previous = std::getenv("XDG_CACHE_HOME")) savedCache_ = previous;
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so later tests would otherwise inherit this
    // test's folder. The optional keeps "was not set" apart from "was set to an empty value".
    if (savedCache_)
      ::setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
  }

  // Has to match the folder the library derives from XDG_CACHE_HOME;
  // LeftoversOfEarlierRunsAreRemovedAndNewWorkStays writes through the library's own path and
  // reads through this one.
  fs::path temporaryFolder() const { return dir_ / "cache" / "Pelvaro" / "tmp"; }
  std::vector<std::string> temporaryItems() const {
    std::vector<std::string> names;
    // A folder that was not created yet counts as empty; the iterator would throw for it.
    if (fs::exists(temporaryFolder()))
      for (const auto& entry : fs::directory_iterator(temporaryFolder())) names.push_back(entry.path().filename());
    return names;
  }

  // A library with sources of three kinds, photos (hidden ones and a copy among
  // them), an album, a face with its person, an album suggestion, and
  // thumbnails for all photos but the Photos-library one.
  std::shared_ptr<Database> makeLibrary() {
    // The values are chosen for what a round trip could lose: an empty rootPath beside a NULL one,
    // a negative perceptual hash, a photo that points to another as its duplicate, and an album
    // whose order (photo 3, then 1) differs from the order of the ids.
    fs::create_directories(dir_ / "live");
    auto db = PelvaroDatabase::openAt(dir_ / "live" / "Index.sqlite");
    db->write([](Connection& c) {
      c.executeScript(R"sql(
        INSERT INTO sources (id, kind, displayName, syncCursor, rootPath, rootFolderID) VALUES
          (1, 'localFolder', 'Bilder', 'c1', '/home/anna/Bilder', 'UGVsdmFybyBib29rbWFyaw=='),
          (2, 'dropbox', 'Dropbox', 'd1', '', NULL),
          (3, 'photoKit', 'Fotos', NULL, NULL, NULL);
        INSERT INTO assets (id, sourceID, remoteID, path, capturedAt, latitude, longitude, pixelWidth, pixelHeight,
                            perceptualHash, state, revision, hidden, facesScannedAt, detailsCheckedAt, contentHash,
                            duplicateOf, rotation, similarTo) VALUES
          (1, 1, 'a.jpg', 'a.jpg', '2024-03-04 12:00:00.000', 52.5, 13.4, 4000, 3000, -1234567890123, 'thumbnailed',
           '10-99', 0, '2024-03-05 08:00:00.000', '2024-03-05 08:00:00.000', 'h1', NULL, 90, NULL),
          (2, 1, 'b.jpg', 'b.jpg', NULL, NULL, NULL, NULL, NULL, NULL, 'pending', NULL, 1, NULL, NULL, NULL, NULL, 0, NULL),
          (3, 2, '/x/a.jpg', '/x/a.jpg', '2024-03-04 12:00:00.000', NULL, NULL, 4000, 3000, NULL, 'thumbnailed',
           'rev', 1, NULL, NULL, NULL, 1, 0, 1),
          (4, 3, 'P-1', NULL, '2023-01-01 00:00:00.000', NULL, NULL, 10, 10, NULL, 'thumbnailed', NULL, 0, NULL,
           NULL, NULL, NULL, 0, NULL);
        INSERT INTO albums (id, kind, name, createdAt) VALUES (1, 'gallery', 'Rom', '2024-01-01 00:00:00.000');
        INSERT INTO album_assets (albumID, assetID, addedAt, position) VALUES
          (1, 3, '2024-01-01 00:00:00.000', 0), (1, 1, '2024-01-01 00:00:00.000', 1);
        INSERT INTO faces (id, assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding, cropFile, clusterID, ignored)
          VALUES (1, 1, 0.1, 0.2, 0.3, 0.4, 0.9, x'0000803f00000040', NULL, 1, 0);
        INSERT INTO persons (id, name, representativeFaceID, centroid) VALUES (1, 'Marie', 1, x'0000803f00000040');
        INSERT INTO face_assignments (faceID, personID, origin, score) VALUES (1, 1, 'manual', 0.75);
        INSERT INTO album_suggestions (key, placeTitle, dismissed, albumID) VALUES ('trip:2024-03-04', 'Rom', 0, 1);
      )sql");
    });
    // The contents are short texts such as "jpeg 1", so the tests that use them show that
    // thumbnails are carried as plain bytes. Photo 2 gets one although its state is 'pending',
    // while photo 4 is 'thumbnailed' and gets none; the round trip test relies on the latter.
    const ThumbnailCache thumbnails(liveThumbnails());
    for (std::int64_t id : {1, 2, 3}) thumbnails.store(bytes("jpeg " + std::to_string(id)), id);
    return db;
  }

  // Taken at the first call and then held until the fixture is destroyed, since
  // applyPendingRestore asks for a lock as proof. Tests that do not restore take none.
  const InstanceLock& lock() {
    if (!lock_) lock_ = InstanceLock::acquire(dir_ / "Pelvaro.lock", std::chrono::milliseconds(0));
    return *lock_;
  }

  // Lies outside the folder that XDG_CACHE_HOME names, so the live thumbnails do not mix with the
  // temporary files.
  fs::path liveThumbnails() const { return dir_ / "live-cache" / "Thumbnails"; }

  // A backup file of a fresh index holding what `entries` add to it.
  fs::path handMadeBackup(const std::string& name, const std::string& manifest, bool withIndex = true,
                          const std::string& extraSQL = "", const std::vector<testing::RawEntry>& extraEntries = {}) {
    // `name` also names the database file, so it should be new within a test: with a name used
    // before, the earlier index is opened again and `extraSQL` runs on top of it. The archive gets
    // the manifest exactly as given, which lets a test make it contradict the index.
    const fs::path db = dir_ / (name + ".sqlite");
    {
      auto made = PelvaroDatabase::openAt(db);
      // Outside a transaction, so that a script can switch foreign keys off.
      if (!extraSQL.empty()) made->writeWithoutTransaction([&](Connection& c) { c.executeScript(extraSQL); });
      // The archive takes this copy and not the open database, because SQLite may keep recent
      // writes in a file beside the main one.
      made->backup(dir_ / (name + ".copy"));
    }
    // The manifest comes first, then the index, then the extra entries, so the thumbnails follow
    // the two entries that say how many of them to expect.
    std::vector<testing::RawEntry> entries{fileEntry("Manifest.json", manifest)};
    if (withIndex) entries.push_back(fileEntry("Index.sqlite", readTextFile(dir_ / (name + ".copy"))));
    entries.insert(entries.end(), extraEntries.begin(), extraEntries.end());
    const fs::path file = dir_ / (name + ".pelvarobackup");
    testing::writeRawArchive(file, entries);
    return file;
  }

  // Announces no photos, sources or thumbnails, which fits an untouched fresh index. It has no
  // "indexBytes", so the size of the index is not announced either.
  static std::string manifestText(int format) {
    return R"({"appVersion":"1.0","assetCount":0,"createdAt":"2024-03-04T12:00:00Z","format":)" +
           std::to_string(format) + R"(,"sources":[],"thumbnailCount":0})";
  }

  // Members are destroyed in reverse order, so the lock goes before the folder its file lies in.
  TemporaryDirectory dir_;
  std::optional<std::string> savedCache_;
  std::optional<InstanceLock> lock_;
};

TEST(LibraryBackupManifestTests, WritesSortedKeysAndReadsOnlyCompleteManifests) {
  // The 1709553600000 milliseconds are 2024-03-04T12:00:00Z, the date in the text below. The two
  // sources show both forms of a root path: an empty one is written as "", a missing one leaves
  // the key out.
  Manifest manifest{1,     dateFromMilliseconds(1709553600000),
                    "2.1", 3,
                    2,     {{SourceKind::dropbox, "Dropbox", ""}, {SourceKind::photoKit, "Fotos", std::nullopt}},
                    4096};
  const auto text = manifest.json();
  EXPECT_EQ(text, R"({
  "appVersion": "2.1",
  "assetCount": 3,
  "createdAt": "2024-03-04T12:00:00Z",
  "format": 1,
  "indexBytes": 4096,
  "sources": [
    {
      "displayName": "Dropbox",
      "kind": "dropbox",
      "rootPath": ""
    },
    {
      "displayName": "Fotos",
      "kind": "photoKit"
    }
  ],
  "thumbnailCount": 2
})");
  EXPECT_EQ(Manifest::fromJSON(text), manifest);

  // Complete except for "createdAt" and the braces, which the cases add in their own way.
  const std::string base = R"("appVersion":"1","assetCount":0,"format":1,"sources":[],"thumbnailCount":0)";
  // Unknown keys are allowed, so a manifest may gain fields, and "indexBytes" may be missing but
  // not negative. A date needs the T form with a zone and whole seconds. Numbers given as strings,
  // an unknown source kind, or a source without a display name make the whole manifest invalid.
  const struct {
    std::string json;
    bool valid;
  } cases[] = {
      {"{" + base + R"(,"createdAt":"2024-03-04T12:00:00Z","unknown":[1]})", true},
      {"{" + base + R"(,"createdAt":"2024-03-04T13:00:00+01:00"})", true},
      {"{" + base + R"(,"createdAt":"2024-03-04T12:00:00Z","indexBytes":4096})", true},
      {"{" + base + R"(,"createdAt":"2024-03-04T12:00:00Z","indexBytes":-1})", false},
      {"{" + base + R"(,"createdAt":"2024-03-04T12:00:00.500Z"})", false},
      {"{" + base + R"(,"createdAt":"2024-03-04 12:00:00"})", false},
      {"{" + base + "}", false},
      {R"({"appVersion":"1","assetCount":"0","format":1,"sources":[],"thumbnailCount":0,"createdAt":"2024-03-04T12:00:00Z"})",
       false},
      {R"({"appVersion":"1","assetCount":0,"format":1,"sources":[{"kind":"ftp","displayName":"x"}],"thumbnailCount":0,"createdAt":"2024-03-04T12:00:00Z"})",
       false},
      {R"({"appVersion":"1","assetCount":0,"format":1,"sources":[{"kind":"dropbox"}],"thumbnailCount":0,"createdAt":"2024-03-04T12:00:00Z"})",
       false},
      {"[1, 2]", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    const auto read = Manifest::fromJSON(c.json);
    EXPECT_EQ(read.has_value(), c.valid) << c.json;
    // The accepted cases all mean the same moment; 13:00 at +01:00 has to be read as 12:00 UTC.
    if (read) {
      EXPECT_EQ(read->createdAt, dateFromMilliseconds(1709553600000)) << c.json;
    }
  }
}

TEST_F(LibraryBackupTests, RoundTripRestoresEveryRowAndThumbnail) {
  auto live = makeLibrary();
  // The destination exists already, so create() has to replace a file here, not just write a new
  // one.
  writeTextFile(dir_ / "out" / "Pelvaro.pelvarobackup", "an older backup");
  std::vector<LibraryBackup::Progress> progress;
  // The manifest keeps whole seconds. With an exact start time of 12:00:00.700, a backup dated
  // 12:00:00 would seem to be older than the test.
  const auto before = std::chrono::floor<std::chrono::seconds>(now());
  const auto manifest = LibraryBackup::create(*live, liveThumbnails(), "1.4", dir_ / "out" / "Pelvaro.pelvarobackup",
                                              [&](LibraryBackup::Progress p) { progress.push_back(p); });
  const fs::path file = dir_ / "out" / "Pelvaro.pelvarobackup";

  EXPECT_EQ(manifest.format, 1);
  EXPECT_EQ(manifest.appVersion, "1.4");
  EXPECT_EQ(manifest.assetCount, 4);
  EXPECT_EQ(manifest.thumbnailCount, 3);
  // The sources are expected in the order of their ids, and the empty path of the second must not
  // turn into the missing path of the third.
  EXPECT_EQ(manifest.sources, (std::vector<Manifest::Source>{{SourceKind::localFolder, "Bilder", "/home/anna/Bilder"},
                                                             {SourceKind::dropbox, "Dropbox", ""},
                                                             {SourceKind::photoKit, "Fotos", std::nullopt}}));
  EXPECT_GE(manifest.createdAt, before);
  // A fraction could not survive the manifest, whose reader refuses one; the manifest returned
  // here would then differ from the one prepare() reads.
  EXPECT_EQ(manifest.createdAt, std::chrono::floor<std::chrono::seconds>(manifest.createdAt));
  struct stat info {};
  ::stat(file.c_str(), &info);
  // A backup holds folder paths, places and names of persons, so its file is readable and writable
  // by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(temporaryItems().empty());
  ASSERT_FALSE(progress.empty());
  // A progress display needs steps that do not go backwards and an end at which everything counts
  // as done.
  EXPECT_EQ(progress.back().done, progress.back().total);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].done, progress[i - 1].done);

  const auto prepared = LibraryBackup::prepare(file);
  EXPECT_EQ(prepared.manifest, manifest);
  // The import is unpacked below the private temporary folder under the prefix "Import-", by which
  // removeLeftovers later recognises it.
  EXPECT_EQ(prepared.directory.parent_path(), temporaryFolder());
  EXPECT_TRUE(prepared.directory.filename().string().starts_with("Import-"));

  // The installation being replaced: an index of its own, thumbnails and face crops.
  const fs::path support = dir_ / "support";
  // The folder's parent matters as well: the face crops lie beside "Thumbnails", and the restore
  // has to leave them alone.
  const fs::path thumbnails = dir_ / "cache-now" / "Thumbnails";
  fs::create_directories(support);
  // The returned handle is dropped at once, so the index is closed before the restore moves it.
  PelvaroDatabase::openAt(support / "Index.sqlite");
  writeTextFile(thumbnails / "07" / "7.jpg", "old");
  writeTextFile(thumbnails.parent_path() / "Faces" / "01" / "1.jpg", "face");

  LibraryBackup::stage(prepared, support);
  // stage() takes the prepared folder over. It is gone afterwards, and a prepared backup can be
  // staged just once.
  EXPECT_FALSE(fs::exists(prepared.directory));
  EXPECT_TRUE(LibraryBackup::hasPendingRestore(support));
  EXPECT_EQ(LibraryBackup::applyPendingRestore(support, thumbnails, lock()), RestoreOutcome::restored(manifest));

  // What the restore changes on purpose: no stored folder permission, and the
  // photo without thumbnail waits for it again, and the series of similar
  // photos are made again.
  live->write([](Connection& c) {
    // These edits come after create(), so the backup still holds the old values. That the dumps
    // agree shows that the restore made the same changes by itself. Photo 4 is the one for which
    // makeLibrary() stored no thumbnail.
    c.execute("UPDATE sources SET rootFolderID = NULL WHERE kind = 'localFolder'");
    c.execute("UPDATE assets SET state = 'pending' WHERE id = 4");
  });
  // Run on the live index so that it gets the same request for new series of similar photos as the
  // restored one; otherwise the dumps would differ in it.
  PhotoSimilarity::requireRegroup(*live);
  auto restored = PelvaroDatabase::openAt(support / "Index.sqlite");
  const auto expected = dump(*live);
  EXPECT_EQ(dump(*restored), expected);
  // Guards the comparison above: two dumps would also be equal if these tables were empty in both.
  EXPECT_EQ(expected.at("faces").size(), 1u);
  EXPECT_EQ(expected.at("album_suggestions").size(), 1u);
  // The old thumbnail 07/7.jpg is missing from the expected list, so the thumbnails are replaced
  // as a whole and not merged.
  EXPECT_EQ(listing(thumbnails), listing(liveThumbnails()));
  EXPECT_EQ(listing(thumbnails.parent_path() / "Faces"), (std::vector<std::string>{"01/", "01/1.jpg=face"}));
  // "Vorher" is where the swap keeps the old files while it runs; after a success it has to be
  // gone.
  EXPECT_FALSE(fs::exists(support / "Vorher"));
  EXPECT_FALSE(LibraryBackup::hasPendingRestore(support));
}

// The record of a clean end speaks for one cache on one disk: a backup leaves
// it out, and a restore (even of a backup that holds one) leaves none behind.
TEST_F(LibraryBackupTests, TheRecordOfACleanEndIsNeitherBackedUpNorLeftByARestore) {
  auto live = makeLibrary();
  // Written before the export, so that the record lies among the thumbnails which create() walks
  // through. The count of 3 shows that it is not taken for one of them.
  ThumbnailCache::writeCleanEndRecord(liveThumbnails());
  const fs::path file = dir_ / "out" / "Pelvaro.pelvarobackup";
  fs::create_directories(file.parent_path());
  const auto manifest = LibraryBackup::create(*live, liveThumbnails(), "1.4", file, nullptr);
  EXPECT_EQ(manifest.thumbnailCount, 3);
  const auto prepared = LibraryBackup::prepare(file);
  EXPECT_FALSE(fs::exists(prepared.directory / "Thumbnails" / ThumbnailCache::cleanEndRecordName));

  const fs::path support = dir_ / "support";
  const fs::path thumbnails = dir_ / "cache-now" / "Thumbnails";
  fs::create_directories(support);
  // The installation to be replaced has a record as well. Neither that one nor the one put into
  // the staged folder may be there after the restore.
  ThumbnailCache::writeCleanEndRecord(ThumbnailCache(thumbnails).directory());
  LibraryBackup::stage(prepared, support);
  // As a backup made by hand may hold it.
  ThumbnailCache::writeCleanEndRecord(support / "Wiederherstellung" / "Thumbnails");
  EXPECT_EQ(LibraryBackup::applyPendingRestore(support, thumbnails, lock()), RestoreOutcome::restored(manifest));
  EXPECT_FALSE(fs::exists(thumbnails / ThumbnailCache::cleanEndRecordName));
}

// A full disk at each place a backup or a restore writes is told as a full
// disk, and leaves what was there as it was.
TEST_F(LibraryBackupTests, AFullDiskIsToldAsSuchWhereverABackupOrRestoreWrites) {
  auto live = makeLibrary();
  // Photo 1's thumbnail does not compress: the backup takes more than the small disks.
  std::vector<std::uint8_t> noise(256 << 10);
  // The fixed seed makes the bytes the same in every run. The 256 KiB of noise stay about that
  // large when compressed and so do not fit on the disks of 64 KiB.
  std::mt19937 random(7);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  ThumbnailCache(liveThumbnails()).store(noise, 1);
  // Where space runs out decides who notices it: the backup code reports its own kind of error, a
  // plain file operation another exception. Both count here, but a BackupError of another kind
  // does not.
  const auto diskFull = [](const std::exception& error) {
    const auto* own = dynamic_cast<const BackupError*>(&error);
    return own ? own->kind() == BackupError::Kind::noSpace : files::isDiskFull(error);
  };

  // The archive, on a device that fails every write as a full disk does; a
  // small one is written only as it is closed.
  writeTextFile(dir_ / "small" / "Manifest.json", "{}");
  // The small folder fails when the archive is closed, the large one while data is still being
  // written. Both have to end in the same error.
  for (const fs::path& folder : {dir_ / "small", liveThumbnails()}) {
    try {
      LibraryBackup::writeArchive(folder, "/dev/full");
      ADD_FAILURE() << folder << ": archived onto a full disk";
    } catch (const BackupError& error) {
      EXPECT_EQ(error, BackupError::noSpaceToWrite()) << folder;
    }
  }
  {
    testing::SmallDisk destination(dir_ / "usb", 64 << 10);
    // Skipping leaves the whole test, so the part with the thumbnails on a small disk does not run
    // either.
    if (!destination.path()) GTEST_SKIP() << "no mount namespace for a small disk";
    writeTextFile(*destination.path() / "Pelvaro.pelvarobackup", "older backup");
    try {
      LibraryBackup::create(*live, liveThumbnails(), "1", *destination.path() / "Pelvaro.pelvarobackup");
      ADD_FAILURE() << "written to a full disk";
    } catch (const std::exception& error) {
      EXPECT_TRUE(diskFull(error)) << error.what();
    }
    // The listing has to hold the old backup and nothing else, which also rules out a partial or
    // hidden copy beside it.
    EXPECT_EQ(listing(*destination.path()), std::vector<std::string>{"Pelvaro.pelvarobackup=older backup"});
  }
  {
    // A thumbnail folder on another, full disk: the swap's copy fails there.
    const fs::path support = dir_ / "support";
    // The support folder lies on the roomy disk, so staging works and the failure comes later,
    // when the thumbnails are copied to the small one.
    fs::create_directories(support);
    LibraryBackup::create(*live, liveThumbnails(), "1", dir_ / "whole.pelvarobackup");
    LibraryBackup::stage(LibraryBackup::prepare(dir_ / "whole.pelvarobackup"), support);
    PelvaroDatabase::openAt(support / "Index.sqlite");
    // The bytes are kept to show that the index, which can be moved before the thumbnails run out
    // of space, is back unchanged.
    const auto oldIndex = readTextFile(support / "Index.sqlite");
    testing::SmallDisk cache(dir_ / "small-thumbnails", 64 << 10);
    writeTextFile(*cache.path() / "Thumbnails" / "07" / "7.jpg", "old");
    const auto outcome = LibraryBackup::applyPendingRestore(support, *cache.path() / "Thumbnails", lock());
    EXPECT_EQ(outcome,
              RestoreOutcome::failed("Auf dem Datenträger ist kein Platz mehr für die Sicherung. Schaffe Platz und "
                                     "spiele sie erneut ein. Der bisherige Stand ist unverändert.",
                                     true));
    // The old thumbnail must be there alone: what had been copied before the disk was full has to
    // be removed again.
    EXPECT_EQ(readTextFile(support / "Index.sqlite"), oldIndex);
    EXPECT_EQ(listing(*cache.path() / "Thumbnails"), (std::vector<std::string>{"07/", "07/7.jpg=old"}));
  }
}

TEST_F(LibraryBackupTests, ExportKeepsGoingWhileAnotherThreadWritesAndThumbnailsVanish) {
  auto live = makeLibrary();
  // Adds 30 photos with thumbnails to the three there are, so that plenty of files are still to be
  // copied when they vanish.
  for (std::int64_t id = 10; id < 40; ++id) {
    live->write([&](Connection& c) {
      c.execute("INSERT INTO assets (id, sourceID, remoteID) VALUES (?, 1, ?)", {id, "t" + std::to_string(id)});
    });
    ThumbnailCache(liveThumbnails()).store(bytes("t"), id);
  }
  std::atomic<bool> writing = true;
  std::atomic<int> written = 0;
  // Writes without a pause while the export runs. The counter lets the test check below that at
  // least one write went through.
  std::jthread writer([&] {
    for (int i = 0; writing; ++i) {
      live->write([&](Connection& c) {
        c.execute("INSERT INTO assets (sourceID, remoteID) VALUES (1, ?)", {"new " + std::to_string(i)});
      });
      ++written;
    }
  });
  // The first copied thumbnail makes all others disappear, as a sync removing photos would.
  bool vanished = false;
  const auto manifest =
      LibraryBackup::create(*live, liveThumbnails(), "1", dir_ / "b.pelvarobackup", [&](LibraryBackup::Progress p) {
        // By the second step one thumbnail has been copied; the expected count of 1 below depends
        // on this moment. The flag keeps the removal from running again if the same step is
        // reported twice.
        if (p.done == 2 && !vanished) {
          vanished = true;
          for (const auto& e : fs::directory_iterator(liveThumbnails())) fs::remove_all(e.path());
        }
      });
  // Has to come before join(), as the writer loops until it sees the flag.
  writing = false;
  writer.join();
  EXPECT_GT(written.load(), 0);
  // The manifest counts the thumbnails that were really packed, not the 33 that were there at the
  // start. With the larger number prepare() would refuse the backup as incomplete.
  EXPECT_EQ(manifest.thumbnailCount, 1);
  const auto prepared = LibraryBackup::prepare(dir_ / "b.pelvarobackup");
  EXPECT_EQ(listing(prepared.directory / "Thumbnails").size(), 2u);  // one folder, one file
  // The count in the manifest has to come from the copied index. The live one went on growing
  // during the export, so a count taken from it could differ.
  auto copy = DatabaseQueue(prepared.directory / "Index.sqlite").read([](Connection& c) {
    return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets");
  });
  EXPECT_EQ(copy, manifest.assetCount);
  // How many of the writer's photos are in the copy depends on timing, so there is just a lower
  // bound.
  EXPECT_GE(manifest.assetCount, 4);
  prepared.discard();
  EXPECT_FALSE(fs::exists(prepared.directory));
}

TEST_F(LibraryBackupTests, AFailedOrCancelledExportLeavesTheDestinationAndNoTraces) {
  auto live = makeLibrary();
  const fs::path destination = dir_ / "Pelvaro.pelvarobackup";
  writeTextFile(destination, "previous backup");
  // A file stands where the thumbnail folder should be, which makes the export fail with an error
  // of the file system. A folder that does not exist is no error, as the end of this test shows.
  writeTextFile(dir_ / "not-a-folder", "x");
  EXPECT_THROW(LibraryBackup::create(*live, dir_ / "not-a-folder", "1", destination), fs::filesystem_error);
  // The stop is requested before the call, so the outcome does not depend on timing.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(LibraryBackup::create(*live, liveThumbnails(), "1", destination, {}, stop.get_token()),
               CancellationError);
  // create() does not make the destination's folder; a missing one is an error.
  EXPECT_THROW(LibraryBackup::create(*live, liveThumbnails(), "1", dir_ / "missing" / "b.pelvarobackup"),
               fs::filesystem_error);
  EXPECT_EQ(readTextFile(destination), "previous backup");
  EXPECT_TRUE(temporaryItems().empty());

  // Without a thumbnail folder the backup still has an empty one.
  const auto manifest = LibraryBackup::create(*live, dir_ / "no-thumbnails", "1", destination);
  EXPECT_EQ(manifest.thumbnailCount, 0);
  const auto prepared = LibraryBackup::prepare(destination);
  // listing() throws for a missing folder, so this shows that "Thumbnails" exists and is empty.
  EXPECT_TRUE(listing(prepared.directory / "Thumbnails").empty());
}

TEST_F(LibraryBackupTests, PrepareRefusesWhatIsNoUsableBackupAndLeavesNothingBehind) {
  // A file that is no archive at all, although it has the right extension.
  writeTextFile(dir_ / "photo.pelvarobackup", "\xFF\xD8\xFF\xE0 a JPEG file");
  // The second entry would land outside the folder that the archive is unpacked into. The whole
  // file is refused, not just this entry.
  testing::writeRawArchive(dir_ / "outside.pelvarobackup",
                           {fileEntry("Manifest.json", manifestText(1)), fileEntry("../Index.sqlite", "x")});
  testing::writeRawArchive(dir_ / "no-manifest.pelvarobackup", {fileEntry("Index.sqlite", "x")});
  // The archive and its manifest are in order; that the index is plain text shows once it is
  // opened as a database.
  testing::writeRawArchive(dir_ / "text-index.pelvarobackup", {fileEntry("Manifest.json", manifestText(1)),
                                                               fileEntry("Index.sqlite", std::string(8192, 'x'))});
  // The table also fixes an order: a manifest of format 2 gives tooNew(2) if an index is there,
  // but notABackup without one. The trigger and the migration 'v99' are refused by the database
  // checks, so those cases expect an exception other than BackupError. The large thumbnail is one
  // byte over the limit.
  const struct {
    fs::path file;
    std::optional<BackupError> error;  // none: another error (of the database)
  } cases[] = {
      {dir_ / "photo.pelvarobackup", BackupError::notABackup()},
      {dir_ / "outside.pelvarobackup", BackupError::notABackup()},
      {dir_ / "no-manifest.pelvarobackup", BackupError::notABackup()},
      {handMadeBackup("damaged-manifest", "{\"format\": 1"), BackupError::notABackup()},
      {handMadeBackup("newer", manifestText(2)), BackupError::tooNew(2)},
      {handMadeBackup("newer-without-index", manifestText(2), false), BackupError::notABackup()},
      {handMadeBackup("trigger", manifestText(1), true,
                      "CREATE TRIGGER spy AFTER INSERT ON assets BEGIN DELETE FROM sources; END"),
       std::nullopt},
      {handMadeBackup("newer-schema", manifestText(1), true, "INSERT INTO schema_migrations VALUES ('v99')"),
       std::nullopt},
      // Larger than any thumbnail we write: the cache would read it whole.
      {handMadeBackup("huge-thumbnail", manifestText(1), true, "",
                      {testing::zeroFileEntry("Thumbnails/01/1.jpg", kMaxThumbnailFileBytes + 1)}),
       BackupError::notABackup()},
      {dir_ / "text-index.pelvarobackup", std::nullopt},
  };
  // BackupError derives from std::exception, so its handler stands first; behind the general one
  // it would not be reached. A case with an expected error fails in the second handler, one
  // without fails in the first.
  for (const auto& c : cases) {
    try {
      LibraryBackup::prepare(c.file);
      ADD_FAILURE() << c.file << " prepared";
    } catch (const BackupError& error) {
      EXPECT_TRUE(c.error.has_value()) << c.file << ": " << error.what();
      if (c.error) {
        EXPECT_EQ(error, *c.error) << c.file << ": " << error.what();
      }
    } catch (const std::exception& error) {
      EXPECT_FALSE(c.error.has_value()) << c.file << ": " << error.what();
    }
    // Checked after every case, so that a leftover is reported with the file that caused it.
    EXPECT_TRUE(temporaryItems().empty()) << c.file;
  }
  EXPECT_EQ(BackupError::notABackup().what(), std::string("Die Datei ist keine Pelvaro-Sicherung."));
  try {
    LibraryBackup::prepare(dir_ / "text-index.pelvarobackup");
    ADD_FAILURE() << "a text file prepared as index";
  } catch (const UntrustedDatabaseError& error) {
    // The text is compared too, because it is what the user gets to read.
    EXPECT_EQ(error.what(), std::string("Die Datei ist keine Pelvaro-Datenbank."));
  }
  // The check can be stopped; it leaves nothing either.
  std::stop_source stop;
  stop.request_stop();
  // The backup itself is in order, so the stop is the one reason for prepare() to throw.
  EXPECT_THROW(LibraryBackup::prepare(handMadeBackup("stopped", manifestText(1)), stop.get_token()), CancellationError);
  EXPECT_TRUE(temporaryItems().empty());
  // A trigger on another table and event than in the case above, and one that changes nothing: its
  // presence is enough for the refusal.
  EXPECT_THROW(LibraryBackup::prepare(handMadeBackup("trigger2", manifestText(1), true,
                                                     "CREATE TRIGGER t AFTER DELETE ON sources BEGIN SELECT 1; END")),
               UntrustedDatabaseError);
}

// A backup that is whole as a file but wrong inside, or cut short, is refused
// before anything is staged; the waiting import and the library stay.
TEST_F(LibraryBackupTests, DamagedBackupsAreRefusedWithWhatIsWrong) {
  // Fits the source that library() inserts. Cases that use both therefore agree on the sources and
  // fail for the reason under test.
  const std::string oneSource = R"([{"displayName":"Bilder","kind":"localFolder"}])";
  const auto manifest = [](int photos, const std::string& sources, int thumbnails = 0,
                           std::optional<std::int64_t> indexBytes = std::nullopt) {
    // "indexBytes" is written only if a value is given, since a manifest without it is valid.
    return R"({"appVersion":"1.0","assetCount":)" + std::to_string(photos) +
           R"(,"createdAt":"2024-03-04T12:00:00Z","format":1,"sources":)" + sources + R"(,"thumbnailCount":)" +
           std::to_string(thumbnails) +
           (indexBytes ? R"(,"indexBytes":)" + std::to_string(*indexBytes) : std::string()) + "}";
  };
  const auto library = [](const std::string& photoValues) {
    // Ends in the middle of a statement: a caller passes one or more value lists in parentheses,
    // for example "(1, 'a', NULL, 'pending')".
    return "INSERT INTO sources (id, kind, displayName) VALUES (1, 'localFolder', 'Bilder');"
           "INSERT INTO assets (sourceID, remoteID, capturedAt, state) VALUES " +
           photoValues;
  };
  const auto rawBackup = [&](const std::string& name, std::vector<testing::RawEntry> entries) {
    testing::writeRawArchive(dir_ / name, entries);
    return dir_ / name;
  };
  // An index of another program, and one at migration step 0.
  const auto foreignIndex = [&](const std::string& name, const std::string& sql) {
    // DatabaseQueue does not create the Pelvaro tables, so the file holds just what `sql` makes.
    // The queue is a temporary and is destroyed at the end of the statement, before the file is
    // read.
    DatabaseQueue(dir_ / name).writeWithoutTransaction([&](Connection& c) { c.executeScript(sql); });
    return readTextFile(dir_ / name);
  };
  // A real backup cut at half its length.
  makeLibrary();
  LibraryBackup::create(*PelvaroDatabase::openAt(dir_ / "live" / "Index.sqlite"), liveThumbnails(), "1",
                        dir_ / "whole.pelvarobackup");
  const auto whole = readTextFile(dir_ / "whole.pelvarobackup");
  // Half of a real backup still begins like one, so it has to be told as damaged and not as a
  // foreign file.
  writeTextFile(dir_ / "cut.pelvarobackup", whole.substr(0, whole.size() / 2));

  const std::string unknownValue = "Die Sicherung enthält einen Wert, den Pelvaro nicht kennt.";
  const std::string noIndex = "Die Sicherung enthält keinen Pelvaro-Index.";
  // `text` is compared as a beginning, so a message may go on after it. Kind `damaged` stands for
  // content that is torn or missing, `refused` for content that can be read but does not fit. Two
  // limits show in the last cases: one announced thumbnail allows kMaxThumbnailFileBytes, so two
  // files of that size are too much; and with one photo in the index a second thumbnail is too
  // many, even if the manifest announces 200000.
  const struct {
    const char* what;
    fs::path file;
    BackupError::Kind kind;
    std::string text;  // the start of the refusal
  } cases[] = {
      {"empty index",
       rawBackup("empty.pelvarobackup", {fileEntry("Manifest.json", manifestText(1)), fileEntry("Index.sqlite", "")}),
       BackupError::Kind::refused, noIndex},
      {"index at step 0",
       rawBackup("step0.pelvarobackup",
                 {fileEntry("Manifest.json", manifestText(1)),
                  fileEntry("Index.sqlite",
                            foreignIndex("step0.sqlite",
                                         "CREATE TABLE schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)"))}),
       BackupError::Kind::refused, noIndex},
      {"index of another program",
       rawBackup("foreign.pelvarobackup",
                 {fileEntry("Manifest.json", manifestText(1)),
                  fileEntry("Index.sqlite", foreignIndex("foreign.sqlite",
                                                         "CREATE TABLE notes (id INTEGER, body TEXT);"
                                                         "INSERT INTO notes VALUES (1, 'x')"))}),
       BackupError::Kind::refused, noIndex},
      {"unknown photo state", handMadeBackup("state", manifest(1, oneSource), true, library("(1, 'a', NULL, 'zzz')")),
       BackupError::Kind::refused,
       unknownValue + " In der Tabelle „assets“ steht in der Spalte „state“ der Wert „zzz“"},
      {"unknown source kind",
       handMadeBackup("kind", manifest(0, R"([])"), true,
                      "INSERT INTO sources (kind, displayName) VALUES ('ftp', 'Server')"),
       BackupError::Kind::refused,
       unknownValue + " In der Tabelle „sources“ steht in der Spalte „kind“ der Wert „ftp“"},
      {"malformed date",
       handMadeBackup("date", manifest(1, oneSource), true, library("(1, 'a', '04.03.2024 12:00', 'pending')")),
       BackupError::Kind::refused, unknownValue + " In der Tabelle „assets“ steht in der Spalte „capturedAt“"},
      {"date in another form",
       handMadeBackup("date-form", manifest(1, oneSource), true, library("(1, 'a', '2024-03-04 12:00:00', 'pending')")),
       BackupError::Kind::refused, unknownValue},
      {"dangling reference",
       handMadeBackup("dangling", manifest(1, "[]"), true,
                      "PRAGMA foreign_keys = OFF;"
                      "INSERT INTO assets (sourceID, remoteID, state) VALUES (7, 'a', 'pending')"),
       BackupError::Kind::refused,
       "Die Sicherung enthält einen Wert, den Pelvaro nicht kennt. Ein Eintrag der "
       "Tabelle „assets“ verweist auf einen Eintrag, den es nicht gibt."},
      {"torn index",
       handMadeBackup("torn", manifest(3, oneSource), true,
                      withRowsMissingFromIndex(
                          "assets_on_capturedAt",
                          library("(1, 'a', NULL, 'pending'), (1, 'b', NULL, 'pending'), (1, 'c', NULL, 'pending')"))),
       BackupError::Kind::damaged, "Die Sicherung ist unvollständig oder beschädigt."},
      {"fewer photos than announced",
       handMadeBackup("photos", manifest(19, oneSource), true, library("(1, 'a', NULL, 'pending')")),
       BackupError::Kind::refused,
       "Die Sicherung ist unvollständig oder beschädigt: Sie kündigt 19 Fotos an, ihr Index enthält 1 Foto."},
      {"other sources than announced",
       handMadeBackup("sources", manifest(1, R"([{"displayName":"Dropbox","kind":"dropbox"}])"), true,
                      library("(1, 'a', NULL, 'pending')")),
       BackupError::Kind::refused, "Die Sicherung ist unvollständig oder beschädigt: Ihr Index enthält andere Quellen"},
      {"fewer thumbnails than announced", handMadeBackup("thumbnails", manifest(0, "[]", 2)),
       BackupError::Kind::damaged, "Die Sicherung ist unvollständig oder beschädigt."},
      {"truncated archive", dir_ / "cut.pelvarobackup", BackupError::Kind::damaged,
       "Die Sicherung ist unvollständig oder beschädigt."},
      // Zeros compress to almost nothing; one announced thumbnail may take
      // kMaxThumbnailFileBytes at most.
      {"thumbnails beyond the manifest",
       handMadeBackup("bomb", manifest(2, oneSource, 1), true,
                      library("(1, 'a', NULL, 'pending'), (1, 'b', NULL, 'pending')"),
                      {testing::zeroFileEntry("Thumbnails/01/1.jpg", kMaxThumbnailFileBytes),
                       testing::zeroFileEntry("Thumbnails/02/2.jpg", kMaxThumbnailFileBytes)}),
       BackupError::Kind::refused, "Die Sicherung enthält mehr Daten, als sie ankündigt."},
      // The entries of a real backup are bounded by its index's photos.
      {"more thumbnails than photos",
       handMadeBackup("many", manifest(1, oneSource, 200000), true, library("(1, 'a', NULL, 'pending')"),
                      {fileEntry("Thumbnails/01/1.jpg", "jpeg"), fileEntry("Thumbnails/02/2.jpg", "jpeg")}),
       BackupError::Kind::refused, "Die Sicherung enthält mehr Vorschaubilder, als ihr Index Fotos hat."},
      {"index beyond the manifest", handMadeBackup("index-bomb", manifest(0, "[]", 0, 4096)),
       BackupError::Kind::refused, "Die Sicherung enthält mehr Daten, als sie ankündigt."},
  };
  // Prepared before the loop, so that a good import is waiting while the bad ones are tried.
  const auto waiting = LibraryBackup::prepare(handMadeBackup("waiting", manifestText(1)));
  for (const auto& c : cases) {
    try {
      LibraryBackup::prepare(c.file);
      ADD_FAILURE() << c.what << ": prepared";
    } catch (const BackupError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.what << ": " << error.what();
      EXPECT_TRUE(std::string_view(error.what()).starts_with(c.text)) << c.what << ": " << error.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.what << ": " << error.what();
    }
    // The waiting import's folder has to be the sole one left: the refused backup has removed its
    // own and kept the other.
    EXPECT_EQ(temporaryItems(), std::vector<std::string>{waiting.directory.filename()}) << c.what;
  }
}

// Every byte of a backup's content is covered by its checksum: a byte changed
// anywhere is refused as damage before anything is unpacked. (Archives of
// earlier versions carry none; the hand-made ones of these tests are such.)
TEST_F(LibraryBackupTests, AByteChangedAnywhereInABackupIsRefusedAsDamage) {
  makeLibrary();
  LibraryBackup::create(*PelvaroDatabase::openAt(dir_ / "live" / "Index.sqlite"), liveThumbnails(), "1",
                        dir_ / "whole.pelvarobackup");
  const auto whole = readTextFile(dir_ / "whole.pelvarobackup");
  // Makes sure that the file is long enough for eight places well apart from each other.
  ASSERT_GT(whole.size(), 1000u);
  // The places are spread evenly. With a file of 8017 bytes, place 1 is 16 + 8000 / 8 = 1016 and
  // place 8 is 16 + 8000 = 8016, the last byte.
  for (int place = 1; place <= 8; ++place) {
    // From just behind the frame's header to its last bytes.
    const std::size_t at = 16 + (whole.size() - 17) * place / 8;
    auto changed = whole;
    // Flipping one bit changes the byte whatever its value was; writing a fixed value could leave
    // it as it is.
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    writeTextFile(dir_ / "changed.pelvarobackup", changed);
    try {
      LibraryBackup::prepare(dir_ / "changed.pelvarobackup");
      ADD_FAILURE() << "byte " << at << " of " << whole.size() << " changed, prepared";
    } catch (const BackupError& error) {
      EXPECT_EQ(error.kind(), BackupError::Kind::damaged) << at << ": " << error.what();
    }
    EXPECT_TRUE(temporaryItems().empty()) << at;
  }
  // The unchanged file still passes, so the refusals above come from the changed byte and not from
  // the backup itself.
  EXPECT_EQ(LibraryBackup::prepare(dir_ / "whole.pelvarobackup").manifest.assetCount, 4);
}

// Only thumbnails named for photos of the backup's own index are unpacked and
// restored; a backup never carries others.
TEST_F(LibraryBackupTests, OnlyThumbnailsOfTheBackupsPhotosAreRestored) {
  // Announces two photos and two thumbnails, which fits the number of entries in the archives
  // below. The stray one is therefore passed over for its name and not because of a wrong count.
  const std::string manifest = R"({"appVersion":"1.0","assetCount":2,"createdAt":"2024-03-04T12:00:00Z","format":1,)"
                               R"("sources":[{"displayName":"Fotos","kind":"photoKit"}],"thumbnailCount":2})";
  // 300 is 0x12c: its thumbnail belongs in "2c"; 2 is no photo of the index.
  for (const char* stray : {"Thumbnails/2d/300.jpg", "Thumbnails/02/2.jpg", "Thumbnails/01/1.jpg.tmp",
                            "Thumbnails/01/01.jpg", "Thumbnails/.clean-end", "Thumbnails/01/x/1.jpg"}) {
    // The stray path contains slashes, so its hash serves as a file name that differs from round
    // to round. The strays are near misses: the wrong folder, an unknown photo, a further ending,
    // a leading zero, a hidden file and a deeper folder.
    const auto prepared = LibraryBackup::prepare(
        handMadeBackup("stray-" + std::to_string(std::hash<std::string>{}(stray)), manifest, true,
                       "INSERT INTO sources (id, kind, displayName) VALUES (1, 'photoKit', 'Fotos');"
                       "INSERT INTO assets (id, sourceID, remoteID, state) VALUES (1, 1, 'P-1', 'pending'), "
                       "(300, 1, 'P-300', 'pending')",
                       {fileEntry("Thumbnails/01/1.jpg", "one"), fileEntry(stray, "stray")}));
    // The list has no "01/x/" or "2d/" either, so no folder is made for an entry that is passed
    // over.
    EXPECT_EQ(listing(prepared.directory / "Thumbnails"), (std::vector<std::string>{"01/", "01/1.jpg=one"})) << stray;
  }

  // A backup made while the cache holds a thumbnail of no photo of its index.
  makeLibrary();
  // 99 is 0x63, so the file lies at "63/99.jpg". It is a regular cache file whose photo the index
  // does not know.
  ThumbnailCache(liveThumbnails()).store(bytes("stray"), 99);
  const auto written = LibraryBackup::create(*PelvaroDatabase::openAt(dir_ / "live" / "Index.sqlite"), liveThumbnails(),
                                             "1", dir_ / "made.pelvarobackup");
  // The cache holds four files, but the manifest counts the three that belong to photos.
  EXPECT_EQ(written.thumbnailCount, 3);
  const auto made = LibraryBackup::prepare(dir_ / "made.pelvarobackup");
  EXPECT_FALSE(fs::exists(made.directory / "Thumbnails" / "63" / "99.jpg"));
}

TEST_F(LibraryBackupTests, OlderFormatsAreAcceptedAndASecondImportDiscardsTheFirst) {
  const auto first = LibraryBackup::prepare(handMadeBackup("zero", manifestText(0)));
  EXPECT_EQ(first.manifest.format, 0);
  // The archive has no thumbnail entry, yet the folder is made. Staging counts on it: a staged
  // backup without the folder fails to restore.
  EXPECT_TRUE(fs::is_directory(first.directory / "Thumbnails"));
  // The new import may replace the waiting one only after it has passed its checks; a refused file
  // must not cost the user the import that was ready.
  EXPECT_THROW(LibraryBackup::prepare(handMadeBackup("bad", manifestText(2))), BackupError);
  EXPECT_TRUE(fs::exists(first.directory)) << "a failed import keeps the waiting one";
  const auto second = LibraryBackup::prepare(handMadeBackup("one", manifestText(1)));
  // A successful import removes the earlier one, so there is at most one waiting at a time.
  EXPECT_FALSE(fs::exists(first.directory));
  EXPECT_EQ(temporaryItems(), std::vector<std::string>{second.directory.filename()});

  // Staging again replaces the staged backup.
  const fs::path support = dir_ / "support";
  fs::create_directories(support);
  // The two backups differ in their format number, 0 and 1, which tells at the end whose manifest
  // is staged.
  LibraryBackup::stage(LibraryBackup::prepare(handMadeBackup("a", manifestText(0))), support);
  LibraryBackup::stage(LibraryBackup::prepare(handMadeBackup("b", manifestText(1))), support);
  EXPECT_EQ(Manifest::fromJSON(readTextFile(support / "Wiederherstellung" / "Manifest.json"))->format, 1);
}

// What exports and imports of a process that was killed left in the private
// temporary folder, beside an export's destination and in the support folder;
// work begun since the start stays, and nothing else is touched.
TEST_F(LibraryBackupTests, LeftoversOfEarlierRunsAreRemovedAndNewWorkStays) {
  // The library's own answer for the folder, which has to be the one that temporaryItems() lists.
  const fs::path temporary = paths::privateTemporaryDirectory();
  for (const char* name : {"Sicherung-A", "Import-B", "Originals"}) writeTextFile(temporary / name / "x", "x");
  writeTextFile(temporary / "Sicherung-C.teil", "x");
  // Lies 10 seconds ahead, so that what was just written counts as old without any waiting.
  const auto before = fs::file_time_type::clock::now() + std::chrono::seconds(10);
  writeTextFile(temporary / "Sicherung-D" / "x", "x");
  // Set after the file inside was written, because adding a file changes the folder's time again.
  // One second past the limit makes this the work of the current run.
  fs::last_write_time(temporary / "Sicherung-D", before + std::chrono::seconds(1));

  // An export killed while it copied to another file system: its hidden copy
  // beside the destination, found through the note that names it.
  const fs::path exports = dir_ / "Exporte";
  writeTextFile(exports / "Pelvaro.pelvarobackup", "older backup");
  // The name is a dot, the name of the destination, a dash and a UUID. The two files that follow
  // have just one half of it: the first no UUID, the second another file's name.
  writeTextFile(exports / ".Pelvaro.pelvarobackup-0A1B2C3D-0000-4000-8000-00000000000E", "partial");
  writeTextFile(exports / ".Pelvaro.pelvarobackup-Notizen", "the user's own");
  writeTextFile(exports / ".Urlaub.jpg-0A1B2C3D-0000-4000-8000-00000000000E", "the user's own");
  // The content of the note is the path of the destination. Without it there would be no way to
  // know in which folder to look for the hidden copy.
  writeTextFile(temporary / "Sicherung-E.ziel", (exports / "Pelvaro.pelvarobackup").string());
  // An import killed while its staging was copied into the support folder.
  const fs::path support = dir_ / "support";
  writeTextFile(support / "Index.sqlite", "index");
  // A folder with the exact name of an unfinished staging. The files after it merely start like
  // it, and one even holds the same UUID but goes on with ".txt".
  writeTextFile(support / ".Wiederherstellung-0A1B2C3D-0000-4000-8000-00000000000F" / "Index.sqlite", "partial");
  writeTextFile(support / ".Wiederherstellung-Notizen.txt", "the user's own");
  writeTextFile(support / ".Wiederherstellung-0A1B2C3D-0000-4000-8000-00000000000F.txt", "the user's own");

  // Takes the limit for what counts as old, and the support folder, which has no note pointing to
  // it.
  LibraryBackup::removeLeftovers(before, support);
  auto names = temporaryItems();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Originals", "Sicherung-D"}));
  EXPECT_EQ(listing(exports),
            (std::vector<std::string>{".Pelvaro.pelvarobackup-Notizen=the user's own",
                                      ".Urlaub.jpg-0A1B2C3D-0000-4000-8000-00000000000E=the user's own",
                                      "Pelvaro.pelvarobackup=older backup"}));
  EXPECT_EQ(listing(support),
            (std::vector<std::string>{".Wiederherstellung-0A1B2C3D-0000-4000-8000-00000000000F.txt=the user's own",
                                      ".Wiederherstellung-Notizen.txt=the user's own", "Index.sqlite=index"}));
}

TEST_F(LibraryBackupTests, ApplyingDoesNothingWithoutAStagedBackupAndCopesWithADamagedManifest) {
  const fs::path support = dir_ / "support";
  const fs::path thumbnails = dir_ / "thumbs";
  // Not a database, so any attempt to open it would show; without a staged backup the file must
  // not be looked at.
  writeTextFile(support / "Index.sqlite", "not touched");
  writeTextFile(thumbnails / "01" / "1.jpg", "old");
  EXPECT_EQ(LibraryBackup::applyPendingRestore(support, thumbnails, lock()), RestoreOutcome::nothingPending());
  EXPECT_EQ(readTextFile(support / "Index.sqlite"), "not touched");
  EXPECT_EQ(listing(thumbnails), (std::vector<std::string>{"01/", "01/1.jpg=old"}));

  // The second half restores into an installation that has no index yet, so there is nothing to
  // move aside.
  fs::remove(support / "Index.sqlite");
  LibraryBackup::stage(LibraryBackup::prepare(handMadeBackup("a", manifestText(1))), support);
  // Damaged after prepare() has checked it. The index itself is whole, so the restore goes through
  // and the outcome carries an empty manifest instead.
  writeTextFile(support / "Wiederherstellung" / "Manifest.json", "{ damaged");
  const auto outcome = LibraryBackup::applyPendingRestore(support, thumbnails, lock());
  ASSERT_EQ(outcome.kind, RestoreOutcome::Kind::restored);
  EXPECT_EQ(outcome.manifest.assetCount, 0);
  EXPECT_TRUE(outcome.manifest.sources.empty());
  // The old thumbnail is gone and the folder exists, as listing() would throw otherwise.
  EXPECT_TRUE(listing(thumbnails).empty());
  EXPECT_FALSE(fs::exists(support / "Wiederherstellung"));
}

TEST_F(LibraryBackupTests, AFailingRestoreClosesTheRestoredIndexAndPutsTheOldFilesBack) {
  const fs::path support = dir_ / "support";
  const fs::path thumbnails = dir_ / "thumbs";
  // `spoil` gets the folder of the staged backup and damages it after prepare() and stage() have
  // accepted it. This shows that the restore checks again and does not rely on the earlier result.
  const struct {
    const char* what;
    std::function<void(const fs::path& staged)> spoil;
  } cases[] = {
      {"unknown migration",
       [](const fs::path& staged) {
         // Opened as a plain DatabaseQueue, which allows a migration step that Pelvaro does not
         // know.
         DatabaseQueue(staged / "Index.sqlite").write([](Connection& c) {
           c.execute("INSERT INTO schema_migrations VALUES ('v99')");
         });
       }},
      {"no database", [](const fs::path& staged) { writeTextFile(staged / "Index.sqlite", std::string(8192, 'x')); }},
      {"no thumbnails", [](const fs::path& staged) { fs::remove_all(staged / "Thumbnails"); }},
      // What a power cut can leave when the staged files had not reached the disk.
      {"index emptied after staging", [](const fs::path& staged) { fs::resize_file(staged / "Index.sqlite", 0); }},
      {"index cut after staging",
       [](const fs::path& staged) {
         fs::resize_file(staged / "Index.sqlite", fs::file_size(staged / "Index.sqlite") / 2);
       }},
      {"index torn after staging",
       [](const fs::path& staged) {
         // The rows are whole and the references are valid, but the index on album_assets lacks
         // its entry, so a check of rows and references alone would pass.
         DatabaseQueue(staged / "Index.sqlite").writeWithoutTransaction([](Connection& c) {
           c.executeScript(withRowsMissingFromIndex("album_assets_on_assetID",
                                                    "INSERT INTO albums (id, name, createdAt) VALUES (1, 'Rom', "
                                                    "'2024-01-01 00:00:00.000');"
                                                    "INSERT INTO sources (id, kind, displayName) VALUES "
                                                    "(1, 'photoKit', 'Fotos');"
                                                    "INSERT INTO assets (id, sourceID, remoteID, state) VALUES "
                                                    "(1, 1, 'P-1', 'pending');"
                                                    "INSERT INTO album_assets (albumID, assetID, addedAt) VALUES "
                                                    "(1, 1, '2024-01-01 00:00:00.000')"));
         });
         // Makes the manifest fit the rows that were just added. Otherwise the restore could fail
         // because of the count, and the torn index would not be tested.
         writeTextFile(staged / "Manifest.json",
                       R"({"appVersion":"1.0","assetCount":1,"createdAt":"2024-03-04T12:00:00Z","format":1,)"
                       R"("sources":[{"displayName":"Fotos","kind":"photoKit"}],"thumbnailCount":0})");
       }},
      {"unknown value after staging",
       [](const fs::path& staged) {
         // The source kind is one that findUnreadableValue reports, so the restore has to look at
         // values as well as at the structure.
         DatabaseQueue(staged / "Index.sqlite").write([](Connection& c) {
           c.execute("INSERT INTO sources (kind, displayName) VALUES ('ftp', 'Server')");
         });
       }},
  };
  // Every case starts with a new old installation, since the one before may have moved files.
  for (const auto& c : cases) {
    fs::remove_all(support);
    fs::remove_all(thumbnails);
    fs::create_directories(support);
    // The handle lives until the end of the statement, so the index is closed before its bytes are
    // read for the comparison.
    PelvaroDatabase::openAt(support / "Index.sqlite")->write([](Connection& db) {
      db.execute("INSERT INTO sources (kind, displayName) VALUES ('photoKit', 'Alt')");
    });
    writeTextFile(thumbnails / "01" / "1.jpg", "old");
    const auto oldIndex = readTextFile(support / "Index.sqlite");
    // The name is the same in every round, which does no harm here: no SQL is added, so the index
    // opened again is still an empty one.
    LibraryBackup::stage(LibraryBackup::prepare(handMadeBackup("new", manifestText(1))), support);
    c.spoil(support / "Wiederherstellung");

    const auto outcome = LibraryBackup::applyPendingRestore(support, thumbnails, lock());
    EXPECT_EQ(outcome.kind, RestoreOutcome::Kind::failed) << c.what;
    // The beginning of the message depends on the case; what has to be the same is the assurance
    // at its end.
    EXPECT_TRUE(outcome.failure.ends_with("Der bisherige Stand ist unverändert.")) << c.what << ": " << outcome.failure;
    EXPECT_EQ(readTextFile(support / "Index.sqlite"), oldIndex) << c.what;
    EXPECT_EQ(listing(thumbnails), (std::vector<std::string>{"01/", "01/1.jpg=old"})) << c.what;
    // One entry in the support folder means that the staged backup and the folder with the old
    // files are gone too, so the next start does not try again.
    EXPECT_EQ(listing(support), (std::vector<std::string>{"Index.sqlite=" + oldIndex})) << c.what;
  }
}

// A folder on another file system than the test's own when /dev/shm is one,
// so that the swap has to copy the thumbnails.
class ForeignFolder {
 public:
  // Uses the fallback if /dev/shm is missing, lies on the same device or does not let a folder be
  // made. The test then still runs, but a plain move may be enough for the swap.
  explicit ForeignFolder(const fs::path& fallback) {
    struct stat here {
    }, there{};
    // A string of its own, because mkdtemp replaces the six X in place with the name it has
    // chosen.
    std::string pattern = "/dev/shm/pelvaro-test-XXXXXX";
    // Looks at the parent, as the fallback itself does not exist yet. The order matters: the
    // folder is made last, so none is left behind when the devices turn out to be the same.
    if (::stat(fallback.parent_path().c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 &&
        here.st_dev != there.st_dev && ::mkdtemp(pattern.data())) {
      path_ = pattern;
      owned_ = true;
    } else {
      fs::create_directories(fallback);
      path_ = fallback;
    }
  }
  ~ForeignFolder() {
    // With an error code the removal does not throw, which it must not do in a destructor.
    std::error_code ignored;
    if (owned_) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  // True just for a folder made here. The fallback is not removed by this class, as it belongs to
  // the caller's folder.
  bool owned_ = false;
};

// The process ends (in a forked child) after each step of the swap in turn;
// the next start must find the old or the restored index whole, with its own
// thumbnails, and say which. With a failure once the backup is in place, the
// steps of the rollback are covered as well.
TEST_F(LibraryBackupTests, AStartAfterTheSwapEndedAtAnyStepFindsTheOldOrTheRestoredIndexWhole) {
  makeLibrary();
  const fs::path file = dir_ / "b.pelvarobackup";
  auto live = PelvaroDatabase::openAt(dir_ / "live" / "Index.sqlite");
  LibraryBackup::create(*live, liveThumbnails(), "1", file);
  // The expected state is read from the live thumbnails before any run, so it does not depend on
  // what a restore does.
  const auto restoredThumbnails = listing(liveThumbnails());
  const fs::path support = dir_ / "support";
  const ForeignFolder cache(dir_ / "foreign");
  const fs::path thumbnails = cache.path() / "Thumbnails";
  const std::vector<std::string> oldThumbnails{"01/", "01/1.jpg=old", "02/", "02/2.jpg=old"};
  // Made once and copied for every run: the old index, and the checked backup.
  PelvaroDatabase::openAt(dir_ / "old.sqlite")->write([](Connection& c) {
    c.execute("INSERT INTO sources (kind, displayName) VALUES ('photoKit', 'Alt')");
  });
  // Read after the temporary handle above is closed, so the bytes are those of a finished file.
  const auto oldIndex = readTextFile(dir_ / "old.sqlite");
  const auto prepared = LibraryBackup::prepare(file);
  const auto sourceNames = [&] {
    return DatabaseQueue(support / "Index.sqlite").read([](Connection& c) {
      return c.fetchAll<std::string>("SELECT displayName FROM sources ORDER BY id");
    });
  };
  // Taken before the first fork, so that lock() in the child returns the lock it inherited and
  // does not try to acquire one.
  lock();

  // The second round makes the swap fail late, so that its rollback is interrupted as well.
  for (const bool openable : {true, false}) {
    // Counts up from the first step until a run ends by itself, so the test need not know how many
    // steps there are and follows when steps are added.
    int stopAt = 1;
    for (;; ++stopAt) {
      fs::remove_all(support);
      fs::remove_all(thumbnails);
      fs::create_directories(support);
      writeTextFile(support / "Index.sqlite", oldIndex);
      writeTextFile(thumbnails / "01" / "1.jpg", "old");
      writeTextFile(thumbnails / "02" / "2.jpg", "old");
      // Copied and not staged, because stage() would use the prepared folder up and every run
      // needs it anew.
      fs::copy(prepared.directory, support / "Wiederherstellung", fs::copy_options::recursive);

      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // The child leaves through _exit on both paths. That skips destructors, so it does not
      // delete the test's folder under the parent, and what the swap had left undone stays undone,
      // as after a kill.
      if (child == 0) {
        int steps = 0;
        bool failed = false;
        LibraryBackup::applyPendingRestore(support, thumbnails, lock(), [&] {
          // Checked before the injected failure, so a step at which both would happen still counts
          // as a stop.
          if (++steps == stopAt) ::_exit(0);
          // Without a rollback: once every staged item is in place, the swap
          // fails (as when the restored index does not open) and rolls back.
          if (!openable && !failed && !fs::exists(support / "Wiederherstellung" / "Index.sqlite") &&
              !fs::exists(support / "Wiederherstellung" / "Thumbnails")) {
            // The failure is raised once. The callback runs during the rollback too, and a second
            // exception there would break off the very steps this round is meant to cover.
            failed = true;
            throw std::runtime_error("injected");
          }
        });
        ::_exit(3);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      // Status 3 means that the swap ran to its end before step `stopAt` came, so all steps have
      // been tried.
      if (WEXITSTATUS(status) == 3) break;

      const std::string at =
          (openable ? "restore" : "rollback") + std::string(", stopped after step ") + std::to_string(stopAt);
      // Whatever the step, the next start has to notice that something is unfinished; otherwise it
      // would open a half swapped library.
      ASSERT_TRUE(LibraryBackup::hasPendingRestore(support)) << at;
      const auto outcome = LibraryBackup::applyPendingRestore(support, thumbnails, lock());
      EXPECT_FALSE(LibraryBackup::hasPendingRestore(support)) << at;
      // Both results are allowed for the plain restore, depending on how far it got. After the
      // injected failure the swap had already given up the backup, so only the old state is right.
      if (outcome.kind == RestoreOutcome::Kind::restored) {
        EXPECT_TRUE(openable) << at;
        EXPECT_EQ(sourceNames(), (std::vector<std::string>{"Bilder", "Dropbox", "Fotos"})) << at;
        EXPECT_EQ(outcome.manifest.assetCount, 4) << at;
        // Index and thumbnails are checked together, as a restored index with the old thumbnails
        // would show wrong pictures.
        EXPECT_EQ(listing(thumbnails), restoredThumbnails) << at;
      } else {
        EXPECT_EQ(outcome, RestoreOutcome::failed("Pelvaro wurde beim Einspielen der Sicherung beendet. Der "
                                                  "bisherige Stand ist wiederhergestellt."))
            << at;
        // Compared byte by byte: the old index has to be the very file, moved back and not
        // rebuilt.
        EXPECT_EQ(readTextFile(support / "Index.sqlite"), oldIndex) << at;
        EXPECT_EQ(listing(thumbnails), oldThumbnails) << at;
      }
      // Nothing of the swap is left: no "Vorher", no staging, no record, no hidden copy.
      EXPECT_EQ(listing(support).size(), 1u) << at;
      // The thumbnails may be copied from another file system, and a copy that was cut off would
      // lie beside their folder, out of sight of the listing of the support folder.
      std::vector<std::string> beside;
      for (const auto& entry : fs::directory_iterator(thumbnails.parent_path()))
        beside.push_back(entry.path().filename());
      EXPECT_EQ(beside, std::vector<std::string>{"Thumbnails"}) << at;
    }
    // The record, the moves aside and in, each thumbnail copied, the opening, the removals.
    EXPECT_GT(stopAt, 12) << openable;
  }
}

}  // namespace
}  // namespace pelvaro
