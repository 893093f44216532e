/*
 * Runs the real OneDrive connector and sync engine against a mock Graph service. The first sync
 * reads a delta listing of the whole drive and must keep only what lies under folder `F`; the
 * second follows the delta link stored as part of the cursor. Thumbnails come from the service or,
 * where it answers 404, from the original. The answers for each sync are set up before it runs,
 * and the second is checked against ids and requests of the first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "Connectors/OneDriveConnector.h"
#include "Connectors/OriginalStaging.h"
#include "ImageFixtures.h"
#include "OneDriveFixtures.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/ImageServices.h"
#include "SyncEngine/SyncEngine.h"
#include "TemporaryDirectory.h"
#include "TextFiles.h"

namespace pelvaro {
namespace {

using testing::MockResponse;
using testing::OneDriveService;
using testing::TemporaryDirectory;
using testing::textOf;
using namespace testing::onedrive;

// A OneDrive folder "Fotos" (F) on a mock Graph, synced with the real engine
// into an index: listing, thumbnails (from the service, and from the original
// where the service has none), then a delta page with a new photo, a deleted
// one and one moved out of the folder.
TEST(SyncEngineOneDriveTests, SyncsAFolderThenAppliesTheDeltaPage) {
  TemporaryDirectory dir;
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  OneDriveService service;
  // Answers one item's 256-pixel thumbnail address with a generated picture of the given size.
  const auto thumbnailOf = [&](const std::string& id, int width, int height) {
    service.answer(OneDriveService::drive("/items/" + id + "/thumbnails/0/c256x256/content"),
                   MockResponse::text(200, textOf(testing::makeJPEG(width, height))));
  };
  // Starts with a comma because it is a fragment to be added to the members of a photo's JSON
  // object.
  const std::string taken = R"(,"photo":{"takenDateTime":"2024-07-14T16:05:33Z"},"image":{"width":4000,"height":3000})";
  // The listing covers the drive, not just the folder: `P4` sits directly under the root `R0`,
  // while `P2` and `P3` are reached through `T`, which lies in `F`.
  service.answerJSON(
      OneDriveService::drive("/root/delta"),
      page({rootItem("R0"), folder("F", "Fotos", "R0"), photo("P1", "a.jpg", "F", taken), folder("T", "Reise", "F"),
            photo("P2", "b.jpg", "T"), photo("P3", "c.jpg", "T"), photo("P4", "elsewhere.jpg", "R0")},
           "deltaLink", service.graph.url("/delta?token=1")));
  thumbnailOf("P1", 256, 192);
  thumbnailOf("P2", 200, 200);
  // P3 has no service thumbnail: its original is fetched and reduced.
  service.answer(OneDriveService::drive("/items/P3/thumbnails/0/c256x256/content"), MockResponse::text(404, ""));
  service.answerJSON(OneDriveService::drive("/items/P3"), photo("P3", "c.jpg", "T"));
  // 800 × 400 is well above the limit, so the check for at most 256 pixels below fails unless the
  // original is really scaled down.
  service.answer(OneDriveService::drive("/items/P3/content"),
                 MockResponse::text(200, textOf(testing::makeJPEG(800, 400))));

  AssetIndex index(PelvaroDatabase::inMemory());
  ThumbnailCache cache(dir / "Thumbnails");
  const auto sourceID = *index.addSource(SourceKind::oneDrive, "Fotos", "/Fotos", "F").id;
  const auto connector = service.connector("F");
  SyncEngine engine(index, cache, 4, 48);

  const auto assetOf = [&](const std::string& remoteID) -> std::optional<Asset> {
    const auto id = index.database().read([&](Connection& c) {
      return c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE sourceID = ? AND remoteID = ?",
                                      {sourceID, remoteID});
    });
    return id ? index.asset(*id) : std::nullopt;
  };

  const auto first = engine.sync(sourceID, connector, {}, {});
  ASSERT_TRUE(first);
  // `P1`, `P2` and `P3`, each with a thumbnail; `P4` is not counted.
  EXPECT_EQ(*first, (SyncEngine::Report{3, 0, 3, 0, {}}));
  // The cursor ends in the complete delta link, which the next sync requests as it stands.
  EXPECT_EQ(index.syncCursor(sourceID), "od1:1700000000:" + service.graph.url("/delta?token=1"));
  const auto p1 = assetOf("P1");
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->path, "/a.jpg");
  // 2024-07-14T16:05:33Z in milliseconds since 1970.
  EXPECT_EQ(p1->capturedAt, dateFromMilliseconds(1720973133000));
  // Taken from the listing: the picture served for `P1` is only 256 wide.
  EXPECT_EQ(p1->pixelWidth, 4000);
  EXPECT_EQ(assetOf("P3")->path, "/Reise/c.jpg");
  EXPECT_FALSE(assetOf("P4"));
  for (const auto* id : {"P1", "P2", "P3"}) {
    const auto asset = assetOf(id);
    EXPECT_EQ(asset->state, AnalysisState::thumbnailed) << id;
    const auto thumbnail = ImageServices::thumbnail(cache.fileOf(*asset->id), 4096, ThumbnailOrigin::decodeImage);
    ASSERT_TRUE(thumbnail) << id;
    EXPECT_LE(std::max(thumbnail->width, thumbnail->height), 256) << id;
  }
  // The original fetched for `P3` must not stay behind once its thumbnail is made.
  EXPECT_TRUE(std::filesystem::is_empty(OriginalStaging::originalsDirectory()));

  // The delta page: P5 new in Reise, P1 deleted, P2 moved out of the folder.
  const auto p1ID = *p1->id;
  // The page lists `P5` before its folder `T`, and `T` before `F`, so a parent's entry cannot be
  // expected to precede its children. `P2` appears as an ordinary photo whose parent is now `R0`;
  // nothing marks it as gone.
  service.answerJSON("/delta", page({photo("P5", "d.jpg", "T"), folder("T", "Reise", "F"), folder("F", "Fotos", "R0"),
                                     deleted("P1"), photo("P2", "b.jpg", "R0"), rootItem("R0")},
                                    "deltaLink", service.graph.url("/delta?token=2")));
  thumbnailOf("P5", 100, 80);
  service.answerJSON(OneDriveService::drive("/items/F"), folder("F", "Fotos", "R0"));
  const auto second = engine.sync(sourceID, connector, {}, {});
  ASSERT_TRUE(second);
  // `P5` is taken in with its thumbnail. The two removals are the deleted `P1` and the moved `P2`,
  // as leaving the folder counts like a deletion.
  EXPECT_EQ(*second, (SyncEngine::Report{1, 2, 1, 0, {}}));
  // The request log spans both syncs, so one entry means that the second did not list the drive
  // again.
  EXPECT_EQ(service.graph.requests(OneDriveService::drive("/root/delta")).size(), 1u) << "no second full listing";
  EXPECT_EQ(index.syncCursor(sourceID), "od1:1700000000:" + service.graph.url("/delta?token=2"));
  EXPECT_EQ(assetOf("P5")->path, "/Reise/d.jpg");
  EXPECT_EQ(assetOf("P5")->state, AnalysisState::thumbnailed);
  EXPECT_FALSE(assetOf("P1"));
  EXPECT_FALSE(assetOf("P2"));
  EXPECT_FALSE(std::filesystem::exists(cache.fileOf(p1ID)));
  // Three before, plus `P5`, less `P1` and `P2`.
  EXPECT_EQ(index.assetCount(sourceID), 2);
  ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace pelvaro
