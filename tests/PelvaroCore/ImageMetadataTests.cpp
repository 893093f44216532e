/*
 * Checks what ImageMetadata::read takes from real photos, from small JPEGs built with chosen tags
 * and from damaged bytes, and how captureDate and exposureText turn stored values into a moment
 * and a text. Real photos are compared with the table kPhotos, while makeJPEG lets a test set one
 * tag against another to pin which wins. Several tests repeat a read on just the front of a file,
 * because the facts must come out the same without the rest.
 */
#include "PelvaroCore/ImageMetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ImageFixtures.h"
#include "SharedFixtures.h"

namespace pelvaro {
namespace {

using testing::fixturePhoto;
using testing::makeJPEG;
using testing::readFile;

// An empty optional is an expectation too: the field has to be absent from the result, not merely
// left unchecked.
struct PhotoFacts {
  const char* file;
  const char* format;
  std::int64_t width, height, orientation;
  std::optional<std::string> dateTimeOriginal, offset, make, model;
  // Signed values: south, west and below sea level are negative.
  std::optional<double> latitude, longitude, altitude;
  std::optional<std::string> captureUTC;  // read in Europe/Berlin where no offset is stored
};

// Two rows show both ways to a capture time. "ultrahdr.jpg" stores +08:00, so 09:33:04 becomes
// 01:33:04 UTC. "FurnaceCreekInn.jpg" stores no offset, so 09:54:28 is read as Berlin summer time
// and becomes 07:54:28 UTC, although its coordinates lie far from Berlin: the zone is not derived
// from the location.
const PhotoFacts kPhotos[] = {
    {"FurnaceCreekInn.jpg",
     "JPEG",
     400,
     300,
     1,
     "2008:05:08 09:54:28",
     {},
     "Canon",
     "Canon PowerShot S5 IS",
     36.448333,
     -116.855,
     -14.28,
     "2008-05-08 07:54:28.000"},
    {"Kodak_CX7530.jpg",
     "JPEG",
     100,
     78,
     1,
     "2005:08:13 09:47:23",
     {},
     "EASTMAN KODAK COMPANY",
     "KODAK CX7530 ZOOM DIGITAL CAMERA",
     -0.3713,
     36.056417,
     {},
     "2005-08-13 07:47:23.000"},
    {"ultrahdr.jpg", "JPEG", 1512, 2688, 1, "2024:05:07 09:33:04", "+08:00", "Google", "Pixel 6", 30.62765, 119.738767,
     98.9, "2024-05-07 01:33:04.000"},
    {"Stonehenge.heic",
     "HEIC",
     300,
     200,
     1,
     "2015:07:16 15:38:54",
     {},
     "NIKON CORPORATION",
     "NIKON D5300",
     51.178281,
     -1.826639,
     97,
     "2015-07-16 13:38:54.000"},
    {"Canon-R6-pruned.CR3",
     "CR3",
     3408,
     2272,
     1,
     "2021:05:12 12:21:21",
     "+02:00",
     "Canon",
     "Canon EOS R6",
     {},
     {},
     {},
     "2021-05-12 10:21:21.000"},
    {"exiv2-nikon-d70.jpg",
     "JPEG",
     150,
     91,
     6,
     "2004:03:30 10:43:46",
     {},
     "NIKON CORPORATION",
     "NIKON D70",
     {},
     {},
     {},
     "2004-03-30 08:43:46.000"},
    {"hopper_orientation_8.jpg", "JPEG", 128, 128, 8, {}, {}, {}, {}, {}, {}, {}, {}},
    {"Reagan.tiff",
     "TIFF",
     200,
     130,
     1,
     "2004:06:21 23:37:53",
     {},
     "NIKON CORPORATION",
     "NIKON D1X",
     {},
     {},
     {},
     "2004-06-21 21:37:53.000"},
};

void expectNear(std::optional<double> actual, std::optional<double> expected) {
  // Stops this helper when only one side has a value, so the dereference below cannot meet an
  // empty optional. The calling test goes on with its next check.
  ASSERT_EQ(actual.has_value(), expected.has_value());
  if (expected) {
    EXPECT_NEAR(*actual, *expected, 1e-5);
  }
}

TEST(ImageMetadataTest, ReadsTheFactsOfRealPhotosFromWholeFilesAndFromTheirFirst64KiB) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  for (const auto& facts : kPhotos) {
    SCOPED_TRACE(facts.file);
    const auto bytes = readFile(fixturePhoto(facts.file));
    const auto m = ImageMetadata::read(bytes);
    // A failure here ends the whole test, so the photos further down the table are not checked in
    // that run.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->format, facts.format);
    EXPECT_EQ(m->pixelWidth, facts.width);
    EXPECT_EQ(m->pixelHeight, facts.height);
    EXPECT_EQ(m->orientation, facts.orientation);
    EXPECT_EQ(m->dateTimeOriginal, facts.dateTimeOriginal);
    EXPECT_EQ(m->offsetTimeOriginal, facts.offset);
    EXPECT_EQ(m->cameraMake, facts.make);
    EXPECT_EQ(m->cameraModel, facts.model);
    expectNear(m->latitude, facts.latitude);
    expectNear(m->longitude, facts.longitude);
    expectNear(m->altitude, facts.altitude);
    const auto capture = m->captureDate("Europe/Berlin");
    // Both sides become optional text, so a photo without a date compares as empty and a mismatch
    // prints readable times.
    EXPECT_EQ(capture ? std::optional(formatDatabaseDate(*capture)) : std::nullopt, facts.captureUTC);
    // What a sync reads of every photo comes the same from the narrow read.
    const auto narrow = ImageMetadata::read(bytes, ImageProperties::Scope::tagsAndSize);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->captureDate("Europe/Berlin"), capture);
    EXPECT_EQ(narrow->latitude, m->latitude);
    EXPECT_EQ(narrow->longitude, m->longitude);
    EXPECT_EQ(narrow->pixelWidth, m->pixelWidth);
    EXPECT_EQ(narrow->pixelHeight, m->pixelHeight);

    // Files shorter than 64 KiB are taken whole; without the minimum the end would lie beyond the
    // buffer.
    const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 65536));
    const auto fromPrefix = ImageMetadata::read(prefix);
    ASSERT_TRUE(fromPrefix);
    EXPECT_EQ(fromPrefix->captureDate("Europe/Berlin"), capture);
    // Compared exactly, unlike with the table: the same stored fractions must decode to the same
    // number however many bytes follow.
    EXPECT_EQ(fromPrefix->latitude, m->latitude);
    EXPECT_EQ(fromPrefix->longitude, m->longitude);
    EXPECT_EQ(fromPrefix->pixelWidth, m->pixelWidth);
  }
}

TEST(ImageMetadataTest, ReadsCameraExposureAndAuthorFieldsOfRealPhotos) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  const auto cr3 = ImageMetadata::read(readFile(fixturePhoto("Canon-R6-pruned.CR3")));
  ASSERT_TRUE(cr3);
  EXPECT_EQ(cr3->lensModel, "RF70-200mm F2.8 L IS USM");
  EXPECT_EQ(cr3->exposureTime, 0.25);
  EXPECT_EQ(cr3->fNumber, 25);
  EXPECT_EQ(cr3->iso, 100);
  EXPECT_EQ(cr3->artist, "Johannes Kimmel");

  const auto reagan = ImageMetadata::read(readFile(fixturePhoto("Reagan.tiff")));
  ASSERT_TRUE(reagan);
  // Has to stop the test on a mismatch, since front() and back() need a list that is not empty.
  ASSERT_EQ(reagan->keywords.size(), 10u);
  EXPECT_EQ(reagan->keywords.front(), "ronald reagan");
  EXPECT_EQ(reagan->keywords.back(), "underway");
  // A missing ISO value is reported as empty, not as 0.
  EXPECT_EQ(reagan->iso, std::nullopt);
  // The artist holds a Latin-1 byte; it arrives as valid UTF-8.
  ASSERT_TRUE(reagan->artist);
  // The bytes C3 AD are the UTF-8 form of the single Latin-1 byte ED. The escape ends before the
  // "s" because that is no hexadecimal digit.
  EXPECT_TRUE(reagan->artist->starts_with("Photographer\xC3\xADs Mate"));

  const auto png = ImageMetadata::read(readFile(fixturePhoto("coffee.png")));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->format, "PNG");
  EXPECT_EQ(png->pixelWidth, 600);
  EXPECT_EQ(png->dateTimeOriginal, std::nullopt);
}

TEST(ImageMetadataTest, GivesNothingForNonImagesAndOnlyTheFormatForAnUnreadableHeader) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  const std::string text = "Dies ist kein Bild, nur Text.";
  EXPECT_EQ(ImageMetadata::read(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
            std::nullopt);
  EXPECT_EQ(ImageMetadata::read({}), std::nullopt);

  // A JPEG start marker, then an APP1 segment that claims 65535 bytes where only a few follow. The
  // format is known from the start, but nothing in the segment can be read.
  std::vector<std::uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f'};
  ImageMetadata onlyFormat;
  onlyFormat.format = "JPEG";
  // Compares the whole object, so a field filled by mistake fails the test as well.
  EXPECT_EQ(ImageMetadata::read(broken), onlyFormat);

  const auto truncated = ImageMetadata::read(readFile(fixturePhoto("truncated.jpg")));
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->format, "JPEG");
  EXPECT_EQ(truncated->dateTimeOriginal, std::nullopt);
}

TEST(ImageMetadataTest, AppliesTheRulesOfEachField) {
  // Each tag is here for one rule. The make loses its surrounding blanks while the lens model
  // keeps them, DateTimeOriginal beats DateTime, and the first of two ISO values and of two
  // bylines is taken.
  const auto m = ImageMetadata::read(makeJPEG(8, 6,
                                              {{"Exif.Image.Make", " Leica \t"},
                                               {"Exif.Image.Model", "Q2"},
                                               {"Exif.Photo.LensModel", "Summilux  "},
                                               {"Exif.Image.DateTime", "2020:01:01 10:00:00"},
                                               {"Exif.Photo.DateTimeOriginal", "2019:05:06 07:08:09"},
                                               {"Exif.GPSInfo.GPSLatitude", "48/1 6/1 0/1"},
                                               {"Exif.GPSInfo.GPSLatitudeRef", "S"},
                                               {"Exif.GPSInfo.GPSLongitude", "23/2 0/1 0/1"},
                                               {"Exif.GPSInfo.GPSLongitudeRef", "W"},
                                               {"Exif.GPSInfo.GPSAltitude", "12/1"},
                                               {"Exif.GPSInfo.GPSAltitudeRef", "1"},
                                               {"Exif.Photo.Flash", "16"},
                                               {"Exif.Photo.WhiteBalance", "1"},
                                               {"Exif.Photo.MeteringMode", "255"},
                                               {"Exif.Photo.ExposureProgram", "7"},
                                               {"Exif.Photo.ISOSpeedRatings", "100 200"},
                                               {"Iptc.Application2.Byline", "Anna"},
                                               {"Iptc.Application2.Byline", "Ben"},
                                               {"Iptc.Application2.Keywords", "Berg"},
                                               {"Iptc.Application2.Keywords", "See"}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cameraMake, "Leica");
  EXPECT_EQ(m->lensModel, "Summilux  ");
  EXPECT_EQ(m->dateTimeOriginal, "2019:05:06 07:08:09");
  // 48 degrees and 6 minutes are 48 + 6/60 = 48.1, negative because of the reference S. The
  // longitude has its fraction in the degrees: 23/2 = 11.5, negative for W.
  EXPECT_DOUBLE_EQ(*m->latitude, -48.1);
  EXPECT_DOUBLE_EQ(*m->longitude, -11.5);
  // The altitude reference 1 means below sea level, which turns 12 into -12; reference 0 in the
  // second photo keeps it positive.
  EXPECT_EQ(m->altitude, -12);
  // Only the lowest bit of the flash value says whether it fired: 16 has it clear, while 25 = 16 +
  // 8 + 1 in the second photo has it set.
  EXPECT_EQ(m->flashFired, false);
  EXPECT_EQ(m->whiteBalance, "Manuell");
  EXPECT_EQ(m->meteringMode, std::nullopt);
  EXPECT_EQ(m->exposureProgram, "Porträt");
  EXPECT_EQ(m->iso, 100);
  EXPECT_EQ(m->artist, "Anna");
  EXPECT_EQ(m->keywords, (std::vector<std::string>{"Berg", "See"}));

  // The counterpart with the fallbacks: DateTime serves when there is no DateTimeOriginal, and the
  // Exif artist wins over the IPTC byline.
  const auto other = ImageMetadata::read(makeJPEG(8, 6,
                                                  {{"Exif.Image.DateTime", "2020:01:01 10:00:00"},
                                                   {"Exif.GPSInfo.GPSLatitude", "48/1 6/1 0/1"},
                                                   {"Exif.GPSInfo.GPSLatitudeRef", "s"},
                                                   {"Exif.GPSInfo.GPSAltitude", "12/1"},
                                                   {"Exif.GPSInfo.GPSAltitudeRef", "0"},
                                                   {"Exif.Photo.Flash", "25"},
                                                   {"Exif.Photo.WhiteBalance", "0"},
                                                   {"Exif.Photo.MeteringMode", "5"},
                                                   {"Exif.Photo.ExposureProgram", "0"},
                                                   {"Exif.Image.Artist", "Clara"},
                                                   {"Iptc.Application2.Byline", "Anna"}}));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->dateTimeOriginal, "2020:01:01 10:00:00");
  EXPECT_EQ(other->latitude, std::nullopt);  // a latitude alone is no location
  EXPECT_EQ(other->longitude, std::nullopt);
  EXPECT_EQ(other->altitude, 12);
  EXPECT_EQ(other->flashFired, true);
  EXPECT_EQ(other->whiteBalance, "Automatisch");
  EXPECT_EQ(other->meteringMode, "Matrix");
  // The program value 0 stands for "not defined" and gives no text.
  EXPECT_EQ(other->exposureProgram, std::nullopt);
  EXPECT_EQ(other->artist, "Clara");
  EXPECT_TRUE(other->keywords.empty());
}

// A length of the JPEG that ends 3 bytes into the segment after the XMP
// packet's (or 3 bytes after the markers when there is no packet).
std::size_t cutAfterXmp(const std::vector<std::uint8_t>& jpeg) {
  // Skips the two bytes of the start marker, which has no length field.
  std::size_t at = 2;
  // Needs four bytes for marker and length, and stops at DA, the start of the scan, because
  // compressed data follows it instead of further segments.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    // The length is big-endian and counts its own two bytes but not the marker. A segment at 2
    // with length 16 therefore ends at 2 + 2 + 16 = 20.
    const std::size_t end = at + 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    const std::string_view body(reinterpret_cast<const char*>(jpeg.data()) + at + 4,
                                std::min(end, jpeg.size()) - at - 4);
    // Exif and XMP share the marker E1, so the namespace at the start of the body has to tell them
    // apart. Three bytes more reach into the next segment's length field, so that segment cannot
    // be read in full.
    if (jpeg[at + 1] == 0xE1 && body.starts_with("http://ns.adobe.com/xap/1.0/")) return end + 3;
    at = end;
  }
  return at + 3;
}

TEST(ImageMetadataTest, RatingComesFromXmpElseExifAsStored) {
  struct Case {
    std::optional<std::string> xmp, exif;
    std::optional<std::int64_t> rating;
  };
  // XMP wins even with "0" over an Exif 3. "2.5" is no whole number and falls back to the Exif 1,
  // while "viel" has nothing to fall back to. Values such as -1 and 7 are passed on without being
  // clamped.
  const Case cases[] = {
      {"3", {}, 3},  {{}, "4", 4},    {"5", "2", 5},    {"-1", {}, -1}, {"7", {}, 7},
      {"0", "3", 0}, {"2.5", "1", 1}, {"viel", {}, {}}, {{}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xmp.value_or("-") + " / " + c.exif.value_or("-"));
    // A tag unrelated to the rating keeps metadata in the file even in the case where neither
    // rating is set.
    testing::Tags tags = {{"Exif.Image.Make", "Canon"}};
    if (c.xmp) tags.emplace_back("Xmp.xmp.Rating", *c.xmp);
    if (c.exif) tags.emplace_back("Exif.Image.Rating", *c.exif);
    const auto bytes = makeJPEG(8, 6, tags);
    const auto m = ImageMetadata::read(bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->rating, c.rating);
    EXPECT_EQ(ImageMetadata::read(std::span(bytes).first(cutAfterXmp(bytes)))->rating, c.rating)
        << "from the bytes up to just after the XMP segment";
  }
}

// Stonehenge.heic keeps its primary image's properties in the first 532 bytes:
// 'ispe' (300 x 200) at 405 and 'irot' at 425, whose angle is the byte at 433;
// its Exif says 6000 x 4000.
TEST(ImageMetadataTest, HeifSizeAndTurnComeFromTheItemPropertiesAtTheStart) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  auto bytes = readFile(fixturePhoto("Stonehenge.heic"));
  // A box begins with a four-byte size, so the type of the box at 405 is at 409 and that of the
  // box at 425 is at 429. Checking both first makes sure that the byte patched below really is the
  // angle.
  ASSERT_EQ(std::string(bytes.begin() + 409, bytes.begin() + 413), "ispe");
  ASSERT_EQ(std::string(bytes.begin() + 429, bytes.begin() + 433), "irot");
  struct Case {
    std::uint8_t angle;
    std::int64_t orientation;
  };
  // The angle counts quarter turns anticlockwise, and the orientation is the matching Exif value:
  // one turn is 8, two are 3 and three are 6.
  for (const auto [angle, orientation] : {Case{0, 1}, Case{1, 8}, Case{2, 3}, Case{3, 6}}) {
    SCOPED_TRACE(static_cast<int>(angle));
    bytes[433] = angle;
    // 600 bytes are just enough to hold the properties, which end within the first 532.
    for (const std::size_t length : {std::size_t{600}, std::size_t{4096}, bytes.size()}) {
      SCOPED_TRACE(length);
      const auto m = ImageMetadata::read(std::span(bytes).first(length));
      ASSERT_TRUE(m);
      EXPECT_EQ(m->format, "HEIC");
      // Width and height are those before the turn, so they do not swap at angles 1 and 3, and
      // they come from 'ispe' rather than from the Exif size.
      EXPECT_EQ(m->pixelWidth, 300);
      EXPECT_EQ(m->pixelHeight, 200);
      EXPECT_EQ(m->orientation, orientation);
    }
  }
  // Cut inside the properties: nothing is taken from them.
  EXPECT_NE(ImageMetadata::read(std::span(bytes).first(420))->pixelWidth, 300);
}

TEST(ImageMetadataTest, CaptureDateUsesTheStoredOffsetElseTheGivenZone) {
  struct Case {
    std::optional<std::string> date, offset;
    const char* zone;
    std::optional<std::string> utc;
  };
  // In the first row the stored +02:00 decides and the New York zone is ignored. An offset without
  // a sign, "02:00", gives no date at all instead of falling back to the zone. Impossible values
  // such as 30 February or hour 25 are rejected, not rolled over into the next day or month.
  const Case cases[] = {
      {"2023:07:14 18:22:05", "+02:00", "America/New_York", "2023-07-14 16:22:05.000"},
      {"2023:07:14 18:22:05", {}, "Europe/Berlin", "2023-07-14 16:22:05.000"},
      {"2023:07:14 18:22:05", "      ", "Europe/Berlin", "2023-07-14 16:22:05.000"},  // blanks: no offset
      {"2023:07:14 18:22:05", "02:00", "Europe/Berlin", {}},
      // Skipped when the clocks went forward: moved on by the hour skipped.
      {"2020:03:29 02:49:24", {}, "Europe/Berlin", "2020-03-29 01:49:24.000"},
      {"2020:03:29 03:00:00", {}, "Europe/Berlin", "2020-03-29 01:00:00.000"},
      // Met twice when the clocks went back: the earlier moment.
      {"2020:10:25 02:30:00", {}, "Europe/Berlin", "2020-10-25 00:30:00.000"},
      {"2020:02:30 12:00:00", {}, "Europe/Berlin", {}},
      {"2020:03:29 25:49:24", {}, "Europe/Berlin", {}},
      {"0000:00:00 00:00:00", {}, "Europe/Berlin", {}},
      {"", {}, "Europe/Berlin", {}},
      {"2023-07-14 18:22:05", {}, "Europe/Berlin", {}},
      {"2023:07:14 18:22:05 trailing", {}, "Europe/Berlin", {}},
      {{}, "+02:00", "Europe/Berlin", {}},
      // Another zone after Berlin's: formatters are kept per zone.
      {"2023:07:14 18:22:05", {}, "America/New_York", "2023-07-14 22:22:05.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date.value_or("(none)") + " " + c.offset.value_or("(none)"));
    ImageMetadata m;
    m.dateTimeOriginal = c.date;
    m.offsetTimeOriginal = c.offset;
    // Set to a valid time in every case, so the rows that expect no date also prove that the
    // digitized time is not used as a substitute.
    m.dateTimeDigitized = "2023:07:14 18:22:05";
    const auto date = m.captureDate(c.zone);
    EXPECT_EQ(date ? std::optional(formatDatabaseDate(*date)) : std::nullopt, c.utc);
  }
}

TEST(ImageMetadataTest, ExposureText) {
  // From one second up the number is shown as it is; below that the text is 1 over the rounded
  // reciprocal. 0.0125 gives 1/80, and 0.6 gives 1/0.6 = 1.67, rounded to "1/2 s". Zero, negative
  // and non-finite values give no text, nor do 1e300 and 1e-300, whose size or reciprocal is far
  // beyond any integer type.
  const std::pair<double, std::optional<std::string>> cases[] = {
      {1, "1 s"},         {2, "2 s"},         {30, "30 s"},
      {1.3, "1.3 s"},     {1.5, "1.5 s"},     {0.5, "1/2 s"},
      {1.0 / 3, "1/3 s"}, {0.0125, "1/80 s"}, {0.004, "1/250 s"},
      {0.6, "1/2 s"},     {0.8, "1/1 s"},     {0, {}},
      {-0.5, {}},         {-3, {}},           {std::numeric_limits<double>::infinity(), {}},
      {std::nan(""), {}}, {1e300, {}},        {1e-300, {}},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(ImageMetadata::exposureText(seconds), text) << seconds;
}

}  // namespace
}  // namespace pelvaro
