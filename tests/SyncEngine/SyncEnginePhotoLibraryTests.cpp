/*
 * Runs three syncs of one fake photo library against an in-memory index and a thumbnail cache in a
 * temporary directory. Each sync starts from the cursor and rows the one before it left, so the
 * steps depend on their order. After a sync, the test compares the returned counts with what the
 * index and the cache hold.
 */
#include <gtest/gtest.h>

#include "Connectors/PhotoKitConnector.h"
#include "FakePhotoLibrary.h"
#include "ImageFixtures.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/ImageServices.h"
#include "SyncEngine/SyncEngine.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using testing::FakePhoto;
using testing::FakePhotoLibrary;
using testing::FakeResource;
using testing::makeJPEG;
using testing::TemporaryDirectory;

// The modification date lies 500 ms after the creation date, so the revision the index stores can
// be told from the capture date: 1600000000 seconds gives "1600000000.5".
FakePhoto libraryPhoto(const std::string& id, int width, int height, std::int64_t createdSeconds) {
  FakePhoto photo;
  photo.asset.localIdentifier = id;
  photo.asset.creationDate = dateFromMilliseconds(createdSeconds * 1000);
  photo.asset.modificationDate = dateFromMilliseconds(createdSeconds * 1000 + 500);
  photo.asset.pixelWidth = width;
  photo.asset.pixelHeight = height;
  photo.resources.push_back(FakeResource{PhotoResourceType::photo, id + ".jpg", makeJPEG(width, height)});
  return photo;
}

// The connector over a library that changes between syncs: the whole path from
// the change history to index rows and thumbnail files.
TEST(SyncEnginePhotoLibraryTests, SyncsTheLibraryAndFollowsItsChanges) {
  auto library = std::make_shared<FakePhotoLibrary>();
  FakePhoto located = libraryPhoto("A/L0/001", 640, 480, 1'600'000'000);
  located.asset.location = PhotoLocation{47.5, 8.75};
  library->add(located);
  library->add(libraryPhoto("B/L0/001", 300, 400, 1'500'000'000));
  FakePhoto cloud = libraryPhoto("C/L0/001", 200, 100, 1'400'000'000);
  cloud.onlyInCloud = true;
  library->add(cloud);
  // This photo and the video below must stay out of the index, which is why five library entries
  // give only three rows.
  FakePhoto hidden = libraryPhoto("H/L0/001", 50, 50, 1'300'000'000);
  hidden.asset.isHidden = true;
  library->add(hidden);
  FakePhoto video = libraryPhoto("V/L0/001", 50, 50, 1'300'000'000);
  video.asset.mediaType = PhotoMediaType::video;
  library->add(video);

  TemporaryDirectory dir;
  AssetIndex index(PelvaroDatabase::inMemory());
  ThumbnailCache cache(dir / "Thumbnails");
  const auto sourceID = *index.addSource(SourceKind::photoKit, "iCloud-Fotos", std::nullopt, std::nullopt).id;
  const PhotoKitConnector connector(library);
  SyncEngine engine(index, cache, 4, 2);
  // Yields no value when the source has no such row, so callers may dereference the result only
  // while the photo is indexed.
  const auto idOf = [&](const std::string& remoteID) {
    return index.database().read([&](Connection& c) {
      return c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE sourceID = ? AND remoteID = ?",
                                      {sourceID, remoteID});
    });
  };

  // The photo only in the cloud has no grid thumbnail: it is never downloaded for one.
  EXPECT_EQ(engine.sync(sourceID, connector, {}, {}), (SyncEngine::Report{3, 0, 2, 1, {}}));
  EXPECT_EQ(index.assetCount(sourceID), 3);
  EXPECT_TRUE(index.syncCursor(sourceID).value_or("").starts_with("pk1:"));
  EXPECT_EQ(library->downloads(), 0);
  const auto locatedAsset = index.asset(*idOf("A/L0/001"));
  ASSERT_TRUE(locatedAsset);
  EXPECT_EQ(locatedAsset->capturedAt, dateFromMilliseconds(1'600'000'000'000));
  EXPECT_EQ(locatedAsset->pixelWidth, 640);
  EXPECT_EQ(locatedAsset->latitude, 47.5);
  EXPECT_EQ(locatedAsset->longitude, 8.75);
  EXPECT_EQ(locatedAsset->revision, "1600000000.5");
  EXPECT_EQ(locatedAsset->state, AnalysisState::thumbnailed);
  EXPECT_EQ(index.asset(*idOf("C/L0/001"))->state, AnalysisState::failed);
  const auto thumbnail =
      ImageServices::thumbnail(cache.fileOf(locatedAsset->id.value()), 4096, ThumbnailOrigin::decodeImage);
  ASSERT_TRUE(thumbnail);
  // 640 by 480 scaled by 0.4 makes the longer side 256. The limit of 4096 passed above is far
  // larger, so it does not decide this size.
  EXPECT_EQ(std::pair(thumbnail->width, thumbnail->height), std::pair(256, 192));

  // Changes since the stored cursor: a deletion, a photo hidden, a new photo;
  // the photo only in the cloud is tried (and fails) again.
  const auto hiddenID = *idOf("A/L0/001");
  library->remove("B/L0/001");
  library->update("A/L0/001", [](FakePhoto& p) { p.asset.isHidden = true; });
  library->add(libraryPhoto("N/L0/001", 100, 100, 1'700'000'000));
  // N is the one row added and the one thumbnail made; B, removed, and A, hidden, are the two
  // deletions.
  EXPECT_EQ(engine.sync(sourceID, connector, {}, {}), (SyncEngine::Report{1, 2, 1, 1, {}}));
  EXPECT_FALSE(index.asset(hiddenID));
  EXPECT_FALSE(std::filesystem::exists(cache.fileOf(hiddenID)));
  EXPECT_TRUE(cache.contains(*idOf("N/L0/001")));

  // An expired history lists everything again: nothing is lost, changed or
  // fetched twice.
  library->expireHistory();
  // C and N are listed again but count as neither added nor deleted; the single failure is C,
  // tried once more.
  EXPECT_EQ(engine.sync(sourceID, connector, {}, {}), (SyncEngine::Report{0, 0, 0, 1, {}}));
  EXPECT_EQ(index.assetCount(sourceID), 2);
}

}  // namespace
}  // namespace pelvaro
