/*
 * Runs the real dlib backend through FaceDetector on fixture photos and compares the results with
 * positions judged by eye. Boxes and landmarks are fractions of the image size with the origin at
 * the lower left, so a larger y is higher up. The photo tests start with
 * PELVARO_NEEDS_SHARED_FIXTURES because they depend on those pictures; the backend tests at the
 * end use blank or malformed images instead. Detected faces are also followed into alignmentPoints
 * and FaceAligner to show that the stages fit together.
 */
#include <gtest/gtest.h>

#include <future>

#include "FaceKit/FaceAligner.h"
#include "FaceKit/FaceDetector.h"
#include "FixtureImages.h"

// dlib on real photos: the fixtures README says where a person sees the faces.
namespace pelvaro {
namespace {

// Edges count as inside, and a NaN coordinate makes the result false.
bool inside(const Point& p, const Rect& box) {
  return p.x >= box.x && p.x <= box.x + box.width && p.y >= box.y && p.y <= box.y + box.height;
}

TEST(FaceDetectionOnPhotos, FindsClearFrontalFacesWithTheirLandmarks) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  struct Case {
    const char* photo;
    Point centre;  // where a person sees the face, lower-left origin
  };
  const Case cases[] = {
      {"curie_portrait_md.jpg", {0.52, 0.53}},
      {"curie_header_md.jpg", {0.48, 0.53}},
      {"curie_marriage_md.jpg", {0.39, 0.67}},     // Pierre, in profile, is not found
      {"hopper_orientation_6.jpg", {0.50, 0.59}},  // decoded upright
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photo);
    const RgbaImage image = testing::fixtureImage(c.photo);
    const auto faces = FaceDetector().detect(image);
    ASSERT_EQ(faces.size(), 1u);
    const DetectedFace& face = faces[0];
    // The tolerance is 6 percent of the image side, since the expected centres are estimates by
    // eye rather than measured boxes.
    EXPECT_NEAR(face.boundingBox.x + face.boundingBox.width / 2, c.centre.x, 0.06);
    EXPECT_NEAR(face.boundingBox.y + face.boundingBox.height / 2, c.centre.y, 0.06);
    EXPECT_GE(face.quality, 0.4f) << "a clear frontal face should be good enough to group";
    EXPECT_LE(face.quality, 1.0f);

    // The order is the two eyes, the nose, then the two mouth corners; the index comparisons below
    // rely on it.
    const auto points = face.alignmentPoints();
    ASSERT_TRUE(points);
    for (const Point& p : *points) EXPECT_TRUE(inside(p, face.boundingBox)) << p.x << "," << p.y;
    // Upright face: eyes above the nose tip above the mouth corners.
    EXPECT_GT(std::min((*points)[0].y, (*points)[1].y), (*points)[2].y);
    EXPECT_GT((*points)[2].y, std::max((*points)[3].y, (*points)[4].y));

    const auto crop = FaceAligner::alignedCrop(image, face);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width, FaceAligner::size);
  }
}

TEST(FaceDetectionOnPhotos, FindsNoHumanFaceOnACat) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  EXPECT_TRUE(FaceDetector().detect(testing::fixtureImage("chelsea.png")).empty());
}

TEST(FaceDetectionOnPhotos, ScoresABlurredCopyBelowTheSharpFace) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  // A minimum quality of 0 keeps the blurred face in the results, so that its score can be
  // compared at all. The default detector would drop it, as the last check shows.
  const FaceDetector everyFace(0.04, 0.0f);
  const auto sharp = everyFace.detect(testing::fixtureImage("curie_portrait_md.jpg"));
  const auto soft = everyFace.detect(testing::blurred("curie_portrait_md.jpg", 2.0));
  ASSERT_EQ(sharp.size(), 1u);
  ASSERT_EQ(soft.size(), 1u);
  EXPECT_LT(soft[0].quality, sharp[0].quality);
  EXPECT_LT(soft[0].quality, FaceDetector().minimumQuality) << "the default detector drops it";
}

TEST(FaceDetectionOnPhotos, FindsAFaceOfFivePercentOnAnAnalysisImage) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  // The portrait shrunk so that its face is about 50 px wide, on a 1024-pixel grey
  // canvas: below dlib's window without the upsample.
  cv::Mat portrait = testing::fixtureMat("curie_portrait_md.jpg");
  cv::resize(portrait, portrait, cv::Size(), 0.33, 0.33, cv::INTER_AREA);
  cv::Mat canvas(768, 1024, CV_8UC4, cv::Scalar(128, 128, 128, 255));
  // The rectangle is a view that shares the canvas's pixels, so copying into it paints the canvas.
  // The portrait must have the same four-channel type as the canvas and fit inside it from (600,
  // 200).
  portrait.copyTo(canvas(cv::Rect(600, 200, portrait.cols, portrait.rows)));
  const auto faces = FaceDetector().detect(testing::rgbaImage(canvas));
  ASSERT_EQ(faces.size(), 1u);
  // 0.05 of 1024 pixels is about 51 pixels, the face width aimed for. The left edge is expected 36
  // percent of the way across the pasted portrait.
  EXPECT_NEAR(faces[0].boundingBox.width, 0.05, 0.01);
  EXPECT_NEAR(faces[0].boundingBox.x, (600 + 0.36 * portrait.cols) / 1024, 0.02);
}

TEST(FaceDetectionOnPhotos, SharesTheBackendAcrossThreads) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  const RgbaImage image = testing::fixtureImage("hopper_orientation_3.jpg");
  // The explicit launch policy forces a second thread; a deferred call would run inside get() on
  // this thread and never overlap with the detection below.
  auto other = std::async(std::launch::async, [&] { return FaceDetector().detect(image); });
  const auto here = FaceDetector().detect(image);
  EXPECT_EQ(other.get(), here);
  EXPECT_EQ(here.size(), 1u);
  EXPECT_EQ(&DlibFaceDetectionBackend::shared(), &DlibFaceDetectionBackend::shared());
}

TEST(FaceDetectionBackend, RefusesAMissingModelAndUnusableImages) {
  EXPECT_THROW(DlibFaceDetectionBackend(1, "/nonexistent/landmarks.dat"), FaceDetectionError);
  RgbaImage truncated(64, 64);
  // A 64 x 64 image with four bytes per pixel needs 16384 bytes, so the stated size no longer
  // matches the buffer.
  truncated.pixels.resize(100);
  EXPECT_THROW(FaceDetector().detect(RgbaImage()), FaceDetectionError);
  EXPECT_THROW(FaceDetector().detect(truncated), FaceDetectionError);
}

TEST(FaceDetectionBackend, CopesWithExtremeShapesAndBoxes) {
  // A strip that shrinks to less than a pixel high at the analysis size.
  EXPECT_TRUE(FaceDetector().detect(RgbaImage(3000, 2)).empty());

  const auto& backend = DlibFaceDetectionBackend::shared();
  FaceObservation odd;
  std::vector<FaceObservation> faces(3, odd);
  faces[0].boundingBox = {NAN, 0.1, 0.5, 0.5};
  // This box runs from -1e300 to 9e300 and so covers the whole image. It must still get a score,
  // whereas the NaN box gets none, and the results stay in step with the input faces.
  faces[1].boundingBox = {-1e300, -1e300, 1e301, 1e301};
  faces[2].boundingBox = {0.2, 0.2, 0.3, 0.3};  // no landmarks: no pose, so quality 0
  const auto scores = backend.captureQuality(RgbaImage(32, 32), faces);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_FALSE(scores[0]);
  ASSERT_TRUE(scores[1]);
  EXPECT_EQ(scores[2], 0.0f);
}

}  // namespace
}  // namespace pelvaro
