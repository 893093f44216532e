/*
 * Feeds scripted detections through the scan of a single image and checks what reaches the
 * database and the crop cache. A test sets faces and scores on the fake backend, calls scanFaces,
 * and uses the returned face ids to read the rows and decode the crops again. The fixture starts
 * each test with one thumbnailed photo, whose scan mark tells a finished scan from a failed one.
 * The last two tests call the static crop and decode helpers directly and need neither database
 * nor detector.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>

#include "FakeFaceDetectionBackend.h"
#include "ImageFixtures.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/FaceVector.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/ImageServices.h"
#include "SyncEngine/FaceScanner.h"
#include "TemporaryDirectory.h"

// The faces of one image over a scripted detector, and the image helpers.
namespace pelvaro {
namespace {

using testing::TemporaryDirectory;

// Gives (n, 0, 0) for its n-th crop, counting from 1, and fails on the crops
// listed in `failing`.
class CountingEmbedder final : public FaceEmbedder {
 public:
  std::set<int> failing;

  std::size_t dimension() const override { return 3; }
  // The count goes up before the failure check, so a failing crop uses up its number: with
  // `failing` = {1} the first call throws and the second gives (2, 0, 0). The first value of a
  // stored vector therefore tells which call produced it.
  std::vector<float> embedding(const RgbaImage& crop) const override {
    EXPECT_EQ(crop.width, 112);
    const int n = ++calls_;
    if (failing.contains(n)) throw FaceEmbeddingError(FaceEmbeddingError::Kind::pixelsUnavailable, "kaputt");
    return {static_cast<float>(n), 0, 0};
  }

 private:
  // Mutable because embedding() is const, and atomic so that calls from several threads would
  // still get different numbers.
  mutable std::atomic<int> calls_{0};
};

// A face in the box with all five landmarks, or without the mouth.
FaceObservation observation(Rect box, bool withMouth = true) {
  // The landmarks are the same for every box, with y growing upwards: pupils at 0.65, nose at
  // 0.45, mouth at 0.25. Leaving out the mouth is how a test gets a face that cannot be aligned,
  // so that it is cut as a square and gets no embedding.
  FaceObservation face;
  face.boundingBox = box;
  face.leftPupil = {{0.3, 0.65}};
  face.rightPupil = {{0.7, 0.65}};
  face.nose = {{0.5, 0.45}};
  if (withMouth) face.outerLips = {{0.35, 0.25}, {0.65, 0.25}};
  return face;
}

class FaceScannerFacesTests : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto source = *index_.addSource(SourceKind::localFolder, "Fotos", "/fotos", std::nullopt).id;
    assetID_ = index_.database().write([&](Connection& c) {
      Asset asset = Asset::make(source, "a", "a", std::nullopt);
      asset.state = AnalysisState::thumbnailed;
      asset.insert(c);
      return *asset.id;
    });
  }

  FaceScanner scanner(std::shared_ptr<const FaceEmbedder> embedder) {
    return FaceScanner(index_, crops_, std::move(embedder), 2, &backend_);
  }

  struct Stored {
    Rect box;
    double quality;
    std::vector<float> embedding;
  };
  // An id without a row gives a zeroed Stored instead of an error, which looks like a face without
  // embedding. Compare the box as well where it matters that the row exists.
  Stored stored(std::int64_t faceID) {
    return index_.database().read([&](Connection& c) {
      Stored s{};
      c.forEachRow("SELECT boxX, boxY, boxWidth, boxHeight, quality, embedding FROM faces WHERE id = ?", {faceID},
                   [&](const Row& row) {
                     s = {{row.get<double>(0), row.get<double>(1), row.get<double>(2), row.get<double>(3)},
                          row.get<double>(4),
                          FaceVector::decode(row.get<Blob>(5))};
                   });
      return s;
    });
  }

  bool scanned() {
    return index_.database().read([&](Connection& c) {
      return *c.fetchOne<bool>("SELECT facesScannedAt IS NOT NULL FROM assets WHERE id = ?", {assetID_});
    });
  }

  // Two results stand for failures: (0, 0) when the cache holds no crop for the face, (-1, -1)
  // when it holds data that cannot be decoded.
  std::pair<int, int> cropSize(std::int64_t faceID) {
    const auto data = crops_.data(faceID);
    if (!data) return {0, 0};
    const auto decoded = ImageServices::thumbnail(*data, 4096, ThumbnailOrigin::decodeImage);
    return decoded ? std::pair(decoded->width, decoded->height) : std::pair(-1, -1);
  }

  // The order of these members matters: crops_ is built from dir_, and as members are destroyed in
  // reverse, the folder is removed after the cache that uses it is gone.
  TemporaryDirectory dir_;
  AssetIndex index_{PelvaroDatabase::inMemory()};
  FaceCropCache crops_{dir_ / "Faces"};
  testing::FakeFaceDetectionBackend backend_;
  std::int64_t assetID_ = 0;
};

TEST_F(FaceScannerFacesTests, StoresEveryFaceInTheDetectorsOrderWithWhatCouldBeMadeOfIt) {
  backend_.faces = {
      observation({0.1, 0.5, 0.3, 0.3}),          // aligned, embedding fails
      observation({0.45, 0.4, 0.1, 0.2}, false),  // no mouth: square cut of 208 px
      observation({0.6, 0.5, 0.3, 0.3}),          // aligned and embedded
      observation({0.95, 0.0, 0.1, 0.1}, false),  // at the corner: clipped
  };
  backend_.scores = {0.9f, 0.8f, 0.7f, 0.6f};
  auto embedder = std::make_shared<CountingEmbedder>();
  // The numbers count embedder calls, not faces. The second face has no mouth and never gets
  // there, so the third face is the embedder's second crop and its vector starts with 2.
  embedder->failing = {1};
  auto sut = scanner(embedder);

  const auto ids = sut.scanFaces(RgbaImage(1000, 800), assetID_);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_TRUE(scanned());
  // ids[i] is compared with the i-th scripted face, so this loop also checks that the ids come
  // back in the detector's order.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    const Stored face = stored(ids[i]);
    EXPECT_EQ(face.box, backend_.faces[i].boundingBox) << "the box exactly as detected";
    EXPECT_NEAR(face.quality, *backend_.scores[i], 1e-6);
  }
  EXPECT_TRUE(stored(ids[0]).embedding.empty()) << "its embedding failed, the others go on";
  EXPECT_TRUE(stored(ids[1]).embedding.empty()) << "no alignment, no embedding";
  EXPECT_EQ(stored(ids[2]).embedding, (std::vector<float>{2, 0, 0}));
  EXPECT_TRUE(stored(ids[3]).embedding.empty());

  EXPECT_EQ(cropSize(ids[0]), std::pair(112, 112));
  EXPECT_EQ(cropSize(ids[1]), std::pair(208, 208)) << "max(0.1 × 1000, 0.2 × 800) × 1.3";
  EXPECT_EQ(cropSize(ids[2]), std::pair(112, 112));
  // Side 130 around (1000, 760): what is left inside the image is 65 × 105.
  EXPECT_EQ(cropSize(ids[3]), std::pair(65, 105));
}

TEST_F(FaceScannerFacesTests, WithoutEmbedderFacesAreStoredWithoutVectors) {
  backend_.faces = {observation({0.2, 0.2, 0.4, 0.4})};
  backend_.scores = {0.9f};
  auto sut = scanner(nullptr);
  const auto ids = sut.scanFaces(RgbaImage(200, 200), assetID_);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(stored(ids[0]).embedding.empty());
  EXPECT_EQ(cropSize(ids[0]), std::pair(112, 112));
}

// The fake backend has no faces unless a test sets them. The scan mark has to be set even so, or
// the photo would stay pending.
TEST_F(FaceScannerFacesTests, AnImageWithoutFacesOnlyMarksThePhotoScanned) {
  auto sut = scanner(std::make_shared<CountingEmbedder>());
  EXPECT_TRUE(sut.scanFaces(RgbaImage(100, 100), assetID_).empty());
  EXPECT_TRUE(scanned());
}

TEST_F(FaceScannerFacesTests, ADetectionErrorStoresNothing) {
  backend_.fails = true;
  auto sut = scanner(nullptr);
  // scanFaces passes the detector's error on to its caller and leaves the scan mark unset, so the
  // photo can be scanned again.
  EXPECT_THROW(sut.scanFaces(RgbaImage(100, 100), assetID_), FaceDetectionError);
  EXPECT_FALSE(scanned());
}

TEST_F(FaceScannerFacesTests, AFailedStoreWritesNoCrop) {
  backend_.faces = {observation({0.2, 0.2, 0.4, 0.4})};
  backend_.scores = {0.9f};
  auto sut = scanner(nullptr);
  // The index holds a single photo, so the next id belongs to none and storing has to fail. The
  // crop folder must still be empty then, which means crops may be written only once the rows are
  // stored.
  EXPECT_ANY_THROW(sut.scanFaces(RgbaImage(200, 200), assetID_ + 1)) << "no such photo";
  EXPECT_TRUE(std::filesystem::is_empty(crops_.files().directory()));
}

TEST(FaceScannerSquareCrop, CutsAroundTheBoxWithinTheImage) {
  struct Case {
    const char* name;
    int width, height;
    Rect box;
    std::pair<int, int> size;  // 0 × 0: no crop
  };
  // Boxes are fractions of the image with the origin at the lower left. The second case has a side
  // of 128 × 1.3 = 166.4, so it runs from 236.8 to 403.2, rounded outward to 236 and 404: 168
  // pixels. In the third the centre is at x = 64, so the cut runs from -19.2, clipped to 0, up to
  // 147.2, rounded to 148.
  const Case cases[] = {
      {"inside", 1000, 800, {0.45, 0.4, 0.1, 0.2}, {208, 208}},
      {"side 166.4 around (320, 320): widened outward", 1024, 512, {0.25, 0.25, 0.125, 0.25}, {168, 168}},
      {"over the left edge", 1024, 512, {0.0, 0.25, 0.125, 0.25}, {148, 168}},
      {"outside the image", 1000, 800, {1.5, 0.4, 0.1, 0.1}, {0, 0}},
      {"empty box", 1000, 800, {0.5, 0.5, 0, 0}, {0, 0}},
      {"not a number", 1000, 800, {NAN, 0.5, 0.1, 0.1}, {0, 0}},
  };
  for (const Case& c : cases) {
    const auto crop = FaceScanner::squareCrop(RgbaImage(c.width, c.height), c.box);
    EXPECT_EQ(crop ? std::pair(crop->width, crop->height) : std::pair(0, 0), c.size) << c.name;
  }

  // Rows from the top: a box in the lower half of the picture cuts from the bottom rows.
  RgbaImage marked(100, 100);
  marked.pixel(50, 90)[0] = 200;
  // The box centre is 0.1 above the bottom, which is row 90 from the top, and the side is 20 × 1.3
  // = 26. Columns 37 to 63 and rows 77 to 100 remain, so the marked pixel (50, 90) lands at (50 -
  // 37, 90 - 77) = (13, 13).
  const auto low = FaceScanner::squareCrop(marked, {0.4, 0.0, 0.2, 0.2});
  ASSERT_TRUE(low);
  EXPECT_EQ(std::pair(low->width, low->height), std::pair(26, 23));
  EXPECT_EQ(low->pixel(13, 13)[0], 200);
}

TEST(FaceScannerImages, DecodeBoundedUprightAndTurned) {
  EXPECT_FALSE(FaceScanner::image(Blob{'n', 'o', 'p', 'e'}, 0, 1600));
  const Blob jpeg = testing::makeJPEG(400, 300);
  const auto plain = FaceScanner::image(jpeg, 0, 1600);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::pair(plain->width, plain->height), std::pair(400, 300)) << "never enlarged";
  const auto small = FaceScanner::image(jpeg, 0, 100);
  ASSERT_TRUE(small);
  EXPECT_EQ(std::pair(small->width, small->height), std::pair(100, 75));
  // The bound applies to the longer side, and a quarter turn swaps 100 × 75 into 75 × 100.
  // Negative angles are accepted, and 100 degrees also gives the size of a quarter turn. Only
  // sizes are compared here, not the direction of the turn.
  for (const int rotation : {90, 270, -90, 100}) {
    const auto turned = FaceScanner::image(jpeg, rotation, 100);
    ASSERT_TRUE(turned) << rotation;
    EXPECT_EQ(std::pair(turned->width, turned->height), std::pair(75, 100)) << rotation;
  }

  TemporaryDirectory dir;
  // Orientation 6 means a quarter turn, so the stored 300 × 400 is upright at 400 × 300. The half
  // turn keeps those sides and the bound of 200 makes them 200 × 150; without the Exif step the
  // result would be 150 × 200.
  testing::writeFile(dir / "photo.jpg", testing::makeJPEG(300, 400, {{"Exif.Image.Orientation", "6"}}));
  const auto upright = FaceScanner::image(dir / "photo.jpg", 180, 200);
  ASSERT_TRUE(upright);
  EXPECT_EQ(std::pair(upright->width, upright->height), std::pair(200, 150)) << "Exif orientation, then the turn";
  EXPECT_FALSE(FaceScanner::image(dir / "missing.jpg", 0, 200));
}

}  // namespace
}  // namespace pelvaro
