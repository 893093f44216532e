#include <gtest/gtest.h>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"

namespace pelvaro {
namespace {

class AssetIndexSourcesTests : public ::testing::Test {
 protected:
  AssetIndex index_{PelvaroDatabase::inMemory()};
};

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

TEST_F(AssetIndexSourcesTests, RemoveSourceReturnsItsPhotosAndLeavesNothingBehind) {
  const auto keep = *index_.addSource(SourceKind::localFolder, "A", "/a", std::nullopt).id;
  const auto gone = *index_.addSource(SourceKind::localFolder, "B", "/b", std::nullopt).id;
  const auto empty = *index_.addSource(SourceKind::localFolder, "C", "/c", std::nullopt).id;
  index_.database().write([&](Connection& c) {
    for (auto [source, remote] : {std::pair{gone, "x"}, {gone, "y"}, {keep, "z"}})
      Asset::make(source, remote, {}, {}).insert(c);
    c.execute("UPDATE assets SET duplicateOf = 1 WHERE remoteID = 'z'");
  });
  EXPECT_TRUE(index_.removeSource(empty).empty());
  EXPECT_EQ(index_.removeSource(gone), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(index_.removeSource(12345).empty());
  index_.database().read([](Connection& c) {
    EXPECT_EQ(*c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets"), 1);
    EXPECT_EQ(c.fetchOne<std::optional<std::int64_t>>("SELECT duplicateOf FROM assets").value(), std::nullopt);
  });
  EXPECT_EQ(index_.sources().size(), 1u);
}

}  // namespace
}  // namespace pelvaro
