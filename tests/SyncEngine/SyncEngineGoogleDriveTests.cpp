/*
 * Syncs a mock Google Drive folder through the real connector into an in-memory index, first by a
 * full listing and then by one page of changes. The drive holds two nested folders inside the
 * chosen scope and one photo outside it, and the test follows each photo to its row, path, date
 * and thumbnail. The second run depends on the first: it starts from the stored page token, and
 * its removal and refetch are judged against rows and requests left by the first.
 */
#include <gtest/gtest.h>

#include "Connectors/GoogleDriveConnector.h"
#include "ImageFixtures.h"
#include "MockGoogleDrive.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/ImageProperties.h"
#include "SyncEngine/SyncEngine.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;
using testing::MockGoogleDrive;
using testing::MockResponse;

// The real connector against a drive on the mock server: a first sync lists the
// chosen folder in full and stores thumbnails, a second one applies a page of
// the change feed.
TEST(SyncEngineGoogleDriveTests, SyncsAFolderThenAppliesTheChangeFeed) {
  testing::TemporaryDirectory dir;
  // Originals are staged below the cache folder.
  struct CacheHome {
    // Set for the lifetime of this object. Being declared after `dir`, it is destroyed first, and
    // the variable is unset even when an `ASSERT` leaves the test early.
    explicit CacheHome(const std::filesystem::path& path) { ::setenv("XDG_CACHE_HOME", path.c_str(), 1); }
    ~CacheHome() { ::unsetenv("XDG_CACHE_HOME"); }
  } cacheHome(dir / "cache");
  MockGoogleDrive drive;
  drive.put({{"id", "top"}, {"name", "My Drive"}, {"mimeType", MockGoogleDrive::folderType}});
  drive.putFolder("CHOSEN", "Fotos", "top");
  drive.putFolder("URLAUB", "Urlaub", "CHOSEN");
  // The MIME type is a generic one, yet these files are expected in the index, so it cannot serve
  // as the test for a photo.
  const auto photo = [&](const std::string& id, const std::string& name, const std::string& parent,
                         const std::string& md5, bool withLink) {
    Json file{{"id", id},
              {"name", name},
              {"mimeType", "application/octet-stream"},
              {"parents", {parent}},
              {"md5Checksum", md5},
              {"imageMediaMetadata", {{"width", 640}, {"height", 480}, {"time", "2021:06:05 14:03:22"}}}};
    // The link ends in `=s220` while `served` answers at `=s256`: the fetch succeeds only if the
    // connector replaces the size suffix.
    if (withLink) file["thumbnailLink"] = drive.server.url("/thumb/" + id + "=s220");
    return file;
  };
  const auto served = [&](const std::string& id, int width, int height) {
    const auto jpeg = testing::makeJPEG(width, height);
    drive.server.route("GET", "/thumb/" + id + "=s256", MockResponse::text(200, std::string(jpeg.begin(), jpeg.end())));
  };
  const auto original = testing::makeJPEG(640, 480);
  drive.put(photo("p1", "a.jpg", "CHOSEN", "m1", true));
  drive.put(photo("p2", "IMG_2.JPG", "URLAUB", "m2", true));
  // Without a link there is no thumbnail to download, so this is the photo that is stored with its
  // original bytes.
  drive.put(photo("p3", "ohne.jpg", "CHOSEN", "m3", false), std::string(original.begin(), original.end()));
  // Its parent is the drive's top folder, outside `CHOSEN`, so it must not reach the index.
  drive.put(photo("x1", "fremd.jpg", "top", "m4", true));
  served("p1", 256, 192);
  served("p2", 192, 256);

  AssetIndex index(PelvaroDatabase::inMemory());
  ThumbnailCache cache(dir / "Thumbnails");
  const auto sourceID = *index.addSource(SourceKind::googleDrive, "Google Drive", "/Fotos", "CHOSEN").id;
  // Drive's capture time carries no zone, so it is read in the one given here: 14:03:22 in Berlin
  // in June is 12:03:22 UTC.
  const GoogleDriveConnector connector("CHOSEN", std::make_shared<HttpClient>(),
                                       std::make_shared<GoogleDriveConnector::LinkCache>(),
                                       std::make_shared<testing::CountingTokens>(), drive.endpoints(), "Europe/Berlin");
  SyncEngine engine(index, cache, 4, 48);

  const auto idOf = [&](const std::string& remoteID) {
    return index.database().read([&](Connection& c) {
      return c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE sourceID = ? AND remoteID = ?",
                                      {sourceID, remoteID});
    });
  };
  // Measures the stored file itself, not the original's size recorded in the index.
  const auto thumbnailWidth = [&](const std::string& remoteID) {
    const auto properties = ImageProperties::read(testing::readFile(cache.fileOf(*idOf(remoteID))));
    return properties ? properties->pixelWidth : std::nullopt;
  };

  // `p1`, `p2` and `p3` are taken in and get a thumbnail each.
  EXPECT_EQ(engine.sync(sourceID, connector, {}, {}), (SyncEngine::Report{3, 0, 3, 0, {}}));
  // The stored cursor is the prefix `gd1:` plus the page token; the change page below is set up
  // under the bare token `start-1`.
  EXPECT_EQ(index.syncCursor(sourceID), "gd1:start-1");
  for (const auto& [remoteID, path] : std::vector<std::pair<std::string, std::string>>{
           {"p1", "/a.jpg"}, {"p2", "/Urlaub/IMG_2.JPG"}, {"p3", "/ohne.jpg"}}) {
    SCOPED_TRACE(remoteID);
    const auto asset = index.asset(*idOf(remoteID));
    ASSERT_TRUE(asset);
    // Paths start at the chosen folder, so its own name `Fotos` does not appear in them.
    EXPECT_EQ(asset->path, path);
    EXPECT_EQ(asset->state, AnalysisState::thumbnailed);
    EXPECT_EQ(asset->capturedAt, Date(sys_days{2021y / June / 5} + 12h + 3min + 22s));
    EXPECT_EQ(asset->pixelWidth, 640);
  }
  EXPECT_EQ(thumbnailWidth("p1"), 256);
  EXPECT_EQ(thumbnailWidth("p2"), 192);
  EXPECT_EQ(thumbnailWidth("p3"), 256) << "made from the original";
  EXPECT_FALSE(idOf("x1"));

  // The feed: p1 trashed, p2 changed, p4 added.
  const auto firstID = *idOf("p1");
  auto trashed = photo("p1", "a.jpg", "CHOSEN", "m1", true);
  trashed["trashed"] = true;
  served("p4", 100, 80);
  // For `p2` only the checksum differs, `m2` becoming `m2b`, and that must be enough to fetch its
  // thumbnail again.
  drive.setChangePage("start-1", {{"changes",
                                   {{{"fileId", "p1"}, {"file", trashed}},
                                    {{"fileId", "p2"}, {"file", photo("p2", "IMG_2.JPG", "URLAUB", "m2b", true)}},
                                    {{"fileId", "p4"}, {"file", photo("p4", "neu.jpg", "URLAUB", "m5", true)}}}},
                                  {"newStartPageToken", "T2"}});
  // `p2` and `p4` are applied with a thumbnail each, and the trashed `p1` counts as a removal.
  EXPECT_EQ(engine.sync(sourceID, connector, {}, {}), (SyncEngine::Report{2, 1, 2, 0, {}}));
  EXPECT_EQ(index.syncCursor(sourceID), "gd1:T2");
  EXPECT_FALSE(index.asset(firstID));
  EXPECT_FALSE(std::filesystem::exists(cache.fileOf(firstID)));
  EXPECT_EQ(index.asset(*idOf("p4"))->path, "/Urlaub/neu.jpg");
  // Smaller than the 256 asked for, and stored without enlarging.
  EXPECT_EQ(thumbnailWidth("p4"), 100);
  // Three before, less `p1`, plus `p4`.
  EXPECT_EQ(index.assetCount(sourceID), 3);
  EXPECT_EQ(drive.server.requests("/thumb/p2=s256").size(), 2u) << "the changed photo is fetched again";
}

}  // namespace
}  // namespace pelvaro
