/*
 * Checks what findUnreadableValue reports for an index that holds one bad value. A case builds a
 * fresh in-memory index, runs the shared fixture and then its own SQL, and compares the place
 * found with the one expected. The result names table, column and value. A broken reference has no
 * column or value to name, so those two stay empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "PelvaroCore/IndexValues.h"
#include "PelvaroCore/PelvaroDatabase.h"

namespace pelvaro {
namespace {

// One row in every table, each value as the index writes it; each case spoils
// one value, and the check names that very place.
TEST(IndexValuesTests, EveryValueTheIndexDoesNotWriteIsFoundWhereItIs) {
  // The case without extra SQL expects this to pass as it stands, which also settles some doubtful
  // looking values: whole numbers for latitude and quality, and a representativeFaceID of 99
  // although the one face has the id 1.
  const char* fixture = R"sql(
    INSERT INTO sources (id, kind, displayName, rootPath) VALUES (1, 'localFolder', 'Bilder', '/bilder');
    INSERT INTO assets (id, sourceID, remoteID, capturedAt, latitude, state, hidden, rotation, facesScannedAt)
      VALUES (1, 1, 'a.jpg', '2024-03-04 12:00:00.000', 52, 'thumbnailed', 0, 90, '2024-03-05 08:00:00.250');
    INSERT INTO faces (id, assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding, ignored)
      VALUES (1, 1, 0.1, 0.2, 0.3, 0.4, 1, x'0000803f', 1);
    INSERT INTO persons (id, name, representativeFaceID) VALUES (1, 'Marie', 99);
    INSERT INTO face_assignments (faceID, personID, origin, score) VALUES (1, 1, 'suggested', 0.5);
    INSERT INTO albums (id, kind, name, createdAt) VALUES (1, 'gallery', 'Rom', '2024-01-01 00:00:00.000');
    INSERT INTO album_assets (albumID, assetID, addedAt, position) VALUES (1, 1, '2024-01-01 00:00:00.000', 3);
    INSERT INTO album_suggestions (key, dismissed, albumID) VALUES ('trip:1', 0, 1);
  )sql";
  // An empty `spoil` with a default problem stands for "nothing found". Blobs are shown by their
  // size (x'00' gives "1 Bytes"), and long text is cut: 60 letters come back as the first 40 and
  // an ellipsis. Spelling counts, so 'Gallery' is not 'gallery'.
  const struct {
    std::string spoil;
    IndexValueProblem problem;
  } cases[] = {
      {"", {}},
      {"UPDATE assets SET state = 'done'", {"assets", "state", "done"}},
      {"UPDATE sources SET kind = 'ftp'", {"sources", "kind", "ftp"}},
      {"UPDATE face_assignments SET origin = 'automatic'", {"face_assignments", "origin", "automatic"}},
      {"UPDATE albums SET kind = 'Gallery'", {"albums", "kind", "Gallery"}},
      {"UPDATE assets SET capturedAt = '2024-03-04'", {"assets", "capturedAt", "2024-03-04"}},
      {"UPDATE album_assets SET addedAt = 1704067200", {"album_assets", "addedAt", "1704067200"}},
      {"UPDATE assets SET hidden = 2", {"assets", "hidden", "2"}},
      {"UPDATE assets SET rotation = 45", {"assets", "rotation", "45"}},
      {"UPDATE assets SET remoteID = x'00'", {"assets", "remoteID", "1 Bytes"}},
      {"UPDATE faces SET embedding = 'vector'", {"faces", "embedding", "vector"}},
      {"UPDATE assets SET latitude = 'Berlin'", {"assets", "latitude", "Berlin"}},
      {"UPDATE album_assets SET position = 'oben'", {"album_assets", "position", "oben"}},
      {"UPDATE assets SET capturedAt = '" + std::string(60, 'x') + "'",
       {"assets", "capturedAt", std::string(40, 'x') + "…"}},
      {"PRAGMA foreign_keys = OFF; UPDATE album_assets SET albumID = 7", {"album_assets", "", ""}},
  };
  for (const auto& c : cases) {
    auto index = PelvaroDatabase::inMemory();
    index->writeWithoutTransaction([&](Connection& db) {
      db.executeScript(fixture);
      if (!c.spoil.empty()) db.executeScript(c.spoil);
    });
    const auto found = index->read([](Connection& db) { return findUnreadableValue(db); });
    // The message after << is evaluated only when the comparison fails, so `found` is not
    // dereferenced while it is empty.
    if (c.problem == IndexValueProblem{})
      EXPECT_EQ(found, std::nullopt) << found->table << "." << found->column;
    else
      EXPECT_EQ(found, c.problem) << c.spoil;
  }
}

}  // namespace
}  // namespace pelvaro
