/*
 * Checks how a OneDriveConnector delivers files and the small facts around them: thumbnails,
 * staged originals, the first bytes of an original, folders for a picker and the account name. The
 * fixture gives each test its own mock service and points the staging area at a temporary cache
 * folder, so leftovers on disk can be detected. A thumbnail call asks the service for a fitting
 * size first and downloads the original only when that yields no usable image. Tests replace the
 * answer for a path as they go, while the request counts keep growing.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Connectors/OneDriveConnector.h"
#include "Connectors/OriginalStaging.h"
#include "ImageFixtures.h"
#include "OneDriveFixtures.h"
#include "Platform/ImageProperties.h"
#include "TemporaryDirectory.h"
#include "TextFiles.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using testing::MockResponse;
using testing::OneDriveService;
using testing::textOf;
using namespace testing::onedrive;

// Empty when the bytes cannot be read as an image or a dimension is unknown, so a comparison with
// a number then fails instead of reading an empty optional.
std::optional<std::int64_t> longSide(const std::vector<std::uint8_t>& jpeg) {
  const auto properties = ImageProperties::read(jpeg);
  if (!properties || !properties->pixelWidth || !properties->pixelHeight) return std::nullopt;
  return std::max(*properties->pixelWidth, *properties->pixelHeight);
}

// Staged originals go to a cache folder of the test's own.
class OneDriveFiles : public ::testing::Test {
 protected:
  // Must run before anything is staged, because the staging folder is looked up through this
  // variable. The environment belongs to the whole process, so these tests cannot share it with
  // others running on parallel threads.
  void SetUp() override { ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

  bool nothingStaged() const {
    const auto originals = OriginalStaging::originalsDirectory();
    // is_empty throws for a path that does not exist, so this relies on the originals folder being
    // there.
    return fs::is_empty(originals);
  }
  // Counts download attempts since the test began, refused ones included.
  std::size_t downloads(const std::string& id) const {
    return service_.graph.requests(OneDriveService::drive("/items/" + id + "/content")).size();
  }

  // Created before SetUp and destroyed after TearDown, so the folder exists for as long as the
  // variable points to it.
  testing::TemporaryDirectory cache_;
  OneDriveService service_;
};

TEST_F(OneDriveFiles, ThumbnailsAreAskedAtTheirSize) {
  const auto small = testing::makeJPEG(200, 150);
  // 200 x 150 fits into 256, so the bytes must come back unchanged. The 1600 x 1200 answer below
  // is larger than its 1024 limit and is scaled down to it.
  service_.answer(OneDriveService::drive("/items/P/thumbnails/0/c256x256/content"),
                  MockResponse::text(200, textOf(small)));
  service_.answer(OneDriveService::drive("/items/P/thumbnails/0/c1024x1024/content"),
                  MockResponse::text(200, textOf(testing::makeJPEG(1600, 1200))));
  const auto sut = service_.connector();
  EXPECT_EQ(sut.thumbnail("P", ThumbnailSize::grid, {}), small) << "a fitting JPEG is kept as it is";
  EXPECT_EQ(longSide(sut.thumbnail("P", ThumbnailSize::analysis, {})), 1024);
  EXPECT_EQ(downloads("P"), 0u);
}

TEST_F(OneDriveFiles, WithoutAServiceThumbnailTheOriginalIsReduced) {
  const auto original = testing::makeJPEG(800, 600);
  service_.answerJSON(OneDriveService::drive("/items/P"), photo("P", "IMG_1.jpg", "F"));
  service_.answer(OneDriveService::drive("/items/P/content"), MockResponse::text(200, textOf(original)));
  service_.answer(OneDriveService::drive("/items/P/thumbnails/0/c256x256/content"), MockResponse::text(404, ""));
  // A 200 whose body is no image must lead to the original just like the 404 for the smaller size.
  service_.answer(OneDriveService::drive("/items/P/thumbnails/0/c1024x1024/content"),
                  MockResponse::text(200, "<html>kein Bild</html>"));
  const auto sut = service_.connector();
  EXPECT_EQ(longSide(sut.thumbnail("P", ThumbnailSize::grid, {})), 256);
  // The limit is 1024, but an original of 800 pixels is not enlarged.
  EXPECT_EQ(longSide(sut.thumbnail("P", ThumbnailSize::analysis, {})), 800);
  // One download for each size: the original is not kept from the first call to the second.
  EXPECT_EQ(downloads("P"), 2u);
  // The original was staged only to be reduced, so its file must be gone once the thumbnail is
  // returned. The same holds below when the reduction fails.
  EXPECT_TRUE(nothingStaged());

  // An original that is no image either.
  service_.answer(OneDriveService::drive("/items/P/content"), MockResponse::text(200, "plain text"));
  try {
    sut.thumbnail("P", ThumbnailSize::grid, {});
    // Reached only when nothing was thrown. Without it a call that succeeds by mistake would pass
    // the test.
    ADD_FAILURE() << "no error";
  } catch (const ConnectorError& error) {
    EXPECT_EQ(error, ConnectorError::unsupportedFormat());
  }
  EXPECT_TRUE(nothingStaged());
}

TEST_F(OneDriveFiles, ThumbnailFailuresAreSingleAttempts) {
  const auto sut = service_.connector();
  // Answers the thumbnail path with the given response and returns the resulting error. If nothing
  // is thrown, the text "no error" comes back, which equals none of the expected errors.
  const auto errorFor = [&](MockResponse answer) {
    service_.answer(OneDriveService::drive("/items/P/thumbnails/0/c256x256/content"), std::move(answer));
    try {
      sut.thumbnail("P", ThumbnailSize::grid, {});
    } catch (const ConnectorError& error) {
      return error;
    }
    return ConnectorError::transport("no error");
  };
  // The item is gone: no download.
  EXPECT_EQ(errorFor(MockResponse::text(404, "")), ConnectorError::notFound("P"));
  // A thumbnail does not wait out a rate limit as an item lookup does. The delay is handed to the
  // caller at once, and neither this nor the 403 leads to a download of the original.
  EXPECT_EQ(errorFor({429, {{"Retry-After", "3"}}, ""}), ConnectorError::rateLimited(3.0));
  EXPECT_EQ(errorFor(MockResponse::text(403, "")), ConnectorError::transport("OneDrive antwortet mit HTTP 403"));
  EXPECT_TRUE(service_.waits.empty());
  EXPECT_EQ(downloads("P"), 0u);
}

TEST_F(OneDriveFiles, OriginalsAreStagedUnderTheirName) {
  // The item has no name, so the staged file gets the fallback name.
  service_.answerJSON(OneDriveService::drive("/items/P"), R"({"id":"P","file":{}})");
  service_.answer(OneDriveService::drive("/items/P/content"), MockResponse::text(200, "bytes"));
  const auto staged = service_.connector().original("P", {});
  EXPECT_EQ(staged.filename(), "OneDrive-Foto");
  // The file sits in a folder of its own below the originals folder, so two originals with the
  // same name cannot collide.
  EXPECT_EQ(staged.parent_path().parent_path(), OriginalStaging::originalsDirectory());
  EXPECT_EQ(textOf(testing::readFile(staged)), "bytes");
  // A staged original belongs to the caller, who must remove it. Otherwise it would still be there
  // at the check for leftovers below.
  OriginalStaging::removeStagedOriginal(staged);

  // A refused download leaves no file behind.
  service_.answer(OneDriveService::drive("/items/P/content"), MockResponse::text(401, "nein"));
  try {
    service_.connector().original("P", {});
    ADD_FAILURE() << "no error";
  } catch (const ConnectorError& error) {
    EXPECT_EQ(error, ConnectorError::notAuthorized());
  }
  // The successful download above counts as the first, the refused one and its retry as the second
  // and third.
  EXPECT_EQ(downloads("P"), 3u) << "one retry with a fresh token";
  EXPECT_TRUE(nothingStaged());

  try {
    service_.connector().original("gone", {});
    ADD_FAILURE() << "no error";
  } catch (const ConnectorError& error) {
    EXPECT_EQ(error, ConnectorError::notFound("gone"));
  }
  // The item is looked up before its content is requested, so an unknown id ends the call without
  // a download.
  EXPECT_EQ(downloads("gone"), 0u);
}

TEST_F(OneDriveFiles, RangedHeaderReadsTheFirstBytesWithTheFacts) {
  service_.graph.serveFile(OneDriveService::drive("/items/P/content"), std::string(300'000, 'x'));
  // No id in this answer: only the three selected fields are requested, and the facts are read
  // without it.
  service_.answerJSON(OneDriveService::drive("/items/P"),
                      R"({"name":"a.jpg","size":5000000,"lastModifiedDateTime":"2024-01-02T03:04:05Z"})");
  const auto header = service_.connector().rangedHeader("P", {});
  EXPECT_EQ(header.data.size(), kOriginalHeaderBytes);
  EXPECT_EQ(header.filename, "a.jpg");
  // The size comes from the item's facts, not from the 300,000 bytes the server holds for the
  // content.
  EXPECT_EQ(header.fileSize, 5'000'000);
  EXPECT_EQ(header.modifiedAt, dateFromMilliseconds(1704164645000));
  EXPECT_EQ(service_.graph.requests(OneDriveService::drive("/items/P")).at(0).target,
            OneDriveService::drive("/items/P?$select=name,size,lastModifiedDateTime"));
  EXPECT_EQ(service_.graph.requests(OneDriveService::drive("/items/P/content")).at(0).header("Range"),
            "bytes=0-262143");

  service_.answerJSON(OneDriveService::drive("/items/P"), R"({"name":"a.jpg"})");
  // An unknown size stays empty and is not replaced by the number of bytes received.
  EXPECT_FALSE(service_.connector().rangedHeader("P", {}).fileSize);
}

TEST_F(OneDriveFiles, FoldersForThePicker) {
  service_.answerJSON(OneDriveService::drive("/root"), rootItem("R0"));
  service_.answerJSON(OneDriveService::drive("/items/P"), photo("P", "a.jpg", "R0"));
  service_.answerJSON(OneDriveService::drive("/items/F"), R"({"id":"F","folder":{}})");
  const auto sut = service_.connector();
  // The alias "root" is answered with the id the drive reports, R0, under the name "OneDrive".
  EXPECT_EQ(sut.folder("root", {}), (CloudSupport::Folder{"R0", "OneDrive"}));
  // An item that is no folder gives the same empty result as one that does not exist.
  EXPECT_EQ(sut.folder("P", {}), std::nullopt);
  // A folder without a name is shown by its id.
  EXPECT_EQ(sut.folder("F", {}), (CloudSupport::Folder{"F", "F"}));
  EXPECT_EQ(sut.folder("gone", {}), std::nullopt);

  // 2,500 children in pages of 999, ten of them folders.
  const std::vector<std::string> names{"10", "b", "2", "Ärger", "A", "a", "1", "Z", "c", "20"};
  std::vector<std::string> children;
  // The remainder 7 occurs at 7, 257 and so on up to 2257, ten times in all, and i / 250 then runs
  // from 0 to 9 through the names. The folders are thus spread over the three pages and arrive
  // unsorted.
  for (int i = 0; i < 2500; ++i)
    children.push_back(i % 250 == 7 ? folder("D" + std::to_string(i), names[i / 250], "F")
                                    : photo("X" + std::to_string(i), "x.jpg", "F"));
  // The range excludes its end, so neighbouring pages share a boundary number without repeating a
  // child. The last page holds 502.
  const auto pageOf = [&](int from, int to) { return std::vector(children.begin() + from, children.begin() + to); };
  service_.answerJSON(OneDriveService::drive("/items/F/children"),
                      page(pageOf(0, 999), "nextLink", service_.graph.url("/children/2")));
  service_.answerJSON("/children/2", page(pageOf(999, 1998), "nextLink", service_.graph.url("/children/3")));
  // A next link that is no URL ends the paging. The folders collected so far are still returned.
  service_.answerJSON("/children/3", page(pageOf(1998, 2500), "nextLink", "kein Link"));
  std::vector<std::string> sorted;
  for (const auto& folder : sut.subfolders("F", {})) sorted.push_back(folder.name);
  // Digits compare by value, so "2" precedes "10", and letters compare without regard to case or
  // umlaut first, which puts "Ärger" between "a" and "b".
  EXPECT_EQ(sorted, (std::vector<std::string>{"1", "2", "10", "20", "A", "a", "Ärger", "b", "c", "Z"}));
  // Four folder lookups above and three pages of children.
  EXPECT_EQ(service_.graph.requests().size(), 4u + 3u);
  EXPECT_EQ(service_.graph.requests(OneDriveService::drive("/items/F/children")).at(0).target,
            OneDriveService::drive("/items/F/children?$select=id,name,folder&$top=999"));
}

TEST_F(OneDriveFiles, AccountName) {
  const std::string drive = OneDriveService::drive("");
  service_.answerJSON(drive, R"({"owner":{"user":{"displayName":"Marie Curie"}}})");
  EXPECT_EQ(service_.connector().accountName({}), "Marie Curie");
  EXPECT_EQ(service_.graph.requests(drive).at(0).target, drive + "?$select=owner");
  service_.answerJSON(drive, R"({"owner":{"user":{}}})");
  // An owner without a display name gives the service's name, whereas a refused request below
  // stays an error.
  EXPECT_EQ(service_.connector().accountName({}), "OneDrive");
  service_.answer(drive, MockResponse::text(403, ""));
  EXPECT_THROW(service_.connector().accountName({}), ConnectorError);
}

}  // namespace
}  // namespace pelvaro
