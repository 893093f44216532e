/*
 * Checks how the Google Drive connector turns a mock drive into batches of upserts and deletions,
 * how it maps metadata to items, and how it fetches thumbnails, originals and headers. Without a
 * usable cursor it lists the whole drive and keeps the photos below the chosen folder; with one it
 * reads the change feed. The fixture builds a new connector for each call, so whatever has to last
 * between calls lives in the shared link cache, token source and HTTP client. The cache reads a
 * clock that the tests move by hand. Mock routes and recorded requests last for a whole test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "Connectors/GoogleDriveConnector.h"
#include "Connectors/OriginalStaging.h"
#include "ImageFixtures.h"
#include "MockGoogleDrive.h"
#include "Platform/ImageProperties.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;
using testing::CountingTokens;
using testing::failureOf;
using testing::MockGoogleDrive;
using testing::MockHttpServer;
using testing::MockResponse;
using testing::queryOf;
using testing::RecordedRequest;
using Kind = ConnectorError::Kind;

const std::string folderType = MockGoogleDrive::folderType;

// Gives neither a size nor a thumbnail link; tests that need one add it. The checksum is derived
// from the id, so different files have different ones.
Json drivePhoto(const std::string& id, const std::string& name, const std::string& mimeType,
                const std::string& parent) {
  return {{"id", id}, {"name", name}, {"mimeType", mimeType}, {"parents", {parent}}, {"md5Checksum", "md5-" + id}};
}

// What a batch says, in order: "+id path" for an upsert, "-id" for a deletion.
std::vector<std::string> driveSummary(const ChangeBatch& batch) {
  std::vector<std::string> lines;
  for (const auto& change : batch.changes) {
    // A null pointer means the change is a deletion, and only then is deletedID() dereferenced. An
    // item without a path shows as "?".
    if (const auto* item = change.upsertedItem())
      lines.push_back("+" + item->remoteID + " " + item->path.value_or("?"));
    else
      lines.push_back("-" + *change.deletedID());
  }
  return lines;
}

// A drive whose top folder "top" holds the chosen folder "Fotos" (CHOSEN) with
// its subfolder "Urlaub", and a folder "Anderes" beside it.
class GoogleDriveConnectorTests : public ::testing::Test {
 protected:
  // Each folder names its parent, and "top" has none. A walk up from "URLAUB" meets "CHOSEN"; one
  // from "OTHER" ends at "top" without meeting it.
  void SetUp() override {
    ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1);
    drive.put({{"id", "top"}, {"name", "My Drive"}, {"mimeType", folderType}});
    drive.putFolder("CHOSEN", "Fotos", "top");
    drive.putFolder("URLAUB", "Urlaub", "CHOSEN");
    drive.putFolder("OTHER", "Anderes", "top");
  }
  void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

  // Every call gives a new connector on the same client, links and tokens. The last argument takes
  // a stop token and a duration and returns at once, so a pause the connector asks for costs no
  // test time.
  GoogleDriveConnector connector(const std::string& root = "CHOSEN") {
    return GoogleDriveConnector(root, client, links, tokens, drive.endpoints(), "Europe/Berlin",
                                [](std::stop_token, steady_clock::duration) { return true; });
  }
  // The link lies on the mock's own host. Its ending =s220 is what the connector replaces with the
  // size it wants, such as =s256.
  std::string thumbnailLink(const std::string& id) { return drive.server.url("/thumb/" + id + "=s220"); }
  // Metadata and content share one path. Only a metadata request has a "fields" parameter, and
  // contains() adds 1 or 0 to the count.
  std::size_t metadataRequests(const std::string& id) {
    std::size_t count = 0;
    for (const auto& request : drive.server.requests("/drive/v3/files/" + id))
      count += queryOf(request).contains("fields");
    return count;
  }

  testing::TemporaryDirectory cache_;
  MockGoogleDrive drive;
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
  // Moved forward by tests. The cache below reads it through its lambda, so a link ages without
  // any waiting.
  steady_clock::time_point now{hours(10)};
  std::shared_ptr<GoogleDriveConnector::LinkCache> links =
      std::make_shared<GoogleDriveConnector::LinkCache>([this] { return now; });
  std::shared_ptr<CountingTokens> tokens = std::make_shared<CountingTokens>();
};

// p1 has a generic type and counts as a photo by its extension; p3 has no name and gets its id as
// path. The others drop out: an SVG although its type is an image, a PDF, a photo in another
// folder and one without a parent.
TEST_F(GoogleDriveConnectorTests, AFullListingKeepsThePhotosBelowTheChosenFolder) {
  auto first = drivePhoto("p1", "IMG_1.JPG", "application/octet-stream", "CHOSEN");
  first["thumbnailLink"] = thumbnailLink("p1");
  auto second = drivePhoto("p2", "strand.heic", "image/heic", "URLAUB");
  second["thumbnailLink"] = "https://evil.example/t=s220";
  drive.put(first);
  drive.put(second);
  drive.put({{"id", "p3"}, {"mimeType", "image/heic"}, {"parents", {"CHOSEN"}}});
  drive.put(drivePhoto("x1", "drawing.svg", "image/svg+xml", "CHOSEN"));
  drive.put(drivePhoto("x2", "notes.pdf", "application/pdf", "CHOSEN"));
  drive.put(drivePhoto("x3", "fern.jpg", "image/jpeg", "OTHER"));
  drive.put({{"id", "x4"}, {"name", "waise.jpg"}, {"mimeType", "image/jpeg"}});
  // Two entries a page make the listing go through page tokens; with a large page the loop over
  // pages would go untested.
  drive.pageSize = 2;

  // No cursor and a cursor without the prefix "gd1:" both lead to a full listing, so a foreign
  // cursor is not an error.
  for (const std::optional<std::string>& cursor : {std::optional<std::string>(), std::optional<std::string>("od1:x")}) {
    const auto batch = connector().changes(cursor, {});
    EXPECT_TRUE(batch.isFullSnapshot);
    EXPECT_FALSE(batch.hasMore);
    EXPECT_EQ(batch.cursor, "gd1:start-1");
    EXPECT_EQ(driveSummary(batch), (std::vector<std::string>{"+p1 /IMG_1.JPG", "+p2 /Urlaub/strand.heic", "+p3 /p3"}));
  }
  const auto sent = drive.server.requests();
  // With the token taken first, a change made during the listing is reported by the next call.
  // Taken afterwards, such a change could be missed.
  EXPECT_EQ(sent.front().path, "/drive/v3/changes/startPageToken") << "taken before anything is listed";
  EXPECT_GT(drive.server.requests("/drive/v3/files").size(), 4u) << "folders and files over several pages";
  EXPECT_EQ(links->link("p1"), thumbnailLink("p1"));
  EXPECT_EQ(links->link("p2"), std::nullopt) << "a link on another host is no link";
}

TEST_F(GoogleDriveConnectorTests, TheChangeFeedGivesUpsertsAndDeletions) {
  drive.put(drivePhoto("moved", "m.jpg", "image/jpeg", "OTHER"));
  // Stored beforehand so that the check near the end can show that a deletion also drops the
  // cached link.
  links->store(thumbnailLink("moved"), "moved");
  auto changed = drivePhoto("p1", "IMG_1.JPG", "application/octet-stream", "CHOSEN");
  changed["thumbnailLink"] = thumbnailLink("p1");
  // Four kinds of entry: a photo, a removal, an entry without a file and a trashed file. The last
  // three all become deletions.
  drive.setChangePage("T1", {{"changes",
                              {{{"fileId", "p1"}, {"file", changed}},
                               {{"fileId", "gone"}, {"removed", true}},
                               {{"fileId", "nofile"}},
                               {{"fileId", "bin"}, {"file", {{"id", "bin"}, {"name", "a.jpg"}, {"trashed", true}}}}}},
                             {"nextPageToken", "T2"}});
  // A file that moved away, is no photo or has no parent is given as a deletion and not skipped.
  // An item synced earlier would otherwise stay for good.
  drive.setChangePage(
      "T2", {{"changes",
              {{{"fileId", "moved"}, {"file", drivePhoto("moved", "m.jpg", "image/jpeg", "OTHER")}},
               {{"fileId", "new"}, {"file", drivePhoto("new", "IMG_2.JPG", "binary/octet-stream", "URLAUB")}},
               {{"fileId", "svg"}, {"file", drivePhoto("svg", "drawing.svg", "image/svg+xml", "CHOSEN")}},
               {{"fileId", "pdf"}, {"file", drivePhoto("pdf", "notes.pdf", "application/pdf", "CHOSEN")}},
               {{"fileId", "heic"}, {"file", {{"id", "heic"}, {"mimeType", "image/heic"}, {"parents", {"CHOSEN"}}}}},
               {{"fileId", "noparent"}, {"file", {{"id", "noparent"}, {"name", "b.jpg"}}}}}},
             {"newStartPageToken", "T3"}});
  // The cursor without "gd1:" is the page token. Both pages are read within this one call, and the
  // batch takes its new cursor from the last page.
  const auto batch = connector().changes("gd1:T1", {});
  EXPECT_FALSE(batch.isFullSnapshot);
  EXPECT_FALSE(batch.hasMore);
  EXPECT_EQ(batch.cursor, "gd1:T3");
  EXPECT_EQ(driveSummary(batch),
            (std::vector<std::string>{"+p1 /IMG_1.JPG", "-gone", "-nofile", "-bin", "-moved", "+new /Urlaub/IMG_2.JPG",
                                      "-svg", "-pdf", "+heic /heic", "-noparent"}));
  const auto pages = drive.server.requests("/drive/v3/changes");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(queryOf(pages[1])["pageToken"], "T2");
  EXPECT_EQ(queryOf(pages[0])["includeRemoved"], "true");
  EXPECT_EQ(queryOf(pages[0])["fields"], "nextPageToken,newStartPageToken,changes(fileId,removed,file(" +
                                             std::string(GoogleDriveConnector::fileFields) + "))");
  EXPECT_EQ(links->link("p1"), thumbnailLink("p1"));
  EXPECT_EQ(links->link("moved"), std::nullopt);
  EXPECT_EQ(metadataRequests("URLAUB"), 1u) << "an unknown folder is fetched once per call";

  // A last page without a new start token keeps the token it was read with.
  drive.setChangePage("T3", {{"changes", Json::array()}});
  EXPECT_EQ(connector().changes("gd1:T3", {}).cursor, "gd1:T3");
}

TEST_F(GoogleDriveConnectorTests, UnusableFeedsAndFolderChangesListEverything) {
  drive.put(drivePhoto("p1", "a.jpg", "image/jpeg", "CHOSEN"));
  // A changed folder can alter the path of files below it, or whether they belong to the source at
  // all, while the feed holds no entry for those files. So everything is listed again.
  drive.setChangePage(
      "FOLDER",
      {{"changes", {{{"fileId", "f"}, {"file", {{"id", "f"}, {"mimeType", folderType}, {"parents", {"top"}}}}}}},
       {"newStartPageToken", "N"}});
  for (const char* cursor : {"gd1:FOLDER", "gd1:UNKNOWN"}) {
    const auto batch = connector().changes(cursor, {});
    EXPECT_TRUE(batch.isFullSnapshot) << cursor;
    EXPECT_EQ(driveSummary(batch), std::vector<std::string>{"+p1 /a.jpg"});
  }
  // A 400 means that the token is of no use, and a full listing helps. The 403 and 500 below are
  // failures of the request and are thrown, without a new listing.
  drive.server.route("GET", "/drive/v3/changes", MockResponse::text(400, ""));
  EXPECT_TRUE(connector().changes("gd1:BAD", {}).isFullSnapshot);

  drive.server.route("GET", "/drive/v3/changes", MockResponse::text(403, R"({"reason":"forbidden"})"));
  EXPECT_EQ(failureOf([&] { connector().changes("gd1:X", {}); }).kind(), Kind::transport);
  drive.server.route("GET", "/drive/v3/changes", MockResponse::text(500, ""));
  EXPECT_EQ(failureOf([&] { connector().changes("gd1:X", {}); }),
            ConnectorError::transport("Google Drive antwortet gerade nicht."));
}

TEST_F(GoogleDriveConnectorTests, AVanishedRootFailsInsteadOfEmptyingTheSource) {
  drive.put(drivePhoto("p1", "a.jpg", "image/jpeg", "CHOSEN"));
  // A valid but empty feed: without a check of the root, this cursor would give a quiet, empty
  // batch even though the folder is gone.
  drive.setChangePage("T1", {{"changes", Json::array()}, {"newStartPageToken", "T2"}});
  drive.put({{"id", "TRASHED"}, {"name", "Alt"}, {"mimeType", folderType}, {"trashed", true}});
  drive.put(drivePhoto("FILE", "a.jpg", "image/jpeg", "top"));
  // One root that does not exist, one in the trash and one that is a file. Each has to fail both
  // in a full listing and in a feed read.
  for (const std::string& root : std::vector<std::string>{"GONE", "TRASHED", "FILE"}) {
    for (const std::optional<std::string>& cursor :
         {std::optional<std::string>(), std::optional<std::string>("gd1:T1")})
      EXPECT_EQ(failureOf([&] { connector(root).changes(cursor, {}); }), ConnectorError::notFound(root)) << root;
  }
  // The alias of the top folder resolves to its real id, looked up before the
  // files are listed and once more after them.
  drive.server.route("GET", "/drive/v3/files/root",
                     MockResponse::json(200, Json{{"id", "top"}, {"mimeType", folderType}}.dump()));
  drive.put(drivePhoto("t1", "oben.jpg", "image/jpeg", "top"));
  const auto batch = connector("root").changes(std::nullopt, {});
  // Paths start below the root: with "top" chosen, the same p1 is at /Fotos/a.jpg, where the root
  // "CHOSEN" gives /a.jpg.
  EXPECT_EQ(driveSummary(batch), (std::vector<std::string>{"+FILE /a.jpg", "+p1 /Fotos/a.jpg", "+t1 /oben.jpg"}));
  const auto resolved = drive.server.requests("/drive/v3/files/root");
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(queryOf(resolved[0])["fields"], "id,name,mimeType,trashed");
  drive.server.route("GET", "/drive/v3/files/root", MockResponse::json(200, R"({"id":"top","mimeType":"text/plain"})"));
  EXPECT_EQ(failureOf([&] { connector("root").changes(std::nullopt, {}); }), ConnectorError::notFound("root"));

  // Found by the check before the sync, then trashed, with everything in it,
  // while the drive is listed.
  ASSERT_TRUE(connector().folder("CHOSEN", {}));
  // The handler trashes the folder and then answers with no files. Without a second look at the
  // root, this would be a full snapshot without photos, and the source would be emptied.
  drive.server.route("GET", "/drive/v3/files", [&](const RecordedRequest&) {
    drive.put({{"id", "CHOSEN"}, {"name", "Fotos"}, {"mimeType", folderType}, {"trashed", true}});
    return MockResponse::json(200, R"({"files":[]})");
  });
  EXPECT_EQ(failureOf([&] { connector().changes(std::nullopt, {}); }), ConnectorError::notFound("CHOSEN"));
}

// Drive gives only the parent of a file, so belonging to the source is found by walking up. The
// walk needs an end of its own, since parents can form a circle as A and B do here.
TEST_F(GoogleDriveConnectorTests, TheParentWalkEndsAtCyclesTrashAndItsLimit) {
  drive.putFolder("A", "A", "B");
  drive.putFolder("B", "B", "A");
  drive.put(
      {{"id", "TR"}, {"name", "Papierkorb"}, {"mimeType", folderType}, {"parents", {"CHOSEN"}}, {"trashed", true}});
  // Builds a line of folders, the last of them directly in CHOSEN, and returns the id of the
  // deepest. The length is part of each id, so two chains do not mix.
  const auto chain = [&](int length) {
    for (int i = 0; i < length; ++i)
      drive.putFolder("C" + std::to_string(length) + "-" + std::to_string(i), "c",
                      i + 1 < length ? "C" + std::to_string(length) + "-" + std::to_string(i + 1) : "CHOSEN");
    return "C" + std::to_string(length) + "-0";
  };
  const auto connector = this->connector();
  for (const auto& [parent, below] : std::vector<std::pair<std::string, bool>>{
           {"A", false}, {"TR", false}, {"VANISHED", false}, {chain(70), false}, {chain(63), true}, {"URLAUB", true}}) {
    const auto before = drive.server.requests().size();
    // A new map for each row, knowing only the root; folders remembered from an earlier row would
    // change the number of requests.
    GoogleDriveConnector::FolderMap folders("CHOSEN");
    EXPECT_EQ(connector.isBelowRoot(parent, folders, {}), below) << parent;
    if (parent == "C70-0") {
      // The chain has 70 folders and the walk gives up after 64 lookups. The chain of 63 reaches
      // the root within that limit.
      EXPECT_EQ(drive.server.requests().size() - before, 64u);
    }
  }
}

TEST_F(GoogleDriveConnectorTests, ItemsFromFiles) {
  using File = GoogleDriveConnector::File;
  const auto connector = this->connector();
  // Expected times are in UTC, while the connector is set to Europe/Berlin.
  const auto at = [](sys_days day, hours h, minutes m, seconds s) { return Date(day + h + m + s); };
  File file;
  file.id = "id1";
  file.name = "IMG_20200101_101010.jpg";
  file.createdTime = "2019-05-01T10:00:00.500Z";
  file.modifiedTime = "2019-06-01T10:00:00Z";
  auto& media = file.imageMediaMetadata.emplace();
  media.width = 4000;
  media.height = 3000;
  // One quarter turn: the stored 4000 x 3000 becomes 3000 x 4000 in the item.
  media.rotation = 1;
  // Camera time without a zone, read as Berlin time: in June that is two hours ahead of UTC, so
  // 14:03:22 becomes 12:03:22.
  media.time = "2021:06:05 14:03:22";
  media.location = File::Media::Location{52.5, 13.4};
  file.md5Checksum = "abc";
  file.version = "17";

  auto item = connector.item(file, "/Urlaub");
  // The checksum "abc" appears twice, as revision and as content hash; the version "17" is not
  // used while a checksum exists.
  EXPECT_EQ(item, (RemoteItem{"id1", "/Urlaub/IMG_20200101_101010.jpg", at(sys_days{2021y / June / 5}, 12h, 3min, 22s),
                              3000, 4000, "abc", 52.5, 13.4, "abc", std::nullopt}));

  // Odd quarter turns swap the sides, so 3 gives the stored height of 3000 as width. Even, missing
  // and negative values leave the width at 4000.
  for (const auto& [rotation, width] : std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>{
           {3, 3000}, {0, 4000}, {2, 4000}, {std::nullopt, 4000}, {-1, 4000}}) {
    file.imageMediaMetadata->rotation = rotation;
    EXPECT_EQ(connector.item(file, "/").pixelWidth, width);
  }
  // The capture time falls back step by step: camera time, then the time in the file name, then
  // creation, then modification. The name gives 10:10:10 in Berlin, which in January is 09:10:10
  // UTC.
  file.imageMediaMetadata->time.reset();
  EXPECT_EQ(connector.item(file, "/").capturedAt, at(sys_days{2020y / January / 1}, 9h, 10min, 10s));
  file.name = "strand.jpg";
  // The creation time carries its own zone, so it is not shifted, and its half second is kept.
  EXPECT_EQ(connector.item(file, "/").capturedAt, at(sys_days{2019y / May / 1}, 10h, 0min, 0s) + 500ms);
  file.createdTime.reset();
  EXPECT_EQ(connector.item(file, "/").capturedAt, at(sys_days{2019y / June / 1}, 10h, 0min, 0s));

  // The revision falls back from checksum to version to modification time. Only a checksum
  // describes the content, so the hash stays empty.
  file.md5Checksum.reset();
  item = connector.item(file, "/");
  EXPECT_EQ(item.revision, "17");
  EXPECT_EQ(item.contentHash, std::nullopt);
  EXPECT_EQ(item.path, "/strand.jpg");
  file.version.reset();
  EXPECT_EQ(connector.item(file, "/").revision, "2019-06-01T10:00:00Z");
  // Without media data there is no size or position, and without a name the id takes its place in
  // the path. A parent of "/" does not lead to a double slash.
  file.imageMediaMetadata.reset();
  file.name.reset();
  item = connector.item(file, "/");
  EXPECT_EQ(item.pixelWidth, std::nullopt);
  EXPECT_EQ(item.latitude, std::nullopt);
  EXPECT_EQ(item.path, "/id1");
}

TEST_F(GoogleDriveConnectorTests, ThumbnailsComeFromFreshLinks) {
  const auto image = testing::makeJPEG(200, 150);
  const std::string imageBytes(image.begin(), image.end());
  // Only these two sizes are routed, so a request with the original ending =s220 would not get the
  // image.
  for (const auto* size : {"=s256", "=s1024"})
    drive.server.route("GET", std::string("/thumb/p1") + size, MockResponse::text(200, imageBytes));
  auto file = drivePhoto("p1", "a.jpg", "image/jpeg", "CHOSEN");
  file["thumbnailLink"] = thumbnailLink("p1");
  drive.put(file);

  // A link stored ten minutes ago is used as it is.
  links->store(thumbnailLink("p1"), "p1");
  now += minutes(10);
  EXPECT_EQ(connector().thumbnail("p1", ThumbnailSize::grid, {}), image);
  EXPECT_EQ(connector().thumbnail("p1", ThumbnailSize::analysis, {}), image);
  // Both thumbnails came from the stored link, each with its own size ending, without asking Drive
  // about the file.
  EXPECT_EQ(metadataRequests("p1"), 0u);
  const auto imageRequests = drive.server.requests("/thumb/p1=s256");
  ASSERT_EQ(imageRequests.size(), 1u);
  EXPECT_EQ(imageRequests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(drive.server.requests("/thumb/p1=s1024").size(), 1u);

  // An hour after storing, the link is fetched again.
  now += minutes(50);
  EXPECT_EQ(connector().thumbnail("p1", ThumbnailSize::grid, {}), image);
  ASSERT_EQ(metadataRequests("p1"), 1u);
  EXPECT_EQ(queryOf(drive.server.requests("/drive/v3/files/p1").back())["fields"], "id,thumbnailLink");

  // A failed image brings one fresh link; a second failure ends it.
  for (const auto& failing : {MockResponse::text(403, ""), MockResponse::text(200, "<html>Anmelden</html>")}) {
    drive.server.route("GET", "/thumb/p1=s256", failing);
    const auto images = drive.server.requests("/thumb/p1=s256").size();
    const auto lookups = metadataRequests("p1");
    EXPECT_EQ(failureOf([&] { connector().thumbnail("p1", ThumbnailSize::grid, {}); }),
              ConnectorError::unsupportedFormat());
    // The cached link is tried, one new link is looked up, and that is tried too: two image
    // requests and one lookup.
    EXPECT_EQ(drive.server.requests("/thumb/p1=s256").size() - images, 2u);
    EXPECT_EQ(metadataRequests("p1") - lookups, 1u);
  }
  // Shared with the handler, which keeps its own pointer to it, and atomic because the handler
  // need not run on the thread of the test. The first request fails and the later ones succeed.
  auto calls = std::make_shared<std::atomic<int>>(0);
  drive.server.route("GET", "/thumb/p1=s256", [&, calls](const RecordedRequest&) {
    return ++*calls == 1 ? MockResponse::text(404, "") : MockResponse::text(200, imageBytes);
  });
  EXPECT_EQ(connector().thumbnail("p1", ThumbnailSize::grid, {}), image);

  // A rate limit ends the call at once.
  drive.server.route("GET", "/thumb/p1=s256", MockResponse::text(429, ""));
  const auto lookups = metadataRequests("p1");
  EXPECT_EQ(failureOf([&] { connector().thumbnail("p1", ThumbnailSize::grid, {}); }),
            ConnectorError::rateLimited(std::nullopt));
  EXPECT_EQ(metadataRequests("p1"), lookups);

  EXPECT_EQ(failureOf([&] { connector().thumbnail("gone", ThumbnailSize::grid, {}); }),
            ConnectorError::notFound("gone"));
  EXPECT_EQ(failureOf([&] { connector().original("gone", {}); }), ConnectorError::notFound("gone"));
}

// The clock stands still, so links disappear only because of the limit of 4. They leave in groups
// and not one by one: the fifth store finds p0 and p1 both gone and three links left, so the limit
// is an upper bound and not a promised number.
TEST(GoogleDriveLinkCacheTests, KeepsOnlyTheLatestStores) {
  GoogleDriveConnector::LinkCache links([] { return steady_clock::time_point(hours(1)); }, 4);
  const auto linkOf = [](const std::string& id, int version = 1) {
    return "https://lh3.example/" + id + "=v" + std::to_string(version);
  };
  for (const auto* id : {"p0", "p1", "p2", "p3", "p4"}) links.store(linkOf(id), id);
  EXPECT_EQ(links.link("p0"), std::nullopt);
  EXPECT_EQ(links.link("p1"), std::nullopt);
  for (const auto* id : {"p2", "p3", "p4"}) EXPECT_EQ(links.link(id), linkOf(id)) << id;

  // Storing again makes a link one of the latest; forgetting reaches the older ones too.
  links.store(linkOf("p2", 2), "p2");
  EXPECT_EQ(links.link("p2"), linkOf("p2", 2));
  EXPECT_EQ(links.link("p3"), std::nullopt);
  // Storing no link is how an entry is forgotten.
  links.store(std::nullopt, "p4");
  EXPECT_EQ(links.link("p4"), std::nullopt);
  EXPECT_EQ(links.link("p2"), linkOf("p2", 2));
}

// p1 has no link at all and p2 has one on a second server. Both have to end the same way: the
// original is downloaded, scaled down and removed again.
TEST_F(GoogleDriveConnectorTests, WithoutAUsableLinkTheOriginalIsScaled) {
  MockHttpServer foreign;
  const auto original = testing::makeJPEG(1200, 900);
  const std::string originalBytes(original.begin(), original.end());
  auto noLink = drivePhoto("p1", "gross.jpg", "image/jpeg", "CHOSEN");
  auto foreignLink = drivePhoto("p2", "fremd.jpg", "image/jpeg", "CHOSEN");
  // A real server and not an invented address, so that a request sent there by mistake would be
  // recorded.
  foreignLink["thumbnailLink"] = foreign.url("/t=s220");
  drive.put(noLink, originalBytes);
  drive.put(foreignLink, originalBytes);

  for (const char* id : {"p1", "p2"}) {
    const auto jpeg = connector().thumbnail(id, ThumbnailSize::grid, {});
    const auto properties = ImageProperties::read(jpeg);
    ASSERT_TRUE(properties) << id;
    // The longer side is brought to 256 and the ratio kept: 900 * 256 / 1200 = 192.
    EXPECT_EQ(properties->pixelWidth, 256);
    EXPECT_EQ(properties->pixelHeight, 192);
  }
  EXPECT_TRUE(foreign.requests().empty()) << "the token never reaches another host";
  EXPECT_TRUE(std::filesystem::is_empty(OriginalStaging::originalsDirectory())) << "staged originals are removed";
}

TEST_F(GoogleDriveConnectorTests, OriginalsAndHeaders) {
  std::string content(300'000, 'x');
  content[0] = 'A';
  // There is no name, and the stated size differs from the 300,000 bytes of content on purpose:
  // the fileSize checked below has to come from the metadata and not from the length of the
  // answer.
  drive.put({{"id", "p1"}, {"mimeType", "image/jpeg"}, {"size", "5000000"}, {"modifiedTime", "2024-07-14T18:05:33Z"}},
            content);
  const auto staged = connector().original("p1", {});
  EXPECT_EQ(staged.filename(), "Google-Drive-Foto");
  EXPECT_EQ(staged.parent_path().parent_path(), OriginalStaging::originalsDirectory());
  EXPECT_EQ(testing::readFile(staged), std::vector<std::uint8_t>(content.begin(), content.end()));
  // Has to happen before the check at the end, which expects the staging folder to be empty. The
  // caller of original() owns the file and removes it.
  OriginalStaging::removeStagedOriginal(staged);

  const auto header = connector().rangedHeader("p1", {});
  // 262,144 bytes, with the last position inclusive.
  EXPECT_EQ(drive.server.requests().back().header("Range"), "bytes=0-262143");
  EXPECT_EQ(header.data.size(), 262'144u);
  EXPECT_EQ(header.filename, std::nullopt);
  EXPECT_EQ(header.fileSize, 5'000'000);
  EXPECT_EQ(header.modifiedAt, Date(sys_days{2024y / July / 14} + 18h + 5min + 33s));
  // "viel" is not a number, so the size stays empty without failing the read. The file is shorter
  // than the range, and its three bytes come back as they are.
  drive.put({{"id", "p2"}, {"name", "b.jpg"}, {"size", "viel"}}, "abc");
  EXPECT_EQ(connector().rangedHeader("p2", {}), (OriginalHeader{{'a', 'b', 'c'}, "b.jpg", std::nullopt, std::nullopt}));

  // A refused download leaves nothing behind.
  drive.server.route("GET", "/drive/v3/files/p3", [](const RecordedRequest& request) {
    // The metadata request succeeds and only the content is refused, so the failure comes at the
    // download itself.
    return queryOf(request)["alt"] == "media" ? MockResponse::text(401, "secret")
                                              : MockResponse::json(200, R"({"id":"p3","name":"c.jpg"})");
  });
  EXPECT_EQ(failureOf([&] { connector().original("p3", {}); }), ConnectorError::notAuthorized());
  EXPECT_TRUE(std::filesystem::is_empty(OriginalStaging::originalsDirectory()));
  // The last request carries a second token: after a 401 the connector gets a new one and asks
  // again before it gives up.
  EXPECT_EQ(drive.server.requests("/drive/v3/files/p3").back().header("Authorization"), "Bearer token-2");
}

}  // namespace
}  // namespace pelvaro
