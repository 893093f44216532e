#include "Platform/ImageServices.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <turbojpeg.h>
#include <vips/vips8>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "ImageFixtures.h"
#include "Platform/ImageProperties.h"
#include "SharedFixtures.h"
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
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G',  '\r', '\n', 0x1A, '\n', 0,    0, 0, 13, 'I', 'H', 'D',
                                   'R',  0,   1,   0x86, 0xA0, 0,    1,    0x86, 0xA0, 8, 2, 0,  0,   0};
  const std::uint32_t crc = 0x4A5E3DF1;  // not checked before the size is
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
  EXPECT_FALSE(ImageServices::thumbnail(png, 256, ThumbnailOrigin::decodeImage));

  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
  EXPECT_FALSE(ImageServices::thumbnail(std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()), 64,
                                        ThumbnailOrigin::decodeImage));
  EXPECT_FALSE(ImageServices::thumbnail(std::vector<std::uint8_t>{}, 64, ThumbnailOrigin::decodeImage));
  EXPECT_FALSE(ImageServices::thumbnail(fixturePhoto("missing.jpg"), 64, ThumbnailOrigin::decodeImage));
}

// A thumbnail Pelvaro wrote, cut anywhere by a crash, is damage: most cuts
// still decode with a warning, and would be drawn with grey rows.
TEST(ImageServicesTest, AThumbnailOfOursCutAnywhereGivesNothing) {
  const auto whole = testing::photoThumbnail();
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(ImageServices::thumbnail(whole, 512, ThumbnailOrigin::ownThumbnail));
  for (const double fraction : {0.1, 0.33, 0.5, 0.67, 0.9, 0.999}) {
    const auto cut = testing::photoThumbnail(fraction);
    EXPECT_FALSE(ImageServices::thumbnail(cut, 512, ThumbnailOrigin::ownThumbnail)) << fraction;
  }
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

// Most camera JPEGs carry a small Exif thumbnail (160 pixels here): it serves
// only a size it covers.
TEST(ImageServicesTest, AStoredPreviewServesOnlyTheSizesItCovers) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  const auto file = fixturePhoto("solvay-conference-1927_1600px.jpg");
  const auto large = ImageServices::thumbnail(file, 1600, ThumbnailOrigin::storedPreviewIfPresent);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->width, 1600);
  EXPECT_EQ(large->height, 1158);
  const auto small = ImageServices::thumbnail(file, 128, ThumbnailOrigin::storedPreviewIfPresent);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 128);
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
  const std::vector<std::string> names = {"Stonehenge.heic", "Canon-R6-pruned.CR3", "Reagan.tiff",
                                          "coffee.png",      "curie_header_md.jpg", "truncated.jpg"};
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

// A progressive JPEG of a colour gradient, as libjpeg-turbo writes it.
std::vector<std::uint8_t> progressiveJPEG(int width, int height) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                             static_cast<std::uint8_t>((x + y) % 256)});
  tjhandle encoder = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 90, TJFLAG_PROGRESSIVE);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(encoder);
  return bytes;
}

// The JPEG with its last scan repeated: each repetition is another pass over
// the whole picture, a few bytes each.
std::vector<std::uint8_t> withRepeatedLastScan(const std::vector<std::uint8_t>& jpeg, int copies) {
  std::size_t last = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
  std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < copies; ++i) bytes.insert(bytes.end(), jpeg.begin() + static_cast<long>(last), jpeg.end() - 2);
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  return bytes;
}

// A GIF of the given size whose frame data ends after its first pixel (clear
// code, index 0, end code); the decoder leaves the rest blank.
std::vector<std::uint8_t> gifWithOnePixelOfData(std::uint16_t width, std::uint16_t height) {
  const auto low = static_cast<std::uint8_t>(width & 0xFF), high = static_cast<std::uint8_t>(width >> 8);
  const auto lowH = static_cast<std::uint8_t>(height & 0xFF), highH = static_cast<std::uint8_t>(height >> 8);
  return {'G', 'I',  'F', '8', '9', 'a', low, high, lowH, highH, 0x80, 0, 0, 0,    0,    0, 255, 255,
          255, 0x2C, 0,   0,   0,   0,   low, high, lowH, highH, 0,    2, 2, 0x44, 0x01, 0, 0x3B};
}

// Small files that claim far more work than they are worth give nothing, and
// give it before the work is done; their well-behaved twins decode.
TEST(ImageServicesTest, FilesThatDemandHugeDecodesAreRefused) {
  imagelibraries::prepare();
  const auto progressive = progressiveJPEG(64, 48);
  ASSERT_TRUE(ImageServices::thumbnail(progressive, 32, ThumbnailOrigin::decodeImage));
  ASSERT_TRUE(ImageServices::thumbnail(withRepeatedLastScan(progressive, 20), 32, ThumbnailOrigin::decodeImage));
  EXPECT_FALSE(ImageServices::thumbnail(withRepeatedLastScan(progressive, 200), 32, ThumbnailOrigin::decodeImage));

  // 16000 x 16000 is within the pixel limit, but the GIF decoder holds whole
  // frames: a gigabyte and seconds for a blank thumbnail of 35 bytes.
  ASSERT_TRUE(ImageServices::thumbnail(gifWithOnePixelOfData(16, 16), 32, ThumbnailOrigin::decodeImage));
  EXPECT_FALSE(ImageServices::thumbnail(gifWithOnePixelOfData(16000, 16000), 32, ThumbnailOrigin::decodeImage));

  // A small picture at the start of a large sparse file is refused from its
  // header, before the file is read into memory.
  testing::TemporaryDirectory folder;
  const vips::VImage image =
      (vips::VImage::black(10, 10, vips::VImage::option()->set("bands", 3)) + 80).cast(VIPS_FORMAT_UCHAR);
  const std::pair<const char*, std::vector<std::uint8_t>> smallFiles[] = {
      {"small.bmp", bytesOf(image.magicksave_buffer(vips::VImage::option()->set("format", "bmp")))},
      {"small.jpg", testing::jpegBytes(image)}};
  for (const auto& [name, bytes] : smallFiles) {
    SCOPED_TRACE(name);
    testing::writeFile(folder / name, bytes);
    ASSERT_TRUE(ImageServices::thumbnail(folder / name, 32, ThumbnailOrigin::decodeImage));
    std::filesystem::resize_file(folder / name, std::uintmax_t{80} << 20);
    EXPECT_FALSE(ImageServices::thumbnail(folder / name, 32, ThumbnailOrigin::decodeImage));
  }
}

// JPEG thumbnails come from libjpeg-turbo directly; they must show what
// libvips's own thumbnail shows: same size, same orientation, same colours.
TEST(ImageServicesTest, JpegThumbnailsMatchThoseOfLibvips) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  imagelibraries::prepare();
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {{"progressive", progressiveJPEG(640, 480)},
                                                                          {"grey", makeJPEG(500, 90, {}, 1)}};
  for (const char* name :
       {"curie_header_md.jpg", "hopper_orientation_6.jpg", "Kodak_CX7530.jpg", "exiv2-nikon-d70.jpg"})
    files.emplace_back(name, testing::readFile(fixturePhoto(name)));
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    for (const int size : {256, 1024}) {
      const auto thumb = ImageServices::thumbnail(bytes, size, ThumbnailOrigin::decodeImage);
      ASSERT_TRUE(thumb);
      VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
      const vips::VImage reference =
          vips::VImage::thumbnail_buffer(blob, size,
                                         vips::VImage::option()->set("height", size)->set("size", VIPS_SIZE_DOWN))
              .colourspace(thumb->bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
      vips_area_unref(VIPS_AREA(blob));
      ASSERT_EQ(thumb->width, reference.width());
      ASSERT_EQ(thumb->height, reference.height());
      ASSERT_EQ(thumb->bands, reference.bands());
      std::size_t length = 0;
      void* pixels = reference.write_to_memory(&length);
      const Bitmap expected{
          reference.width(), reference.height(), reference.bands(),
          std::vector<std::uint8_t>(static_cast<std::uint8_t*>(pixels), static_cast<std::uint8_t*>(pixels) + length)};
      g_free(pixels);
      EXPECT_LT(meanDifference(*thumb, expected), 3.0) << size;
    }
  }
}

// An animation or a multi-page file gives its first frame alone, not all
// frames stacked into one tall picture.
TEST(ImageServicesTest, AnimationsGiveTheirFirstFrame) {
  imagelibraries::prepare();
  const vips::VImage frame = vips::VImage::black(60, 40, vips::VImage::option()->set("bands", 3));
  vips::VImage pages =
      vips::VImage::arrayjoin({frame + 20, frame + 230, frame + 230}, vips::VImage::option()->set("across", 1))
          .cast(VIPS_FORMAT_UCHAR)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  pages.set(VIPS_META_PAGE_HEIGHT, 40);
  const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
      {"GIF", bytesOf(pages.gifsave_buffer())},
      {"TIFF", bytesOf(pages.tiffsave_buffer())},
      {"WEBP", bytesOf(pages.webpsave_buffer(vips::VImage::option()->set("lossless", true)))}};
  for (const auto& [format, bytes] : files) {
    SCOPED_TRACE(format);
    const auto thumb = ImageServices::thumbnail(bytes, 256, ThumbnailOrigin::decodeImage);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 60);
    EXPECT_EQ(thumb->height, 40);
    EXPECT_LT(*std::max_element(thumb->pixels.begin(), thumb->pixels.end()), 40);
  }
}

// Bytes that look like HEIF to us but that libvips's HEIF loader turns down:
// libvips would hand them on to ImageMagick, which reads them as a TGA picture.
TEST(ImageServicesTest, OutsideBytesNeverReachLoadersOutsideTheAllowList) {
  std::vector<std::uint8_t> bytes = {0, 0, 2, 0, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'f', 3, 0, 2, 0, 24, 0};
  for (int i = 0; i < 6; ++i) bytes.insert(bytes.end(), {40, 80, 160});
  const auto properties = ImageProperties::read(bytes);
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->format, "HEIF");
  EXPECT_FALSE(properties->pixelWidth);
  EXPECT_FALSE(ImageServices::thumbnail(bytes, 64, ThumbnailOrigin::decodeImage));
}

std::vector<std::uint8_t> adobeRGBProfile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(gamma);
  return bytes;
}

// Photos in a wide colour space carry a profile; their thumbnails show the
// colours converted to sRGB as a viewer shows them, not the raw numbers.
// Photos without a profile keep their numbers.
TEST(ImageServicesTest, EmbeddedColourProfilesAreConvertedToSRGB) {
  imagelibraries::prepare();
  const std::vector<double> colour = {200, 100, 50};
  const std::pair<const char*, std::vector<std::uint8_t>> profiles[] = {
      {"none", {}}, {"Adobe RGB", adobeRGBProfile()}, {"Display P3", bytesOf(vips::VImage::profile_load("p3"))}};
  for (const auto& [name, profile] : profiles) {
    vips::VImage image = (vips::VImage::black(300, 200, vips::VImage::option()->set("bands", 3)) + colour)
                             .cast(VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    std::vector<double> expected = colour;
    if (!profile.empty()) {
      // A copy of its own: setting metadata changes the image in place.
      image = image.copy();
      vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
      expected = image.icc_transform("srgb", vips::VImage::option()->set("embedded", true)).getpoint(10, 10);
      ASSERT_GT(std::abs(expected[0] - colour[0]) + std::abs(expected[2] - colour[2]), 10) << name;
    }
    const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
        {"JPEG", bytesOf(image.jpegsave_buffer(vips::VImage::option()->set("Q", 95)))},
        {"PNG", bytesOf(image.pngsave_buffer())}};
    for (const auto& [format, bytes] : files) {
      SCOPED_TRACE(std::string(name) + " " + format);
      const auto thumb = ImageServices::thumbnail(bytes, 64, ThumbnailOrigin::decodeImage);
      ASSERT_TRUE(thumb);
      ASSERT_EQ(thumb->bands, 3);
      const std::uint8_t* centre = thumb->pixels.data() + (21 * thumb->width + 32) * 3;
      for (int band = 0; band < 3; ++band) EXPECT_NEAR(centre[band], expected[band], 3) << band;
    }
  }
}

// A four-component JPEG, which libjpeg-turbo alone does not turn into RGB.
std::vector<std::uint8_t> cmykJPEG() {
  const std::vector<std::uint8_t> pixels(std::size_t{40} * 30 * 4, 90);
  const tjhandle encoder = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(encoder, pixels.data(), 40, 0, 30, TJPF_CMYK, &out, &size, TJSAMP_444, 90, 0), 0);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(encoder);
  return bytes;
}

// libvips and Exiv2 are started by the decodes that need them, not up front:
// each such decode must work as the first picture of a fresh process, with
// libvips set up as every caller relies on (no operation cache, one thread per
// image) rather than started on its own with its defaults.
TEST(ImageServicesTest, EveryDecoderWorksAsTheFirstPictureOfAProcess) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto file = [](const char* name) { return [name] { return testing::readFile(fixturePhoto(name)); }; };
  const std::tuple<const char*, std::function<std::vector<std::uint8_t>()>, ThumbnailOrigin> inputs[] = {
      {"PNG", file("chelsea.png"), ThumbnailOrigin::decodeImage},
      {"TIFF", file("Reagan.tiff"), ThumbnailOrigin::decodeImage},
      {"HEIC", file("Stonehenge.heic"), ThumbnailOrigin::decodeImage},
      {"CR3 preview", file("Canon-R6-pruned.CR3"), ThumbnailOrigin::storedPreviewIfPresent},
      {"CMYK JPEG", cmykJPEG, ThumbnailOrigin::decodeImage},
  };
  for (const auto& [name, input, origin] : inputs) {
    SCOPED_TRACE(name);
    const auto decodeFirst = [&input, origin] {
      const bool decoded = ImageServices::thumbnail(input(), 64, origin).has_value();
      std::exit(decoded && vips_cache_get_max() == 0 && vips_concurrency_get() == 1 ? 0 : 1);
    };
    EXPECT_EXIT(decodeFirst(), ::testing::ExitedWithCode(0), "");
  }
}

// A reduction averages whole areas: 1-pixel stripes become their mean tone,
// grey and colour alike, at a factor that is not whole; sizes that are no
// reduction and bitmaps that do not hold their size give nothing.
TEST(ImageServicesTest, AReductionAveragesAreasAndRefusesWhatIsNoReduction) {
  for (const int bands : {1, 3}) {
    Bitmap stripes{90, 60, bands, {}};
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 90; ++x)
        for (int band = 0; band < bands; ++band) stripes.pixels.push_back(x % 2 ? 200 : 0);
    const auto reduced = ImageServices::reduced(stripes, 28, 19);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->width, 28);
    EXPECT_EQ(reduced->height, 19);
    ASSERT_EQ(reduced->pixels.size(), std::size_t{28} * 19 * bands);
    // A pixel covers 3.2 stripes, so between 1.1 and 2.1 bright ones: never the
    // 0 or 200 of a sampled stripe, and 100 on the whole.
    double sum = 0;
    for (const auto level : reduced->pixels) {
      EXPECT_NEAR(level, 100, 35) << bands << " bands";
      sum += level;
    }
    EXPECT_NEAR(sum / static_cast<double>(reduced->pixels.size()), 100, 3);
  }
  const Bitmap picture{40, 30, 3, std::vector<std::uint8_t>(40 * 30 * 3, 9)};
  const struct {
    Bitmap image;
    int width, height;
  } refused[] = {
      {picture, 41, 30},
      {picture, 40, 31},
      {picture, 0, 10},
      {picture, 10, -1},
      {Bitmap{40, 30, 3, std::vector<std::uint8_t>(100)}, 20, 15},
      {Bitmap{40, 30, 2, {}}, 20, 15},
  };
  for (const auto& c : refused)
    EXPECT_FALSE(ImageServices::reduced(c.image, c.width, c.height)) << c.width << "x" << c.height;
}

}  // namespace
}  // namespace pelvaro
