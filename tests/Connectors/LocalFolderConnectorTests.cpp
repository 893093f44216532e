/*
 * Runs LocalFolderConnector on real directory trees and checks listings, revisions, path checks,
 * thumbnails and details. The fixture builds one tree with photos, files a listing must leave out,
 * and links into a second directory; the tests then address files by their path relative to the
 * chosen folder. Listings under restricted permissions run as an unprivileged user and come back
 * as text, because root is not held back by mode bits. Where a date or revision matters, the
 * file's time is set first.
 */
#include "Connectors/LocalFolderConnector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <functional>
#include <map>

#include "ImageFixtures.h"
#include "Platform/Cancellation.h"
#include "Platform/ImageServices.h"
#include "Platform/LocalTime.h"
#include "SharedFixtures.h"
#include "TemporaryDirectory.h"
#include "UnprivilegedChild.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using testing::decodedSize;
using testing::fixturePhoto;
using testing::makeJPEG;
using testing::runAsUnprivilegedUser;
using testing::TemporaryDirectory;
using testing::writeFile;

// Changes without an item are passed over. The map sorts by id, so the tests do not depend on the
// order in which the directories are walked.
std::map<std::string, RemoteItem> itemsOf(const ChangeBatch& batch) {
  std::map<std::string, RemoteItem> items;
  for (const auto& change : batch.changes) {
    const RemoteItem* item = change.upsertedItem();
    if (item) items.emplace(item->remoteID, *item);
  }
  return items;
}

void setModificationTime(const fs::path& file, std::int64_t seconds) {
  // The first entry is the access time, the second the modification time; both get whole seconds
  // with no nanoseconds.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Gives the kind of the error that call throws. Other exceptions pass through and fail the test;
// if nothing is thrown the failure is recorded, and the value returned then has no meaning.
ConnectorError::Kind kindOfFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const ConnectorError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no ConnectorError";
  return ConnectorError::Kind::transport;
}

class LocalFolderConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "Urlaub/2024");
    fs::create_directories(root_ / ".versteckt");
    writeFile(root_ / "IMG_0001.JPG", makeJPEG(600, 400));
    // Name, Exif and file time carry different dates (2024, 2023 and 2001), so a test can tell
    // which one was used. The latitude is 48 + 6/60 = 48.1 and the longitude 23/2 = 11.5 degrees.
    writeFile(root_ / "Urlaub/2024/IMG_20240714_180533.jpg",
              makeJPEG(40, 30,
                       {{"Exif.Photo.DateTimeOriginal", "2023:07:14 18:22:05"},
                        {"Exif.Photo.OffsetTimeOriginal", "+02:00"},
                        {"Exif.GPSInfo.GPSLatitude", "48/1 6/1 0/1"},
                        {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                        {"Exif.GPSInfo.GPSLongitude", "23/2 0/1 0/1"},
                        {"Exif.GPSInfo.GPSLongitudeRef", "E"}}));
    // Four bytes of text with an image's extension: listed, but impossible to decode.
    writeFile(root_ / "Urlaub/kein-bild.png", {'k', 'e', 'i', 'n'});
    writeFile(root_ / "Urlaub/notizen.txt", {'x'});
    // A real JPEG without an extension, which a listing leaves out because it goes by the name.
    writeFile(root_ / "Urlaub/ohne-endung", makeJPEG(8, 8));
    writeFile(root_ / ".hidden.jpg", makeJPEG(8, 8));
    writeFile(root_ / ".versteckt/innen.jpg", makeJPEG(8, 8));
    writeFile(outside_ / "fremd.jpg", makeJPEG(8, 8));
    // Both links lead out of the tree, one to a file and one to a folder.
    fs::create_symlink(outside_ / "fremd.jpg", root_ / "link.jpg");
    fs::create_directory_symlink(outside_.path(), root_ / "Verknüpfung");
    setModificationTime(root_ / "Urlaub/2024/IMG_20240714_180533.jpg", 1'000'000'000);
  }

  TemporaryDirectory root_;
  TemporaryDirectory outside_;
};

TEST_F(LocalFolderConnectorTest, ListsEveryPhotoFileBelowTheFolderAsAFullSnapshot) {
  // The detour through ".." names the root itself, and the ids still have to come out relative to
  // it.
  const LocalFolderConnector connector(root_.path() / "Urlaub/..");
  EXPECT_EQ(connector.kind(), SourceKind::localFolder);
  EXPECT_TRUE(connector.providesDetails());
  const ChangeBatch batch = connector.changes(std::nullopt, {});
  EXPECT_TRUE(batch.isFullSnapshot);
  EXPECT_FALSE(batch.hasMore);
  EXPECT_TRUE(batch.cursor.starts_with("local:"));

  const auto items = itemsOf(batch);
  std::vector<std::string> ids;
  for (const auto& [id, item] : items) ids.push_back(id);
  // Hidden names, the text file, the file without an extension and both links are missing. The
  // broken PNG is there, so a listing does not check contents.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"IMG_0001.JPG", "Urlaub/2024/IMG_20240714_180533.jpg", "Urlaub/kein-bild.png"}));

  // No capture date yet: the details give it, so that a photo still waiting
  // for them never stands above the photos already dated. The file's own
  // (earlier) time orders the queue until then.
  const RemoteItem& dated = items.at("Urlaub/2024/IMG_20240714_180533.jpg");
  EXPECT_EQ(dated.path, dated.remoteID);
  EXPECT_EQ(dated.capturedAt, std::nullopt);
  EXPECT_EQ(dated.fileDate, dateFromMilliseconds(1'000'000'000'000));
  const auto size = fs::file_size(root_ / dated.remoteID);
  // A revision is the size, a hyphen and the modification time, so a change is noticed without
  // reading the file.
  EXPECT_EQ(dated.revision, std::to_string(size) + "-1000000000");
  EXPECT_EQ(dated.pixelWidth, std::nullopt);
  EXPECT_EQ(dated.latitude, std::nullopt);
  // This file's time was not set, so only the size of 4 bytes can be foreseen.
  EXPECT_EQ(items.at("Urlaub/kein-bild.png").revision.value_or("").substr(0, 2), "4-");
}

TEST(LocalFolderConnectorExtensionsTest, HeifFilesAreListedUnderEveryUsualExtension) {
  const TemporaryDirectory root;
  // JPEG bytes under HEIF names show that only the extension counts, in either case. ".hifx"
  // merely begins like a known one and is left out.
  for (const char* name : {"A.HIF", "b.hif", "c.heif", "d.HEIC", "e.hifx"}) writeFile(root / name, makeJPEG(8, 8));
  std::vector<std::string> ids;
  for (const auto& [id, item] : itemsOf(LocalFolderConnector(root.path()).changes(std::nullopt, {}))) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A.HIF", "b.hif", "c.heif", "d.HEIC"}));
}

TEST_F(LocalFolderConnectorTest, RevisionsChangeOnlyWithTheFile) {
  const LocalFolderConnector connector(root_.path());
  const auto first = itemsOf(connector.changes(std::nullopt, {}));
  // An earlier cursor does not narrow the result; the listing is complete again.
  EXPECT_EQ(itemsOf(connector.changes("local:1", {})), first);
  // Size and content stay the same, so the new time alone has to change the revision.
  setModificationTime(root_ / "IMG_0001.JPG", 1'700'000'000);
  const auto touched = itemsOf(connector.changes(std::nullopt, {}));
  EXPECT_NE(touched.at("IMG_0001.JPG").revision, first.at("IMG_0001.JPG").revision);
  EXPECT_EQ(touched.at("Urlaub/kein-bild.png").revision, first.at("Urlaub/kein-bild.png").revision);
}

TEST_F(LocalFolderConnectorTest, ReportsAMissingOrUnreadableFolder) {
  // Creating a connector for a missing folder succeeds; the error comes with the listing and
  // carries the path.
  const LocalFolderConnector gone(root_.path() / "weg");
  try {
    gone.changes(std::nullopt, {});
    ADD_FAILURE();
  } catch (const ConnectorError& error) {
    EXPECT_EQ(error.kind(), ConnectorError::Kind::notFound);
    EXPECT_EQ(error.text(), (root_.path() / "weg").string());
  }
  // Root can read the folder whatever its mode, so the refusal can only be seen by another user.
  if (::geteuid() != 0) {
    fs::permissions(root_ / "Urlaub", fs::perms::none);
    EXPECT_EQ(kindOfFailure([&] { LocalFolderConnector(root_ / "Urlaub").changes(std::nullopt, {}); }),
              ConnectorError::Kind::notAuthorized);
    // Given back so that the tree can be removed afterwards.
    fs::permissions(root_ / "Urlaub", fs::perms::owner_all);
  }
}

// What a listing by an ordinary user gives: the ids it lists and the folders
// it could not read, or the error.
std::string listedAsUnprivilegedUser(const fs::path& folder) {
  return runAsUnprivilegedUser([&] {
    std::string listed;
    try {
      const auto batch = LocalFolderConnector(folder).changes(std::nullopt, {});
      for (const auto& [id, item] : itemsOf(batch)) listed += id + ";";
      for (const auto& unread : batch.unreadFolders) listed += " unread: " + unread;
    } catch (const ConnectorError& error) {
      // The rows below expect the bare word "notAuthorized", so that error has to come without a
      // text.
      listed = (error.kind() == ConnectorError::Kind::notAuthorized ? "notAuthorized" : "transport: ") + error.text();
    }
    return listed;
  });
}

// A full snapshot deletes whatever it leaves out, so a part of the tree that
// cannot be looked at is named for the index to keep, and the rest is listed.
TEST_F(LocalFolderConnectorTest, AListingSkipsAndNamesTheSubfoldersItCannotRead) {
  testing::folderReadableByOthers(root_.path(), ".");
  // Read without execute permission: the names in a folder can be listed, but its entries can be
  // neither examined nor entered.
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  // The full listing comes first; it shows that the gaps in the rows below come from the changed
  // modes and not from the other user.
  EXPECT_EQ(listedAsUnprivilegedUser(root_.path()),
            "IMG_0001.JPG;Urlaub/2024/IMG_20240714_180533.jpg;Urlaub/kein-bild.png;");

  // A closed folder is named once, at the highest level: with Urlaub closed, Urlaub/2024 is not
  // named as well. Only the chosen folder itself turns the gap into an error, since nothing would
  // be left to list.
  const struct {
    const char* folder;
    fs::perms mode;
    std::string expected;
  } cases[] = {
      {"Urlaub/2024", fs::perms::none, "IMG_0001.JPG;Urlaub/kein-bild.png; unread: Urlaub/2024"},
      // names readable, files cannot be looked at
      {"Urlaub/2024", readOnly, "IMG_0001.JPG;Urlaub/kein-bild.png; unread: Urlaub/2024"},
      {"Urlaub", readOnly, "IMG_0001.JPG; unread: Urlaub"},
      {"", readOnly, "notAuthorized"},  // the chosen folder itself can be read but not entered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.expected);
    const auto folder = root_ / c.folder;
    const auto before = fs::status(folder).permissions();
    fs::permissions(folder, c.mode);
    const auto listed = listedAsUnprivilegedUser(root_.path());
    // Put back before the next row, whose expectation assumes that the rest of the tree is
    // readable.
    fs::permissions(folder, before);
    EXPECT_EQ(listed, c.expected);
  }
}

TEST_F(LocalFolderConnectorTest, AChosenFolderThatIsALinkIsFollowedButLinksBelowItAreNot) {
  fs::create_directory(outside_ / "Innen");
  writeFile(outside_ / "Innen/foto.jpg", makeJPEG(8, 8));
  fs::create_symlink(root_ / "IMG_0001.JPG", outside_ / "verlinkt.jpg");
  fs::create_directory_symlink(root_ / "Urlaub", outside_ / "Unterordner-Link");
  const LocalFolderConnector linked(root_ / "Verknüpfung");
  std::vector<std::string> ids;
  for (const auto& [id, item] : itemsOf(linked.changes(std::nullopt, {}))) ids.push_back(id);
  // verlinkt.jpg and Unterordner-Link lead to photos and are still left out. Capitals sort before
  // small letters, so Innen comes first.
  EXPECT_EQ(ids, (std::vector<std::string>{"Innen/foto.jpg", "fremd.jpg"}));
  EXPECT_EQ(linked.original("fremd.jpg", {}), fs::canonical(outside_ / "fremd.jpg"));
  // A photo of 8 by 8 is not enlarged to the grid size.
  EXPECT_EQ(decodedSize(linked.thumbnail("Innen/foto.jpg", ThumbnailSize::grid, {})), std::pair(8, 8));

  // The link pointed elsewhere while the connector lives: it follows.
  fs::remove(root_ / "Verknüpfung");
  fs::create_directory_symlink(root_ / "Urlaub", root_ / "Verknüpfung");
  // The link is resolved anew with each call and not once in the constructor, so a file of the old
  // target is no longer found either.
  EXPECT_EQ(linked.original("2024/IMG_20240714_180533.jpg", {}),
            fs::canonical(root_ / "Urlaub/2024/IMG_20240714_180533.jpg"));
  EXPECT_EQ(kindOfFailure([&] { linked.original("fremd.jpg", {}); }), ConnectorError::Kind::notFound);
}

TEST_F(LocalFolderConnectorTest, ALinkBelowTheFolderMayPointInsideIt) {
  fs::create_symlink(root_ / "IMG_0001.JPG", root_ / "Urlaub/innen.jpg");
  const LocalFolderConnector connector(root_.path());
  // A link is judged by where it leads. The path returned is that of the target, not of the link.
  EXPECT_EQ(connector.original("Urlaub/innen.jpg", {}), fs::canonical(root_ / "IMG_0001.JPG"));
}

TEST_F(LocalFolderConnectorTest, AListingStopsWhenCancelled) {
  std::stop_source stop;
  // Stopped before the call, so the listing has to look at the token itself and throw instead of
  // returning a partial snapshot.
  stop.request_stop();
  EXPECT_THROW(LocalFolderConnector(root_.path()).changes(std::nullopt, stop.get_token()), CancellationError);
}

TEST_F(LocalFolderConnectorTest, RemoteIDsThatLeaveTheFolderAreRefused) {
  // Rooted one level down, so that "../IMG_0001.JPG" names a file that exists: it is refused for
  // leaving the folder and not for being absent.
  const LocalFolderConnector connector(root_ / "Urlaub");
  // The last id needs its length of 15, because a null byte follows the 13 characters of
  // "kein-bild.png". A system call would stop at that byte and open the photo under an id that is
  // not its own.
  for (const std::string& id : std::vector<std::string>{"../IMG_0001.JPG", "2024/../../IMG_0001.JPG", "/etc/passwd",
                                                        "..", "", std::string("kein-bild.png\0x", 15)}) {
    EXPECT_EQ(kindOfFailure([&] { connector.original(id, {}); }), ConnectorError::Kind::notFound) << id;
    EXPECT_EQ(kindOfFailure([&] { connector.thumbnail(id, ThumbnailSize::grid, {}); }), ConnectorError::Kind::notFound);
  }
  const LocalFolderConnector top(root_.path());
  // These ids look harmless as text and leave the folder only through a link, so the resolved path
  // has to be checked as well.
  EXPECT_EQ(kindOfFailure([&] { top.original("link.jpg", {}); }), ConnectorError::Kind::notFound);
  EXPECT_EQ(kindOfFailure([&] { top.original("Verknüpfung/fremd.jpg", {}); }), ConnectorError::Kind::notFound);
  EXPECT_EQ(kindOfFailure([&] { top.details("link.jpg", std::nullopt, {}); }), ConnectorError::Kind::notFound);
  // A "." within the folder is accepted and disappears from the returned path.
  EXPECT_EQ(top.original("Urlaub/./2024/IMG_20240714_180533.jpg", {}),
            fs::canonical(root_ / "Urlaub/2024/IMG_20240714_180533.jpg"));
}

TEST_F(LocalFolderConnectorTest, MakesThumbnailsAndReportsWhyItCannot) {
  const LocalFolderConnector connector(root_.path());
  // The longer side becomes 256 and the other follows: 400 * 256 / 600 = 170.7, rounded to 171.
  EXPECT_EQ(decodedSize(connector.thumbnail("IMG_0001.JPG", ThumbnailSize::grid, {})), std::pair(256, 171));
  // The photo is smaller than the analysis size and keeps its own.
  EXPECT_EQ(decodedSize(connector.thumbnail("IMG_0001.JPG", ThumbnailSize::analysis, {})), std::pair(600, 400));
  // A file that cannot be decoded and one that is missing give different errors.
  EXPECT_EQ(kindOfFailure([&] { connector.thumbnail("Urlaub/kein-bild.png", ThumbnailSize::grid, {}); }),
            ConnectorError::Kind::unsupportedFormat);
  EXPECT_EQ(kindOfFailure([&] { connector.thumbnail("fehlt.jpg", ThumbnailSize::grid, {}); }),
            ConnectorError::Kind::notFound);
  EXPECT_EQ(connector.original("IMG_0001.JPG", {}), fs::canonical(root_ / "IMG_0001.JPG"));
}

TEST_F(LocalFolderConnectorTest, DetailsComeFromTheHeaderAndReadFailuresAreNotNothing) {
  const LocalFolderConnector connector(root_.path());
  const auto details = connector.details("Urlaub/2024/IMG_20240714_180533.jpg", std::nullopt, {});
  ASSERT_TRUE(details);
  // 18:22:05 at +02:00 is 16:22:05 UTC. The camera's 2023 beats both the year in the file name and
  // the file's own time.
  EXPECT_EQ(details->capturedAt, parseDatabaseDate("2023-07-14 16:22:05.000"));
  EXPECT_DOUBLE_EQ(*details->latitude, 48.1);
  EXPECT_DOUBLE_EQ(*details->longitude, 11.5);
  EXPECT_EQ(details->pixelWidth, 40);
  EXPECT_EQ(details->pixelHeight, 30);
  // The same details come with the thumbnail, read from the bytes it was made from.
  const auto detailed = connector.thumbnailWithDetails("Urlaub/2024/IMG_20240714_180533.jpg", ThumbnailSize::grid, {});
  EXPECT_TRUE(detailed.detailsRead);
  EXPECT_EQ(detailed.details, details);

  // Without a capture date in the file (neither a camera's nor the name's), and
  // for a file that is no image, the file's own date.
  setModificationTime(root_ / "IMG_0001.JPG", 1'100'000'000);
  setModificationTime(root_ / "Urlaub/kein-bild.png", 1'200'000'000);
  const auto undated = connector.details("IMG_0001.JPG", std::nullopt, {});
  ASSERT_TRUE(undated);
  EXPECT_EQ(undated->capturedAt, dateFromMilliseconds(1'100'000'000'000));
  EXPECT_EQ(undated->pixelWidth, 600);
  EXPECT_EQ(connector.thumbnailWithDetails("IMG_0001.JPG", ThumbnailSize::grid, {}).details, undated);
  const auto notAnImage = connector.details("Urlaub/kein-bild.png", std::nullopt, {});
  ASSERT_TRUE(notAnImage);
  EXPECT_EQ(notAnImage->capturedAt, dateFromMilliseconds(1'200'000'000'000));
  // Details without a size still count as an answer, so the file does not have to be asked about
  // again.
  EXPECT_EQ(notAnImage->pixelWidth, std::nullopt);
  // A file that cannot be read is tried again later rather than marked as checked.
  EXPECT_ANY_THROW(connector.details("fehlt.jpg", std::nullopt, {}));

  const OriginalHeader header = connector.header("IMG_0001.JPG");
  EXPECT_EQ(header.filename, "IMG_0001.JPG");
  EXPECT_EQ(header.fileSize, static_cast<std::int64_t>(fs::file_size(root_ / "IMG_0001.JPG")));
  EXPECT_TRUE(header.modifiedAt.has_value());
}

// The zone is handed in (detected once by the caller), not asked of the host
// on the detail threads.
TEST_F(LocalFolderConnectorTest, CaptureDatesWithoutOffsetAreReadInTheHandedInZone) {
  writeFile(root_ / "ohne-versatz.jpg", makeJPEG(8, 8, {{"Exif.Photo.DateTimeOriginal", "2023:07:14 18:22:05"}}));
  // In July Berlin is two hours ahead of UTC and Tokyo nine, so the same camera time gives
  // 16:22:05 and 09:22:05.
  const std::pair<const char*, const char*> cases[] = {{"Europe/Berlin", "2023-07-14 16:22:05.000"},
                                                       {"Asia/Tokyo", "2023-07-14 09:22:05.000"}};
  for (const auto& [zone, utc] : cases) {
    const auto details = LocalFolderConnector(root_.path(), zone).details("ohne-versatz.jpg", std::nullopt, {});
    ASSERT_TRUE(details) << zone;
    EXPECT_EQ(details->capturedAt, parseDatabaseDate(utc)) << zone;
  }
}

// The shared photos, read in place: every format gives a thumbnail of the
// asked size turned upright, or the error that says why not.
TEST(LocalFolderConnectorFixturesTest, ThumbnailsOfRealPhotos) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  const LocalFolderConnector connector(fixturePhoto(""));
  // No side exceeds 256, whatever the format.
  const std::pair<const char*, std::pair<int, int>> cases[] = {
      {"FurnaceCreekInn.jpg", {256, 192}},
      {"Stonehenge.heic", {256, 171}},
      {"Canon-R6-pruned.CR3", {256, 171}},
      {"Reagan.tiff", {200, 130}},
      {"coffee.png", {256, 171}},
      {"exiv2-nikon-d70.jpg", {91, 150}},  // orientation 6 turns it upright
      {"hopper_orientation_6.jpg", {128, 128}},
  };
  for (const auto& [name, size] : cases) {
    SCOPED_TRACE(name);
    const auto thumb = connector.thumbnail(name, ThumbnailSize::grid, {});
    EXPECT_EQ(decodedSize(thumb), size);
    // With its details, read from the first bytes the thumbnail was made from.
    const auto detailed = connector.thumbnailWithDetails(name, ThumbnailSize::grid, {});
    // Reading the details along with the thumbnail must not change a byte of it.
    EXPECT_EQ(detailed.jpeg, thumb);
    EXPECT_TRUE(detailed.detailsRead);
    EXPECT_EQ(detailed.details, connector.details(name, std::nullopt, {}));
  }
  // The analysis size limits the longer side to 1024, here the height.
  EXPECT_EQ(decodedSize(connector.thumbnail("curie_header_md.jpg", ThumbnailSize::analysis, {})), std::pair(789, 1024));
  // A truncated photo is an error and not a partly filled thumbnail.
  for (const char* broken : {"truncated.jpg", "ultrahdr.jpg"})
    EXPECT_EQ(kindOfFailure([&] { connector.thumbnail(broken, ThumbnailSize::grid, {}); }),
              ConnectorError::Kind::unsupportedFormat)
        << broken;

  const auto items = itemsOf(connector.changes(std::nullopt, {}));
  EXPECT_EQ(items.size(), 19u);  // every photo, not the README
  const auto details = connector.details("Stonehenge.heic", std::nullopt, {});
  ASSERT_TRUE(details);
  // The position is computed from fractions of degrees, so it is compared with a tolerance; 1e-5
  // degrees of latitude are about a metre.
  EXPECT_NEAR(*details->latitude, 51.178281, 1e-5);
  EXPECT_EQ(details->pixelWidth, 300);
}

}  // namespace
}  // namespace pelvaro
