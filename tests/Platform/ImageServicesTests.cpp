#include "Platform/ImageServices.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <functional>
#include <string>

#include "ImageFixtures.h"
#include "Platform/ImageProperties.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using testing::fixturePhoto;
using testing::makeJPEG;

std::vector<std::uint8_t> bytesOf(VipsBlob* blob) {
  std::size_t size = 0;
  const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &size));
  std::vector<std::uint8_t> bytes(data, data + size);
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

// HEIC is read from the shared photos (the connector's tests); encoding one
// here would pull in the x265 encoder, which leaks.
TEST(ImageServicesTest, DecodesEveryPromisedFormatIntoABoundedThumbnail) {
  imagelibraries::prepare();
  const vips::VImage image =
      (vips::VImage::black(300, 200, vips::VImage::option()->set("bands", 3)) + 120).cast(VIPS_FORMAT_UCHAR);
  const std::pair<const char*, std::function<VipsBlob*()>> formats[] = {
      {"PNG", [&] { return image.pngsave_buffer(); }},
      {"WEBP", [&] { return image.webpsave_buffer(); }},
      {"GIF", [&] { return image.gifsave_buffer(); }},
      {"TIFF", [&] { return image.tiffsave_buffer(); }},
      {"BMP", [&] { return image.magicksave_buffer(vips::VImage::option()->set("format", "bmp")); }},
  };
  for (const auto& [format, save] : formats) {
    SCOPED_TRACE(format);
    const auto bytes = bytesOf(save());
    const auto properties = ImageProperties::read(bytes);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->format, format);
    const auto thumb = ImageServices::thumbnail(bytes, 120, ThumbnailOrigin::decodeImage);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 120);
    EXPECT_EQ(thumb->height, 80);
    EXPECT_EQ(thumb->pixels.size(), std::size_t{120 * 80} * thumb->bands);
  }
}

TEST(ImageServicesTest, TruncatedAbsurdAndForeignInputGivesNothing) {
  auto jpeg = makeJPEG(400, 300);
  ASSERT_TRUE(ImageServices::thumbnail(jpeg, 64, ThumbnailOrigin::decodeImage));
  jpeg.resize(jpeg.size() / 2);
  EXPECT_FALSE(ImageServices::thumbnail(jpeg, 64, ThumbnailOrigin::decodeImage));

  // A PNG header that claims 100000 by 100000 pixels.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 2, 0, 0, 0};
  const std::uint32_t crc = 0x4A5E3DF1;  // not checked before the size is
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
  EXPECT_FALSE(ImageServices::thumbnail(png, 256, ThumbnailOrigin::decodeImage));

  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
  EXPECT_FALSE(ImageServices::thumbnail(std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()), 64,
                                        ThumbnailOrigin::decodeImage));
  EXPECT_FALSE(ImageServices::thumbnail(std::vector<std::uint8_t>{}, 64, ThumbnailOrigin::decodeImage));
  EXPECT_FALSE(ImageServices::thumbnail(fixturePhoto("missing.jpg"), 64, ThumbnailOrigin::decodeImage));
}

TEST(ImageServicesTest, FilesWithBracketsInTheirNameAreReadAsFiles) {
  testing::TemporaryDirectory folder;
  testing::writeFile(folder / "Foto[shrink=8].jpg", makeJPEG(64, 48));
  const auto thumb = ImageServices::thumbnail(folder / "Foto[shrink=8].jpg", 256, ThumbnailOrigin::decodeImage);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 64);
}

TEST(ImageServicesTest, RawThumbnailsComeFromTheStoredPreview) {
  const auto thumb =
      ImageServices::thumbnail(fixturePhoto("Canon-R6-pruned.CR3"), 1024, ThumbnailOrigin::storedPreviewIfPresent);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 1024);
  EXPECT_EQ(thumb->height, 683);
  // Grey input stays one band.
  const auto grey = ImageServices::thumbnail(makeJPEG(20, 10, {}, 1), 256, ThumbnailOrigin::decodeImage);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->bands, 1);
}

}  // namespace
}  // namespace pelvaro
