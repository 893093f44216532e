/*
 * Checks how photo images, file facts, details and face boxes are loaded, cached and dropped
 * again. Requests answer through a callback that arrives via the executor, which await turns into
 * a plain return value, or at once when there is no index. Connector counters tell a cached answer
 * from a fresh one, and changes_ counts the change notices the model sends. Once make has run, the
 * test's thread counts as the GUI thread, so its own reads of the index need a permit.
 */
#include <gtest/gtest.h>

#include "Connectors/OriginalStaging.h"
#include "FakeFaceDetectionBackend.h"
#include "OrganizingFixture.h"
#include "SharedFixtures.h"

namespace pelvaro {
namespace {

using testing::makeJPEG;
using testing::makePatternJPEG;
using testing::writeFile;

class PhotoImagesTests : public testing::OrganizingTest {
 protected:
  PhotoImages make(bool withIndex = true) {
    const auto* index = stores(withIndex);
    // From here on the index refuses this thread unless a ThreadPermit is held, so a read that the
    // model did on the GUI thread would come to light.
    testing::GuiThreadCheck::refuseHere(testing::permitted(library_->index())->database());
    // scan_ is looked up through a lambda when it is needed, so a test may set it after make;
    // detect_ is handed over here, so tests set it before.
    return PhotoImages(
        context(), {index, index, index, index},
        PhotoImages::Dependencies{connectors(), [this] { ++changes_; }, [this] { return scan_; }, detect_});
  }

  // Pumps the executor until the callback has delivered. T may itself be an optional: an empty
  // answer then still counts as an answer, while a timeout fails the check and gives a default
  // value.
  template <class T>
  T await(const std::function<void(std::function<void(T)>)>& ask) {
    std::optional<T> answer;
    ask([&](T value) { answer = std::move(value); });
    EXPECT_TRUE(executor_.runUntil([&] { return answer.has_value(); }));
    return answer.value_or(T{});
  }

  PhotoImages::Image viewerImage(PhotoImages& images, std::int64_t id, bool full) {
    return await<PhotoImages::Image>([&](auto done) { images.viewerImage(id, full, done); });
  }
  PhotoImages::Image detectFaces(PhotoImages& images, std::int64_t id) {
    return await<PhotoImages::Image>([&](auto done) { images.detectFaces(id, done); });
  }

  // The test's own reads, on the thread that plays the GUI thread.
  std::optional<Asset> storedAsset(std::int64_t id) const {
    const Database::ThreadPermit permit;
    return testing::permitted(library_->index())->asset(id);
  }
  std::optional<AssetDetails> storedDetails(std::int64_t id) const {
    const Database::ThreadPermit permit;
    return testing::permitted(library_->index())->details(id);
  }

  int changes_ = 0;
  // What the model answers when asked for the scanner: nothing while recognition is off.
  PhotoImages::FaceScan scan_;
  PhotoImages::FaceDetection detect_;
};

TEST_F(PhotoImagesTests, ViewerImagesAreCachedByPhotoTurnAndSize) {
  auto images = make();
  const auto id = addPhoto("a.jpg");
  // The two sizes have different origins: the quick image is the 120 by 80 thumbnail, the full one
  // is decoded from the original, which is 64 wide. Each gets its own cache entry.
  const auto quick = viewerImage(images, id, false);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->width, 120);
  EXPECT_EQ(quick->height, 80);
  const auto full = viewerImage(images, id, true);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width, 64);
  EXPECT_EQ(images.viewerCacheSize(), 2u);
  EXPECT_EQ(viewerImage(images, id, false), quick);
  // Still one thumbnail after the repeated request, so the second answer came from the cache.
  EXPECT_EQ(connector_->thumbnails, 1);
  EXPECT_EQ(connector_->originals, 1);
  EXPECT_EQ(PhotoImages::viewerKey(42, 90, true), "42-90-true");

  images.rotate({id}, 90);
  EXPECT_EQ(images.viewerCacheSize(), 2u) << "kept until the turn is stored";
  // The caches are emptied when the stored turn is reported back. Asking earlier could still
  // return the image from before the turn.
  ASSERT_TRUE(executor_.runUntil([&] { return images.viewerCacheSize() == 0u; }));
  const auto turned = viewerImage(images, id, false);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width, 80) << "turned by the stored quarter turn";
  EXPECT_EQ(turned->height, 120);
  EXPECT_EQ(storedAsset(id)->rotation, 90);
}

// A camera JPEG carries a 160-pixel Exif thumbnail; the viewer and the
// slideshow show the picture itself.
TEST_F(PhotoImagesTests, OriginalsAreDecodedRatherThanTheirExifThumbnail) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  std::filesystem::copy_file(testing::sharedFixturesDirectory() / "photos" / "solvay-conference-1927_1600px.jpg",
                             originals_ / "solvay.jpg");
  auto images = make();
  const auto id = addPhoto("solvay.jpg", std::nullopt, false);
  const auto full = viewerImage(images, id, true);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width, 1600);
  EXPECT_EQ(full->height, 1158);
  const auto shown = await<PhotoImages::Image>([&](auto done) { images.presentationImage(*storedAsset(id), done); });
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 1600);
}

TEST_F(PhotoImagesTests, FailuresAnswerNothingAndAreAskedAgain) {
  auto images = make();
  const auto gone = addPhoto("gone.jpg", std::nullopt, false);
  // Asked twice on purpose: both requests reach the connector, so a failure is not cached and a
  // file that comes back can be shown.
  EXPECT_FALSE(viewerImage(images, gone, true));
  EXPECT_FALSE(viewerImage(images, gone, true));
  EXPECT_EQ(connector_->originals, 2);
  EXPECT_FALSE(viewerImage(images, 999, false));
  EXPECT_FALSE(await<std::optional<PhotoFileInfo>>([&](auto done) { images.fileInfo(gone, done); }));
  // The request just before found no file. The same id answers once it exists, so an empty file
  // info is not remembered either.
  writeFile(originals_ / "gone.jpg", makeJPEG(30, 20));
  const auto info = await<std::optional<PhotoFileInfo>>([&](auto done) { images.fileInfo(gone, done); });
  ASSERT_TRUE(info);
  EXPECT_EQ(info->filename, "gone.jpg");
  EXPECT_TRUE(info->metadata);
  // Kept for the run: the original is not read again.
  std::filesystem::remove(originals_ / "gone.jpg");
  EXPECT_EQ(await<std::optional<PhotoFileInfo>>([&](auto done) { images.fileInfo(gone, done); }), info);
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(PhotoImagesTests, PresentationImagesAreBoundedAndForgottenWhenTurned) {
  auto images = make();
  std::vector<Asset> photos;
  // Thirty photos are meant to exceed the limit, so that older images have to make way.
  for (int i = 0; i < 30; ++i) photos.push_back(*storedAsset(addPhoto("p" + std::to_string(i) + ".jpg")));
  for (const auto& photo : photos)
    ASSERT_TRUE(await<PhotoImages::Image>([&](auto done) { images.presentationImage(photo, done); }));
  EXPECT_EQ(images.presentationCacheSize(), PhotoImages::kPresentationCacheLimit);
  // The photo shown last is sure to be cached still. Turning it drops its image alone, which
  // leaves one less than the limit.
  images.rotate({*photos.back().id}, -90);
  ASSERT_TRUE(
      executor_.runUntil([&] { return images.presentationCacheSize() == PhotoImages::kPresentationCacheLimit - 1; }));
  images.forgetPresentationImages();
  EXPECT_EQ(images.presentationCacheSize(), 0u);
}

TEST_F(PhotoImagesTests, FetchedOriginalsAreRemovedAfterDecoding) {
  ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  // Asked for only after the cache folder has been redirected, so that the staged file lies inside
  // the test's own folder.
  const auto staged = OriginalStaging::stagingPath("IMG_1.JPG");
  std::filesystem::create_directories(staged.parent_path());
  writeFile(staged, makePatternJPEG(40, 30, 3));
  // Plays a cloud source, whose original is a downloaded copy and may be deleted after use, unlike
  // a file in a local folder.
  struct Staging final : SourceConnector {
    explicit Staging(std::filesystem::path file) : file_(std::move(file)) {}
    SourceKind kind() const override { return SourceKind::dropbox; }
    ChangeBatch changes(const std::optional<std::string>&, std::stop_token) const override {
      throw ConnectorError::unsupportedFormat();
    }
    std::vector<std::uint8_t> thumbnail(const std::string&, ThumbnailSize, std::stop_token) const override {
      throw ConnectorError::unsupportedFormat();
    }
    std::filesystem::path original(const std::string&, std::stop_token) const override { return file_; }
    bool providesDetails() const override { return false; }
    std::filesystem::path file_;
  };
  auto connector = std::make_shared<Staging>(staged);
  PhotoImages images(
      context(), {stores(), stores(), stores(), stores()},
      PhotoImages::Dependencies{[connector](std::int64_t) { return connector; }, [] {}, nullptr, nullptr});
  const auto id = addPhoto("x.jpg", std::nullopt, false);
  EXPECT_TRUE(viewerImage(images, id, true));
  // The folder made for this one download goes too, not just the file in it.
  EXPECT_FALSE(std::filesystem::exists(staged.parent_path()));
  ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(PhotoImagesTests, DetectingFacesStoresPlainBoxesOnlyForUnscannedPhotos) {
  // One box at x 0.2 and y 0.3 with a quality of 0.8 and no embedding, since plain detection finds
  // faces without recognising them.
  detect_ = [](const RgbaImage&) { return std::vector<FaceBox>{{0.2, 0.3, 0.1, 0.1, 0.8, std::nullopt}}; };
  auto images = make();
  const auto id = addPhoto("a.jpg");
  ASSERT_TRUE(detectFaces(images, id));
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(storedAsset(id)->facesScannedAt);
  const auto faces = storedDetails(id)->faces;
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_DOUBLE_EQ(faces[0].boxX, 0.2);

  // Scanned already: nothing is written.
  ASSERT_TRUE(detectFaces(images, id));
  // The first run set facesScannedAt, so the second returns the image but stores nothing and sends
  // no change.
  EXPECT_EQ(changes_, 1);

  // While recognition runs the scanner does the work, asked for each photo;
  // its failure is ignored.
  std::vector<std::int64_t> scanned;
  // Takes over from detect_ as soon as it is set, without rebuilding the model. It is given the
  // thumbnail, 120 wide, and the photo's id.
  scan_ = [&](const RgbaImage& image, std::int64_t assetID) {
    EXPECT_EQ(image.width, 120);
    scanned.push_back(assetID);
    if (scanned.size() == 2) throw std::runtime_error("kaputt");
  };
  const auto other = addPhoto("b.jpg");
  const auto third = addPhoto("c.jpg");
  ASSERT_TRUE(detectFaces(images, other));
  ASSERT_TRUE(detectFaces(images, third));
  EXPECT_EQ(scanned, (std::vector<std::int64_t>{other, third}));
  // One change from the plain detection and one for each scan, the failed one included: 1 + 1 + 1
  // = 3.
  EXPECT_EQ(changes_, 3);
  EXPECT_TRUE(storedDetails(other)->faces.empty()) << "the scanner stores, not the plain detection";
  ASSERT_TRUE(detectFaces(images, id));
  EXPECT_EQ(scanned.size(), 2u) << "a scanned photo is not scanned again";
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(PhotoImagesTests, PlainDetectionKeepsLargeGoodFacesAsUnembeddedBoxes) {
  testing::FakeFaceDetectionBackend backend;
  FaceObservation large;
  large.boundingBox = {0.1, 0.2, 0.3, 0.25};
  FaceObservation small;
  small.boundingBox = {0.5, 0.5, 0.03, 0.2};
  FaceObservation blurred;
  blurred.boundingBox = {0.6, 0.1, 0.2, 0.2};
  backend.faces = {large, small, blurred};
  // Scores belong to the faces by position. The second face scores best but is only 0.03 wide, the
  // third is large but scores 0.2, so just the first passes both tests.
  backend.scores = {0.8f, 0.9f, 0.2f};
  const RgbaImage image(8, 8);
  const auto boxes = PhotoImages::plainDetection(&backend)(image);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (FaceBox{0.1, 0.2, 0.3, 0.25, 0.8f, std::nullopt}));

  // A detection that fails stores no faces, and the photo counts as scanned.
  backend.fails = true;
  detect_ = PhotoImages::plainDetection(&backend);
  auto images = make();
  const auto id = addPhoto("a.jpg");
  ASSERT_TRUE(detectFaces(images, id));
  EXPECT_TRUE(storedAsset(id)->facesScannedAt);
  EXPECT_TRUE(storedDetails(id)->faces.empty());
}

TEST_F(PhotoImagesTests, TurningRedetectsTheFirstFortyAndCountsEveryStep) {
  detect_ = [](const RgbaImage&) { return std::vector<FaceBox>{}; };
  auto images = make();
  std::vector<std::int64_t> ids;
  // Five more than are detected again after a turn, so that the limit shows.
  for (int i = 0; i < 45; ++i) ids.push_back(addPhoto("p" + std::to_string(i) + ".jpg"));
  images.rotate(ids, 90);
  // One change for the stored turn, one for each of 40 detections and one at the end: 42.
  ASSERT_TRUE(executor_.runUntil([&] { return changes_ == 1 + 40 + 1; }));
  // Lets remaining work run out, so that a 43rd change would be noticed by the exact check below.
  settle();
  EXPECT_EQ(changes_, 42);
  // Index 39 is the fortieth photo and the last one detected; index 40 is left unscanned. The turn
  // itself is stored for the whole list, as the last photo shows.
  EXPECT_TRUE(storedAsset(ids[39])->facesScannedAt);
  EXPECT_FALSE(storedAsset(ids[40])->facesScannedAt);
  EXPECT_EQ(storedAsset(ids[44])->rotation, 90);

  // Without an index the caches are emptied and two changes counted at once:
  // the turn, and the end of a detection that finds no photo.
  auto withoutIndex = make(false);
  // Both models count into the same variable, so it starts again from zero.
  changes_ = 0;
  withoutIndex.rotate({ids[0]}, 90);
  // Checked without pumping the executor, so both changes must have been sent inside the call.
  EXPECT_EQ(changes_, 2);
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(PhotoImagesTests, DetailsAndGalleriesAreReadOffTheMainThread) {
  auto images = make();
  const auto first = addPhoto("a.jpg");
  const auto second = addPhoto("b.jpg");
  // The lambda limits the permit to these writes; after it, this thread is refused again. The
  // second photo goes in first, so gallery order differs from the order of the ids.
  const auto gallery = [&] {
    const Database::ThreadPermit permit;
    const auto made = index_->createAlbum(AlbumKind::gallery, "Urlaub");
    index_->addToAlbum({second, first}, made);
    return made;
  }();

  // The outer optional tells whether the callback has come, the inner one whether the photo was
  // found.
  std::optional<std::optional<PhotoDetails>> details;
  images.details(first, [&](std::optional<PhotoDetails> answer) { details = std::move(answer); });
  EXPECT_FALSE(details) << "answered through the main thread";
  ASSERT_TRUE(executor_.runUntil([&] { return details.has_value(); }));
  ASSERT_TRUE(*details);
  EXPECT_EQ((*details)->details.asset.id, first);
  EXPECT_EQ((*details)->details.albums.size(), 1u);
  EXPECT_FALSE((*details)->photoLibrary) << "a folder's photo has nothing from the photo library";
  // An unknown id still gets an answer, an empty one, so a caller is not left waiting.
  EXPECT_FALSE(await<std::optional<PhotoDetails>>([&](auto done) { images.details(999, done); }));

  const auto photos = await<std::vector<Asset>>([&](auto done) { images.galleryPhotos(gallery, done); });
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(photos[0].id, second) << "in gallery order";

  // Without an index the answers come at once.
  auto withoutIndex = make(false);
  bool answered = false;
  // Turns true only if the callback runs during the call and gets an empty list; nothing is pumped
  // before the check.
  withoutIndex.galleryPhotos(gallery, [&](std::vector<Asset> none) { answered = none.empty(); });
  EXPECT_TRUE(answered);
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
}  // namespace pelvaro
