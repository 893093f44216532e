/*
 * Checks how photos are turned in quarter steps, first on plain values and then in an in-memory
 * index. The value tests cover the rounding of angles and the turning of boxes and pixels. The
 * index tests share a fixture of two photos and three faces and look at what a turn leaves behind:
 * the summed rotation, the turned boxes, the cleared scan date, the change told to observers, and
 * untouched rows when it fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BlockingQueue.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/PhotoRotation.h"
#include "StatementLog.h"

namespace pelvaro {
namespace {

// Halfway angles round away from zero: 45 goes to 90, while -45 goes to -90, which is returned as
// 270. Whole turns drop out, as in 450 - 360 = 90.
TEST(PhotoRotationTests, NormalizedGoesToTheNearestQuarterTurn) {
  const std::vector<std::pair<int, int>> cases{
      {0, 0},     {44, 0},    {360, 0},   {-44, 0},    {45, 90},   {90, 90},   {450, 90},
      {-270, 90}, {135, 180}, {180, 180}, {-180, 180}, {-45, 270}, {-90, 270}, {270, 270},
  };
  for (const auto& [degrees, expected] : cases) EXPECT_EQ(PhotoRotation::normalized(degrees), expected) << degrees;
}

TEST(PhotoRotationTests, RotateBoxTurnsWithinTheUnitSquare) {
  const Rect box{0.1, 0.2, 0.3, 0.4};
  // A quarter turn swaps width and height and moves the corner to x = old y and y = 1 - old x -
  // old width, here 0.2 and 1 - 0.1 - 0.3 = 0.6. That is clockwise if y counts upwards from the
  // bottom edge, unlike the pixel rows of rotateImage, which count from the top.
  const std::vector<std::pair<int, Rect>> cases{
      {0, box},
      {90, {0.2, 0.6, 0.4, 0.3}},
      {180, {0.6, 0.4, 0.3, 0.4}},
      {270, {0.4, 0.1, 0.4, 0.3}},
      {-90, {0.4, 0.1, 0.4, 0.3}},
  };
  for (const auto& [degrees, expected] : cases) {
    const Rect turned = PhotoRotation::rotateBox(box, degrees);
    EXPECT_NEAR(turned.x, expected.x, 1e-12) << degrees;
    EXPECT_NEAR(turned.y, expected.y, 1e-12) << degrees;
    EXPECT_NEAR(turned.width, expected.width, 1e-12) << degrees;
    EXPECT_NEAR(turned.height, expected.height, 1e-12) << degrees;
  }
}

// A 4 x 3 image whose pixel (x, y) holds x in red and y in green.
RgbaImage numberedImage() {
  RgbaImage image(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      image.pixel(x, y)[0] = static_cast<std::uint8_t>(x);
      image.pixel(x, y)[1] = static_cast<std::uint8_t>(y);
    }
  return image;
}

TEST(PhotoRotationTests, RotateImageTurnsClockwise) {
  struct Case {
    int degrees;
    int width, height;
    int topLeftX, topLeftY;    // where the source's top-left pixel lands
    int topRightX, topRightY;  // where the source's top-right pixel lands
  };
  // With a source 4 wide and 3 high, 90 degrees sends pixel (x, y) to (2 - y, x), so (0, 0) lands
  // at (2, 0) and (3, 0) at (2, 3).
  const std::vector<Case> cases{
      {90, 3, 4, 2, 0, 2, 3},  // the top edge ends at the right
      {180, 4, 3, 3, 2, 0, 2},
      {270, 3, 4, 0, 3, 0, 0},  // the top edge ends at the left
      {-90, 3, 4, 0, 3, 0, 0},
  };
  for (const auto& c : cases) {
    const auto turned = PhotoRotation::rotateImage(numberedImage(), c.degrees);
    ASSERT_TRUE(turned) << c.degrees;
    EXPECT_EQ(turned->width, c.width) << c.degrees;
    EXPECT_EQ(turned->height, c.height) << c.degrees;
    EXPECT_TRUE(turned->isWellFormed());
    const auto* topLeft = turned->pixel(c.topLeftX, c.topLeftY);
    EXPECT_EQ(topLeft[0], 0) << c.degrees;
    EXPECT_EQ(topLeft[1], 0) << c.degrees;
    const auto* topRight = turned->pixel(c.topRightX, c.topRightY);
    EXPECT_EQ(topRight[0], 3) << c.degrees;
    EXPECT_EQ(topRight[1], 0) << c.degrees;
  }
}

TEST(PhotoRotationTests, RotateImageByNothingHandsBackTheSameImage) {
  RgbaImage image = numberedImage();
  // The address is taken before the move. 360 normalizes to 0, and moving a vector keeps its
  // buffer, so a different address would mean a copy.
  const auto* buffer = image.pixels.data();
  const auto same = PhotoRotation::rotateImage(std::move(image), 360);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels.data(), buffer) << "not copied";

  RgbaImage broken(4, 3);
  broken.pixels.resize(5);
  EXPECT_FALSE(PhotoRotation::rotateImage(broken, 90));
}

class PhotoRotationIndexTests : public ::testing::Test {
 protected:
  // Both photos start with a scan date, so that a test can see whether a turn cleared it. The
  // three faces belong to photo_; other_ has none.
  void SetUp() override {
    const auto source = *index_.addSource(SourceKind::localFolder, "Fotos", "/fotos", std::nullopt).id;
    photo_ = add(source, "a.jpg");
    other_ = add(source, "b.jpg");
    for (const auto id : {photo_, other_}) sql("UPDATE assets SET facesScannedAt = ? WHERE id = ?", {kScanned, id});
    faceA_ = face(photo_, {0.1, 0.2, 0.3, 0.4});
    faceB_ = face(photo_, {0.5, 0.5, 0.2, 0.1});
    tag_ = face(photo_, {0, 0, 0, 0});
  }

  std::int64_t add(std::int64_t source, const std::string& remoteID) {
    return index_.database().write([&](Connection& c) {
      Asset asset = Asset::make(source, remoteID, remoteID, std::nullopt);
      asset.insert(c);
      return *asset.id;
    });
  }
  std::int64_t face(std::int64_t assetID, const Rect& box) {
    return index_.database().write([&](Connection& c) {
      Face f{std::nullopt, assetID, box.x, box.y, box.width, box.height, 0, {}, std::nullopt};
      f.insert(c);
      return *f.id;
    });
  }
  Rect box(std::int64_t faceID) {
    return index_.database().read([&](Connection& c) {
      const auto f = *c.fetchOne<Face>("SELECT * FROM faces WHERE id = ?", {faceID});
      return Rect{f.boxX, f.boxY, f.boxWidth, f.boxHeight};
    });
  }
  void sql(const std::string& statement, const Arguments& arguments = {}) {
    index_.database().write([&](Connection& c) { c.execute(statement, arguments); });
  }
  void rotate(std::vector<std::int64_t> ids, int degrees) { PhotoRotation::rotate(ids, degrees, index_.database()); }

  static constexpr Date kScanned = dateFromMilliseconds(1'600'000'000'000);
  AssetIndex index_{PelvaroDatabase::inMemory()};
  std::int64_t photo_ = 0, other_ = 0, faceA_ = 0, faceB_ = 0, tag_ = 0;
};

TEST_F(PhotoRotationIndexTests, TurnsPhotoAndDetectedFacesAndRequeuesTheScan) {
  rotate({photo_}, 90);
  const auto turned = *index_.asset(photo_);
  EXPECT_EQ(turned.rotation, 90);
  EXPECT_EQ(turned.facesScannedAt, std::nullopt);
  // A single turn is the same arithmetic as a direct rotateBox call, so the doubles match exactly.
  // After four turns rounding adds up, hence the tolerance further down.
  EXPECT_EQ(box(faceA_), PhotoRotation::rotateBox({0.1, 0.2, 0.3, 0.4}, 90));
  EXPECT_EQ(box(tag_), (Rect{0, 0, 0, 0})) << "a hand tag has no box to turn";
  EXPECT_EQ(index_.asset(other_)->facesScannedAt, kScanned);

  // Three more turns make 360, stored as 0, and bring the boxes home: the corner of faceB_ goes
  // from (0.5, 0.5) over (0.5, 0.3), (0.3, 0.4) and (0.4, 0.5) back to (0.5, 0.5).
  rotate({photo_}, 90);
  rotate({photo_}, 90);
  rotate({photo_}, 90);
  EXPECT_EQ(index_.asset(photo_)->rotation, 0);
  for (const auto& [faceID, original] :
       {std::pair{faceA_, Rect{0.1, 0.2, 0.3, 0.4}}, {faceB_, Rect{0.5, 0.5, 0.2, 0.1}}}) {
    const Rect back = box(faceID);
    EXPECT_NEAR(back.x, original.x, 1e-12);
    EXPECT_NEAR(back.y, original.y, 1e-12);
    EXPECT_NEAR(back.width, original.width, 1e-12);
    EXPECT_NEAR(back.height, original.height, 1e-12);
  }
}

// A turn names its photos, so that an open timeline (here of every photo and of
// a person, whose faces turn too) reads just them again, not the whole of it.
TEST_F(PhotoRotationIndexTests, ATurnTellsOpenTimelinesWhichPhotosChanged) {
  // Declared before the observation, whose callback refers to it, so that the queue is destroyed
  // after it.
  testing::BlockingQueue<ObservedChanges> told;
  auto observation = index_.database().observe<ObservedChanges>(
      [](Connection& c, const ObservedChanges& changes) {
        TimelineQueries::timeline(c, TimelineFilter::all(), false);
        TimelineQueries::timeline(c, TimelineFilter::person(1), false);
        return changes;
      },
      [&](ObservedChanges changes) { told.push(std::move(changes)); });
  // Taking the first report before turning keeps it apart from the report of the turn.
  ASSERT_EQ(told.pop().value(), ObservedChanges()) << "the first fetch reads everything";
  rotate({photo_, other_}, 90);
  const auto changed = TimelineQueries::shapeOnlyChange(told.pop().value());
  ASSERT_TRUE(changed) << "a turn changes no column a filter picks photos by";
  EXPECT_EQ(changed->updatedRows, (std::set<std::int64_t>{photo_, other_}));
}

TEST_F(PhotoRotationIndexTests, AddsTurnsModuloAFullTurn) {
  // 4711 is the id of no photo here and is passed over without an error. -90 is stored as 270, and
  // a further 180 gives 450, stored as 90.
  rotate({photo_, other_, 4711}, -90);
  EXPECT_EQ(index_.asset(photo_)->rotation, 270);
  EXPECT_EQ(index_.asset(other_)->rotation, 270);
  rotate({photo_}, 180);
  EXPECT_EQ(index_.asset(photo_)->rotation, 90);
}

TEST_F(PhotoRotationIndexTests, NoTurnWritesNothing) {
  testing::StatementLog log(index_.database());
  // 44 rounds down to 0, so like 0 and 360 it must leave even the scan date alone.
  for (const int degrees : {0, 360, 44}) rotate({photo_}, degrees);
  rotate({}, 90);
  EXPECT_EQ(log.count(""), 0);
  EXPECT_EQ(index_.asset(photo_)->facesScannedAt, kScanned);
}

TEST_F(PhotoRotationIndexTests, AFaceThatCannotBeReadRollsTheWholeTurnBack) {
  // The unreadable face belongs to other_, while the checks look at photo_: a turn is one
  // transaction over the photos named, not one for each photo.
  const auto bad = face(other_, {0.1, 0.1, 0.2, 0.2});
  sql("UPDATE faces SET boxX = 'links' WHERE id = ?", {bad});
  EXPECT_THROW(rotate({photo_, other_}, 90), DecodingError);
  EXPECT_EQ(index_.asset(photo_)->rotation, 0);
  EXPECT_EQ(index_.asset(photo_)->facesScannedAt, kScanned);
  EXPECT_EQ(box(faceA_), (Rect{0.1, 0.2, 0.3, 0.4}));
}

}  // namespace
}  // namespace pelvaro
