/*
 * Tests the rules FaceDetector applies to what a backend reports, using a fake backend or
 * hand-made observations so that no model is involved. Detection asks the backend for faces, then
 * for their qualities, and makeFace pairs the two by index, filters by size and quality, and maps
 * landmarks from box coordinates to image coordinates. Expected values can therefore be computed
 * by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FaceKit/FaceDetector.h"
#include "FakeFaceDetectionBackend.h"

namespace pelvaro {
namespace {

using FakeBackend = testing::FakeFaceDetectionBackend;

// Leaves the landmark regions empty; the filtering tests need only the box.
FaceObservation observation(Rect box) {
  FaceObservation face;
  face.boundingBox = box;
  return face;
}

TEST(FaceDetector, AcceptsFacesBySizeAndQuality) {
  struct Case {
    const char* name;
    Rect box;
    std::vector<float> qualities;
    bool accepted;
  };
  // Both limits are inclusive, and the smaller of width and height is the one measured: 0.5 by
  // 0.0399 fails despite its long side. NaN must be rejected, although it is neither below nor
  // above a limit.
  const Case cases[] = {
      {"smaller side exactly at the minimum", {0.1, 0.1, 0.04, 0.5}, {0.9f}, true},
      {"smaller side a little below", {0.1, 0.1, 0.5, 0.0399}, {0.9f}, false},
      {"NaN size", {0.1, 0.1, NAN, 0.5}, {0.9f}, false},
      {"quality exactly at the minimum", {0.1, 0.1, 0.2, 0.2}, {0.3f}, true},
      {"quality a little below", {0.1, 0.1, 0.2, 0.2}, {0.2999f}, false},
      {"NaN quality", {0.1, 0.1, 0.2, 0.2}, {NAN}, false},
      {"no quality for this face counts as 0", {0.1, 0.1, 0.2, 0.2}, {}, false},
  };
  const FaceDetector detector;
  for (const Case& c : cases) {
    // The 0 is this face's position in the quality list; an empty list has no entry there.
    const auto face = detector.makeFace(observation(c.box), 0, c.qualities);
    EXPECT_EQ(face.has_value(), c.accepted) << c.name;
    if (face) {
      EXPECT_EQ(face->boundingBox, c.box) << c.name;
      EXPECT_EQ(face->quality, c.qualities[0]) << c.name;
    }
  }
}

TEST(FaceDetector, MapsLandmarkRegionsIntoTheImage) {
  FaceObservation face = observation({0.2, 0.4, 0.5, 0.25});
  // Region points are fractions of the bounding box. The left pupil's mean is (0.3, 0.7), which
  // lands at x = 0.2 + 0.3 * 0.5 = 0.35 and y = 0.4 + 0.7 * 0.25 = 0.575 in the image.
  face.leftPupil = {{0.2, 0.6}, {0.4, 0.8}};
  face.rightPupil = {{0.8, 0.7}};
  face.nose = {{0.5, 0.5}, {0.4, 0.3}, {0.6, 0.3}, {0.5, 0.4}};       // two points share the least y
  face.outerLips = {{0.3, 0.2}, {0.7, 0.1}, {0.3, 0.1}, {0.7, 0.2}};  // ties at both ends
  const auto detected = FaceDetector().makeFace(face, 0, {0.8f});
  ASSERT_TRUE(detected);
  // ASSERT_TRUE returns only from this lambda, so a missing point is reported without being
  // dereferenced and the remaining points are still checked.
  const auto expectPoint = [](const std::optional<Point>& p, double x, double y, const char* name) {
    ASSERT_TRUE(p) << name;
    EXPECT_NEAR(p->x, x, 1e-12) << name;
    EXPECT_NEAR(p->y, y, 1e-12) << name;
  };
  expectPoint(detected->leftEye, 0.2 + 0.3 * 0.5, 0.4 + 0.7 * 0.25, "left eye: mean of the region");
  expectPoint(detected->rightEye, 0.2 + 0.8 * 0.5, 0.4 + 0.7 * 0.25, "right eye");
  expectPoint(detected->nose, 0.2 + 0.4 * 0.5, 0.4 + 0.3 * 0.25, "nose: first of the lowest");
  expectPoint(detected->mouthLeft, 0.2 + 0.3 * 0.5, 0.4 + 0.2 * 0.25, "mouth left: first of the least x");
  expectPoint(detected->mouthRight, 0.2 + 0.7 * 0.5, 0.4 + 0.1 * 0.25, "mouth right: first of the greatest x");

  // One lip point serves as both corners; a missing region leaves its point absent.
  face.outerLips = {{0.5, 0.2}};
  face.nose.clear();
  const auto sparse = FaceDetector().makeFace(face, 0, {0.8f});
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->mouthLeft, sparse->mouthRight);
  EXPECT_FALSE(sparse->nose);
  EXPECT_FALSE(sparse->alignmentPoints());
}

TEST(FaceDetector, AsksForQualityOnlyWhenFacesWereFound) {
  FakeBackend backend;
  const RgbaImage image(8, 8);
  // The fake has no faces yet, so detect must return before requesting qualities.
  EXPECT_TRUE(FaceDetector(0.04, 0.3f, &backend).detect(image).empty());
  EXPECT_EQ(backend.qualityRequests, 0);

  // Three faces, but scores for only two, one of them missing: only the first stays.
  backend.faces = {observation({0, 0, 0.5, 0.5}), observation({0.5, 0.5, 0.5, 0.5}), observation({0.2, 0.2, 0.3, 0.3})};
  // The second face has an empty score and the third has no entry at all; both are treated as
  // quality 0.
  backend.scores = {0.7f, std::nullopt};
  const auto faces = FaceDetector(0.04, 0.3f, &backend).detect(image);
  EXPECT_EQ(backend.qualityRequests, 1);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].boundingBox, (Rect{0, 0, 0.5, 0.5}));

  // With no minimum, the faces come back in the backend's order with 0 where none was given.
  const auto all = FaceDetector(0.04, 0.0f, &backend).detect(image);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].quality, 0.0f);
  EXPECT_EQ(all[2].quality, 0.0f);
}

}  // namespace
}  // namespace pelvaro
