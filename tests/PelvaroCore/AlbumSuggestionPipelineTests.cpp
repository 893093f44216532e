/*
 * Runs AssetIndex::albumSuggestions over an in-memory database and checks which suggestions come
 * back, in what order and with which photos. The tests fill sources and photos through the
 * fixture's helpers, call run() and compare mainly ids, which read "photos:", "folder:" or "trip:"
 * followed by the album, by the source and path, or by the day. The same ids are the keys for
 * dismissing a suggestion or storing a place title, and a later run() sees what earlier steps
 * stored. Literal ids such as "folder:1:/Rom" need the local source to be the first one added.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Dates.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "StatementLog.h"

namespace pelvaro {
namespace {

using testing::at;
using testing::berlin;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AlbumSuggestionPipelineTests : public ::testing::Test {
 protected:
  std::int64_t addSource(SourceKind kind, std::optional<std::string> rootPath = std::nullopt) {
    return index_.database().write([&](Connection& c) {
      SourceAccount source{std::nullopt, kind, "Quelle", {}, std::move(rootPath), {}};
      source.insert(c);
      return *source.id;
    });
  }
  std::int64_t addPhoto(std::int64_t sourceID, const std::string& remoteID, std::optional<std::string> path,
                        std::optional<Date> date, std::optional<std::int64_t> duplicateOf = std::nullopt) {
    return index_.database().write([&](Connection& c) {
      auto asset = Asset::make(sourceID, remoteID, std::move(path), date);
      asset.duplicateOf = duplicateOf;
      asset.insert(c);
      return *asset.id;
    });
  }
  // `count` photos in `folder` of a local source, a day apart from `first`.
  std::vector<std::int64_t> addFolder(std::int64_t sourceID, const std::string& folder, int count,
                                      Date first = at("2019-06-01 12:00:00")) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      // folder starts with a slash: "/Rom" gives the remote id "/Rom/0.jpg" and, after substr(1),
      // the path "Rom/0.jpg", while suggestion ids write "/Rom" again. Without that slash
      // substr(1) would cut off the first letter.
      const auto name = folder + "/" + std::to_string(i) + ".jpg";
      ids.push_back(addPhoto(sourceID, name, name.substr(1), first + std::chrono::hours(24) * i));
    }
    return ids;
  }
  std::vector<AlbumSuggestion> run(const std::vector<PhotosAlbumInput>& albums = {}) {
    return index_.albumSuggestions(albums, berlin, "de_DE");
  }
  static std::vector<std::string> ids(const std::vector<AlbumSuggestion>& suggestions) {
    std::vector<std::string> result;
    for (const auto& s : suggestions) result.push_back(s.id);
    return result;
  }

  AssetIndex index_{PelvaroDatabase::inMemory()};
};

TEST_F(AlbumSuggestionPipelineTests, AnEmptyIndexGivesNothingAndReadsNoLibraryWithoutAlbums) {
  testing::StatementLog log(index_.database());
  EXPECT_THAT(run(), IsEmpty());
  // Counts add up over the log. The 0 shows that no photos are looked up when no albums are
  // passed; the 1 after the second run shows that the searched text does match the query, without
  // which the 0 would prove nothing.
  EXPECT_EQ(log.count("SELECT COALESCE(a.duplicateOf, a.id) AS id, a.remoteID"), 0);
  EXPECT_THAT(run({{"A", "Album", {"x", "y", "z"}}}), IsEmpty());
  EXPECT_EQ(log.count("SELECT COALESCE(a.duplicateOf, a.id) AS id, a.remoteID"), 1);
}

TEST_F(AlbumSuggestionPipelineTests, PhotosLibraryAlbums) {
  const auto library = addSource(SourceKind::photoKit);
  const auto a = addPhoto(library, "a", std::nullopt, at("2020-05-03 10:00:00"));
  const auto b = addPhoto(library, "b", std::nullopt, at("2020-05-01 10:00:00"));
  const auto c = addPhoto(library, "c", std::nullopt, std::nullopt);
  const auto d = addPhoto(library, "d", std::nullopt, std::nullopt);
  // An album needs three entries found in the index: A1 has two, as "gone" is unknown, while A3
  // passes with one photo named three times and yields it once. Dated photos come first in time
  // order, so A2 gives b (1 May), a (3 May), then c without a date. A5 has no dates and keeps the
  // album's order, d before c. A title left blank by trimming, as in A4, gives no suggestion.
  const struct {
    PhotosAlbumInput album;
    std::optional<AlbumSuggestion> suggestion;
  } cases[] = {
      {{"A1", "Zwei", {"a", "b", "gone"}}, std::nullopt},
      {{"A2", " Mai ", {"a", "b", "c"}},
       AlbumSuggestion{"photos:A2",
                       SuggestionKind::photosAlbum,
                       "Mai",
                       {b, a, c},
                       at("2020-05-01 10:00:00"),
                       at("2020-05-03 10:00:00"),
                       {}}},
      {{"A3", "Dreimal", {"a", "a", "a"}},
       AlbumSuggestion{"photos:A3",
                       SuggestionKind::photosAlbum,
                       "Dreimal",
                       {a},
                       at("2020-05-03 10:00:00"),
                       at("2020-05-03 10:00:00"),
                       {}}},
      {{"A4", " \n ", {"a", "b", "c"}}, std::nullopt},
      {{"A5", "Ohne Datum", {"d", "c", "d"}},
       AlbumSuggestion{"photos:A5", SuggestionKind::photosAlbum, "Ohne Datum", {d, c}, std::nullopt, std::nullopt, {}}},
  };
  for (const auto& x : cases) {
    const auto result = run({x.album});
    if (x.suggestion) {
      EXPECT_THAT(result, ElementsAre(*x.suggestion)) << x.album.id;
    } else {
      EXPECT_THAT(result, IsEmpty()) << x.album.id;
    }
  }
  // Both albums hold the same photos, so the titles decide: case is ignored and digits compare as
  // numbers, 2 before 10. A plain byte comparison would put "Album 10" first.
  EXPECT_THAT(ids(run({{"X", "Album 10", {"a", "b", "c"}}, {"Y", "album 2", {"a", "b", "c"}}})),
              ElementsAre("photos:Y", "photos:X"));
}

TEST_F(AlbumSuggestionPipelineTests, FolderPathsOfDropboxAreRelativeToItsRootAndCopiesReadAsTheirPrimaries) {
  // The root is spelled "/Fotos" and the paths "/fotos/...", so the prefix has to be matched
  // without regard to case before it is cut off, leaving "/Rom".
  const auto dropbox = addSource(SourceKind::dropbox, "/Fotos");
  for (int i = 0; i < 8; ++i)
    addPhoto(dropbox, "r" + std::to_string(i), "/fotos/Rom/" + std::to_string(i) + ".jpg", at("2019-06-01 12:00:00"));
  const auto local = addSource(SourceKind::localFolder);
  std::vector<std::int64_t> originals;
  for (int i = 0; i < 8; ++i)
    originals.push_back(
        addPhoto(local, "p" + std::to_string(i), "Paris/" + std::to_string(i) + ".jpg", at("2018-06-01 12:00:00")));
  // Copies of the Paris photos in a subfolder read as the same photos, so the
  // deeper folder stands for both.
  for (int i = 0; i < 8; ++i)
    addPhoto(local, "c" + std::to_string(i), "Paris/Kopie/" + std::to_string(i) + ".jpg", at("2018-06-01 12:00:00"),
             originals[static_cast<std::size_t>(i)]);
  const auto outside = addSource(SourceKind::dropbox, "/Fotos");
  for (int i = 0; i < 8; ++i)
    addPhoto(outside, "o" + std::to_string(i), "/Andere/Wien/" + std::to_string(i), at("2017-06-01 12:00:00"));
  const auto empty = addSource(SourceKind::dropbox, "");
  for (int i = 0; i < 8; ++i)
    addPhoto(empty, "e" + std::to_string(i), "/Fotos/Oslo/" + std::to_string(i), at("2016-06-01 12:00:00"));

  // The groups were dated 2019, 2018, 2017 and 2016, and the folders are expected newest first.
  const auto result = run();
  EXPECT_THAT(ids(result), ElementsAre("folder:" + std::to_string(dropbox) + ":/Rom",
                                       "folder:" + std::to_string(local) + ":/Paris/Kopie",
                                       "folder:" + std::to_string(outside) + ":/Andere/Wien",
                                       "folder:" + std::to_string(empty) + ":/Fotos/Oslo"));
  // The folder holds nothing but copies, yet the suggestion names the originals' ids.
  EXPECT_EQ(result[1].assetIDs, originals);
}

TEST_F(AlbumSuggestionPipelineTests, NamesAndAlbumsThatAlreadyHoldThePhotosCloseASuggestion) {
  const auto local = addSource(SourceKind::localFolder);
  const auto rom = addFolder(local, "/Rom", 10);
  addFolder(local, "/Paris", 10, at("2018-06-01 12:00:00"));
  ASSERT_THAT(ids(run()), ElementsAre("folder:1:/Rom", "folder:1:/Paris"));

  // The album is empty, so its name alone closes the suggestion: the folder's name and the year of
  // its photos, compared without regard to case.
  index_.createAlbum(AlbumKind::gallery, "rom 2019");
  EXPECT_THAT(ids(run()), ElementsAre("folder:1:/Paris"));

  const auto paris = index_.database().read(
      [](Connection& c) { return c.fetchAll<std::int64_t>("SELECT id FROM assets WHERE path LIKE 'Paris/%'"); });
  // A name unlike the suggestion's leaves the share of photos already held to close it. The limit
  // is four fifths, equality included.
  const auto album = index_.createAlbum(AlbumKind::category, "Etwas");
  index_.addToAlbum({paris.begin(), paris.begin() + 7}, album);
  EXPECT_THAT(ids(run()), ElementsAre("folder:1:/Paris"));  // 7 × 5 < 10 × 4
  index_.addToAlbum({paris[7]}, album);
  EXPECT_THAT(ids(run()), IsEmpty());  // 8 × 5 ≥ 10 × 4
  (void)rom;
}

TEST_F(AlbumSuggestionPipelineTests, DismissedAndAdoptedKeysStayClosed) {
  const auto local = addSource(SourceKind::localFolder);
  addFolder(local, "/Rom", 10);
  addFolder(local, "/Paris", 10, at("2018-06-01 12:00:00"));
  index_.dismissSuggestion("folder:1:/Rom");
  EXPECT_THAT(ids(run()), ElementsAre("folder:1:/Paris"));
  index_.dismissSuggestion("folder:1:/Rom");  // twice is harmless
  const auto paris = run()[0];
  // No name is passed and the album is still created, whereas the next test shows a blank name
  // being refused.
  const auto album = index_.acceptSuggestion(paris, AlbumKind::gallery, std::nullopt);
  EXPECT_THAT(ids(run()), IsEmpty());
  EXPECT_EQ(index_.albumAssets(album).size(), 10u);

  // Restoring brings back the dismissed suggestion but not Paris, whose album still exists.
  // Deleting that album then reopens Paris, so an acceptance closes a suggestion no longer than
  // its album lives.
  index_.restoreDismissedSuggestions();
  EXPECT_THAT(ids(run()), ElementsAre("folder:1:/Rom"));
  index_.deleteAlbum(album);
  EXPECT_THAT(ids(run()), ElementsAre("folder:1:/Rom", "folder:1:/Paris"));
}

TEST_F(AlbumSuggestionPipelineTests, AcceptingSkipsDeletedPhotosAndLeavesNothingOnFailure) {
  const auto local = addSource(SourceKind::localFolder);
  const auto rom = addFolder(local, "/Rom", 10);
  const auto suggestion = run()[0];
  EXPECT_THROW(index_.acceptSuggestion(suggestion, AlbumKind::category, " \t"), OrganizingError);

  // A sync deleted two photos after the suggestion was computed.
  index_.database().write([&](Connection& c) { c.execute("DELETE FROM assets WHERE id IN (?, ?)", {rom[2], rom[5]}); });
  // Makes the acceptance fail when it inserts into album_suggestions. RAISE(ABORT) by itself
  // undoes just the failing statement, so the album count of 0 below needs the whole acceptance to
  // be rolled back. A TEMP trigger exists on one connection alone, which has to be the one the
  // acceptance writes through.
  index_.database().write([](Connection& c) {
    c.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON album_suggestions BEGIN SELECT RAISE(ABORT, 'voll'); END");
  });
  EXPECT_THROW(index_.acceptSuggestion(suggestion, AlbumKind::category, "Rom"), DatabaseError);
  EXPECT_EQ(
      index_.database().read([](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM albums"); }),
      0);
  index_.database().write([](Connection& c) { c.execute("DROP TRIGGER temp.refuse"); });

  const auto album = index_.acceptSuggestion(suggestion, AlbumKind::category, " Rom ");
  std::vector<std::int64_t> members;
  for (const auto& asset : index_.albumAssets(album)) members.push_back(*asset.id);
  EXPECT_THAT(members, ElementsAre(rom[0], rom[1], rom[3], rom[4], rom[6], rom[7], rom[8], rom[9]));
  EXPECT_EQ(index_.createAlbum(AlbumKind::category, "rom"), album);
}

TEST_F(AlbumSuggestionPipelineTests, TripsTakeTheirStoredPlaceTitleAndComeFirst) {
  const auto local = addSource(SourceKind::localFolder);
  // 40 photos at one position, ten days apart over 390 days, against the 12 below at another
  // position within eleven hours: just the second group becomes a trip. Asset::make takes no
  // position, hence the separate UPDATE.
  for (int i = 0; i < 40; ++i) {
    const auto id = addPhoto(local, "h" + std::to_string(i), std::nullopt,
                             at("2020-01-01 12:00:00") + std::chrono::hours(24 * 10) * i);
    index_.database().write(
        [&](Connection& c) { c.execute("UPDATE assets SET latitude = 52.52, longitude = 13.40 WHERE id = ?", {id}); });
  }
  for (int i = 0; i < 12; ++i) {
    const auto id =
        addPhoto(local, "t" + std::to_string(i), std::nullopt, at("2023-08-03 08:00:00") + std::chrono::hours(i));
    index_.database().write(
        [&](Connection& c) { c.execute("UPDATE assets SET latitude = 41.9, longitude = 12.49 WHERE id = ?", {id}); });
  }
  // Photos without a position (or with half of one) taken during the trip join it.
  const auto unlocated = addPhoto(local, "u1", std::nullopt, at("2023-08-03 20:00:00"));
  // One hour before the first located photo at 08:00, as "u1" is one hour after the last at 19:00,
  // so the trip reaches beyond its located photos. "u3", two days later, stays out, which makes 12
  // + 2 = 14 photos.
  const auto halfLocated = addPhoto(local, "u2", std::nullopt, at("2023-08-03 07:00:00"));
  index_.database().write(
      [&](Connection& c) { c.execute("UPDATE assets SET latitude = 41.9 WHERE id = ?", {halfLocated}); });
  addPhoto(local, "u3", std::nullopt, at("2023-08-05 12:00:00"));
  // Newer than the trip and still expected last: the kind ranks before the date, trips first, then
  // library albums, then folders.
  addFolder(local, "/Paris", 10, at("2024-06-01 12:00:00"));
  const auto library = addSource(SourceKind::photoKit);
  for (const char* remote : {"a", "b", "c"}) addPhoto(library, remote, std::nullopt, std::nullopt);
  // Carries the very title the trip has until a place title is stored, and the trip is still
  // offered: at that stage a name match does not close it.
  index_.createAlbum(AlbumKind::category, "2023");

  auto result = run({{"L", "Ferien", {"a", "b", "c"}}});
  ASSERT_THAT(ids(result), ElementsAre("trip:2023-08-03", "photos:L", "folder:1:/Paris"));
  EXPECT_EQ(result[0].title, "2023");
  EXPECT_TRUE(result[0].needsPlaceTitle());
  EXPECT_EQ(result[0].assetIDs.size(), 14u);
  EXPECT_EQ(result[0].assetIDs.front(), halfLocated);
  EXPECT_EQ(result[0].assetIDs.back(), unlocated);

  index_.setPlaceTitle("trip:2023-08-03", "Rom 2023");
  result = run();
  EXPECT_EQ(result[0].title, "Rom 2023");
  EXPECT_FALSE(result[0].needsPlaceTitle());
  // With the place title stored, the album name does count and closes the trip. The library album
  // is missing from the last list because run() gets no albums.
  index_.createAlbum(AlbumKind::gallery, "ROM 2023");
  EXPECT_THAT(ids(run()), ElementsAre("folder:1:/Paris"));
}

}  // namespace
}  // namespace pelvaro
