/*
 * Runs the real Dropbox connector and sync engine against a mock HTTP server, with an in-memory
 * index and a thumbnail cache in a temporary folder. Each test sets up a full listing, syncs once,
 * then sets up a `continue` page and syncs again with the same engine, so the cursor stored by the
 * first run decides what the second one asks for. Results are checked in the index rows, the
 * stored cursor and the thumbnail files. Routes and file contents must be in place before the sync
 * that requests them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Connectors/DropboxConnector.h"
#include "ImageFixtures.h"
#include "MockDropbox.h"
#include "MockHttpServer.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/ImageServices.h"
#include "SyncEngine/SyncEngine.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using namespace std::chrono;
using testing::MockDropboxFiles;
using testing::MockHttpServer;
using testing::MockResponse;
using testing::RecordedRequest;
using Json = nlohmann::json;

std::string jpeg(int width, int height, const testing::Tags& tags = {}) {
  const auto bytes = testing::makeJPEG(width, height, tags);
  return {bytes.begin(), bytes.end()};
}

// The revision is derived from the id, `id:1` giving `rid:1`. The name is what follows the last
// slash; a path without one would be its own name, since `npos + 1` is 0.
Json file(const std::string& id, const std::string& path) {
  return {{".tag", "file"},  {"id", id},     {"name", path.substr(path.rfind('/') + 1)}, {"path_display", path},
          {"rev", "r" + id}, {"size", 1234}, {"client_modified", "2020-01-01T00:00:00Z"}};
}

// `has_more` is false, so a single response is the complete answer.
MockResponse dropboxPage(Json entries, const std::string& cursor) {
  return MockResponse::json(200, Json{{"entries", entries}, {"cursor", cursor}, {"has_more", false}}.dump());
}

// A mock Dropbox folder synced into a fresh index with thumbnails and details;
// then the long poll reports a change, and the next sync applies it.
TEST(SyncEngineDropboxTests, SyncsAMockFolderAndAppliesAChangeReportedByTheLongPoll) {
  testing::TemporaryDirectory dir;
  MockHttpServer server;
  MockDropboxFiles files(server);
  const std::string thumbnail = jpeg(256, 192);
  files.put(
      "id:1",
      {"IMG_20210304_111112.jpg",
       jpeg(640, 480,
            {{"Exif.Photo.DateTimeOriginal", "2021:03:04 11:11:12"}, {"Exif.Photo.OffsetTimeOriginal", "+02:00"}}),
       thumbnail});
  files.put("id:2", {"strand.png", jpeg(300, 400), thumbnail});
  files.put("id:3", {"neu.jpg", jpeg(500, 500), thumbnail});
  server.route(
      "POST", "/2/files/list_folder",
      dropboxPage(
          Json::array({file("id:1", "/Fotos/IMG_20210304_111112.jpg"),
                       file("id:2", "/Fotos/Reise/strand.png"),
                       {{".tag", "folder"}, {"id", "id:f"}, {"name", "Reise"}, {"path_display", "/Fotos/Reise"}}}),
          "cursor-1"));

  AssetIndex index(PelvaroDatabase::inMemory());
  ThumbnailCache cache(dir / "Thumbnails");
  const auto sourceID = *index.addSource(SourceKind::dropbox, "Dropbox", "/Fotos", std::nullopt).id;
  const DropboxConnector connector = testing::mockConnector(server, "/Fotos");
  SyncEngine engine(index, cache, 4, 48);

  const auto first = engine.sync(sourceID, connector, {}, {});
  ASSERT_TRUE(first);
  // Three entries were listed, but the folder among them is no photo: two items taken in, none
  // removed, two thumbnails stored.
  EXPECT_EQ(*first, (SyncEngine::Report{2, 0, 2, 0, {}}));
  EXPECT_EQ(index.syncCursor(sourceID), "cursor-1");
  // Goes from remote id to row id to asset, and gives an empty result when there is no such row,
  // which is how the deletion is checked further down.
  const auto assetOf = [&](const std::string& remoteID) {
    const auto id = index.database().read([&](Connection& c) {
      return c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE sourceID = ? AND remoteID = ?",
                                      {sourceID, remoteID});
    });
    return id ? index.asset(*id) : std::nullopt;
  };
  const auto named = assetOf("id:1");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->state, AnalysisState::thumbnailed);
  EXPECT_TRUE(named->detailsCheckedAt);
  // The size recorded is that of the 640 × 480 original, not of the 256 × 192 thumbnail.
  EXPECT_EQ(named->pixelWidth, 640);
  // 11:11:12 at +02:00 is 09:11:12 UTC. The listing's `client_modified`, in 2020, must not win
  // over it.
  EXPECT_EQ(named->capturedAt, sys_days{2021y / March / 4} + 9h + 11min + 12s) << "the Exif date with its offset";
  EXPECT_EQ(named->path, "/Fotos/IMG_20210304_111112.jpg");
  EXPECT_EQ(named->revision, "rid:1");
  // The limit of 4096 lies far above 256, so the width measured is that of the stored file.
  const auto stored = ImageServices::thumbnail(cache.fileOf(*named->id), 4096, ThumbnailOrigin::decodeImage);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->width, 256);
  const auto second = assetOf("id:2");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pixelHeight, 400);
  EXPECT_TRUE(cache.contains(*second->id));

  // The watch loop polls with the stored cursor; the service reports changes.
  server.route("POST", "/2/files/list_folder/longpoll", MockResponse::json(200, R"({"changes":true})"));
  const auto poll = connector.longpoll(*index.syncCursor(sourceID), {});
  ASSERT_TRUE(poll.changes);
  EXPECT_EQ(Json::parse(server.requests("/2/files/list_folder/longpoll").at(0).body)["cursor"], "cursor-1");

  // The handler itself checks the cursor, which proves that the second sync resumes where the
  // first one ended.
  server.route("POST", "/2/files/list_folder/continue", [](const RecordedRequest& request) {
    EXPECT_EQ(Json::parse(request.body)["cursor"], "cursor-1");
    // The deletion entry carries a path and no id, so `id:2` can be found only through the path
    // stored with it.
    return dropboxPage(Json::array({{{".tag", "deleted"}, {"path_display", "/Fotos/Reise/strand.png"}},
                                    file("id:3", "/Fotos/neu.jpg")}),
                       "cursor-2");
  });
  const auto next = engine.sync(sourceID, connector, {}, {});
  ASSERT_TRUE(next);
  // One photo added, one removed, one thumbnail stored.
  EXPECT_EQ(*next, (SyncEngine::Report{1, 1, 1, 0, {}}));
  EXPECT_EQ(index.syncCursor(sourceID), "cursor-2");
  EXPECT_FALSE(assetOf("id:2"));
  // `second` was read before the sync, so its row id still names the cache file although the row
  // is gone.
  EXPECT_FALSE(std::filesystem::exists(cache.fileOf(*second->id)));
  const auto added = assetOf("id:3");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->state, AnalysisState::thumbnailed);
  EXPECT_EQ(added->pixelWidth, 500);
  EXPECT_EQ(index.assetCount(sourceID), 2);
  EXPECT_TRUE(server.requests("/2/files/list_folder").size() == 1) << "the second sync continued from the cursor";
}

// A JPEG whose frame header claims `side` × `side` pixels; its data is that of a tiny picture.
std::string claimingJPEG(int side) {
  std::string bytes = jpeg(16, 16);
  // FF C0 is the JPEG marker that opens a baseline frame header.
  const auto frame = bytes.find("\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  // After the two marker bytes come a two-byte length and one byte of precision, so height starts
  // at offset 5 and width at 7. Both are big-endian: 30000 is 0x7530, written as 0x75 and 0x30.
  for (const std::size_t at : {frame + 5, frame + 7}) {
    bytes[at] = static_cast<char>(side >> 8);
    bytes[at + 1] = static_cast<char>(side & 0xFF);
  }
  return bytes;
}

// A photo deleted and another uploaded under its name leaves no ghost, a
// renaming that only changes case keeps the photo, and a thumbnail the grid
// could never decode is not stored but marked failed.
TEST(SyncEngineDropboxTests, ReplacedAndRenamedFilesAndAnOversizedThumbnail) {
  testing::TemporaryDirectory dir;
  MockHttpServer server;
  MockDropboxFiles files(server);
  const std::string thumbnail = jpeg(256, 192);
  for (const char* id : {"id:1", "id:2", "id:3"}) files.put(id, {"a.jpg", jpeg(64, 48), thumbnail});
  // Only the thumbnail has the false header; the original is an ordinary small picture.
  files.put("id:huge", {"a.jpg", jpeg(64, 48), claimingJPEG(30000)});
  server.route("POST", "/2/files/list_folder",
               dropboxPage(Json::array({file("id:1", "/Fotos/a.jpg"), file("id:2", "/Fotos/B.jpg")}), "cursor-1"));
  AssetIndex index(PelvaroDatabase::inMemory());
  ThumbnailCache cache(dir / "Thumbnails");
  const auto sourceID = *index.addSource(SourceKind::dropbox, "Dropbox", "/Fotos", std::nullopt).id;
  const DropboxConnector connector = testing::mockConnector(server, "/Fotos");
  SyncEngine engine(index, cache, 4, 48);
  ASSERT_TRUE(engine.sync(sourceID, connector, {}, {}));
  const auto rowOf = [&](const std::string& remoteID) {
    return index.database().read([&](Connection& c) {
      return c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE sourceID = ? AND remoteID = ?",
                                      {sourceID, remoteID});
    });
  };
  // Kept so that the renaming can be shown to preserve the row itself, not just to leave some row
  // for `id:2`.
  const auto renamed = rowOf("id:2");

  // The order of entries matters: each deletion names a path that a later entry takes up again.
  // Applied after the additions, the deletion of `/Fotos/a.jpg` would hit `id:3`, and that of
  // `B.jpg`, compared without regard to case, would hit the renamed photo.
  server.route("POST", "/2/files/list_folder/continue",
               dropboxPage(Json::array({{{".tag", "deleted"}, {"path_display", "/Fotos/a.jpg"}},
                                        file("id:3", "/Fotos/a.jpg"),
                                        {{".tag", "deleted"}, {"path_display", "/Fotos/B.jpg"}},
                                        file("id:2", "/Fotos/b.jpg"),
                                        file("id:huge", "/Fotos/riesig.jpg")}),
                           "cursor-2"));
  ASSERT_TRUE(engine.sync(sourceID, connector, {}, {}));
  EXPECT_FALSE(rowOf("id:1")) << "the replaced photo is gone";
  EXPECT_TRUE(rowOf("id:3"));
  EXPECT_EQ(rowOf("id:2"), renamed);
  EXPECT_EQ(index.asset(*renamed)->path, "/Fotos/b.jpg");
  // `id:2`, `id:3` and `id:huge`: a photo whose thumbnail failed still keeps its row.
  EXPECT_EQ(index.assetCount(sourceID), 3);

  const auto huge = rowOf("id:huge");
  ASSERT_TRUE(huge);
  EXPECT_EQ(index.asset(*huge)->state, AnalysisState::failed);
  EXPECT_FALSE(cache.contains(*huge));
}

}  // namespace
}  // namespace pelvaro
