/*
 * Checks what SourceConnector offers to connectors that do not override it, chiefly a header read
 * that calls original(), takes the first bytes and then cleans up. FileConnector treats the remote
 * ID as a local path, so a test decides by its choice of path whether the file counts as staged.
 * The clean-up may delete just the folders that OriginalStaging makes below the cache directory,
 * so the fixture redirects that directory for each test. Short tests of staging names, JPEG
 * encoding and ConnectorError follow.
 */
#include "Connectors/SourceConnector.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Connectors/JpegData.h"
#include "Connectors/OriginalStaging.h"
#include "ImageFixtures.h"
#include "Platform/Paths.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;

// A connector whose originals are files the test names.
class FileConnector final : public SourceConnector {
 public:
  SourceKind kind() const override { return SourceKind::dropbox; }
  ChangeBatch changes(const std::optional<std::string>&, std::stop_token) const override {
    return ChangeBatch({}, "", false, true);
  }
  std::vector<std::uint8_t> thumbnail(const std::string&, ThumbnailSize, std::stop_token) const override {
    throw ConnectorError::unsupportedFormat();
  }
  // The path is handed back as it came, without a copy, so the header read works on the test's own
  // file and any deletion would hit that file.
  fs::path original(const std::string& remoteID, std::stop_token) const override {
    if (!fs::exists(remoteID)) throw ConnectorError::notFound(remoteID);
    return remoteID;
  }
  // originalHeader() and details() are left at their defaults, which are what the tests below
  // exercise.
  bool providesDetails() const override { return false; }
};

// Staging lives in the cache folder, which each test points at a folder of its own.
class SourceConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

  TemporaryDirectory cache_;
  TemporaryDirectory folder_;
  FileConnector connector_;
};

// The three sizes lie below, at zero and just above the limit. The large file has 5 bytes too
// many: they are missing from the data but counted in fileSize.
TEST_F(SourceConnectorTest, DefaultHeaderReadGivesTheFirstBytesNameAndSize) {
  writeFile(folder_ / "small.jpg", std::vector<std::uint8_t>(100, 7));
  writeFile(folder_ / "empty.jpg", {});
  writeFile(folder_ / "large.jpg", std::vector<std::uint8_t>(kOriginalHeaderBytes + 5, 1));

  const OriginalHeader small = connector_.originalHeader((folder_ / "small.jpg").string(), {});
  // The modification date stays empty, as the default read does not supply one.
  EXPECT_EQ(small, (OriginalHeader{std::vector<std::uint8_t>(100, 7), "small.jpg", 100, std::nullopt}));
  const OriginalHeader empty = connector_.originalHeader((folder_ / "empty.jpg").string(), {});
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(empty.fileSize, 0);
  const OriginalHeader large = connector_.originalHeader((folder_ / "large.jpg").string(), {});
  EXPECT_EQ(large.data.size(), kOriginalHeaderBytes);
  EXPECT_EQ(large.fileSize, static_cast<std::int64_t>(kOriginalHeaderBytes + 5));

  // A local file and its folder stay where they are.
  EXPECT_TRUE(fs::exists(folder_ / "small.jpg"));
  EXPECT_THROW(connector_.originalHeader((folder_ / "gone.jpg").string(), {}), ConnectorError);
}

// A file qualifies for removal if it lies in a folder of its own directly below Originals. The
// whole folder then goes, so a wrong match would take neighbouring files with it.
TEST_F(SourceConnectorTest, DefaultHeaderReadRemovesOnlyAStagedOriginalsFolder) {
  const fs::path staged = OriginalStaging::stagingPath("IMG_1.jpg");
  writeFile(staged, std::vector<std::uint8_t>(10, 1));
  EXPECT_EQ(staged.parent_path().parent_path(), OriginalStaging::originalsDirectory());
  EXPECT_TRUE(staged.string().starts_with(cache_.path().string()));
  connector_.originalHeader(staged.string(), {});
  EXPECT_FALSE(fs::exists(staged.parent_path()));
  // Just the file's own folder is removed; Originals stays for other staged files.
  EXPECT_TRUE(fs::exists(OriginalStaging::originalsDirectory()));

  // Neither the temporary directory itself nor the Originals folder qualifies.
  const fs::path inTemporary = paths::privateTemporaryDirectory() / "loose.jpg";
  writeFile(inTemporary, {1, 2, 3});
  connector_.originalHeader(inTemporary.string(), {});
  EXPECT_TRUE(fs::exists(inTemporary));
  // The folder around this file is Originals itself, so removing it would delete every other
  // staged original.
  const fs::path inOriginals = OriginalStaging::originalsDirectory() / "loose.jpg";
  writeFile(inOriginals, {1, 2, 3});
  connector_.originalHeader(inOriginals.string(), {});
  EXPECT_TRUE(fs::exists(inOriginals));

  // A link inside Originals that leads to a user's folder is not followed there.
  const fs::path link = OriginalStaging::originalsDirectory() / "link";
  // By its text alone, link/mine.jpg looks like a staged file: its folder lies directly below
  // Originals. Only resolving the link shows that the folder belongs to the user.
  fs::create_directory_symlink(folder_.path(), link);
  writeFile(folder_ / "mine.jpg", {1});
  OriginalStaging::removeStagedOriginal(link / "mine.jpg");
  EXPECT_TRUE(fs::exists(folder_ / "mine.jpg"));
}

// The clean-up runs in a destructor: a cache folder that cannot be made must
// not end the process.
TEST_F(SourceConnectorTest, HeaderReadWorksWhenTheCacheFolderCannotBeMade) {
  writeFile(folder_ / "small.jpg", std::vector<std::uint8_t>(10, 7));
  // A regular file stands where the cache folder should be, so no directory can be created below
  // it.
  writeFile(cache_ / "keine-mappe", {1});
  ::setenv("XDG_CACHE_HOME", (cache_ / "keine-mappe").c_str(), 1);
  EXPECT_EQ(connector_.originalHeader((folder_ / "small.jpg").string(), {}).data.size(), 10u);
  // The caller still gets the error about the missing file, not one about the cache folder.
  EXPECT_THROW(connector_.originalHeader((folder_ / "gone.jpg").string(), {}), ConnectorError);
}

// A plain file name is kept, including spaces. Names with a path separator or control character,
// and empty or dot names, are replaced by "Original", keeping a usable extension: "../../evil.jpg"
// gives "Original.jpg", while "x/.." has none to keep.
TEST_F(SourceConnectorTest, StagingNamesFromOutsideCannotLeadElsewhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"IMG_1.HEIC", "IMG_1.HEIC"},
      {"Ferien am Meer.jpg", "Ferien am Meer.jpg"},
      {"", "Original"},
      {".", "Original"},
      {"..", "Original"},
      {"../../evil.jpg", "Original.jpg"},
      {"a/b.png", "Original.png"},
      {std::string("bad\nname.jpg"), "Original.jpg"},
      {"x/..", "Original"},
  };
  for (const auto& [name, expected] : cases) {
    const fs::path path = OriginalStaging::stagingPath(name);
    EXPECT_EQ(path.filename(), expected) << name;
    // Holds for the replaced names too: the path is always exactly one folder below Originals.
    EXPECT_EQ(path.parent_path().parent_path(), OriginalStaging::originalsDirectory()) << name;
  }
  const auto mode = fs::status(OriginalStaging::originalsDirectory()).permissions();
  // No permission bit may be set for group or others, so staged photos are readable by the owner
  // alone.
  EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(SourceConnectorTest, DefaultDetailsAreNothing) { EXPECT_EQ(connector_.details("x", "/x", {}), std::nullopt); }

// Besides encoding, this checks that the buffer must match the dimensions: 2 x 2 pixels with 3
// channels need 12 bytes, but 3 are given, so the result is empty instead of a read past the end.
TEST(JpegDataTest, EncodesAOnePixelImage) {
  const auto jpeg = jpegData(Bitmap{1, 1, 3, {10, 20, 30}}, 0.8);
  ASSERT_TRUE(jpeg);
  // Guards the index accesses below. 0xFF 0xD8 is the marker with which a JPEG file starts.
  ASSERT_GE(jpeg->size(), 3u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  EXPECT_EQ(jpegData(Bitmap{2, 2, 3, {1, 2, 3}}, 0.8), std::nullopt);  // pixels missing
  EXPECT_EQ(jpegData(Bitmap{}, 0.8), std::nullopt);
}

TEST(ConnectorErrorTest, CarriesItsCaseAndPayload) {
  EXPECT_EQ(ConnectorError::notFound("a/b.jpg").text(), "a/b.jpg");
  EXPECT_EQ(ConnectorError::rateLimited(3.5).retryAfter(), 3.5);
  EXPECT_STREQ(ConnectorError::transport("Der Server antwortet nicht.").what(), "Der Server antwortet nicht.");
  EXPECT_EQ(ConnectorError::notAuthorized().kind(), ConnectorError::Kind::notAuthorized);
  // Equality includes the payload, not just the kind; the comparisons of whole errors in other
  // tests depend on that.
  EXPECT_FALSE(ConnectorError::notFound("a") == ConnectorError::notFound("b"));
  EXPECT_EQ(pixelSize(ThumbnailSize::grid), 256);
  EXPECT_EQ(pixelSize(ThumbnailSize::analysis), 1024);
}

}  // namespace
}  // namespace pelvaro
