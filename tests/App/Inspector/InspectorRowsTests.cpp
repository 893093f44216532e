/*
 * Checks the text and arithmetic behind the photo inspector without a widget or a database:
 * metadata, index entries and file details go in as plain structs, and rows, names, addresses,
 * rectangles or layout positions come out. Expected texts are German and use one fixed locale and
 * time zone, so they do not follow the machine's settings. The tests share no mutable state.
 * Several of them change one struct step by step, however, so a check there depends on the lines
 * above it, and reordering them changes what is tested. One test reads real photos from the shared
 * fixture directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "Pelvaro/App/Inspector/InspectorRows.h"
#include "SharedFixtures.h"

namespace pelvaro::inspector {

// GoogleTest finds PrintTo through the namespace of the argument's type, so it has to stay outside
// the anonymous namespace below. With it, a failed row comparison prints label, value and link
// instead of raw bytes.
void PrintTo(const InfoRow& row, std::ostream* out);
void PrintTo(const InfoRow& row, std::ostream* out) {
  *out << row.label << ": " << row.value << (row.link.empty() ? "" : " -> " + row.link);
}

namespace {

using ::testing::ElementsAre;

// Fixed on purpose: the expected dates below are in German and in Berlin time, two hours ahead of
// UTC in May.
const DateStyle kDates{"de_DE", "Europe/Berlin"};

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector rather
// than an error here, so callers assert on the result before using it.
std::optional<ImageMetadata> fixtureMetadata(const std::string& name) {
  std::ifstream in(testing::sharedFixturesDirectory() / "photos" / name, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  return ImageMetadata::read(bytes);
}

// The value of the row with `label`, or nothing when the row is left out.
std::optional<std::string> value(const std::vector<InfoRow>& rows, const std::string& label) {
  // The first row with exactly this label wins. Nothing is different from an empty text, which
  // lets the tests tell a left-out row from a blank one.
  for (const auto& row : rows)
    if (row.label == label) return row.value;
  return std::nullopt;
}

TEST(InspectorRowsTests, CameraTimeAndCompassPoints) {
  // The offset is appended, not applied: 14:03:22 stays 14:03:22. Without an offset the text says
  // that it is the camera's local time.
  EXPECT_EQ(cameraTimeText("2024:05:17 14:03:22", "+02:00"), "17.05.2024, 14:03:22 (UTC+02:00)");
  EXPECT_EQ(cameraTimeText("2024:05:17 14:03:22", std::nullopt), "17.05.2024, 14:03:22 (Ortszeit der Kamera)");
  // Two blanks between date and time read the same as one.
  EXPECT_EQ(cameraTimeText("2024:05:17  14:03:22", std::nullopt), "17.05.2024, 14:03:22 (Ortszeit der Kamera)");
  // Text that is not a colon-separated date followed by a time comes back unchanged, and the
  // offset is dropped with it.
  EXPECT_EQ(cameraTimeText("2024-05-17 14:03:22", "+02:00"), "2024-05-17 14:03:22");
  EXPECT_EQ(cameraTimeText("2024:05:17", "+02:00"), "2024:05:17");

  // Each point covers 45 degrees around its centre, the lower bound included: N ends just before
  // 22.5 and begins again at 337.5, and 200.4 lies in S, which runs from 157.5 to 202.5. Full
  // turns are taken off, so 810 becomes 90, which is O. Negative and non-finite angles have no
  // point.
  const struct {
    double degrees;
    std::optional<std::string> point;
  } cases[] = {{22.4, "N"}, {22.5, "NO"},    {200.4, "S"},        {337.5, "N"},        {359.9, "N"},
               {360, "N"},  {720 + 90, "O"}, {-10, std::nullopt}, {NAN, std::nullopt}, {INFINITY, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(compassPoint(c.degrees), c.point) << c.degrees;
}

TEST(InspectorRowsTests, AltitudeAndDirectionRoundHalvesAwayAndSkipWhatHasNoText) {
  // Halves move away from zero: 519.5 gives 520, -3.5 gives -4 and -0.5 gives -1. The compass
  // point belongs to the unrounded angle, so 22.4 is still N. A direction of 359.6 reads 360 and
  // is not wrapped to 0.
  const struct {
    std::optional<double> altitude;
    std::optional<double> direction;
    std::optional<std::string> height;
    std::optional<std::string> view;
  } cases[] = {
      {519.5, 200.4, "520 m", "200\u00b0 (S)"},
      {-3.5, 22.4, "-4 m", "22\u00b0 (N)"},
      {0.4, 22.5, "0 m", "23\u00b0 (NO)"},
      {-0.5, 359.6, "-1 m", "360\u00b0 (N)"},
      // Values no header should hold leave their row out.
      {NAN, -90, std::nullopt, std::nullopt},
      {1e300, INFINITY, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ImageMetadata metadata;
    metadata.altitude = c.altitude;
    metadata.direction = c.direction;
    // The empty position keeps the place row out, so height and direction are tested without it.
    const auto rows = captureRows(Asset{}, metadata, {}, kDates, "https://maps.example");
    EXPECT_EQ(value(rows, "H\u00f6he"), c.height);
    EXPECT_EQ(value(rows, "Blickrichtung"), c.view);
  }
}

TEST(InspectorRowsTests, PlaceRowNeedsBothCoordinatesNotBothZero) {
  Asset asset;
  // The date row stays even when nothing is known, which makes it the one row of an empty asset.
  EXPECT_THAT(captureRows(asset, std::nullopt, {}, kDates, "h"), ElementsAre(InfoRow{"Datum", "Unbekannt", ""}));
  // A pair of zeros counts as no position, while a single zero is a valid coordinate on the
  // equator or the prime meridian.
  EXPECT_FALSE(showsPlace({0.0, 0.0}));
  EXPECT_TRUE(showsPlace({0.0, 11.5}));
  EXPECT_FALSE(showsPlace({48.1, std::nullopt}));

  // Coordinate by coordinate: index, photo library, header.
  asset.latitude = 48.1372;
  PhotoKitConnector::Details photoKit;
  photoKit.longitude = 11.5756;
  ImageMetadata header;
  header.latitude = 1;
  header.longitude = 2;
  // The two coordinates are resolved separately. Latitude comes from the index and longitude from
  // the photo library, so the header's 1 and 2 are not used although the header has both.
  const auto position = photoPosition(asset, photoKit, header);
  EXPECT_EQ(position.latitude, 48.1372);
  EXPECT_EQ(position.longitude, 11.5756);
  const auto rows = captureRows(asset, header, position, kDates, "https://maps.example/");
  // The visible text is cut to five decimals while the link keeps the number as it is. The slash
  // at the end of the host is not doubled.
  EXPECT_EQ(rows.at(1), (InfoRow{"Ort", "48.13720, 11.57560", "https://maps.example/?ll=48.1372,11.5756&q=Foto"}));
  // OpenStreetMap's own site has its own query for a marked point.
  EXPECT_EQ(captureRows(asset, header, position, kDates, "https://www.openstreetmap.org").at(1).link,
            "https://www.openstreetmap.org/?mlat=48.1372&mlon=11.5756#map=16/48.1372/11.5756");

  // The capture date is an instant, so it is converted to the zone of the date style, unlike the
  // camera time, which is shown as written.
  asset.capturedAt = dateFromMilliseconds(1'715'947'402'000);  // 2024-05-17 12:03:22 UTC
  EXPECT_EQ(captureRows(asset, std::nullopt, {}, kDates, "h").at(0).value, "Freitag, 17. Mai 2024 um 14:03:22");
}

TEST(InspectorRowsTests, PlaceNamesDropRepeats) {
  // The third field does not show when the second is filled, even though it repeats nothing.
  EXPECT_EQ(placeName({{"Marienplatz", "M\u00fcnchen", "Bayern", {}, "Deutschland"}}),
            "Marienplatz, M\u00fcnchen, Deutschland");
  // A text equal to one already taken is dropped, so a place named like its town or its country
  // appears once.
  EXPECT_EQ(placeName({{"M\u00fcnchen", "M\u00fcnchen", {}, {}, "Deutschland"}}), "M\u00fcnchen, Deutschland");
  EXPECT_EQ(placeName({{"Deutschland", {}, {}, {}, "Deutschland"}}), "Deutschland");
  // A placemark without any text and no placemark at all give the same result: no name, rather
  // than an empty one.
  EXPECT_EQ(placeName({Placemark{}}), std::nullopt);
  EXPECT_EQ(placeName({}), std::nullopt);
}

TEST(InspectorRowsTests, FileRowsBySourceAndSize) {
  // The width is set in the header and the height in the index entry, so the dimensions row below
  // has to combine both sources.
  AssetDetails details;
  details.sourceName = "Urlaub";
  details.asset.path = "/Reisen/2023/IMG_1.jpg";
  details.asset.pixelHeight = 3024;
  details.asset.hidden = true;
  PhotoFileInfo info;
  info.filename = "IMG_1.jpg";
  info.fileSize = 2'512'345;
  info.modifiedAt = dateFromMilliseconds(1'715'947'402'000);
  info.metadata = ImageMetadata{};
  info.metadata->format = "JPEG";
  info.metadata->pixelWidth = 4032;
  info.metadata->dpi = 299.9;
  info.metadata->colorProfile = "Display P3";
  info.metadata->bitDepth = 8;
  info.metadata->software = "17.4";

  details.sourceKind = SourceKind::dropbox;
  // Worked values: 2,512,345 bytes are 2.5 decimal megabytes, 4032 times 3024 is 12,192,768 pixels
  // or 12.2 MP, and 299.9 dpi is cut to 299 instead of rounded. The file size follows the locale's
  // decimal comma, the megapixels keep a point.
  EXPECT_THAT(fileRows(details, std::nullopt, info, kDates),
              ElementsAre(InfoRow{"Quelle", "Dropbox (Urlaub)", ""}, InfoRow{"Ablageort", "/Reisen/2023", ""},
                          InfoRow{"Name", "IMG_1.jpg", ""}, InfoRow{"Format", "JPEG", ""},
                          InfoRow{"Dateigr\u00f6\u00dfe", "2,5 MB", ""},
                          InfoRow{"Abmessungen", "4032 \u00d7 3024 Pixel (12.2 MP)", ""},
                          InfoRow{"Aufl\u00f6sung", "299 dpi", ""}, InfoRow{"Farbe", "Display P3, 8 Bit", ""},
                          InfoRow{"Ge\u00e4ndert", "Freitag, 17. Mai 2024 um 14:03:22", ""},
                          InfoRow{"Software", "17.4", ""}, InfoRow{"Status", "Ausgeblendet", ""}));

  // The folder of a file at the top level is shown as a slash, not as an empty text.
  details.asset.path = "/IMG_1.jpg";
  EXPECT_EQ(value(fileRows(details, std::nullopt, info, kDates), "Ablageort"), "/");
  // The source's own name is not added here, in contrast to Dropbox, which puts it in brackets.
  details.sourceKind = SourceKind::googleDrive;
  EXPECT_EQ(value(fileRows(details, std::nullopt, info, kDates), "Quelle"), "Google Drive");
  details.sourceKind = SourceKind::localFolder;
  // Paths of local folders are relative, so the source's name goes in front to make the location
  // readable.
  details.asset.path = "2023/IMG_1.jpg";
  const auto local = fileRows(details, std::nullopt, info, kDates);
  EXPECT_EQ(value(local, "Quelle"), "Urlaub");
  EXPECT_EQ(value(local, "Ablageort"), "Urlaub/2023");

  details.sourceKind = SourceKind::photoKit;
  // The final true is what adds "Favorit" to the location. File info is absent in the check of the
  // name, so that name can come from these details alone.
  PhotoKitConnector::Details photoKit{"IMG_9.HEIC", 10, 20, {}, {}, true};
  EXPECT_EQ(value(fileRows(details, photoKit, std::nullopt, kDates), "Ablageort"), "Fotos-Mediathek \u00b7 Favorit");
  EXPECT_EQ(value(fileRows(details, std::nullopt, std::nullopt, kDates), "Ablageort"), "Fotos-Mediathek");
  EXPECT_EQ(value(fileRows(details, photoKit, std::nullopt, kDates), "Name"), "IMG_9.HEIC");

  // Sizes without a text of their own leave their rows out.
  info.fileSize = 0;
  info.metadata->pixelWidth = 0;
  info.metadata->dpi = NAN;
  auto rows = fileRows(details, std::nullopt, info, kDates);
  EXPECT_EQ(value(rows, "Dateigr\u00f6\u00dfe"), std::nullopt);
  EXPECT_EQ(value(rows, "Abmessungen"), std::nullopt);
  EXPECT_EQ(value(rows, "Aufl\u00f6sung"), std::nullopt);
  // A width this large times the height of 3024 does not fit into 64 bits, and 1e30 does not fit
  // an integer either. Both rows have to go rather than show a wrapped number.
  info.metadata->pixelWidth = std::numeric_limits<std::int64_t>::max();
  info.metadata->dpi = 1e30;
  rows = fileRows(details, std::nullopt, info, kDates);
  EXPECT_EQ(value(rows, "Abmessungen"), std::nullopt);
  EXPECT_EQ(value(rows, "Aufl\u00f6sung"), std::nullopt);

  // Units step by 1000, with no decimals for kB, one for MB and two for GB. 999,999 bytes round up
  // into the next unit and read 1,0 MB instead of 1000 kB.
  EXPECT_EQ(byteCountText(999, "de_DE"), "999 Byte");
  EXPECT_EQ(byteCountText(12'345, "de_DE"), "12 kB");
  EXPECT_EQ(byteCountText(999'999, "de_DE"), "1,0 MB");
  EXPECT_EQ(byteCountText(3'210'000'000, "de_DE"), "3,21 GB");
}

TEST(InspectorRowsTests, CameraAndDescriptionRows) {
  ImageMetadata metadata;
  metadata.flashFired = false;
  EXPECT_FALSE(showsCamera(metadata)) << "the flash alone brings up no section";
  // A rating of zero means unrated, so it does not bring up the section.
  metadata.rating = 0;
  EXPECT_FALSE(showsDescription(metadata));
  // Fields of blanks only say nothing: no row, and no section for them alone.
  metadata.imageDescription = "   ";
  metadata.artist = " \n";
  metadata.keywords = {" "};
  EXPECT_FALSE(showsDescription(metadata));
  metadata.imageDescription.reset();
  metadata.artist.reset();
  // The model already begins with the make, so the camera row does not repeat it. Further down
  // "SONY" is missing from the model and is put in front.
  metadata.cameraMake = "Canon";
  metadata.cameraModel = "Canon EOS R5";
  metadata.focalLength = 6.86;
  metadata.focalLength35mm = 26;
  metadata.fNumber = 2.0;
  metadata.exposureTime = 0.004;
  metadata.iso = 100;
  // Not exactly zero, so the row stays although it rounds to +0.0. An exact zero, tested further
  // down, leaves the row out.
  metadata.exposureBias = 0.04;
  metadata.whiteBalance = "Automatisch";
  EXPECT_THAT(
      cameraRows(metadata, "de_DE"),
      ElementsAre(InfoRow{"Kamera", "Canon EOS R5", ""}, InfoRow{"Brennweite", "6.9 mm (26 mm KB)", ""},
                  InfoRow{"Blende", "\u0192/2.0", ""}, InfoRow{"Belichtung", "1/250 s", ""}, InfoRow{"ISO", "100", ""},
                  InfoRow{"Korrektur", "+0.0 LW", ""}, InfoRow{"Blitz", "Nicht ausgel\u00f6st", ""},
                  InfoRow{"Wei\u00dfabgleich", "Automatisch", ""}));
  metadata.cameraMake = "SONY";
  metadata.cameraModel = "ILCE-7M3";
  // Rounded to one decimal this is 10.0, and the trailing zero is dropped from the text.
  metadata.focalLength = 10.04;
  metadata.focalLength35mm.reset();
  metadata.exposureBias = -1;
  const auto rows = cameraRows(metadata, "de_DE");
  EXPECT_EQ(value(rows, "Kamera"), "SONY ILCE-7M3");
  EXPECT_EQ(value(rows, "Brennweite"), "10 mm");
  EXPECT_EQ(value(rows, "Korrektur"), "-1.0 LW");
  metadata.exposureBias = 0;
  EXPECT_EQ(value(cameraRows(metadata, "de_DE"), "Korrektur"), std::nullopt);

  // Above the scale of five, so five stars are shown.
  metadata.rating = 7;
  metadata.keywords = {"Meer", "Strand"};
  EXPECT_TRUE(showsDescription(metadata));
  EXPECT_THAT(descriptionRows(metadata), ElementsAre(InfoRow{"Stichw\u00f6rter", "Meer, Strand", ""},
                                                     InfoRow{"Bewertung", "\u2605\u2605\u2605\u2605\u2605", ""}));
}

TEST(InspectorRowsTests, FixturePhotosTheirRows) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  const auto furnace = fixtureMetadata("FurnaceCreekInn.jpg");
  ASSERT_TRUE(furnace);
  Asset asset;
  // The asset is empty, so the position comes from the header. The header's time does not fill in
  // the date row, which still reads "Unbekannt".
  const auto capture = captureRows(asset, furnace, photoPosition(asset, std::nullopt, furnace), kDates, "https://m");
  EXPECT_THAT(capture, ElementsAre(InfoRow{"Datum", "Unbekannt", ""},
                                   InfoRow{"Kamerazeit", "08.05.2008, 09:54:28 (Ortszeit der Kamera)", ""},
                                   InfoRow{"Ort", "36.44833, -116.85500",
                                           "https://m/?ll=36.44833333333333,-116.85499999999999&q=Foto"},
                                   InfoRow{"H\u00f6he", "-14 m", ""}));
  EXPECT_THAT(cameraRows(*furnace, "de_DE"),
              ElementsAre(InfoRow{"Kamera", "Canon PowerShot S5 IS", ""}, InfoRow{"Brennweite", "6 mm", ""},
                          InfoRow{"Blende", "\u0192/4.0", ""}, InfoRow{"Belichtung", "1/1000 s", ""},
                          InfoRow{"ISO", "80", ""}, InfoRow{"Blitz", "Nicht ausgel\u00f6st", ""},
                          InfoRow{"Messung", "Matrix", ""}, InfoRow{"Wei\u00dfabgleich", "Automatisch", ""}));

  const auto ultra = fixtureMetadata("ultrahdr.jpg");
  ASSERT_TRUE(ultra);
  EXPECT_EQ(value(captureRows(asset, ultra, {}, kDates, "h"), "Kamerazeit"), "07.05.2024, 09:33:04 (UTC+08:00)");
  EXPECT_EQ(value(cameraRows(*ultra, "de_DE"), "Kamera"), "Google Pixel 6");

  const auto reagan = fixtureMetadata("Reagan.tiff");
  ASSERT_TRUE(reagan);
  EXPECT_TRUE(showsDescription(reagan));
  EXPECT_EQ(value(descriptionRows(*reagan), "Stichw\u00f6rter"),
            "ronald reagan, reagan, cvn 76, cvn-76, straights magellan, magellan, carrier, nimitz-class, ship, "
            "underway");
  // Metadata can be read from this file yet hold nothing to show: the assertion passes while both
  // sections stay away.
  const auto coffee = fixtureMetadata("coffee.png");
  ASSERT_TRUE(coffee);
  EXPECT_FALSE(showsCamera(coffee));
  EXPECT_FALSE(showsDescription(coffee));
}

TEST(InspectorRowsTests, DropboxAddressesAndCopies) {
  EXPECT_EQ(dropboxWebURL("https://www.dropbox.com", "/Reisen/Strand Nord"),
            "https://www.dropbox.com/home/Reisen/Strand%20Nord");
  EXPECT_EQ(dropboxWebURL("https://www.dropbox.com", "/"), "https://www.dropbox.com/home/");
  // Leading slashes collapse into one. The ü becomes its two UTF-8 bytes, and # and ? have to be
  // escaped because they would otherwise start a fragment or a query.
  EXPECT_EQ(dropboxWebURL("https://www.dropbox.com", "//Fotos/M\u00fcnchen #1?"),
            "https://www.dropbox.com/home/Fotos/M%C3%BCnchen%20%231%3F");
  EXPECT_EQ(parentPath("/IMG_1.jpg"), "/");
  EXPECT_EQ(lastComponent("/Reisen/2023/IMG_1.jpg"), "IMG_1.jpg");

  // Without a path the Dropbox label still ends in its colon, and the path is empty. A local
  // folder shows its own name, OneDrive the name of the service instead of the "x" given here.
  EXPECT_EQ(copyRow({1, SourceKind::dropbox, "Dropbox", std::nullopt}), (CopyRow{"Dropbox: ", "shippingbox", ""}));
  EXPECT_EQ(copyRow({2, SourceKind::localFolder, "Bilder", "a/b.jpg"}), (CopyRow{"Bilder", "folder", "a/b.jpg"}));
  EXPECT_EQ(copyRow({3, SourceKind::oneDrive, "x", "p"}), (CopyRow{"OneDrive", "cloud", "p"}));
  Asset asset;
  EXPECT_EQ(copiesNote(asset), "Pelvaro zeigt dieses Foto nur einmal in der Zeitleiste.");
  // With this set, the asset is the copy that the timeline leaves out, so the note points to the
  // other one.
  asset.duplicateOf = 4;
  EXPECT_EQ(copiesNote(asset), "In der Zeitleiste steht stattdessen die andere Ablage.");
}

TEST(InspectorRowsTests, FacesAlbumsAndNames) {
  const FaceTag unnamed{1, 0.1, 0.6, 0.2, 0.3, std::nullopt, std::nullopt, false};
  const FaceTag suggested{2, 0, 0, 0.1, 0.1, 7, "Anna", true};
  const FaceTag named{3, 0, 0, 0.1, 0.1, 7, "Anna", false};
  // Face boxes are fractions measured from the bottom left, while the result counts from the top:
  // 1 - 0.6 - 0.3 leaves 0.1, which is 20 of 200 pixels. That subtraction is inexact in floating
  // point, hence the tolerance for y.
  const auto rect = faceRect(unnamed, 300, 200);
  EXPECT_DOUBLE_EQ(rect.x, 30);
  EXPECT_NEAR(rect.y, 20, 1e-9);
  EXPECT_DOUBLE_EQ(rect.width, 60);
  EXPECT_DOUBLE_EQ(rect.height, 60);
  EXPECT_EQ(faceName(unnamed, false), "Wer ist das?");
  EXPECT_EQ(faceName(unnamed, true), "Unbenannt \u2013 Namen geben");
  EXPECT_EQ(faceHelp(unnamed), "Klicken, um einen Namen zu geben");
  EXPECT_EQ(faceName(suggested, true), "Anna?");
  EXPECT_EQ(faceHelp(suggested), "Anna");
  EXPECT_EQ(faceName(named, false), "Anna");

  const std::vector<AlbumSummary> all{
      {1, AlbumKind::category, "Meer", 0}, {2, AlbumKind::gallery, "Meer", 0}, {3, AlbumKind::category, "Reisen", 0}};
  const std::vector<AlbumSummary> held{{3, AlbumKind::category, "Reisen", 0}};
  // Candidates are the albums of the requested kind that do not hold the photo yet. The two albums
  // called "Meer" differ in kind and must not be mixed up.
  EXPECT_THAT(albumCandidates(all, held, AlbumKind::category), ElementsAre(all[0]));
  EXPECT_THAT(albumCandidates(all, held, AlbumKind::gallery), ElementsAre(all[1]));
  EXPECT_TRUE(albumCandidates(all, all, AlbumKind::category).empty());

  const std::vector<std::string> names{"Anna", "Annabell", "Johanna", "Bob", "Hanna", "Channa", "Hannah", "Jo Ann"};
  // At most six names are shown, in the order given. An empty text matches everything and so cuts
  // off the last two.
  EXPECT_THAT(visibleSuggestions(names, ""), ElementsAre("Anna", "Annabell", "Johanna", "Bob", "Hanna", "Channa"));
  // A name equal to the typed text is not offered again. "ann" below differs from it in case, so
  // there the name stays, and "Jo Ann" would be the seventh match.
  EXPECT_THAT(visibleSuggestions(names, "Anna"), ElementsAre("Annabell", "Johanna", "Hanna", "Channa", "Hannah"));
  EXPECT_THAT(visibleSuggestions(names, "ann"),
              ElementsAre("Anna", "Annabell", "Johanna", "Hanna", "Channa", "Hannah"));
  // The typed text is not trimmed for the search: a blank matches the one name containing a blank.
  EXPECT_THAT(visibleSuggestions(names, " "), ElementsAre("Jo Ann"));
  // The accent is one character in the name and a separate combining mark in the typed text, and
  // both still match.
  EXPECT_THAT(visibleSuggestions({"Ren\u00e9"}, "rene\u0301"), ElementsAre("Ren\u00e9"));
  // Blanks are trimmed at both ends, including the tab and the wide U+3000, while the one inside
  // stays. A line break is not trimmed, as the last check shows.
  EXPECT_EQ(savedName(" \t Anna Maria \u3000"), "Anna Maria");
  EXPECT_EQ(savedName(" \t "), std::nullopt);
  EXPECT_EQ(savedName("\nAnna"), "\nAnna");
}

TEST(InspectorRowsTests, FlowWrapsAndOrdersByTimeline) {
  const std::vector<Size> items{{40, 10}, {50, 20}, {60, 10}};
  // Without a width limit the items share one line: 40 + 50 + 60 plus three gaps of 6 make 168,
  // the gap after the last item included.
  EXPECT_EQ(flowSize(items, 6, std::nullopt), (Size{168, 20}));
  // 40 + 6 + 50 is 96 and fits into 100, the third item does not. The height is 20 + 6 + 10 = 36,
  // and the given width is returned as it is.
  EXPECT_EQ(flowSize(items, 6, 100), (Size{100, 36}));
  EXPECT_EQ(flowSize({}, 6, 100), (Size{100, 0}));
  EXPECT_EQ(flowSize({}, 6, std::nullopt), (Size{0, 0}));
  EXPECT_THAT(flowPositions(items, 6, 100), ElementsAre(Point{0, 0}, Point{46, 0}, Point{0, 26}));
  // An item wider than the line is placed at its start without an empty line before it. The next
  // one follows at 10 + 6 = 16.
  EXPECT_THAT(flowPositions({{150, 10}, {20, 10}}, 6, 100), ElementsAre(Point{0, 0}, Point{0, 16}));
  EXPECT_THAT(flowPositions(items, 6, 0), ElementsAre(Point{0, 0}, Point{0, 16}, Point{0, 42}));

  // 3 is in the timeline but not selected, so it is ignored. 5 is selected but not in the
  // timeline, so it goes to the end instead of being lost.
  EXPECT_THAT(timelineOrder({1, 5, 9, 12}, {12, 3, 9, 1}), ElementsAre(12, 9, 1, 5));
}

}  // namespace
}  // namespace pelvaro::inspector
