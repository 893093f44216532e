/*
 * Checks a source in AssetIndex from being added, over its sync cursor and root, to its removal
 * with all its photos. The removal tests share a fixture of two folders tied together by copies,
 * series, faces and an album, so deleting either one must cut ties held by the other.
 * markRemoving() hides a source and its photos at once, removeSource() then deletes them, and a
 * removal that is stopped must leave both the rows and the mark. Plain SQL sets up and checks what
 * the index's own methods do not show.
 */
#include <gtest/gtest.h>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Cancellation.h"

namespace pelvaro {
namespace {

class AssetIndexSourcesTests : public ::testing::Test {
 protected:
  AssetIndex index_{PelvaroDatabase::inMemory()};
};

// findOrCreateSource() goes by kind alone: the second call returns the first row and ignores its
// own name. addSource() inserts without looking, so even equal arguments make two rows with
// different ids.
TEST_F(AssetIndexSourcesTests, FindOrCreateKeepsOneRowPerKindWithItsFirstName) {
  EXPECT_TRUE(index_.sources().empty());
  const auto first = index_.findOrCreateSource(SourceKind::dropbox, "Dropbox");
  const auto second = index_.findOrCreateSource(SourceKind::dropbox, "Anders");
  EXPECT_EQ(first.id, second.id);
  EXPECT_EQ(second.displayName, "Dropbox");
  const auto a = index_.addSource(SourceKind::localFolder, "Bilder", "/home/u/Bilder", "bookmark");
  const auto b = index_.addSource(SourceKind::localFolder, "Bilder", "/home/u/Bilder", "bookmark");
  EXPECT_NE(a.id, b.id);
  const auto all = index_.sources();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, SourceKind::dropbox);
  EXPECT_EQ(all[1], a);
  EXPECT_EQ(all[2], b);
}

TEST_F(AssetIndexSourcesTests, CursorLifecycle) {
  const auto source = index_.addSource(SourceKind::googleDrive, "Drive", "/Fotos", "folder-1");
  const auto id = *source.id;
  EXPECT_EQ(index_.syncCursor(id), std::nullopt);
  for (const std::string cursor : {"c-7", ""}) {
    index_.database().write([&](Connection& c) {
      c.execute("UPDATE sources SET syncCursor = ? WHERE id = ?", {cursor, id});
    });
    EXPECT_EQ(index_.syncCursor(id), cursor) << "an empty text is a cursor too";
  }
  // A new folder id or name leaves the cursor alone, while setSourceRoot() below clears it
  // together with the old path and folder id.
  index_.setRootFolderID(id, "folder-2");
  index_.renameSource(id, "Neu");
  EXPECT_EQ(index_.syncCursor(id), "");
  index_.setSourceRoot(id, std::nullopt, std::nullopt);
  const auto after = index_.sources().front();
  EXPECT_EQ(after.syncCursor, std::nullopt);
  EXPECT_EQ(after.rootPath, std::nullopt);
  EXPECT_EQ(after.rootFolderID, std::nullopt);
  EXPECT_EQ(after.displayName, "Neu");
  EXPECT_EQ(index_.syncCursor(999), std::nullopt);
  EXPECT_EQ(index_.source(id), after);
  EXPECT_EQ(index_.source(999), std::nullopt);
}

// Two folders whose photos are tied to each other in every way the schema
// knows: copies and series across them, faces named for a person, albums.
class SourceRemovalTests : public AssetIndexSourcesTests {
 protected:
  void SetUp() override {
    keep_ = *index_.addSource(SourceKind::localFolder, "A", "/a", std::nullopt).id;
    gone_ = *index_.addSource(SourceKind::localFolder, "B", "/b", std::nullopt).id;
    index_.database().write([&](Connection& c) {
      // The script below relies on this order: k1 to k3 get ids 1 to 3, g1 gets 4 and g2 gets 5.
      // So faces 1 and 2 lie on k2 and g1, and the album holds the same two photos.
      for (auto [source, remote] : {std::pair{keep_, "k1"}, {keep_, "k2"}, {keep_, "k3"}, {gone_, "g1"}, {gone_, "g2"}})
        Asset::make(source, remote, {}, dateFromMilliseconds(1'600'000'000'000)).insert(c);
      // k1 copies g1, g2 copies k2, k3 belongs to g1's series.
      c.executeScript(R"sql(
        UPDATE assets SET duplicateOf = 4 WHERE id = 1;
        UPDATE assets SET duplicateOf = 2 WHERE id = 5;
        UPDATE assets SET similarTo = 4 WHERE id = 3;
        INSERT INTO persons (id, name) VALUES (1, 'Ada');
        INSERT INTO faces (id, assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding)
          VALUES (1, 2, 0, 0, 1, 1, 1, x'00'), (2, 4, 0, 0, 1, 1, 1, x'00');
        INSERT INTO face_assignments (faceID, personID, origin) VALUES (1, 1, 'manual'), (2, 1, 'manual');
        INSERT INTO albums (id, name, createdAt) VALUES (1, 'Urlaub', '2024-01-01 00:00:00.000');
        INSERT INTO album_assets (albumID, assetID, addedAt) VALUES (1, 2, '2024-01-01 00:00:00.000'),
          (1, 4, '2024-01-01 00:00:00.000');
      )sql");
    });
  }

  std::int64_t count(const std::string& sql) {
    return index_.database().read([&](Connection& c) { return *c.fetchOne<std::int64_t>(sql); });
  }

  std::int64_t keep_ = 0, gone_ = 0;
};

TEST_F(SourceRemovalTests, DeletesThePhotosWithWhatHangsOnThemAndNothingElse) {
  const auto files = index_.sourceFiles(gone_);
  EXPECT_EQ(files.assetIDs, (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(files.faceIDs, (std::vector<std::int64_t>{2}));

  index_.removeSource(gone_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE sourceID = " + std::to_string(gone_)), 0);
  // k1 was a copy of g1 and k3 in its series, so both links must become NULL; g2's link to k2 went
  // with its row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE duplicateOf IS NOT NULL OR similarTo IS NOT NULL"), 0)
      << "copies and series of the other folder let go of the deleted photos";
  // What is left hangs on k2: its face, that face's assignment and its album entry. The person and
  // the album themselves stay.
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_assignments"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM album_assets"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM persons") + count("SELECT COUNT(*) FROM albums"), 2);
  EXPECT_EQ(index_.sources().size(), 1u);
  index_.database().write([](Connection& c) {
    EXPECT_EQ(c.fetchAll<std::string>("SELECT \"table\" FROM pragma_foreign_key_check").size(), 0u);
    EXPECT_EQ(c.fetchOne<std::int64_t>("PRAGMA foreign_keys"), 1) << "foreign keys are back on for other writes";
  });
  EXPECT_NO_THROW(index_.removeSource(12345));
}

// Most of the photos go by dropping the indexes and making them again.
TEST_F(SourceRemovalTests, RemovingMostOfThePhotosKeepsEveryIndexWhole) {
  // Name and definition of each index. Indexes SQLite makes by itself have no SQL text, and
  // without COALESCE the NULL would swallow the whole string, name included.
  const auto indexes = [&] {
    return index_.database().read([](Connection& c) {
      return c.fetchAll<std::string>(
          "SELECT name || ': ' || COALESCE(sql, '') FROM sqlite_master WHERE type = 'index' ORDER BY 1");
    });
  };
  const auto before = indexes();
  index_.removeSource(keep_);
  EXPECT_EQ(indexes(), before);
  // INDEXED BY makes the statement fail if it cannot use this index, so the count of 2, g1 and g2,
  // is read from the index made anew.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets INDEXED BY assets_timeline WHERE hidden = 0"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE duplicateOf IS NOT NULL OR similarTo IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces") + count("SELECT COUNT(*) FROM album_assets"), 2);
  index_.database().read([](Connection& c) {
    EXPECT_EQ(c.fetchOne<std::string>("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(c.fetchAll<std::string>("SELECT \"table\" FROM pragma_foreign_key_check").size(), 0u);
  });
}

// The removal does by hand what the foreign keys' actions would: a key added
// to the schema must be added to it too.
TEST_F(SourceRemovalTests, HandlesEveryForeignKeyThatPointsAtWhatItDeletes) {
  const auto keys = index_.database().read([](Connection& c) {
    return c.fetchAll<std::string>(
        "SELECT m.name || '.' || k.\"from\" FROM sqlite_master m, pragma_foreign_key_list(m.name) k\n"
        "WHERE m.type = 'table' AND k.\"table\" IN ('sources', 'assets', 'faces') ORDER BY 1");
  });
  // Keys that point at persons or albums are not asked for, because a removal deletes no rows
  // there.
  EXPECT_EQ(keys, (std::vector<std::string>{"album_assets.assetID", "assets.duplicateOf", "assets.similarTo",
                                            "assets.sourceID", "face_assignments.faceID", "faces.assetID"}));
}

TEST_F(SourceRemovalTests, AMarkedSourceAndItsPhotosAreShownNowhereAndTakeNoListing) {
  const auto shown = [&] {
    return index_.database().read([](Connection& c) {
      std::vector<std::int64_t> ids;
      for (const auto& item : TimelineQueries::timeline(c, TimelineFilter::all(), false)) ids.push_back(item.id);
      return std::pair{ids, TimelineQueries::sourceSummaries(c).size()};
    });
  };
  // k1 and g2 are missing as copies. The other three share one date, so the higher id comes first.
  ASSERT_EQ(shown(), (std::pair{std::vector<std::int64_t>{4, 3, 2}, std::size_t{2}}));

  index_.markRemoving(gone_);
  // k1 stays hidden for now: it still counts as a copy of g1 until the removal clears the link.
  EXPECT_EQ(shown(), (std::pair{std::vector<std::int64_t>{3, 2}, std::size_t{1}}));
  EXPECT_EQ(index_.removingSources(), std::vector<std::int64_t>{gone_});
  EXPECT_EQ(index_.sources().size(), 1u);
  EXPECT_EQ(index_.source(gone_), std::nullopt);
  EXPECT_NE(index_.findOrCreateSource(SourceKind::localFolder, "Neu").id, gone_);
  RemoteItem late;
  late.remoteID = "late";
  const ChangeBatch batch({RemoteChange::upsert(late)}, "c-2", false, false);
  // The root given is the one the source was added with, so only the mark can be the reason for
  // the refusal.
  EXPECT_EQ(index_.applyIfRootUnchanged(batch, gone_, {"/b", std::nullopt}), std::nullopt)
      << "a sync's last page does not bring the photos back";

  index_.removeSource(gone_);
  EXPECT_TRUE(index_.removingSources().empty());
  EXPECT_EQ(shown().first, (std::vector<std::int64_t>{3, 2, 1})) << "the copy of a deleted photo is one no more";
}

TEST_F(SourceRemovalTests, AStoppedRemovalDeletesNothingAndStaysMarked) {
  index_.database().write([&](Connection& c) {
    for (int i = 0; i < 2000; ++i) Asset::make(gone_, "more" + std::to_string(i), {}, {}).insert(c);
  });
  index_.markRemoving(gone_);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(index_.removeSource(gone_, stop.get_token()), CancellationError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE sourceID = " + std::to_string(gone_)), 2002);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces") + count("SELECT COUNT(*) FROM album_assets"), 4);
  EXPECT_EQ(index_.removingSources(), std::vector<std::int64_t>{gone_});

  // The index refuses: nothing is deleted either.
  index_.database().write([](Connection& c) {
    // Makes the delete of the source's row fail. A temporary trigger lives in its connection only
    // and vanishes with it.
    c.execute("CREATE TEMP TRIGGER refuse BEFORE DELETE ON sources BEGIN SELECT RAISE(ABORT, 'x'); END");
  });
  EXPECT_THROW(index_.removeSource(gone_), DatabaseError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 2005);
  // The links from k1 to g1 and from g2 to k2 are both still there: a failed removal must not
  // leave them cleared.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE duplicateOf IS NOT NULL"), 2);
  // SQLite keeps this setting per connection and a rollback does not restore it, so the removal
  // has to turn it on again when it fails, too.
  index_.database().write([](Connection& c) { EXPECT_EQ(c.fetchOne<std::int64_t>("PRAGMA foreign_keys"), 1); });
}

}  // namespace
}  // namespace pelvaro
