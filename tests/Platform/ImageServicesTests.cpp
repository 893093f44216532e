#include "Platform/ImageServices.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "ImageFixtures.h"
#include "SharedFixtures.h"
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
  PELVARO_NEEDS_SHARED_FIXTURES();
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

double meanDifference(const Bitmap& a, const Bitmap& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i)
    sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
  return sum / static_cast<double>(std::max<std::size_t>(1, a.pixels.size()));
}

// The three files store the same portrait turned three ways; each orientation
// tag turns it upright, so all three thumbnails show the same picture.
TEST(ImageServicesTest, ThumbnailsAreTurnedUprightByTheirOrientation) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  std::vector<Bitmap> upright;
  for (const char* name : {"hopper_orientation_3.jpg", "hopper_orientation_6.jpg", "hopper_orientation_8.jpg"}) {
    auto thumb = ImageServices::thumbnail(fixturePhoto(name), 128, ThumbnailOrigin::decodeImage);
    ASSERT_TRUE(thumb) << name;
    upright.push_back(std::move(*thumb));
  }
  EXPECT_LT(meanDifference(upright[0], upright[1]), 8);
  EXPECT_LT(meanDifference(upright[0], upright[2]), 8);
}

// Connectors call these from several threads at once; the results must not
// depend on what runs beside them.
TEST(ImageServicesTest, ConcurrentThumbnailsMatchSequentialOnes) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  const std::vector<std::string> names = {"Stonehenge.heic", "Canon-R6-pruned.CR3", "Reagan.tiff", "coffee.png",
                                          "curie_header_md.jpg", "truncated.jpg"};
  auto run = [&](const std::string& name) {
    return ImageServices::thumbnail(fixturePhoto(name), 256, ThumbnailOrigin::storedPreviewIfPresent);
  };
  std::vector<std::optional<Bitmap>> sequential;
  for (const auto& name : names) sequential.push_back(run(name));
  std::vector<std::optional<Bitmap>> concurrent(names.size() * 3);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < concurrent.size(); ++i)
      threads.emplace_back([&, i] { concurrent[i] = run(names[i % names.size()]); });
  }
  for (std::size_t i = 0; i < concurrent.size(); ++i) {
    const auto& expected = sequential[i % names.size()];
    ASSERT_EQ(concurrent[i].has_value(), expected.has_value()) << names[i % names.size()];
    if (expected) {
      EXPECT_EQ(concurrent[i]->pixels, expected->pixels) << names[i % names.size()];
    }
  }
}

}  // namespace
}  // namespace pelvaro
