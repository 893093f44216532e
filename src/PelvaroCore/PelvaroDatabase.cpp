#include "PelvaroCore/PelvaroDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/PrivateFolders.h"

namespace pelvaro::PelvaroDatabase {

namespace {

// SQLite's own text is English and may quote SQL; the user gets what happened
// to which file and what to do about it.
std::string openFailure(const std::filesystem::path& file, const DatabaseError& error) {
  const std::string name = "„" + file.string() + "“";
  const std::string folder = "„" + file.parent_path().string() + "“";
  // A full disk is no fault of the index: moving it away would lose what
  // only it holds (categories, galleries, the names of people).
  if (error.diskFull())
    return "Auf dem Datenträger ist kein Platz mehr für die Datenbank " + name +
           ". Pelvaro hat nichts daran verändert. Schaffe Platz, zum Beispiel indem du Dateien löschst oder den "
           "Papierkorb leerst, und starte Pelvaro dann neu.";
  switch (error.code()) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return "Die Datenbank " + name +
             " ist beschädigt. Pelvaro hat nichts daran verändert. Beende Pelvaro, verschiebe die Datei "
             "(mit den Dateien daneben, deren Namen mit „" +
             file.filename().string() +
             "-“ beginnen) an einen anderen Ort und starte Pelvaro neu: Es legt dann eine neue Datenbank an und "
             "liest deine Ordner erneut ein.";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return "Pelvaro darf die Datenbank " + name + " nicht öffnen oder nicht ändern. Prüfe, ob dir der Ordner " +
             folder + " gehört und beschreibbar ist, und starte Pelvaro dann neu.";
    default:
      return "Die Datenbank " + name +
             " ließ sich nicht lesen. Pelvaro hat nichts daran verändert. Starte Pelvaro neu; hilft das nicht, "
             "verschiebe die Datei an einen anderen Ort, damit Pelvaro eine neue anlegt.";
  }
}

DatabaseMigrator makeMigrator() {
  DatabaseMigrator m;
  m.registerMigration("v1", [](Connection& db) {
    db.executeScript(R"sql(
      CREATE TABLE sources (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        kind TEXT NOT NULL,
        displayName TEXT NOT NULL,
        syncCursor TEXT
      );
      CREATE TABLE assets (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        sourceID INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
        remoteID TEXT NOT NULL,
        path TEXT,
        capturedAt DATETIME,
        latitude DOUBLE,
        longitude DOUBLE,
        pixelWidth INTEGER,
        pixelHeight INTEGER,
        perceptualHash INTEGER,
        state TEXT NOT NULL DEFAULT 'pending',
        UNIQUE (sourceID, remoteID)
      );
      CREATE INDEX assets_on_sourceID ON assets(sourceID);
      CREATE INDEX assets_on_capturedAt ON assets(capturedAt);
      CREATE INDEX assets_on_perceptualHash ON assets(perceptualHash);
      CREATE TABLE faces (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        assetID INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
        boxX DOUBLE NOT NULL,
        boxY DOUBLE NOT NULL,
        boxWidth DOUBLE NOT NULL,
        boxHeight DOUBLE NOT NULL,
        quality DOUBLE NOT NULL,
        embedding BLOB NOT NULL,
        cropFile TEXT
      );
      CREATE INDEX faces_on_assetID ON faces(assetID);
      CREATE TABLE persons (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT,
        representativeFaceID INTEGER,
        centroid BLOB
      );
      CREATE TABLE face_assignments (
        faceID INTEGER NOT NULL REFERENCES faces(id) ON DELETE CASCADE,
        personID INTEGER NOT NULL REFERENCES persons(id) ON DELETE CASCADE,
        origin TEXT NOT NULL,
        PRIMARY KEY (faceID, personID)
      );
      CREATE INDEX face_assignments_on_faceID ON face_assignments(faceID);
      CREATE INDEX face_assignments_on_personID ON face_assignments(personID);
    )sql");
  });
  m.registerMigration("v2", [](Connection& db) {
    db.executeScript(R"sql(
      ALTER TABLE assets ADD COLUMN revision TEXT;
      CREATE INDEX assets_on_sourceID_state ON assets(sourceID, state);
    )sql");
  });
  m.registerMigration("v3", [](Connection& db) { db.executeScript("ALTER TABLE sources ADD COLUMN rootPath TEXT"); });
  m.registerMigration("v4",
                      [](Connection& db) { db.executeScript("ALTER TABLE sources ADD COLUMN rootFolderID TEXT"); });
  m.registerMigration("v5", [](Connection& db) {
    db.executeScript(R"sql(
      CREATE TABLE albums (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        kind TEXT NOT NULL DEFAULT 'category',
        name TEXT NOT NULL COLLATE NOCASE,
        createdAt DATETIME NOT NULL,
        UNIQUE (kind, name)
      );
      CREATE TABLE album_assets (
        albumID INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
        assetID INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
        addedAt DATETIME NOT NULL,
        position INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (albumID, assetID)
      );
      CREATE INDEX album_assets_on_assetID ON album_assets(assetID);
      ALTER TABLE assets ADD COLUMN hidden BOOLEAN NOT NULL DEFAULT 0;
      ALTER TABLE assets ADD COLUMN facesScannedAt DATETIME;
      CREATE INDEX assets_on_hidden_capturedAt ON assets(hidden, capturedAt);
    )sql");
  });
  m.registerMigration("v6", [](Connection& db) {
    db.executeScript(R"sql(
      ALTER TABLE assets ADD COLUMN detailsCheckedAt DATETIME;
      ALTER TABLE assets ADD COLUMN contentHash TEXT;
      ALTER TABLE assets ADD COLUMN duplicateOf INTEGER REFERENCES assets(id) ON DELETE SET NULL;
      CREATE INDEX assets_on_duplicateOf ON assets(duplicateOf);
      CREATE INDEX assets_on_location ON assets(latitude, longitude);
      UPDATE sources SET syncCursor = NULL WHERE kind = 'photoKit';
    )sql");
  });
  m.registerMigration("v7", [](Connection& db) {
    db.executeScript(
        "UPDATE assets SET detailsCheckedAt = NULL "
        "WHERE latitude IS NULL AND sourceID IN (SELECT id FROM sources WHERE kind = 'dropbox')");
  });
  m.registerMigration("v8", [](Connection& db) {
    db.executeScript(R"sql(
      ALTER TABLE face_assignments ADD COLUMN score DOUBLE;
      ALTER TABLE faces ADD COLUMN clusterID INTEGER;
      ALTER TABLE faces ADD COLUMN ignored BOOLEAN NOT NULL DEFAULT 0;
      CREATE INDEX faces_on_clusterID ON faces(clusterID);
      UPDATE assets SET facesScannedAt = NULL;
    )sql");
  });
  m.registerMigration("v9", [](Connection& db) {
    db.executeScript("ALTER TABLE assets ADD COLUMN rotation INTEGER NOT NULL DEFAULT 0");
  });
  m.registerMigration("v10", [](Connection& db) {
    db.executeScript(R"sql(
      ALTER TABLE assets ADD COLUMN similarTo INTEGER REFERENCES assets(id) ON DELETE SET NULL;
      CREATE INDEX assets_on_similarTo ON assets(similarTo);
    )sql");
  });
  m.registerMigration("v11", [](Connection& db) {
    db.executeScript(R"sql(
      CREATE TABLE album_suggestions (
        key TEXT PRIMARY KEY NOT NULL,
        placeTitle TEXT,
        dismissed BOOLEAN NOT NULL DEFAULT 0,
        albumID INTEGER REFERENCES albums(id) ON DELETE SET NULL
      );
    )sql");
  });
  // The sync queues and the sidebar's counts read these indexes in their own
  // order, so that choosing the next batch or counting a source's photos does
  // not sort or visit every row of a large library. The two queue indexes hold
  // only the photos still waiting.
  m.registerMigration("v12", [](Connection& db) {
    db.executeScript(R"sql(
      CREATE INDEX assets_thumbnail_queue
        ON assets(sourceID, duplicateOf IS NOT NULL, capturedAt IS NULL, capturedAt DESC, id DESC)
        WHERE state = 'pending';
      CREATE INDEX assets_details_queue
        ON assets(sourceID, state <> 'thumbnailed', capturedAt IS NULL, capturedAt DESC, id DESC)
        WHERE detailsCheckedAt IS NULL;
      CREATE INDEX assets_on_sourceID_hidden_state ON assets(sourceID, hidden, state);
      CREATE INDEX assets_on_sourceID_hidden_duplicateOf ON assets(sourceID, hidden, duplicateOf);
    )sql");
  });
  // The main timeline reads nearly every photo. This index holds all it reads,
  // in its order, so that it never walks the table's wide rows (remote ids,
  // paths, hashes): the visible photos that are no copy, by date and id.
  m.registerMigration("v13", [](Connection& db) {
    db.executeScript(R"sql(
      CREATE INDEX assets_timeline ON assets(hidden, duplicateOf, capturedAt, id, similarTo, pixelWidth, pixelHeight,
        state, rotation);
    )sql");
  });
  // The folded timeline counts the visible members of each series; this index
  // holds only them, so that counting reads neither the whole timeline index
  // nor a member's wide row (`hidden` is in it so that SQLite reads it alone).
  m.registerMigration("v14", [](Connection& db) {
    db.executeScript(
        "CREATE INDEX assets_series_members ON assets(similarTo, hidden) WHERE hidden = 0 AND similarTo IS NOT NULL");
  });
  // Duplicate detection works only on what changed since its last run: the
  // triggers note every photo whose evidence (content hash, capture time, pixel
  // size, organized or not), mark or location changed, with its values before
  // the change, and the two indexes find the photos that share a photo's
  // content hash (by its first characters) or its second within the quarter
  // hour and size. The first run after this covers the whole index.
  m.registerMigration("v15", [](Connection& db) {
    db.executeScript(R"sql(
      CREATE TABLE duplicate_changes (
        assetID INTEGER NOT NULL,
        sourceID INTEGER,
        contentHash TEXT,
        capturedAt DATETIME,
        pixelWidth INTEGER,
        pixelHeight INTEGER
      );
      CREATE TABLE duplicate_detection (
        fullRunDue INTEGER NOT NULL,
        copies INTEGER NOT NULL
      );
      INSERT INTO duplicate_detection (fullRunDue, copies) VALUES (1, 0);
      CREATE INDEX assets_duplicate_moments ON assets(pixelWidth, pixelHeight,
        (CAST(substr(capturedAt, 15, 2) AS INTEGER) % 15) * 60 + CAST(substr(capturedAt, 18, 2) AS INTEGER))
        WHERE capturedAt IS NOT NULL AND pixelWidth >= 1 AND pixelHeight >= 1;
      CREATE INDEX assets_duplicate_contents ON assets(sourceID, substr(contentHash, 1, 8)) WHERE contentHash <> '';
      CREATE TRIGGER assets_duplicate_insert AFTER INSERT ON assets
        WHEN NEW.contentHash <> '' OR (NEW.capturedAt IS NOT NULL AND NEW.pixelWidth >= 1 AND NEW.pixelHeight >= 1)
        BEGIN INSERT INTO duplicate_changes (assetID) VALUES (NEW.id); END;
      CREATE TRIGGER assets_duplicate_update
        AFTER UPDATE OF capturedAt, pixelWidth, pixelHeight, contentHash, duplicateOf, latitude ON assets
        WHEN OLD.capturedAt IS NOT NEW.capturedAt OR OLD.pixelWidth IS NOT NEW.pixelWidth
          OR OLD.pixelHeight IS NOT NEW.pixelHeight OR OLD.contentHash IS NOT NEW.contentHash
          OR OLD.duplicateOf IS NOT NEW.duplicateOf OR OLD.latitude IS NOT NEW.latitude
        BEGIN
          INSERT INTO duplicate_changes VALUES
            (NEW.id, OLD.sourceID, OLD.contentHash, OLD.capturedAt, OLD.pixelWidth, OLD.pixelHeight);
        END;
      CREATE TRIGGER assets_duplicate_delete AFTER DELETE ON assets
        WHEN OLD.contentHash <> '' OR (OLD.capturedAt IS NOT NULL AND OLD.pixelWidth >= 1 AND OLD.pixelHeight >= 1)
        BEGIN
          INSERT INTO duplicate_changes VALUES
            (OLD.id, OLD.sourceID, OLD.contentHash, OLD.capturedAt, OLD.pixelWidth, OLD.pixelHeight);
        END;
      CREATE TRIGGER album_assets_duplicate_insert AFTER INSERT ON album_assets
        BEGIN INSERT INTO duplicate_changes (assetID) VALUES (NEW.assetID); END;
      CREATE TRIGGER album_assets_duplicate_delete AFTER DELETE ON album_assets
        BEGIN INSERT INTO duplicate_changes (assetID) VALUES (OLD.assetID); END;
      CREATE TRIGGER face_assignments_duplicate_insert AFTER INSERT ON face_assignments
        BEGIN INSERT INTO duplicate_changes (assetID) SELECT assetID FROM faces WHERE id = NEW.faceID; END;
      CREATE TRIGGER face_assignments_duplicate_delete AFTER DELETE ON face_assignments
        BEGIN INSERT INTO duplicate_changes (assetID) SELECT assetID FROM faces WHERE id = OLD.faceID; END;
      CREATE TRIGGER faces_duplicate_delete BEFORE DELETE ON faces
        WHEN EXISTS (SELECT 1 FROM face_assignments WHERE faceID = OLD.id)
        BEGIN INSERT INTO duplicate_changes (assetID) VALUES (OLD.assetID); END;
    )sql");
  });
  // The series of similar photos are made again only when something they are
  // made of was written since they were last stored: the triggers count every
  // write that changes what a regrouping reads, and a regrouping records the
  // count it stored its result at. An index from before this starts due.
  m.registerMigration("v16", [](Connection& db) {
    db.executeScript(R"sql(
      CREATE TABLE similarity_regroup (
        writes INTEGER NOT NULL,
        regroupedAt INTEGER NOT NULL,
        grouped INTEGER NOT NULL
      );
      INSERT INTO similarity_regroup (writes, regroupedAt, grouped) VALUES (1, 0, 0);
      CREATE TRIGGER assets_series_insert AFTER INSERT ON assets
        WHEN NEW.perceptualHash IS NOT NULL OR NEW.similarTo IS NOT NULL
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
      CREATE TRIGGER assets_series_update
        AFTER UPDATE OF id, capturedAt, perceptualHash, pixelWidth, pixelHeight, duplicateOf, hidden, similarTo
        ON assets
        WHEN OLD.id IS NOT NEW.id OR OLD.capturedAt IS NOT NEW.capturedAt
          OR OLD.perceptualHash IS NOT NEW.perceptualHash OR OLD.pixelWidth IS NOT NEW.pixelWidth
          OR OLD.pixelHeight IS NOT NEW.pixelHeight OR OLD.duplicateOf IS NOT NEW.duplicateOf
          OR OLD.hidden IS NOT NEW.hidden OR OLD.similarTo IS NOT NEW.similarTo
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
      CREATE TRIGGER assets_series_delete AFTER DELETE ON assets
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
      CREATE TRIGGER album_assets_series_insert AFTER INSERT ON album_assets
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
      CREATE TRIGGER album_assets_series_update AFTER UPDATE OF assetID ON album_assets
        WHEN OLD.assetID IS NOT NEW.assetID
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
      CREATE TRIGGER album_assets_series_delete AFTER DELETE ON album_assets
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
      CREATE TRIGGER faces_series_update AFTER UPDATE OF id, assetID ON faces
        WHEN OLD.id IS NOT NEW.id OR OLD.assetID IS NOT NEW.assetID
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
      CREATE TRIGGER faces_series_delete AFTER DELETE ON faces
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
      CREATE TRIGGER face_assignments_series_insert AFTER INSERT ON face_assignments
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
      CREATE TRIGGER face_assignments_series_update AFTER UPDATE OF faceID, origin ON face_assignments
        WHEN OLD.faceID IS NOT NEW.faceID OR OLD.origin IS NOT NEW.origin
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
      CREATE TRIGGER face_assignments_series_delete AFTER DELETE ON face_assignments
        BEGIN UPDATE similarity_regroup SET writes = writes + 1; END;
    )sql");
  });
  // Duplicate detection after a change reads a bucket (size and second within
  // the quarter hour) only within 14 hours of the photos it looks at: the
  // index on the bucket orders each bucket's photos by capture time.
  m.registerMigration("v17", [](Connection& db) {
    db.executeScript(R"sql(
      DROP INDEX assets_duplicate_moments;
      CREATE INDEX assets_duplicate_moments ON assets(pixelWidth, pixelHeight,
        (CAST(substr(capturedAt, 15, 2) AS INTEGER) % 15) * 60 + CAST(substr(capturedAt, 18, 2) AS INTEGER),
        capturedAt)
        WHERE capturedAt IS NOT NULL AND pixelWidth >= 1 AND pixelHeight >= 1;
    )sql");
  });
  // A photo waiting for its details has no capture date yet, but its file's
  // own time is known: the queues go by it until the camera's date comes. It
  // is kept apart from `capturedAt` so that the timeline never shows a photo
  // under the day its file was copied or touched.
  m.registerMigration("v18", [](Connection& db) {
    db.executeScript(R"sql(
      ALTER TABLE assets ADD COLUMN fileDate DATETIME;
      DROP INDEX assets_thumbnail_queue;
      CREATE INDEX assets_thumbnail_queue
        ON assets(sourceID, duplicateOf IS NOT NULL, COALESCE(capturedAt, fileDate) IS NULL,
          COALESCE(capturedAt, fileDate) DESC, id DESC)
        WHERE state = 'pending';
      DROP INDEX assets_details_queue;
      CREATE INDEX assets_details_queue
        ON assets(sourceID, state <> 'thumbnailed', COALESCE(capturedAt, fileDate) IS NULL,
          COALESCE(capturedAt, fileDate) DESC, id DESC)
        WHERE detailsCheckedAt IS NULL;
    )sql");
  });
  // A source being removed is marked first, in one short write, so that no view
  // shows it or its photos from then on; its rows are deleted afterwards, and a
  // removal cut off by a quit or a crash is finished at the next start.
  m.registerMigration("v19", [](Connection& db) {
    db.executeScript("ALTER TABLE sources ADD COLUMN removing BOOLEAN NOT NULL DEFAULT 0");
  });
  return m;
}

}  // namespace

const DatabaseMigrator& migrator() {
  static const DatabaseMigrator instance = makeMigrator();
  return instance;
}

// Made 0700, also when an earlier version left it readable to others.
std::filesystem::path supportDirectory() { return paths::ensurePrivateDirectory(paths::dataHome() / "Pelvaro"); }

std::shared_ptr<Database> open() { return openAt(supportDirectory() / "Index.sqlite"); }

std::shared_ptr<Database> openAt(const std::filesystem::path& file) {
  // The index holds paths, places and names of people: it is made readable to
  // the user alone, and SQLite gives its journal files the same mode.
  if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  try {
    auto pool = std::make_shared<DatabasePool>(file);
    migrator().migrate(*pool);
    return pool;
  } catch (const DatabaseError& error) {
    log::warning("Database", "index not opened: " + std::string(error.what()));
    throw IndexOpenError(openFailure(file, error));
  }
}

std::shared_ptr<Database> inMemory() {
  auto queue = std::make_shared<DatabaseQueue>();
  migrator().migrate(*queue);
  return queue;
}

}  // namespace pelvaro::PelvaroDatabase
