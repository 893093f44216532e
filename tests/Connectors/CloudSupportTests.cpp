/*
 * Tests the CloudSupport helpers one by one: date parsing, staging of downloaded originals, folder
 * paths and JPEG thumbnails. The tests share no state, and the expected moments are built with
 * utc() so that they don't depend on the machine's time zone. Only the staging test touches the
 * disk and the environment, by pointing XDG_CACHE_HOME at a temporary directory while it runs.
 */
#include "Connectors/CloudSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ImageFixtures.h"
#include "Platform/ImageProperties.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Size = std::pair<std::int64_t, std::int64_t>;

Date utc(std::chrono::year_month_day day, std::chrono::milliseconds time) { return std::chrono::sys_days(day) + time; }

TEST(CloudSupport, ExifDates) {
  using namespace std::chrono;
  // Berlin is two hours ahead of UTC in July, so 18:05:33 there is 16:05:33 UTC. The case with
  // ".25+05:00" expects the same moment: the fraction is dropped and the zone passed in wins over
  // the offset in the text, which would have given 13:05:33.
  const Date expected = utc(2024y / July / 14, 16h + 5min + 33s);
  EXPECT_EQ(CloudSupport::exifDate("2024:07:14 18:05:33", "Europe/Berlin"), expected);
  EXPECT_EQ(CloudSupport::exifDate("2024:07:14 18:05:33.25+05:00", "Europe/Berlin"), expected);
  EXPECT_EQ(CloudSupport::exifDate("2024-07-14 18:05:33", "Europe/Berlin"), std::nullopt);
  EXPECT_EQ(CloudSupport::exifDate(std::nullopt, "Europe/Berlin"), std::nullopt);
}

TEST(CloudSupport, Iso8601Dates) {
  using namespace std::chrono;
  const Date second = utc(2024y / July / 14, 18h + 5min + 33s);
  // An offset is subtracted to reach UTC: 20:05:33 less 2 h and 16:35:33 plus 1 h 30 min both give
  // 18:05:33. A text without a zone has no definite moment and yields nothing, as does a day that
  // doesn't exist.
  const std::pair<const char*, std::optional<Date>> cases[] = {
      {"2024-07-14T18:05:33.250Z", second + 250ms},
      {"2024-07-14T18:05:33.2500000Z", second + 250ms},
      {"2024-07-14T18:05:33Z", second},
      {"2024-07-14T20:05:33+02:00", second},
      {"2024-07-14T16:35:33-0130", second},
      {"2024-07-14", std::nullopt},
      {"2024-07-14T18:05:33", std::nullopt},
      {"2024-02-30T18:05:33Z", std::nullopt},
      {"2024-07-14T18:05:33.Z", std::nullopt},
      {"2024-07-14 18:05:33Z", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(CloudSupport::iso8601Date(text), expected) << text;
  EXPECT_EQ(CloudSupport::iso8601Date(std::nullopt), std::nullopt);
}

TEST(CloudSupport, StagesOriginalsUnderTheirLastNameComponent) {
  testing::TemporaryDirectory cache;
  testing::TemporaryDirectory downloads;
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  std::vector<fs::path> staged;
  // The first and third names end in the same file name, and the empty one has to fall back to
  // "Foto". The download is written anew in each round because staging moves it away.
  for (const char* name : {"Urlaub/IMG_0001.HEIC", "", "IMG_0001.HEIC"}) {
    testing::writeFile(downloads / "download", {1, 2, 3});
    staged.push_back(CloudSupport::stageOriginal(downloads / "download", name));
    EXPECT_FALSE(fs::exists(downloads / "download"));
    EXPECT_EQ(testing::readFile(staged.back()), (std::vector<std::uint8_t>{1, 2, 3}));
  }
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(staged[0].filename(), "IMG_0001.HEIC");
  EXPECT_EQ(staged[1].filename(), "Foto");
  // Equal file names get separate directories below "Originals", so one staged photo can't
  // overwrite another.
  EXPECT_NE(staged[0].parent_path(), staged[2].parent_path());
  EXPECT_EQ(staged[0].parent_path().parent_path().filename(), "Originals");
}

TEST(CloudSupport, FolderPaths) {
  // C and D are each other's parent, so the walk upwards has to stop at a folder it has already
  // seen: from C it yields "/d/c". "unnamed" has a parent but no entry in the names.
  const std::map<std::string, std::optional<std::string>> parents{
      {"A", "root"}, {"B", "A"}, {"C", "D"}, {"D", "C"}, {"orphan", std::nullopt}, {"unnamed", "A"}};
  const std::map<std::string, std::string> names{
      {"A", "Fotos"}, {"B", "2024"}, {"C", "c"}, {"D", "d"}, {"orphan", "Lose"}};
  EXPECT_EQ(CloudSupport::folderPath("root", "root", parents, names), "/");
  EXPECT_EQ(CloudSupport::folderPath("B", "root", parents, names), "/Fotos/2024");
  EXPECT_EQ(CloudSupport::folderPath("C", "root", parents, names), "/d/c");
  EXPECT_EQ(CloudSupport::folderPath("orphan", "root", parents, names), "/Lose");
  EXPECT_EQ(CloudSupport::folderPath("unnamed", "root", parents, names), "/");
}

TEST(CloudSupport, JpegThumbnails) {
  const auto dimensions = [](const std::vector<std::uint8_t>& jpeg) {
    const auto properties = ImageProperties::read(jpeg);
    EXPECT_EQ(properties->format, "JPEG");
    return std::pair(*properties->pixelWidth, *properties->pixelHeight);
  };
  const auto upright = testing::makeJPEG(800, 600);
  EXPECT_EQ(CloudSupport::jpegThumbnail(upright, 1024), upright);

  // Orientation 6 means a quarter turn, so the 800x600 pixels come back as 600x800 even though the
  // image already fits into 1024.
  const auto turned = CloudSupport::jpegThumbnail(testing::makeJPEG(800, 600, {{"Exif.Image.Orientation", "6"}}), 1024);
  ASSERT_TRUE(turned);
  EXPECT_EQ(dimensions(*turned), Size(600, 800));

  // The longer side sets the scale: 1024 / 4000 = 0.256, and 3000 * 0.256 = 768.
  const auto large = CloudSupport::jpegThumbnail(testing::makeJPEG(4000, 3000), 1024);
  ASSERT_TRUE(large);
  EXPECT_EQ(dimensions(*large), Size(1024, 768));

  VipsBlob* blob = (vips::VImage::black(40, 30) + 9).cast(VIPS_FORMAT_UCHAR).pngsave_buffer();
  std::size_t size = 0;
  // The pointer leads into the blob's own memory, so the bytes are copied before the blob is
  // released.
  const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &size));
  const std::vector<std::uint8_t> png(data, data + size);
  vips_area_unref(VIPS_AREA(blob));
  // A small image in another format is converted to JPEG but not enlarged to 256.
  const auto fromPNG = CloudSupport::jpegThumbnail(png, 256);
  ASSERT_TRUE(fromPNG);
  EXPECT_EQ(dimensions(*fromPNG), Size(40, 30));

  EXPECT_FALSE(CloudSupport::jpegThumbnail(std::vector<std::uint8_t>{1, 2, 3}, 256));
}

}  // namespace
}  // namespace pelvaro
