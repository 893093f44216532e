/*
 * Drives the Dropbox connector against a local mock HTTP server and checks both the requests it
 * sends and what it makes of the answers. A test puts files into the mock or routes an answer to a
 * path, calls the connector, then reads the recorded requests back. A later route replaces the
 * earlier answer for its path, so the blocks inside a test depend on their order. Recorded
 * requests add up over a whole test, hence the counts taken before a step and compared after it.
 * Tests that download share a fixture with a temporary cache folder; the folder listings need
 * none.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "BlockingQueue.h"
#include "Connectors/ConnectorError.h"
#include "Connectors/DropboxConnector.h"
#include "Connectors/OriginalStaging.h"
#include "Connectors/ServiceErrors.h"
#include "ImageFixtures.h"
#include "MockDropbox.h"
#include "MockHttpServer.h"
#include "Platform/Cancellation.h"
#include "TemporaryDirectory.h"
#include "TextFiles.h"

namespace pelvaro {
namespace {

using namespace std::chrono;
using testing::errorOf;
using testing::mockConnector;
using testing::MockDropboxFiles;
using testing::MockHttpServer;
using testing::MockResponse;
using testing::readTextFile;
using testing::RecordedRequest;
using testing::textOf;
using Json = nlohmann::json;

// Staged originals go below a private cache folder of the test.
class DropboxContent : public ::testing::Test {
 protected:
  // GoogleTest calls this after the members are constructed: cache_ has its path by now, but
  // connector_ was built before the variable is set, so the staging folder has to be looked up at
  // download time.
  void SetUp() override { ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1); }
  // The environment belongs to the whole process; left set, it would point later tests at a
  // directory that goes away with cache_.
  void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

  // Looks at any depth, because each original lies in a folder of its own. Only regular files
  // count, so an empty folder is not a leftover here. The iterator throws if the staging folder
  // does not exist.
  std::vector<std::filesystem::path> originalsLeft() const {
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(OriginalStaging::originalsDirectory()))
      if (entry.is_regular_file()) left.push_back(entry.path());
    return left;
  }

  // The order of these members matters: files_ and connector_ are both built from server_, so it
  // has to come first and is destroyed after them.
  testing::TemporaryDirectory cache_;
  MockHttpServer server_;
  MockDropboxFiles files_{server_};
  DropboxConnector connector_ = mockConnector(server_, "/Fotos");
};

// Of the three strings of a mock file, the first is the name, the second the content of a download
// and the third the thumbnail. The last two differ here so that fetching the wrong one would show.
TEST_F(DropboxContent, Thumbnails) {
  files_.put("id:1", {"a.jpg", "original", "\xFF\xD8 jpeg"});
  EXPECT_EQ(textOf(connector_.thumbnail("id:1", ThumbnailSize::grid, {})), "\xFF\xD8 jpeg");
  connector_.thumbnail("id:1", ThumbnailSize::analysis, {});
  const auto sent = server_.requests("/2/files/get_thumbnail_v2");
  ASSERT_EQ(sent.size(), 2u);
  // Compared as text, so the key order counts: nlohmann::json sorts object keys, which puts
  // "format" first and "size" last.
  EXPECT_EQ(sent[0].header("Dropbox-API-Arg"),
            R"({"format":"jpeg","mode":"fitone_bestfit","resource":{".tag":"path","path":"id:1"},"size":"w256h256"})");
  EXPECT_EQ(sent[1].header("Dropbox-API-Arg"),
            R"({"format":"jpeg","mode":"fitone_bestfit","resource":{".tag":"path","path":"id:1"},"size":"w1024h768"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
  // All parameters travel in the Dropbox-API-Arg header, so the request has neither a body nor a
  // content type.
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_FALSE(sent[0].header("Content-Type"));

  EXPECT_EQ(errorOf<ConnectorError>([&] { connector_.thumbnail("id:gone", ThumbnailSize::grid, {}); }),
            ConnectorError::notFound("id:gone"));
  // From here on the route answers for every id. The summary has a tail after the error code, so
  // comparing it as a whole with the bare code would not recognise it.
  server_.route("POST", "/2/files/get_thumbnail_v2",
                MockResponse::json(409, R"({"error_summary":"unsupported_extension/.."})"));
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector_.thumbnail("id:1", ThumbnailSize::grid, {}); }),
            ConnectorError::unsupportedFormat());
  // The header text "3" has to arrive in the error as the number 3.0.
  server_.route("POST", "/2/files/get_thumbnail_v2", {429, {{"Retry-After", "3"}}, ""});
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector_.thumbnail("id:1", ThumbnailSize::grid, {}); }),
            ConnectorError::rateLimited(3.0));
}

// The name in the Dropbox-API-Result header comes from outside and becomes a file name on disk.
// Only its last path component is used, and whatever gives no usable name falls back to
// "Dropbox-Foto".
TEST_F(DropboxContent, OriginalsAreStagedUnderASafeName) {
  const std::pair<std::optional<std::string>, std::string> names[] = {
      {R"({"name":"Urlaub/IMG_0001.HEIC","size":8})", "IMG_0001.HEIC"},
      {std::nullopt, "Dropbox-Foto"},
      {"kein json", "Dropbox-Foto"},
      {R"({"name":""})", "Dropbox-Foto"},
      {R"({"name":".."})", "Dropbox-Foto"},
      {R"({"name":"/"})", "Dropbox-Foto"},
      {R"({"name":"a\u0000b.jpg"})", "Dropbox-Foto"},
      {R"({"name":"a\nb.jpg"})", "Dropbox-Foto"},
      {R"({"name":5})", "Dropbox-Foto"},
  };
  std::set<std::filesystem::path> folders;
  for (const auto& [header, expected] : names) {
    SCOPED_TRACE(header.value_or("(none)"));
    MockResponse answer = MockResponse::text(200, "ORIGINAL");
    if (header) answer.headers.emplace_back("Dropbox-API-Result", *header);
    server_.route("POST", "/2/files/download", answer);
    const auto file = connector_.original("id:1", {});
    EXPECT_EQ(file.filename(), expected);
    EXPECT_EQ(readTextFile(file), "ORIGINAL");
    // Two levels up from the file: staging folder, then the folder of this download, then the
    // file.
    EXPECT_EQ(file.parent_path().parent_path(), OriginalStaging::originalsDirectory());
    // Eight of the nine rows end in the same file name. The set drops duplicates, so its size
    // matches only if no two downloads shared a folder.
    folders.insert(file.parent_path());
  }
  EXPECT_EQ(folders.size(), std::size(names)) << "every download gets a folder of its own";
  EXPECT_EQ(server_.requests("/2/files/download").at(0).header("Dropbox-API-Arg"), R"({"path":"id:1"})");
  EXPECT_FALSE(server_.requests("/2/files/download").at(0).header("Range"));

  // The nine originals of the loop are still staged, so the check below compares with this count
  // and not with zero.
  const auto before = originalsLeft().size();
  // For an original, unsupported_file counts as not found, whereas the thumbnail's
  // unsupported_extension above is an unsupported format.
  server_.route("POST", "/2/files/download", MockResponse::json(409, R"({"error_summary":"unsupported_file/"})"));
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector_.original("id:1", {}); }), ConnectorError::notFound("id:1"));
  server_.route("POST", "/2/files/download", MockResponse::text(500, "Fehler"));
  // Taken after the refused 409, so that only requests caused by the 500 are counted.
  const auto asked = server_.requests("/2/files/download").size();
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector_.original("id:1", {}); }),
            ConnectorError::transport("Dropbox antwortet gerade nicht."));
  EXPECT_EQ(server_.requests("/2/files/download").size(), asked + 1) << "a single attempt";
  EXPECT_EQ(originalsLeft().size(), before) << "a refused download leaves no file";
}

// The stop has to come while the download is under way. The handler reports the request through
// the queue, and only then does the second thread request the stop, so no sleep or guessed delay
// is needed.
TEST_F(DropboxContent, AStopEndsADownloadAndLeavesNothing) {
  MockResponse stalled = MockResponse::text(200, std::string(100'000, 'x'));
  stalled.stall = true;
  // The server may call its handler after this test has ended: the handler
  // owns what it uses.
  const auto arrived = std::make_shared<testing::BlockingQueue<bool>>();
  server_.route("POST", "/2/files/download", [stalled, arrived](const testing::RecordedRequest&) {
    arrived->push(true);
    return stalled;
  });
  std::stop_source stop;
  // Declared after stop, which it uses by reference: the jthread is destroyed first and joins, so
  // stop outlives it.
  std::jthread stopper([&] {
    if (arrived->pop()) stop.request_stop();
  });
  EXPECT_THROW(connector_.original("id:1", stop.get_token()), CancellationError);
  EXPECT_TRUE(originalsLeft().empty());
}

TEST_F(DropboxContent, RangedHeaderReads) {
  files_.put("id:1", {"IMG.jpg", std::string(100'000, 'a'), ""});
  // The file has 100,000 bytes, so exactly 65,536 bytes show that the read was cut, while fileSize
  // still gives the full length.
  const auto header = connector_.originalHeader("id:1", 65'536, {});
  EXPECT_EQ(header.data.size(), 65'536u);
  EXPECT_EQ(header.filename, "IMG.jpg");
  EXPECT_EQ(header.fileSize, 100'000);
  // put() is given no time; this is the one the mock reports for its files.
  EXPECT_EQ(header.modifiedAt, sys_days{2024y / July / 14} + 16h + 5min + 33s);
  connector_.originalHeader("id:1", 262'144, {});
  const auto sent = server_.requests("/2/files/download");
  // Both ends of an HTTP byte range are inclusive: 65,536 bytes are 0 to 65535. The second range
  // is sent in full although it reaches past the end of the file.
  EXPECT_EQ(sent.at(0).header("Range"), "bytes=0-65535");
  EXPECT_EQ(sent.at(1).header("Range"), "bytes=0-262143");

  // The size is a text, and name and time are missing. Each of these fields stays empty, and the
  // bytes are still returned.
  server_.route("POST", "/2/files/download", {206, {{"Dropbox-API-Result", R"({"size":"groß"})"}}, "abc"});
  EXPECT_EQ(connector_.originalHeader("id:1", 10, {}), (OriginalHeader{{'a', 'b', 'c'}, {}, {}, {}}));
  server_.route("POST", "/2/files/download", MockResponse::json(409, R"({"error_summary":"path/not_found/"})"));
  // originalHeader lets Dropbox's own error through with its summary; it does not turn a missing
  // path into ConnectorError::notFound.
  EXPECT_EQ(errorOf<DropboxError>([&] { connector_.originalHeader("id:1", 10, {}); }),
            DropboxError::api("path/not_found/"));
}

std::string jpeg(int width, int height, const testing::Tags& tags = {}) {
  const auto bytes = testing::makeJPEG(width, height, tags);
  return {bytes.begin(), bytes.end()};
}

TEST_F(DropboxContent, DetailsFromTheFirstBytes) {
  // Degrees, minutes and seconds as fractions: 48 + 6/60 = 48.1 and 11 + 30/60 = 11.5.
  const testing::Tags located{{"Exif.Photo.DateTimeOriginal", "2021:03:04 11:11:12"},
                              {"Exif.GPSInfo.GPSLatitude", "48/1 6/1 0/1"},
                              {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                              {"Exif.GPSInfo.GPSLongitude", "11/1 30/1 0/1"},
                              {"Exif.GPSInfo.GPSLongitudeRef", "E"}};
  // Located, and longer than one read: one read is enough.
  files_.put("id:gps", {"a.jpg", jpeg(640, 480, located) + std::string(100'000, '\0'), ""});
  const auto located_ = connector_.details("id:gps", "/Fotos/a.jpg", {});
  ASSERT_TRUE(located_);
  EXPECT_EQ(located_->pixelWidth, 640);
  // The EXIF time names no zone. It is read as local time one hour ahead of UTC on that day, so
  // 11:11:12 becomes 10:11:12.
  EXPECT_EQ(located_->capturedAt, sys_days{2021y / March / 4} + 10h + 11min + 12s);
  EXPECT_NEAR(*located_->latitude, 48.1, 1e-9);
  EXPECT_NEAR(*located_->longitude, 11.5, 1e-9);
  EXPECT_EQ(server_.requests("/2/files/download").size(), 1u);

  // A short file without date or location: one read, the pixel size.
  const std::string small = jpeg(120, 90);
  // Guards the count below: a file shorter than the first read is already complete, so a second
  // read could add nothing.
  ASSERT_LT(small.size(), 65'536u);
  files_.put("id:small", {"b.jpg", small, ""});
  EXPECT_EQ(connector_.details("id:small", "/Fotos/b.jpg", {}),
            (RemoteDetails{std::nullopt, std::nullopt, std::nullopt, 120, 90}));
  EXPECT_EQ(server_.requests("/2/files/download").size(), 2u);

  // Unreadable first 64 KiB of a large file: a second read of 256 KiB, and no image.
  files_.put("id:big", {"c.jpg", std::string(300'000, 'z'), ""});
  EXPECT_EQ(connector_.details("id:big", "/Fotos/c.jpg", {}), std::nullopt);
  const auto sent = server_.requests("/2/files/download");
  // One read for the located photo, one for the small one and two for this one; index 3 is the
  // longer second read.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].header("Range"), "bytes=0-262143");
}

// Only a photo that is gone has no details; a passing failure is thrown so
// that the photo is asked again.
TEST_F(DropboxContent, DetailsOfAGoneFileAndPassingFailures) {
  EXPECT_EQ(connector_.details("id:gone", "/Fotos/weg.jpg", {}), std::nullopt);
  // Dropbox reports the last one with status 409, the same as a missing file, so the status alone
  // does not tell gone from busy; the summary decides.
  const MockResponse failures[] = {{429, {{"Retry-After", "4"}}, ""},
                                   MockResponse::text(500, ""),
                                   MockResponse::json(409, R"({"error_summary":"too_many_requests/"})")};
  for (const auto& failure : failures) {
    server_.route("POST", "/2/files/download", failure);
    EXPECT_ANY_THROW(connector_.details("id:1", "/Fotos/a.jpg", {})) << failure.status;
  }
}

TEST_F(DropboxContent, DetailsFromTakeoutSidecars) {
  const std::string folder = "/Fotos/Takeout/Google Fotos/Fotos von 2019/";
  // The picture has no tags, so a date or a location in the result can only come from the sidecar.
  files_.put("id:1", {"IMG_1.jpg", jpeg(200, 100), ""});
  // The photo is stored under its id, the sidecar under its path: the mock finds a file by
  // whatever the request gives as "path".
  files_.put(folder + "IMG_1.jpg.json",
             {"IMG_1.jpg.json",
              R"({"photoTakenTime":{"timestamp":"1563000000"},"geoData":{"latitude":47.5,"longitude":-3.25}})", ""});
  const auto details = connector_.details("id:1", folder + "IMG_1.jpg", {});
  // Both sources are merged: time and coordinates from the sidecar, whose timestamp is a string of
  // Unix seconds, and the pixel size from the photo's header.
  EXPECT_EQ(details, (RemoteDetails{sys_seconds{1563000000s}, 47.5, -3.25, 200, 100}));
  const auto tried = server_.requests("/2/files/download");
  ASSERT_EQ(tried.size(), 3u) << "the header, then the first and second candidate";
  EXPECT_EQ(tried[1].header("Dropbox-API-Arg"),
            DropboxConnector::apiArgument({{"path", folder + "IMG_1.jpg.supplemental-metadata.json"}}));
  EXPECT_EQ(tried[2].header("Range"), "bytes=0-65535");

  // No candidate readable: the header's details; no image and no sidecar: nothing.
  EXPECT_EQ(connector_.details("id:1", folder + "IMG_2.jpg", {}),
            (RemoteDetails{std::nullopt, std::nullopt, std::nullopt, 200, 100}));
  files_.put("id:text", {"notiz.jpg", "kein Bild", ""});
  EXPECT_EQ(connector_.details("id:text", folder + "notiz.jpg", {}), std::nullopt);
  // Outside an export, or without a path, no sidecar is looked for.
  const auto before = server_.requests("/2/files/download").size();
  connector_.details("id:1", "/Fotos/Urlaub/IMG_1.jpg", {});
  connector_.details("id:1", std::nullopt, {});
  // One header read for each of the two calls and nothing else.
  EXPECT_EQ(server_.requests("/2/files/download").size(), before + 2);

  // A sidecar read that fails for a passing reason fails the details.
  server_.route("POST", "/2/files/download", [&](const RecordedRequest& request) {
    // Tells the header read, made by id, from the sidecar reads, made by path. The first succeeds,
    // so the error below can only come from a sidecar.
    if (testing::contentPath(request) == "id:1") return MockResponse::text(200, jpeg(200, 100));
    return MockResponse::text(503, "");
  });
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector_.details("id:1", folder + "IMG_1.jpg", {}); }),
            ConnectorError::transport("Dropbox antwortet gerade nicht."));
}

// Case is ignored and numbers compare by value, so "bild 2" comes before "Bild 10"; plain byte
// order would put it last. "Album" arrives on the last page, so sorting has to wait until all
// pages are read.
TEST(DropboxFolders, SubfoldersSortedAsAFileBrowserDoes) {
  MockHttpServer server;
  const auto connector = mockConnector(server, "/Fotos");
  const auto folderEntry = [](const std::string& name) {
    return Json{{".tag", "folder"}, {"id", "id:" + name}, {"name", name}, {"path_display", "/Fotos/" + name}};
  };
  server.route(
      "POST", "/2/files/list_folder",
      MockResponse::json(
          200, Json{{"entries",
                     {folderEntry("Bild 10"), {{".tag", "file"}, {"name", "a.jpg"}, {"path_display", "/Fotos/a.jpg"}}}},
                    {"cursor", "c1"},
                    {"has_more", true}}
                   .dump()));
  server.route("POST", "/2/files/list_folder/continue", [&](const RecordedRequest& request) {
    // The cursor in the request picks the page: c1 gives c2 and more to come, c2 gives c3 and the
    // end.
    const bool first = Json::parse(request.body)["cursor"] == "c1";
    // A folder without path_display is left out of the result, as is the file on the first page.
    Json entries = first ? Json::array({folderEntry("bild 2"), {{".tag", "folder"}, {"name", "ohne Pfad"}}})
                         : Json::array({folderEntry("Album")});
    return MockResponse::json(200,
                              Json{{"entries", entries}, {"cursor", first ? "c2" : "c3"}, {"has_more", first}}.dump());
  });
  const auto folders = connector.subfolders("Fotos/", {});
  std::vector<std::string> names;
  for (const auto& folder : folders) names.push_back(folder.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Album", "bild 2", "Bild 10"}));
  EXPECT_EQ(folders[0], (DropboxConnector::Folder{"Album", "/Fotos/Album", "id:Album"}));
  // "Fotos/" was passed in; the request has a leading slash and no trailing one.
  EXPECT_EQ(Json::parse(server.requests("/2/files/list_folder").at(0).body),
            (Json{{"path", "/Fotos"}, {"recursive", false}, {"limit", 2000}}));

  connector.subfolders("/", {});
  // Dropbox names the top folder with an empty string, so "/" must not be sent as it is.
  EXPECT_EQ(Json::parse(server.requests("/2/files/list_folder").at(1).body)["path"], "");
}

// An entry that is a file and one that does not exist both give no folder. Other failures throw,
// even with the same status 409, so a caller does not take a refused request for a missing folder.
TEST(DropboxFolders, TheChosenFolderByIdOrPath) {
  MockHttpServer server;
  const auto connector = mockConnector(server, "");
  server.route("POST", "/2/files/get_metadata", [](const RecordedRequest& request) {
    const std::string path = Json::parse(request.body)["path"];
    if (path == "id:folder")
      return MockResponse::json(200, R"({".tag":"folder","id":"id:folder","name":"Neu","path_display":"/Neu"})");
    if (path == "/a.jpg") return MockResponse::json(200, R"({".tag":"file","id":"id:a","name":"a.jpg"})");
    if (path == "/kaputt") return MockResponse::json(409, R"({"error_summary":"path/malformed_path/"})");
    if (path == "/401") return MockResponse::json(401, "{}");
    return MockResponse::json(409, R"({"error_summary":"path/not_found/."})");
  });
  EXPECT_EQ(connector.folder("id:folder", {}), (DropboxConnector::Folder{"Neu", "/Neu", "id:folder"}));
  EXPECT_EQ(connector.folder("/a.jpg", {}), std::nullopt);
  EXPECT_EQ(connector.folder("/weg", {}), std::nullopt);
  EXPECT_EQ(errorOf<DropboxError>([&] { connector.folder("/kaputt", {}); }), DropboxError::api("path/malformed_path/"));
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector.folder("/401", {}); }), ConnectorError::notAuthorized());
}

}  // namespace
}  // namespace pelvaro
