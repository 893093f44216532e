/*
 * Syncs real folders on disk through the local folder connector and checks index rows, thumbnails,
 * series of similar photos and duplicates. The tests write or copy pictures with chosen Exif dates
 * and file times, run the engine, then read the rows back by source and remote id. The two series
 * tests also pass the engine a hash step, which fills in the perceptual hashes and the links
 * between similar photos. File times are set before the sync, since they are part of what the
 * tests try out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "Connectors/LocalFolderConnector.h"
#include "ImageFixtures.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/PhotoSimilarity.h"
#include "Platform/ImageServices.h"
#include "SharedFixtures.h"
#include "SyncEngine/SyncEngine.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using namespace std::chrono;
using testing::makeJPEG;
using testing::TemporaryDirectory;
using testing::writeFile;

// One picture to write, with the values expected in the index afterwards. `remoteID` is also its
// path below the synced folder, so `Reise/beach.jpg` covers a subfolder.
struct GeneratedPhoto {
  std::string remoteID;
  int width;
  int height;
  const char* exifDate;
  Date capturedAt;  // the Exif date at offset +02:00, in UTC
};

// The real connector over a folder it has to walk, decode and read headers
// from: the whole path from file to index row and thumbnail file.
TEST(SyncEngineLocalFolderTests, SyncsAGeneratedFolderAndForgetsADeletedFile) {
  // The sizes cover landscape, portrait, square and one already below the thumbnail limit. The
  // second date lies two seconds before a new year, so a wrong offset could shift the year as
  // well.
  const std::vector<GeneratedPhoto> photos{
      {"landscape.jpg", 640, 480, "2021:03:04 11:11:12", sys_days{2021y / March / 4} + 9h + 11min + 12s},
      {"portrait.jpg", 300, 400, "2019:12:31 23:59:58", sys_days{2019y / December / 31} + 21h + 59min + 58s},
      {"small.jpg", 120, 90, "2020:06:01 08:00:00", sys_days{2020y / June / 1} + 6h},
      {"Reise/beach.jpg", 500, 500, "2022:08:15 14:30:00", sys_days{2022y / August / 15} + 12h + 30min},
  };
  TemporaryDirectory dir;
  const auto folder = dir / "Fotos";
  std::filesystem::create_directories(folder / "Reise");
  for (const auto& photo : photos)
    writeFile(folder / photo.remoteID,
              makeJPEG(photo.width, photo.height,
                       {{"Exif.Photo.DateTimeOriginal", photo.exifDate}, {"Exif.Photo.OffsetTimeOriginal", "+02:00"}}));

  AssetIndex index(PelvaroDatabase::inMemory());
  ThumbnailCache cache(dir / "Thumbnails");
  const auto sourceID = *index.addSource(SourceKind::localFolder, "Fotos", folder.string(), std::nullopt).id;
  const LocalFolderConnector connector(folder);
  SyncEngine engine(index, cache, 4, 2);  // batches of 2, so that the phase runs over several batches

  const auto first = engine.sync(sourceID, connector, {}, {});
  ASSERT_TRUE(first);
  // Four photos taken in, none removed, four thumbnails stored.
  EXPECT_EQ(*first, (SyncEngine::Report{4, 0, 4, 0, {}}));

  const auto idOf = [&](const std::string& remoteID) {
    return index.database().read([&](Connection& c) {
      return c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE sourceID = ? AND remoteID = ?",
                                      {sourceID, remoteID});
    });
  };
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo.remoteID);
    const auto id = idOf(photo.remoteID);
    ASSERT_TRUE(id);
    const auto asset = index.asset(*id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->state, AnalysisState::thumbnailed);
    EXPECT_TRUE(asset->detailsCheckedAt);
    EXPECT_EQ(asset->pixelWidth, photo.width);
    EXPECT_EQ(asset->pixelHeight, photo.height);
    EXPECT_EQ(asset->capturedAt, photo.capturedAt);

    // The stored file is a grid thumbnail: a JPEG within 256 px, never enlarged.
    const auto thumbnail = ImageServices::thumbnail(cache.fileOf(*id), 4096, ThumbnailOrigin::decodeImage);
    ASSERT_TRUE(thumbnail);
    // 640 × 480 gives 0.4 and thus 256 × 192. For 120 × 90 the quotient is about 2.13, and the cap
    // of 1 keeps the size as it is. The checks allow one pixel for rounding.
    const double scale = std::min(1.0, 256.0 / std::max(photo.width, photo.height));
    EXPECT_NEAR(thumbnail->width, photo.width * scale, 1);
    EXPECT_NEAR(thumbnail->height, photo.height * scale, 1);
  }

  // Read before the sync that removes the row; afterwards the id could no longer be looked up, and
  // the cache file is named by it.
  const auto deletedID = *idOf("portrait.jpg");
  std::filesystem::remove(folder / "portrait.jpg");
  const auto second = engine.sync(sourceID, connector, {}, {});
  ASSERT_TRUE(second);
  // The folder is listed anew, so the three remaining photos count as seen, and the missing file
  // counts as a removal although nothing reports it as deleted.
  EXPECT_EQ(*second, (SyncEngine::Report{3, 1, 0, 0, {}})) << "unchanged photos are not fetched again";
  EXPECT_FALSE(index.asset(deletedID));
  EXPECT_FALSE(std::filesystem::exists(cache.fileOf(deletedID)));
  EXPECT_EQ(index.assetCount(sourceID), 3);
  EXPECT_TRUE(cache.contains(*idOf("Reise/beach.jpg")));
}

// The application's hash step on a real sync: the three orientation variants of
// one portrait become one series under the earliest, and the timeline folds it.
TEST(SyncEngineLocalFolderTests, ASyncFindsSeriesOfSimilarPhotos) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  TemporaryDirectory dir;
  const auto folder = dir / "Fotos";
  std::filesystem::create_directories(folder);
  // The files get times 0, 3, 6 and 9 seconds after this point. The order of `names` is therefore
  // the order in time, and the first one is the earliest. The other portrait is just as close in
  // time, so closeness alone must not make it a member.
  const auto taken = std::filesystem::file_time_type::clock::now() - hours(24);
  const std::vector<std::string> names{"hopper_orientation_3.jpg", "hopper_orientation_6.jpg",
                                       "hopper_orientation_8.jpg", "curie_portrait_md.jpg"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::filesystem::copy_file(testing::fixturePhoto(names[i]), folder / names[i]);
    std::filesystem::last_write_time(folder / names[i], taken + seconds(3 * i));
  }

  AssetIndex index(PelvaroDatabase::inMemory());
  ThumbnailCache cache(dir / "Thumbnails");
  const auto sourceID = *index.addSource(SourceKind::localFolder, "Fotos", folder.string(), std::nullopt).id;
  // The hash step is the optional last argument; the first test runs without it.
  SyncEngine engine(index, cache, 4, 8, SyncEngine::similarityHashStep());
  ASSERT_TRUE(engine.sync(sourceID, LocalFolderConnector(folder), {}, {}));

  std::map<std::string, Asset> assets;
  index.database().read([&](Connection& c) {
    for (auto& asset : c.fetchAll<Asset>("SELECT * FROM assets")) assets.emplace(asset.remoteID, asset);
  });
  ASSERT_EQ(assets.size(), names.size());
  for (const auto& [name, asset] : assets) EXPECT_TRUE(asset.perceptualHash) << name;
  // Members of a series hold the row id of its first photo in `similarTo`. That photo's own field
  // stays empty, as does that of a photo in no series.
  const auto best = *assets.at(names[0]).id;
  EXPECT_EQ(assets.at(names[0]).similarTo, std::nullopt);
  EXPECT_EQ(assets.at(names[1]).similarTo, best);
  EXPECT_EQ(assets.at(names[2]).similarTo, best);
  EXPECT_EQ(assets.at(names[3]).similarTo, std::nullopt);

  const auto timeline =
      index.database().read([](Connection& c) { return AssetIndex::timeline(c, TimelineFilter::all(), true); });
  // Three variants fold into one item, and the fourth photo stands alone.
  ASSERT_EQ(timeline.size(), 2u) << "the series and the other portrait";
  const auto shown =
      std::find_if(timeline.begin(), timeline.end(), [&](const TimelineItem& item) { return item.id == best; });
  ASSERT_NE(shown, timeline.end());
  // Counts the folded photos without the one shown: 3 − 1 = 2.
  EXPECT_EQ(shown->similarCount(), 2);
}

// A folder copied in one go: file times seconds apart, camera dates days
// apart, all one picture. Grouped by the file times it would fold into one
// series. The photos are dated with their thumbnails, before the first
// grouping, and after the syncs the stored series are what a fresh regroup
// gives; the copy of a photo in another folder is no member.
TEST(SyncEngineLocalFolderTests, SeriesAfterASyncFollowTheCameraDatesAndLeaveCopiesOut) {
  TemporaryDirectory dir;
  const auto camera = dir / "Kamera";
  const auto copies = dir / "Kopien";
  std::filesystem::create_directories(camera);
  std::filesystem::create_directories(copies);
  // `a` and `b` are five seconds apart, the others at least about two days from their neighbours,
  // so the camera dates allow just one series, `a` with `b`.
  const std::vector<std::pair<std::string, const char*>> photos{{"a.jpg", "2020:05:01 10:00:00"},
                                                                {"b.jpg", "2020:05:01 10:00:05"},
                                                                {"c.jpg", "2020:05:03 10:00:00"},
                                                                {"d.jpg", "2020:05:05 10:00:00"},
                                                                {"e.jpg", "2020:05:07 10:00:00"}};
  const auto copied = std::filesystem::file_time_type::clock::now() - hours(1);
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto file = camera / photos[i].first;
    // All five have the same size and differ in the date alone, so the pictures give no reason to
    // keep them apart.
    writeFile(file, makeJPEG(64, 48, {{"Exif.Photo.DateTimeOriginal", photos[i].second}}));
    // By file time the five lie within four seconds, which is the trap: grouped by these times
    // they would all belong together.
    std::filesystem::last_write_time(file, copied + seconds(i));
  }
  // A byte-for-byte copy in a folder that is synced as a source of its own.
  std::filesystem::copy_file(camera / "c.jpg", copies / "c.jpg");

  AssetIndex index(PelvaroDatabase::inMemory());
  ThumbnailCache cache(dir / "Thumbnails");
  const auto cameraID = *index.addSource(SourceKind::localFolder, "Kamera", camera.string(), std::nullopt).id;
  const auto copiesID = *index.addSource(SourceKind::localFolder, "Kopien", copies.string(), std::nullopt).id;
  // Counts the rows of both sources whose details have not been checked yet.
  const auto undated = [&] {
    return index.database().read([](Connection& c) {
      return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets WHERE detailsCheckedAt IS NULL");
    });
  };
  std::vector<std::int64_t> undatedWhenGrouped;
  // Wraps the real step and notes the number of undated rows just before each run. With batches of
  // 2 the five photos need several batches, so a grouping that ran too early would leave a number
  // above 0 here.
  SyncEngine engine(index, cache, 4, 2,
                    [&, step = SyncEngine::similarityHashStep()](const AssetIndex& i, const ThumbnailCache& t) {
                      undatedWhenGrouped.push_back(undated());
                      step(i, t);
                    });
  ASSERT_TRUE(engine.sync(cameraID, LocalFolderConnector(camera), {}, {}));
  ASSERT_TRUE(engine.sync(copiesID, LocalFolderConnector(copies), {}, {}));
  // Holds only if each recorded count is 0. `ssize` is signed like the result of `count`, so the
  // comparison does not mix signs.
  EXPECT_EQ(std::ranges::count(undatedWhenGrouped, 0), std::ranges::ssize(undatedWhenGrouped));

  using Grouping = std::map<std::pair<std::int64_t, std::string>, std::optional<std::int64_t>>;
  // Keyed by source and remote id, because `c.jpg` exists in both folders and one would overwrite
  // the other under its name alone.
  const auto grouping = [&] {
    Grouping stored;
    index.database().read([&](Connection& c) {
      for (const auto& asset : c.fetchAll<Asset>("SELECT * FROM assets"))
        stored[{asset.sourceID, asset.remoteID}] = asset.similarTo;
    });
    return stored;
  };
  // Taken before `regroup` rewrites the links, so that the two states can be compared.
  const auto afterSync = grouping();
  PhotoSimilarity::regroup(index.database());
  EXPECT_EQ(grouping(), afterSync) << "a fresh regroup changes nothing";

  const auto idOf = [&](std::int64_t sourceID, const std::string& remoteID) {
    return index.database().read([&](Connection& c) {
      return *c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE sourceID = ? AND remoteID = ?",
                                       {sourceID, remoteID});
    });
  };
  Grouping expected;
  // Starts with no photo in a series; the next line then replaces the entry of `b.jpg`, the single
  // member, with the row of `a.jpg`.
  for (const auto& [name, date] : photos) expected[{cameraID, name}] = std::nullopt;
  expected[{cameraID, "b.jpg"}] = idOf(cameraID, "a.jpg");
  expected[{copiesID, "c.jpg"}] = std::nullopt;
  EXPECT_EQ(afterSync, expected);
  // The copy is linked through `duplicateOf` instead of `similarTo`, and points to the photo in
  // the folder synced first.
  EXPECT_EQ(index.asset(idOf(copiesID, "c.jpg"))->duplicateOf, idOf(cameraID, "c.jpg"));
}

}  // namespace
}  // namespace pelvaro
