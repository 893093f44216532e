/*
 * Drives PhotoKitConnector against an in-memory FakePhotoLibrary and checks what comes out: change
 * batches, thumbnails, staged originals, header bytes, albums and details. Tests fill the library
 * with photos built by the helpers, call the connector, then read results together with the fake's
 * counters for downloads, image requests and stopped streams. Listing tests chain calls, since the
 * cursor of one batch is the input of the next. Tests of interrupted transfers hold the fake's
 * stream at a known byte so that the stop request arrives at a defined moment. The last tests
 * cover the change watcher and the default connector on Linux.
 */
#include "Connectors/PhotoKitConnector.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "Connectors/OriginalStaging.h"
#include "Connectors/PhotoLibraryWatcher.h"
#include "FakePhotoLibrary.h"
#include "ImageFixtures.h"
#include "Platform/Base64.h"
#include "Platform/Cancellation.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using testing::decodedSize;
using testing::FakePhoto;
using testing::FakePhotoLibrary;
using testing::FakeResource;
using testing::makeJPEG;
using testing::readFile;
using testing::TemporaryDirectory;
using Status = PhotoLibraryAuthorizationStatus;

// Works in whole milliseconds: 1'700'000'000.25 becomes 1'700'000'000'250. The cast truncates
// toward zero, so anything finer than a millisecond is dropped.
Date seconds(double value) { return dateFromMilliseconds(static_cast<std::int64_t>(value * 1000)); }

// Without `created` the asset keeps no creation date, which the snapshot test uses to see where
// undated photos sort. The photo has no resources either, so tests that need an original or an
// image must add them.
FakePhoto libraryPhoto(const std::string& id, std::optional<double> created = std::nullopt) {
  FakePhoto photo;
  photo.asset.localIdentifier = id;
  if (created) photo.asset.creationDate = seconds(*created);
  photo.asset.pixelWidth = 600;
  photo.asset.pixelHeight = 400;
  return photo;
}

// The JPEG has the same 600 x 400 pixels as the asset claims, so decoded thumbnail sizes can be
// worked out from those two numbers.
FakePhoto photoWithImage(const std::string& id) {
  FakePhoto result = libraryPhoto(id, 1000);
  result.resources.push_back(FakeResource{PhotoResourceType::photo, id + ".jpg", makeJPEG(600, 400)});
  return result;
}

// Upserts by id, deletions as "-id", in list order.
std::vector<std::string> photoKitSummary(const ChangeBatch& batch) {
  std::vector<std::string> lines;
  for (const auto& change : batch.changes)
    lines.push_back(change.upsertedItem() ? change.upsertedItem()->remoteID : "-" + *change.deletedID());
  return lines;
}

// Returns the caught error so that callers can compare its kind or its whole payload. Exceptions
// of other types are not caught here and reach the test itself.
ConnectorError connectorFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const ConnectorError& error) {
    return error;
  }
  // A non-fatal failure, because the function still has to return a value; the empty transport
  // error after it is a filler for a test that has already failed.
  ADD_FAILURE() << "no ConnectorError";
  return ConnectorError::transport("");
}

class PhotoKitConnectorTest : public ::testing::Test {
 protected:
  // The variable applies to the whole process, so it is set before each test body and removed
  // afterwards. Staged originals then land in this test's own temporary folder.
  void SetUp() override { ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

  TemporaryDirectory cache_;
  // Must stay declared before connector_, whose initializer reads this pointer; members are
  // initialized in declaration order. Both share the library, so changes a test makes through
  // library_ are seen by the connector.
  std::shared_ptr<FakePhotoLibrary> library_ = std::make_shared<FakePhotoLibrary>();
  PhotoKitConnector connector_{library_};
};

// --- Access and listing

TEST_F(PhotoKitConnectorTest, FullSnapshotListsVisibleImagesByCreationDate) {
  // The photos are added out of date order (C at 300 s before A at 100 s), so the expected order
  // cannot come from insertion order.
  FakePhoto located = libraryPhoto("C", 300);
  located.asset.modificationDate = seconds(1'700'000'000.25);
  located.asset.location = PhotoLocation{52.5, 13.25};
  FakePhoto plain = libraryPhoto("A", 100);
  plain.asset.modificationDate = seconds(1'700'000'000);
  // H, V and L are dated 50, 60 and 70 s. If one of them slipped through, it would show up between
  // the undated B and A at 100 s.
  FakePhoto hidden = libraryPhoto("H", 50);
  hidden.asset.isHidden = true;
  FakePhoto video = libraryPhoto("V", 60);
  video.asset.mediaType = PhotoMediaType::video;
  FakePhoto invisible = libraryPhoto("L", 70);
  invisible.visible = false;
  for (auto* p : {&located, &plain, &hidden, &video, &invisible}) library_->add(*p);
  // Added last and without a creation date, yet expected first: undated photos sort ahead of dated
  // ones.
  library_->add(libraryPhoto("B"));

  const ChangeBatch batch = connector_.changes(std::nullopt, {});
  EXPECT_TRUE(batch.isFullSnapshot);
  EXPECT_FALSE(batch.hasMore);
  EXPECT_TRUE(batch.cursor.starts_with("pk1:"));
  // An ASSERT, because the lines below index three changes and would read past the end of a
  // shorter batch.
  ASSERT_EQ(photoKitSummary(batch), (std::vector<std::string>{"B", "A", "C"}));
  // B has no modification date and therefore no revision, rather than a revision of zero. A and C
  // below differ in fraction and location, so both fields are seen filled and empty.
  EXPECT_EQ(*batch.changes[0].upsertedItem(), (RemoteItem{"B", std::nullopt, std::nullopt, 600, 400, std::nullopt,
                                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(*batch.changes[1].upsertedItem(), (RemoteItem{"A", std::nullopt, seconds(100), 600, 400, "1700000000.0",
                                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(*batch.changes[2].upsertedItem(), (RemoteItem{"C", std::nullopt, seconds(300), 600, 400, "1700000000.25",
                                                          52.5, 13.25, std::nullopt, std::nullopt}));
}

// The revision is text, so equal dates must give equal strings. At least one decimal digit is kept
// (0 gives "0.0"), trailing zeros are dropped (250 ms gives ".25", not ".250"), and dates before
// 1970 carry a sign (-1'500 ms gives "-1.5").
TEST(PhotoKitConnectorItemTest, RevisionIsTheShortestSecondsTextWithAFraction) {
  const std::vector<std::pair<std::int64_t, std::string>> cases{{1'700'000'000'000, "1700000000.0"},
                                                                {1'700'000'000'250, "1700000000.25"},
                                                                {1'700'000'000'123, "1700000000.123"},
                                                                {0, "0.0"},
                                                                {-1'500, "-1.5"}};
  for (const auto& [milliseconds, text] : cases) {
    PhotoAsset asset;
    asset.modificationDate = dateFromMilliseconds(milliseconds);
    EXPECT_EQ(PhotoKitConnector::item(asset).revision, text) << milliseconds;
  }
}

// A cursor that cannot be used leads to a new full listing instead of an error. The cases fail at
// different depths: no cursor, nothing after the prefix, text that is not Base64, Base64 that is
// no archived token, prefixes of other kinds, and a proper token unknown to this library.
TEST_F(PhotoKitConnectorTest, UnreadableCursorsGiveAFullSnapshot) {
  library_->add(libraryPhoto("A", 1));
  // Wraps the bytes exactly as a real cursor is wrapped, so the case gets past prefix, Base64 and
  // unarchiving and is rejected for its token value alone.
  const auto archiveOf = [](std::vector<std::uint8_t> value) {
    return "pk1:" + base64::encode(PhotoChangeToken{std::move(value)}.archived());
  };
  const std::vector<std::optional<std::string>> cursors{
      std::nullopt,         "pk1:",
      "pk1:kein Base64!",   "pk1:" + base64::encode(std::vector<std::uint8_t>{'h', 'a', 'l', 'l', 'o'}),
      "local:1700000000",   "gd1:abc",
      archiveOf({1, 2, 3}),  // a token this library never gave
  };
  for (const auto& cursor : cursors) {
    const ChangeBatch batch = connector_.changes(cursor, {});
    EXPECT_TRUE(batch.isFullSnapshot) << cursor.value_or("(none)");
    EXPECT_EQ(photoKitSummary(batch), std::vector<std::string>{"A"}) << cursor.value_or("(none)");
  }
}

// One batch has to cover several kinds of change since the same cursor, and its order matters
// because a consumer applies the changes from front to back. P5 shows why: it appears as a
// deletion and later as an upsert, and with the two swapped it would end up deleted.
TEST_F(PhotoKitConnectorTest, IncrementalListingOrdersDeletionsUpsertsAndLostIdentifiers) {
  for (const auto* id : {"P1", "P2", "P3", "P4", "P5"}) library_->add(libraryPhoto(id, 1));
  const std::string start = connector_.changes(std::nullopt, {}).cursor;

  // Nothing has changed since `start`, so the answer is an empty increment, not another snapshot.
  const ChangeBatch unchanged = connector_.changes(start, {});
  EXPECT_FALSE(unchanged.isFullSnapshot);
  EXPECT_TRUE(unchanged.changes.empty());
  EXPECT_EQ(unchanged.cursor, start) << "the same token again";

  library_->add(libraryPhoto("N", 2));
  library_->update("P1", [](FakePhoto& p) { p.asset.modificationDate = seconds(5); });
  library_->remove("P2");
  // T comes and goes between two listings. The consumer has not seen it, but the history still
  // names it as deleted, so "-T" is expected.
  library_->add(libraryPhoto("T", 3));
  library_->remove("T");
  // P3 and V still resolve in the library but do not belong in the listing, so they are reported
  // as deletions. That removes P3, which was listed before; for V, which was not, the deletion
  // changes nothing.
  library_->update("P3", [](FakePhoto& p) { p.asset.isHidden = true; });
  FakePhoto video = libraryPhoto("V", 4);
  video.asset.mediaType = PhotoMediaType::video;
  library_->add(video);
  // P4 is changed but can no longer be fetched, and the history does not list it as deleted. The
  // connector has to notice the missing identifier itself, which is why "-P4" stands last.
  library_->update("P4", [](FakePhoto& p) { p.visible = false; });
  library_->remove("P5");
  library_->add(libraryPhoto("P5", 6));

  const ChangeBatch batch = connector_.changes(start, {});
  EXPECT_FALSE(batch.isFullSnapshot);
  EXPECT_FALSE(batch.hasMore);
  // History deletions sorted; then the fetch in the library's order (P1, P3, N,
  // V, P5), hidden and video as deletions; then what no longer resolves.
  EXPECT_EQ(photoKitSummary(batch),
            (std::vector<std::string>{"-P2", "-P5", "-T", "P1", "-P3", "N", "-V", "P5", "-P4"}));
  // Index 3 is P1, after the three history deletions. The new modification date of 5 s gives the
  // revision "5.0".
  EXPECT_EQ(batch.changes[3].upsertedItem()->revision, "5.0");

  // Resuming from the new cursor gives nothing, so the batch consumed the whole history up to that
  // point.
  const ChangeBatch after = connector_.changes(batch.cursor, {});
  EXPECT_FALSE(after.isFullSnapshot);
  EXPECT_TRUE(after.changes.empty());
  EXPECT_EQ(after.cursor, batch.cursor);
}

// When the history cannot bridge the gap since the cursor, the connector starts over with a full
// snapshot. The first two cases damage the history itself; the other two leave it intact and make
// the change fetch fail with the matching error code.
TEST_F(PhotoKitConnectorTest, ExpiredTokenOrUnavailableDetailsGiveAFullSnapshot) {
  const std::vector<std::pair<std::string, std::function<void(FakePhotoLibrary&)>>> cases{
      {"history expired", [](FakePhotoLibrary& l) { l.expireHistory(); }},
      {"details unavailable", [](FakePhotoLibrary& l) { l.addChangeWithoutDetails(); }},
      {"fetch answers 3105",
       [](FakePhotoLibrary& l) {
         l.failNextChangeFetch(PhotoLibraryError(PhotoLibraryError::changeTokenExpired, ""));
       }},
      {"fetch answers 3210",
       [](FakePhotoLibrary& l) {
         l.failNextChangeFetch(PhotoLibraryError(PhotoLibraryError::changeDetailsUnavailable, ""));
       }},
  };
  for (const auto& [name, breakHistory] : cases) {
    SCOPED_TRACE(name);
    // Each case gets its own library, so a history broken by one case cannot decide the outcome of
    // the next.
    auto library = std::make_shared<FakePhotoLibrary>();
    const PhotoKitConnector connector(library);
    library->add(libraryPhoto("A", 1));
    const std::string cursor = connector.changes(std::nullopt, {}).cursor;
    // B is added after the cursor was taken. An increment would hold B alone, so finding A and B
    // shows that everything was listed again.
    library->add(libraryPhoto("B", 2));
    breakHistory(*library);

    const ChangeBatch batch = connector.changes(cursor, {});
    EXPECT_TRUE(batch.isFullSnapshot);
    EXPECT_EQ(photoKitSummary(batch), (std::vector<std::string>{"A", "B"}));
    // Returning the old cursor would send the following call into the same failure and repeat the
    // full listing.
    EXPECT_NE(batch.cursor, cursor);
    const ChangeBatch next = connector.changes(batch.cursor, {});
    EXPECT_FALSE(next.isFullSnapshot) << "the fresh cursor resumes incrementally";
    EXPECT_TRUE(next.changes.empty());
  }
}

// Only errors about an unusable history lead to a snapshot. Another code keeps its type, number
// and message, so the catch below names PhotoLibraryError and not ConnectorError.
TEST_F(PhotoKitConnectorTest, OtherLibraryErrorsPassThroughUnchanged) {
  const std::string cursor = connector_.changes(std::nullopt, {}).cursor;
  // Set up after the cursor is taken, and the call below passes that cursor, because the change
  // fetch is what has to fail.
  library_->failNextChangeFetch(PhotoLibraryError(3114, "Die Mediathek ist nicht erreichbar."));
  try {
    connector_.changes(cursor, {});
    FAIL() << "no failure";
  } catch (const PhotoLibraryError& error) {
    EXPECT_EQ(error.code(), 3114);
    EXPECT_STREQ(error.what(), "Die Mediathek ist nicht erreichbar.");
  }
}

// Without access the two calls behave differently: changes() throws notAuthorized, while albums()
// gives an empty list. An empty change batch would look like a library without photos, so a
// consumer can tell the two apart.
TEST_F(PhotoKitConnectorTest, ListingAndAlbumsNeedFullOrLimitedAccess) {
  library_->add(libraryPhoto("A", 1));
  library_->addAlbum(PhotoAlbum{"album-1", "Urlaub"}, {"A"});
  // 3 and 4 are the granted values. The 9 checks that a number outside the usual range is passed
  // on unchanged by authorizationStatus() and treated as no access.
  for (const int value : {0, 1, 2, 3, 4, 9}) {
    SCOPED_TRACE(value);
    const auto status = static_cast<Status>(value);
    library_->setAuthorization(status);
    EXPECT_EQ(connector_.authorizationStatus(), status);
    const bool granted = value == 3 || value == 4;
    if (granted) {
      EXPECT_EQ(photoKitSummary(connector_.changes(std::nullopt, {})), std::vector<std::string>{"A"});
    } else {
      EXPECT_EQ(connectorFailure([&] { connector_.changes(std::nullopt, {}); }).kind(),
                ConnectorError::Kind::notAuthorized);
    }
    EXPECT_EQ(connector_.albums().size(), granted ? 1u : 0u);
  }
}

TEST_F(PhotoKitConnectorTest, RequestAccessIsTrueForFullOrLimitedAccess) {
  // Set once before the loop. From the second round on, the request starts from the status that
  // the previous answer left behind.
  library_->setAuthorization(Status::notDetermined);
  for (const auto& [answer, granted] : std::vector<std::pair<Status, bool>>{{Status::authorized, true},
                                                                            {Status::limited, true},
                                                                            {Status::denied, false},
                                                                            {Status::restricted, false},
                                                                            {Status::notDetermined, false}}) {
    library_->setAnswerToRequest(answer);
    EXPECT_EQ(connector_.requestAccess(), granted) << static_cast<int>(answer);
    EXPECT_EQ(connector_.authorizationStatus(), answer);
  }
}

// --- Thumbnails

TEST_F(PhotoKitConnectorTest, GridThumbnailsNeverDownloadAnalysisImagesMay) {
  FakePhoto cloud = photoWithImage("cloud");
  cloud.onlyInCloud = true;
  FakePhoto preview = photoWithImage("preview");
  preview.onlyInCloud = true;
  preview.hasLocalPreview = true;
  library_->add(cloud);
  library_->add(preview);
  library_->add(photoWithImage("local"));

  // No local preview exists, so the grid request fails with an error of its own kind instead of
  // starting a download.
  EXPECT_EQ(connectorFailure([&] { connector_.thumbnail("cloud", ThumbnailSize::grid, {}); }).kind(),
            ConnectorError::Kind::notDownloaded);
  EXPECT_EQ(library_->downloads(), 0);
  // The analysis side is 1024, but the source is only 600 x 400 and is not enlarged.
  EXPECT_EQ(decodedSize(connector_.thumbnail("cloud", ThumbnailSize::analysis, {})), std::pair(600, 400));
  EXPECT_EQ(library_->downloads(), 1);
  // The longer side shrinks from 600 to 256, and 400 * 256 / 600 = 170.67 rounds to 171. The photo
  // is still only in the cloud; its local preview is enough, so the counter stays at 1.
  EXPECT_EQ(decodedSize(connector_.thumbnail("preview", ThumbnailSize::grid, {})), std::pair(256, 171));
  EXPECT_EQ(decodedSize(connector_.thumbnail("local", ThumbnailSize::grid, {})), std::pair(256, 171));
  EXPECT_EQ(library_->downloads(), 1);

  // Four requests for four calls: the refused grid request also reached the library and is entry
  // 0, with network access off. Entry 1 is the analysis request for the same photo.
  const auto requests = library_->imageRequests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].targetSide, 256);
  EXPECT_FALSE(requests[0].networkAccessAllowed);
  EXPECT_EQ(requests[1].targetSide, 1024);
  EXPECT_TRUE(requests[1].networkAccessAllowed);
}

// Three failures at different stages: the library reports an error, whose text is kept as a
// transport error; the bytes arrive but are not an image; the identifier does not resolve at all.
TEST_F(PhotoKitConnectorTest, ThumbnailFailuresMapToConnectorErrors) {
  FakePhoto failing = photoWithImage("failing");
  failing.imageError = "Das Bild ließ sich nicht laden.";
  FakePhoto broken = libraryPhoto("broken", 1);
  broken.resources.push_back(FakeResource{PhotoResourceType::photo, "broken.jpg", {'k', 'a', 'p', 'u', 't', 't'}});
  library_->add(failing);
  library_->add(broken);

  EXPECT_EQ(connectorFailure([&] { connector_.thumbnail("failing", ThumbnailSize::grid, {}); }),
            ConnectorError::transport("Das Bild ließ sich nicht laden."));
  EXPECT_EQ(connectorFailure([&] { connector_.thumbnail("broken", ThumbnailSize::analysis, {}); }),
            ConnectorError::unsupportedFormat());
  EXPECT_EQ(connectorFailure([&] { connector_.thumbnail("gone", ThumbnailSize::grid, {}); }),
            ConnectorError::notFound("gone"));
  // The two requests belong to "failing" and "broken". The lookup of "gone" fails before an image
  // is requested.
  EXPECT_EQ(library_->imageRequests().size(), 2u) << "an unknown photo is never requested";
}

// --- Originals

TEST_F(PhotoKitConnectorTest, OriginalsAreTheEditedRenditionUnderTheNameAsTaken) {
  // The three contents differ in length and value, so comparing the file shows which resource was
  // written.
  const std::vector<std::uint8_t> taken{1, 1, 1};
  const std::vector<std::uint8_t> edited{5, 5, 5, 5};
  const std::vector<std::uint8_t> other{4, 4};
  struct Case {
    std::string name;
    std::vector<FakeResource> resources;
    bool onlyInCloud;
    std::string filename;
    std::vector<std::uint8_t> content;
  };
  // IMG_0001.HEIC with FullSizeRender.jpeg gives IMG_0001.jpeg. If the rendition has no extension,
  // the result has none either, since .HEIC would describe the wrong bytes. With neither a photo
  // nor a rendition, the first resource in the list supplies both name and content.
  const std::vector<Case> cases{
      {"edited",
       {{PhotoResourceType::photo, "IMG_0001.HEIC", taken},
        {PhotoResourceType::fullSizePhoto, "FullSizeRender.jpeg", edited}},
       false,
       "IMG_0001.jpeg",
       edited},
      {"rendition without extension",
       {{PhotoResourceType::photo, "IMG_0002.HEIC", taken}, {PhotoResourceType::fullSizePhoto, "Render", edited}},
       false,
       "IMG_0002",
       edited},
      {"as taken only", {{PhotoResourceType::photo, "IMG_0003.JPG", taken}}, false, "IMG_0003.JPG", taken},
      {"other types only",
       {{PhotoResourceType::alternatePhoto, "Scan.tif", other},
        {PhotoResourceType::alternatePhoto, "Zweit.png", taken}},
       false,
       "Scan.tif",
       other},
      {"only in the cloud", {{PhotoResourceType::photo, "Wolke.jpg", taken}}, true, "Wolke.jpg", taken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePhoto p = libraryPhoto(c.name, 1);
    p.resources = c.resources;
    p.onlyInCloud = c.onlyInCloud;
    // All cases share one library, with the case name as identifier, so the download count after
    // the loop covers the whole table.
    library_->add(p);
    const fs::path file = connector_.original(c.name, {});
    EXPECT_EQ(file.filename(), c.filename);
    // Going up twice shows that each original sits in a folder of its own below the originals
    // directory, which keeps equal file names apart.
    EXPECT_EQ(file.parent_path().parent_path(), PhotoKitConnector::originalsDirectory());
    EXPECT_EQ(readFile(file), c.content);
  }
  // Only the "only in the cloud" case needs a transfer; the local ones are exported without one.
  EXPECT_EQ(library_->downloads(), 1);
}

// The failures happen without resources, during the download and at the lookup. Whatever the
// stage, a folder already made for the file has to be gone when the error reaches the caller.
TEST_F(PhotoKitConnectorTest, OriginalFailuresLeaveNoStagingFolder) {
  FakePhoto empty = libraryPhoto("empty", 1);
  FakePhoto failing = photoWithImage("failing");
  failing.downloadError = "Der Download aus iCloud schlug fehl.";
  library_->add(empty);
  library_->add(failing);

  EXPECT_EQ(connectorFailure([&] { connector_.original("empty", {}); }), ConnectorError::unsupportedFormat());
  EXPECT_EQ(connectorFailure([&] { connector_.original("failing", {}); }),
            ConnectorError::transport("Der Download aus iCloud schlug fehl."));
  EXPECT_EQ(connectorFailure([&] { connector_.original("gone", {}); }), ConnectorError::notFound("gone"));
  // fs::is_empty throws for a missing path, so the originals directory itself must exist here and
  // hold nothing.
  EXPECT_TRUE(fs::is_empty(PhotoKitConnector::originalsDirectory()));
}

// --- Headers

class PhotoKitHeaderTest : public PhotoKitConnectorTest {
 protected:
  // A photo as taken of `size` bytes (their values count up) with an edited rendition.
  std::vector<std::uint8_t> addEditedPhoto(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    // The values step by 7 and wrap at 256: byte 36 is 252 and byte 37 is 259 - 256 = 3.
    // Neighbouring bytes differ, so a lost or shifted byte within a prefix shows up in the
    // comparison.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    FakePhoto p = libraryPhoto("edited", 1);
    p.asset.modificationDate = seconds(1'600'000'000);
    // The rendition has just two bytes and another name, so a header read from it by mistake fails
    // on data, name and size alike.
    p.resources = {{PhotoResourceType::photo, "IMG_0001.HEIC", data},
                   {PhotoResourceType::fullSizePhoto, "FullSizeRender.jpeg", {9, 9}}};
    library_->add(p);
    return data;
  }
  // `size` must not exceed data.size(), or the end iterator would lie past the vector.
  static std::vector<std::uint8_t> prefix(const std::vector<std::uint8_t>& data, std::size_t size) {
    return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)};
  }
};

// The header comes from the photo as taken, unlike original(), which prefers the edited rendition.
// Chunks are kept whole, so the data may be longer than 256 KiB; the stream is stopped as soon as
// that amount is reached.
TEST_F(PhotoKitHeaderTest, ReadsThePhotoAsTakenAndStopsOnceEnoughArrived) {
  constexpr std::size_t KiB = 1024;
  struct Case {
    std::size_t resourceSize;
    std::size_t chunkSize;
    std::size_t expected;
    bool cancelled;
  };
  // With 100 KiB chunks the totals are 100, 200 and 300, and 300 is the first to reach 256. In the
  // last case the fourth chunk of 64 makes exactly 256: that counts as enough, so the stream is
  // stopped although no data was left. The 100 KiB photo ends first and is not stopped.
  const std::vector<Case> cases{
      {100 * KiB, 64 * KiB, 100 * KiB, false},   // shorter than a header: all of it
      {1024 * KiB, 100 * KiB, 300 * KiB, true},  // whole chunks up to the first past 256 KiB
      {1024 * KiB, 400 * KiB, 400 * KiB, true},  // the first chunk already suffices
      {256 * KiB, 64 * KiB, 256 * KiB, true},    // exactly enough as the data ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunkSize);
    // The fixture's own pointer is replaced, not a local one, because addEditedPhoto() adds to
    // library_. The fixture's connector_ still holds the previous library, hence the local
    // connector.
    library_ = std::make_shared<FakePhotoLibrary>();
    const PhotoKitConnector connector(library_);
    library_->setChunkSize(c.chunkSize);
    const auto data = addEditedPhoto(c.resourceSize);

    const OriginalHeader header = connector.originalHeader("edited", {});
    EXPECT_EQ(header.data, prefix(data, c.expected));
    EXPECT_EQ(header.filename, "IMG_0001.HEIC");
    // The size is that of the whole resource, even when just the first chunks were read.
    EXPECT_EQ(header.fileSize, static_cast<std::int64_t>(c.resourceSize));
    EXPECT_EQ(header.modifiedAt, seconds(1'600'000'000));
    EXPECT_EQ(library_->finishStreams().size(), c.cancelled ? 1u : 0u);
  }
}

// What counts is whether bytes had arrived. An error before the first byte is passed on as the
// library threw it; an error after some bytes is swallowed and the partial header is returned.
TEST_F(PhotoKitHeaderTest, FailuresKeepTheBytesThatArrived) {
  FakePhoto failsAtOnce = libraryPhoto("at-once", 1);
  failsAtOnce.resources = {{PhotoResourceType::photo, "a.jpg", std::vector<std::uint8_t>(1000, 1), false}};
  failsAtOnce.downloadError = "Keine Verbindung zu iCloud.";
  FakePhoto failsLater = libraryPhoto("later", 1);
  failsLater.resources = {{PhotoResourceType::photo, "b.jpg", std::vector<std::uint8_t>(200'000, 2)}};
  // With chunks of 65,536 bytes the failure at 100,000 falls inside the second chunk and well
  // below 256 KiB, so the read is still waiting for more when the error comes.
  failsLater.streamFailsAfter = 100'000;
  library_->add(failsAtOnce);
  library_->add(failsLater);
  library_->add(libraryPhoto("bare", 1));
  library_->setChunkSize(64 * 1024);

  try {
    connector_.originalHeader("at-once", {});
    ADD_FAILURE() << "no failure";
  } catch (const PhotoLibraryError& error) {
    EXPECT_STREQ(error.what(), "Keine Verbindung zu iCloud.");
  }
  const OriginalHeader partial = connector_.originalHeader("later", {});
  EXPECT_EQ(partial.data, std::vector<std::uint8_t>(100'000, 2));
  // A photo without resources has nothing to stream, so this is a ConnectorError, not an error
  // from the library.
  EXPECT_EQ(connectorFailure([&] { connector_.originalHeader("bare", {}); }), ConnectorError::unsupportedFormat());
}

TEST_F(PhotoKitHeaderTest, CancellingDuringTheStreamGivesTheBytesSoFar) {
  const auto data = addEditedPhoto(1024 * 1024);
  library_->setChunkSize(64 * 1024);
  // The stream stops delivering after one chunk, so the reader cannot finish by itself and the
  // stop request is what ends it.
  library_->holdStreamsAfter(64 * 1024);

  // `stop` and `header` are declared before the thread that uses them, so they outlive it even if
  // the test returns early.
  std::stop_source stop;
  std::optional<OriginalHeader> header;
  std::jthread reader([&] { header = connector_.originalHeader("edited", stop.get_token()); });
  // Without this wait the stop could come before the first chunk, and the call would then throw a
  // cancellation instead of returning data.
  library_->waitUntilStreamed(64 * 1024);
  stop.request_stop();
  // Joining before `header` is read makes the reader's write visible here and keeps the two
  // threads from touching it at once.
  reader.join();

  ASSERT_TRUE(header);
  EXPECT_EQ(header->data, prefix(data, 64 * 1024));
  EXPECT_EQ(library_->finishStreams().size(), 1u) << "the transfer was stopped";
}

// The counterpart to the previous test: with no byte to return, the read throws CancellationError
// rather than giving an empty header.
TEST_F(PhotoKitHeaderTest, CancellingBeforeAnyByteIsACancellation) {
  addEditedPhoto(1024);
  library_->holdStreamsAfter(0);
  std::stop_source stop;
  std::jthread canceller([&] {
    // The stop is sent once the request has reached the library, so a transfer under way is
    // cancelled and not a call that had yet to begin.
    library_->waitUntilRequested(1);
    stop.request_stop();
  });
  // The read runs on the test's own thread so that the exception can be caught here; thrown out of
  // a std::jthread it would end the process.
  EXPECT_THROW(connector_.originalHeader("edited", stop.get_token()), CancellationError);
  canceller.join();
  library_->resumeStreams();
  EXPECT_EQ(library_->finishStreams().size(), 1u);
}

// --- Albums and details

TEST_F(PhotoKitConnectorTest, AlbumsListTitledAlbumsWithImages) {
  library_->add(libraryPhoto("P1", 1));
  library_->add(libraryPhoto("P2", 2));
  FakePhoto video = libraryPhoto("V", 3);
  video.asset.mediaType = PhotoMediaType::video;
  library_->add(video);
  // The order P2, P1 runs against the creation dates, so the expected result shows that an album
  // keeps its own order.
  library_->addAlbum(PhotoAlbum{"a-1", "Urlaub"}, {"P2", "V", "P1"});
  library_->addAlbum(PhotoAlbum{"a-2", std::nullopt}, {"P1"});
  library_->addAlbum(PhotoAlbum{"a-3", ""}, {"P1"});
  library_->addAlbum(PhotoAlbum{"a-4", "Nur Filme"}, {"V"});
  library_->addAlbum(PhotoAlbum{"a-5", "Leer"}, {});
  library_->addAlbum(PhotoAlbum{"a-6", "Sommer"}, {"P2"});
  // Limited access is enough to list albums.
  library_->setAuthorization(Status::limited);

  EXPECT_EQ(connector_.albums(),
            (std::vector<PhotosAlbumInput>{{"a-1", "Urlaub", {"P2", "P1"}}, {"a-6", "Sommer", {"P2"}}}));
}

TEST_F(PhotoKitConnectorTest, AssetDetailsNameThePhotoAsTaken) {
  FakePhoto edited = libraryPhoto("edited", 1);
  edited.asset.location = PhotoLocation{48.1, 11.5};
  edited.asset.isFavorite = true;
  // The rendition is listed first on purpose: the name has to be chosen by resource type, not by
  // position.
  edited.resources = {{PhotoResourceType::fullSizePhoto, "FullSizeRender.jpeg", {1}},
                      {PhotoResourceType::photo, "IMG_0001.HEIC", {2}}};
  library_->add(edited);
  library_->add(libraryPhoto("bare", 1));

  EXPECT_EQ(connector_.assetDetails("edited"),
            (PhotoKitConnector::Details{"IMG_0001.HEIC", 600, 400, 48.1, 11.5, true}));
  // A photo without resources still has details, just no file name. Once a photo is gone the whole
  // result is empty, as checked at the end.
  EXPECT_EQ(connector_.assetDetails("bare"),
            (PhotoKitConnector::Details{std::nullopt, 600, 400, std::nullopt, std::nullopt, false}));
  library_->remove("edited");
  EXPECT_EQ(connector_.assetDetails("edited"), std::nullopt);
}

// --- Watcher and the system's library

TEST_F(PhotoKitConnectorTest, WatcherCollapsesChangesIntoOneSignal) {
  {
    // The inner block ends the watcher's life before the last check, so the observer count shows
    // that its destructor unregisters it.
    PhotoLibraryWatcher watcher(library_);
    EXPECT_EQ(library_->observerCount(), 1u);
    std::stop_source stopped;
    // With a token already stopped, nextChange() returns at once: true if a signal is pending,
    // false if not. A pending signal takes precedence over the stop, which lets the test poll
    // without blocking.
    stopped.request_stop();
    EXPECT_FALSE(watcher.nextChange(stopped.get_token())) << "nothing changed yet";

    library_->add(libraryPhoto("A", 1));
    library_->remove("A");
    EXPECT_TRUE(watcher.nextChange(stopped.get_token()));
    EXPECT_FALSE(watcher.nextChange(stopped.get_token())) << "two changes while busy are one signal";

    // Works in either order: a change made before the wait starts is kept as a pending signal. The
    // thread is declared after the watcher, so it is joined before the watcher is destroyed.
    std::jthread changer([&] { library_->add(libraryPhoto("B", 2)); });
    // The empty token can never be stopped, so just a change can end this wait.
    EXPECT_TRUE(watcher.nextChange({})) << "a change on another thread wakes the consumer";
  }
  EXPECT_EQ(library_->observerCount(), 0u);
}

// The default connector has to stay usable without a library: queries give empty answers, listing
// throws notAuthorized as it does after a refusal, and a watcher can be attached without ever
// receiving a signal.
TEST(PhotoKitSystemLibraryTest, LinuxHasNoPhotoLibrary) {
  const PhotoKitConnector connector;
  EXPECT_EQ(connector.authorizationStatus(), PhotoLibraryAuthorizationStatus::restricted);
  EXPECT_FALSE(connector.requestAccess());
  EXPECT_EQ(connectorFailure([&] { connector.changes(std::nullopt, {}); }), ConnectorError::notAuthorized());
  EXPECT_TRUE(connector.albums().empty());
  EXPECT_EQ(connector.assetDetails("x"), std::nullopt);
  PhotoLibraryWatcher watcher(connector.library());
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(watcher.nextChange(stopped.get_token()));
}

}  // namespace
}  // namespace pelvaro
