/*
 * Checks how AssetIndex keeps albums: names, members and their order, merging, hiding and
 * deletion. SetUp stores nine photos, and the tests change albums through the index's own methods.
 * The results are read back in two ways, as raw (asset id, position) rows through members() and as
 * summaries with counts through albums(). Literal photo ids work because a new in-memory database
 * numbers its rows from 1.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <numeric>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Ids = std::vector<std::int64_t>;

class AlbumsTests : public ::testing::Test {
 protected:
  void SetUp() override {
    index_.database().write([](Connection& c) {
      // Goes in first, since the photos name it by its id 1; they themselves get the ids 1 to 9.
      SourceAccount{std::nullopt, SourceKind::localFolder, "Bilder", {}, "/bilder", {}}.insert(c);
      for (int i = 1; i <= 9; ++i) Asset::make(1, "r" + std::to_string(i), std::nullopt, std::nullopt).insert(c);
    });
  }

  // (asset id, position) of an album, in album order.
  std::vector<std::pair<std::int64_t, std::int64_t>> members(std::int64_t albumID) {
    return index_.database().read([&](Connection& c) {
      std::vector<std::pair<std::int64_t, std::int64_t>> rows;
      c.forEachRow("SELECT assetID, position FROM album_assets WHERE albumID = ? ORDER BY position, addedAt, assetID",
                   {albumID},
                   [&](const Row& row) { rows.emplace_back(row.get<std::int64_t>(0), row.get<std::int64_t>(1)); });
      return rows;
    });
  }

  std::vector<AlbumSummary> albums() {
    return index_.database().read([](Connection& c) { return AssetIndex::albumSummaries(c); });
  }

  AssetIndex index_{PelvaroDatabase::inMemory()};
};

TEST_F(AlbumsTests, CreateTrimsTheNameAndFindsItWithoutRegardToCase) {
  const auto reise = index_.createAlbum(AlbumKind::category, "  Reise nach Rom\n");
  EXPECT_EQ(index_.createAlbum(AlbumKind::category, "REISE NACH ROM"), reise);
  const auto gallery = index_.createAlbum(AlbumKind::gallery, "Reise nach Rom");
  EXPECT_NE(gallery, reise);
  EXPECT_THAT(albums(), ElementsAre(AlbumSummary{reise, AlbumKind::category, "Reise nach Rom", 0},
                                    AlbumSummary{gallery, AlbumKind::gallery, "Reise nach Rom", 0}));
}

TEST_F(AlbumsTests, EmptyNamesAreRefusedBeforeTheDatabase) {
  const auto album = index_.createAlbum(AlbumKind::category, "Alt");
  // The last name is made of a no-break space, a line separator and an ideographic space, so
  // blanks outside ASCII count too.
  for (const std::string name : {"", " \t\r\n", "\u00a0\u2028\u3000"}) {
    EXPECT_THROW(index_.createAlbum(AlbumKind::gallery, name), OrganizingError) << name;
    EXPECT_THROW(index_.renameAlbum(album, name), OrganizingError) << name;
  }
  try {
    index_.renameAlbum(album, "\n");
  } catch (const OrganizingError& error) {
    EXPECT_STREQ(error.what(), "Der Name darf nicht leer sein.");
  }
  EXPECT_THAT(albums(), ElementsAre(AlbumSummary{album, AlbumKind::category, "Alt", 0}));
}

TEST_F(AlbumsTests, NamesKeepTheirInsideAndNonBlankEnds) {
  // Just the ends are trimmed: double spaces and line breaks inside stay. The byte \xff is no
  // valid UTF-8 and is kept as it is, while the space after it goes.
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"\u00a0Sommer  2024\u2029", "Sommer  2024"},
      {"Ölfeld", "Ölfeld"},
      {"\tA\nB\t", "A\nB"},
      {"\xff ", "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkedName(c.given), c.stored) << c.given;
}

TEST_F(AlbumsTests, RenamingOntoAnotherAlbumOfTheKindMergesIntoIt) {
  const auto a = index_.createAlbum(AlbumKind::gallery, "Strand");
  const auto b = index_.createAlbum(AlbumKind::gallery, "Meer");
  index_.addToAlbum({1, 2, 3}, a);
  index_.addToAlbum({4, 2}, b);
  EXPECT_EQ(index_.renameAlbum(a, " MEER "), b) << "the album carrying the name";
  // Photos of "Strand" go behind the end of "Meer", at 2 plus their old position: 1 lands on 2, 3
  // on 4. Photo 2 is already there and keeps its place 1, which leaves 3 unused.
  EXPECT_THAT(members(b), ElementsAre(std::pair{4, 0}, std::pair{2, 1}, std::pair{1, 2}, std::pair{3, 4}));
  EXPECT_THAT(albums(), ElementsAre(AlbumSummary{b, AlbumKind::gallery, "Meer", 4}));
}

TEST_F(AlbumsTests, RenamingWithoutTargetChangesOnlyTheName) {
  const auto category = index_.createAlbum(AlbumKind::category, "Urlaub");
  const auto gallery = index_.createAlbum(AlbumKind::gallery, "Ferien");
  index_.addToAlbum({1}, category);
  // A gallery has this name, but names are compared within a kind, so nothing merges. The next
  // call changes an album's own name in case alone, and after it an unknown id is ignored.
  EXPECT_EQ(index_.renameAlbum(category, "Ferien"), category);
  index_.renameAlbum(gallery, "FERIEN");
  index_.renameAlbum(77, "Nichts");
  EXPECT_THAT(albums(), UnorderedElementsAre(AlbumSummary{category, AlbumKind::category, "Ferien", 1},
                                             AlbumSummary{gallery, AlbumKind::gallery, "FERIEN", 0}));
}

TEST_F(AlbumsTests, AddingAppendsNewPhotosBehindTheEnd) {
  const auto gallery = index_.createAlbum(AlbumKind::gallery, "G");
  index_.addToAlbum({7, 8, 7}, gallery);
  EXPECT_THAT(members(gallery), ElementsAre(std::pair{7, 0}, std::pair{8, 1}));
  index_.addToAlbum({8, 9}, gallery);
  EXPECT_THAT(members(gallery), ElementsAre(std::pair{7, 0}, std::pair{8, 1}, std::pair{9, 2}));
  // Removal leaves a gap and skips 42, which is no member. The next photo then gets the highest
  // position plus one, 3; counting members would give 2, which photo 9 holds.
  index_.removeFromAlbum({8, 42}, gallery);
  EXPECT_THAT(members(gallery), ElementsAre(std::pair{7, 0}, std::pair{9, 2}));
  index_.addToAlbum({1}, gallery);
  EXPECT_THAT(members(gallery), ElementsAre(std::pair{7, 0}, std::pair{9, 2}, std::pair{1, 3}));
}

TEST_F(AlbumsTests, AddingAMissingPhotoStoresNothing) {
  const auto category = index_.createAlbum(AlbumKind::category, "K");
  // 1 and 2 exist, but the failure on 1000 leaves them out as well: the call adds all or nothing.
  EXPECT_THROW(index_.addToAlbum({1, 2, 1000}, category), DatabaseError);
  EXPECT_TRUE(members(category).empty());
  EXPECT_THROW(index_.addToAlbum({1}, 1000), DatabaseError);
}

TEST_F(AlbumsTests, ReorderPutsTheGivenMembersFirstAndRenumbers) {
  const auto gallery = index_.createAlbum(AlbumKind::gallery, "G");
  index_.addToAlbum({1, 3, 5}, gallery);
  // 42 is no member and the second 5 repeats the first, so both are skipped; 1 was not named and
  // follows. Later the empty list keeps the order 5, 1 and closes the gap left by 3.
  index_.reorderAlbum(gallery, {5, 42, 3, 5});
  EXPECT_THAT(members(gallery), ElementsAre(std::pair{5, 0}, std::pair{3, 1}, std::pair{1, 2}));
  index_.removeFromAlbum({3}, gallery);
  index_.reorderAlbum(gallery, {});
  EXPECT_THAT(members(gallery), ElementsAre(std::pair{5, 0}, std::pair{1, 1}));
}

TEST_F(AlbumsTests, HidingKeepsAlbumsAndDeletingAnAlbumKeepsPhotos) {
  const auto gallery = index_.createAlbum(AlbumKind::gallery, "G");
  const auto category = index_.createAlbum(AlbumKind::category, "K");
  index_.addToAlbum({2, 1}, gallery);
  index_.addToAlbum({1, 2}, category);
  index_.setHidden({1}, true);
  Ids galleryIDs;
  for (const auto& asset : index_.albumAssets(gallery)) galleryIDs.push_back(*asset.id);
  EXPECT_EQ(galleryIDs, (Ids{2, 1}));
  // Photo 1 is hidden: the gallery still lists and counts it, the category's count leaves it out.
  EXPECT_THAT(albums(), ElementsAre(AlbumSummary{gallery, AlbumKind::gallery, "G", 2},
                                    AlbumSummary{category, AlbumKind::category, "K", 1}));
  index_.deleteAlbum(gallery);
  index_.deleteAlbum(gallery);
  EXPECT_THAT(albums(), ElementsAre(AlbumSummary{category, AlbumKind::category, "K", 1}));
  EXPECT_EQ(index_.orderedAssets({1, 2}).size(), 2u);
}

TEST_F(AlbumsTests, HidingRunsInChunksWithinTheArgumentLimit) {
  index_.database().write([](Connection& c) {
    // SQLite now refuses statements with more than 501 bound values, room for 500 ids and one
    // more. Binding 1,201 ids therefore takes at least three statements.
    sqlite3_limit(c.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 501);
    // Continues after the nine of SetUp, so that the ids 1 to 1,201 exist without a gap, as the
    // iota below assumes.
    for (int i = 10; i <= 1'201; ++i) Asset::make(1, "r" + std::to_string(i), std::nullopt, std::nullopt).insert(c);
  });
  Ids ids(1'201);
  std::iota(ids.begin(), ids.end(), 1);
  index_.setHidden(ids, true);
  const auto hidden = [&] { return index_.database().read([](Connection& c) { return AssetIndex::hiddenCount(c); }); };
  EXPECT_EQ(hidden(), 1'201);
  index_.setHidden(ids, false);
  EXPECT_EQ(hidden(), 0);
}

}  // namespace
}  // namespace pelvaro
