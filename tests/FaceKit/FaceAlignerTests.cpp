#include <gtest/gtest.h>

#include <cmath>

#include "FaceKit/FaceAligner.h"

namespace pelvaro {
namespace {

// A face whose landmarks are the reference points, in normalised lower-left
// coordinates of an image of the given size, moved by (dx, dy) pixels.
DetectedFace referenceFace(double width, double height, double dx = 0, double dy = 0) {
  const auto& r = FaceAligner::referencePoints();
  const auto point = [&](int i) { return Point{(r[i].x + dx) / width, (FaceAligner::size - r[i].y + dy) / height}; };
  DetectedFace face;
  face.leftEye = point(0);
  face.rightEye = point(1);
  face.nose = point(2);
  face.mouthLeft = point(3);
  face.mouthRight = point(4);
  return face;
}

RgbaImage pattern(int width, int height) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 2);
      p[1] = static_cast<std::uint8_t>(y * 2);
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
    }
  }
  return image;
}

void expectTransform(const std::optional<AffineTransform>& t, const AffineTransform& expected) {
  ASSERT_TRUE(t.has_value());
  EXPECT_NEAR(t->a, expected.a, 1e-9);
  EXPECT_NEAR(t->b, expected.b, 1e-9);
  EXPECT_NEAR(t->c, expected.c, 1e-9);
  EXPECT_NEAR(t->d, expected.d, 1e-9);
  EXPECT_NEAR(t->tx, expected.tx, 1e-9);
  EXPECT_NEAR(t->ty, expected.ty, 1e-9);
}

TEST(SimilarityTransform, RefusesPointsThatDefineNoTransform) {
  struct Case {
    const char* name;
    std::vector<Point> from, to;
  };
  const Case cases[] = {
      {"no points", {}, {}},
      {"one point", {{1, 2}}, {{3, 4}}},
      {"different lengths", {{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}}},
      {"two equal points", {{5, 5}, {5, 5}}, {{0, 0}, {1, 0}}},
      {"five equal points", std::vector<Point>(5, {2, 3}), {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}}},
      {"NaN", {{0, 0}, {NAN, 1}}, {{0, 0}, {1, 0}}},
  };
  for (const Case& c : cases) EXPECT_FALSE(FaceAligner::similarityTransform(c.from, c.to)) << c.name;
}

TEST(SimilarityTransform, FitsScaleRotationAndTranslation) {
  const std::vector<Point> square{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  // Scaled by 3 and moved.
  expectTransform(FaceAligner::similarityTransform(square, {{10, 20}, {16, 20}, {16, 26}, {10, 26}}),
                  {3, 0, 0, 3, 10, 20});
  // A quarter turn counter-clockwise about the origin: (x, y) -> (-y, x).
  expectTransform(FaceAligner::similarityTransform(square, {{0, 0}, {0, 2}, {-2, 2}, {-2, 0}}), {0, 1, -1, 0, 0, 0});
  // A mirrored set still gives a rotation (d = a, c = -b), never a reflection.
  const auto mirrored = FaceAligner::similarityTransform({{0, 0}, {2, 0}, {0, 1}}, {{0, 0}, {-2, 0}, {0, 1}});
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(mirrored->d, mirrored->a);
  EXPECT_EQ(mirrored->c, -mirrored->b);
}

TEST(AlignmentPoints, OrdersEyesAndMouthByXAndNeedsAllFive) {
  DetectedFace face;
  face.leftEye = Point{0.7, 0.6};
  face.rightEye = Point{0.3, 0.6};
  face.nose = Point{0.5, 0.4};
  face.mouthLeft = Point{0.6, 0.2};
  face.mouthRight = Point{0.4, 0.2};
  const auto points = face.alignmentPoints();
  ASSERT_TRUE(points);
  EXPECT_EQ(*points, (std::array<Point, 5>{{{0.3, 0.6}, {0.7, 0.6}, {0.5, 0.4}, {0.4, 0.2}, {0.6, 0.2}}}));

  // Equal x keeps the left-named point first.
  face.leftEye = Point{0.5, 0.7};
  face.rightEye = Point{0.5, 0.6};
  face.mouthLeft = Point{0.5, 0.1};
  face.mouthRight = Point{0.5, 0.2};
  EXPECT_EQ((*face.alignmentPoints())[0], (Point{0.5, 0.7}));
  EXPECT_EQ((*face.alignmentPoints())[3], (Point{0.5, 0.1}));

  face.nose.reset();
  EXPECT_FALSE(face.alignmentPoints());
  EXPECT_FALSE(FaceAligner::alignedCrop(pattern(112, 112), face));
}

TEST(AlignedCrop, IsTheImageItselfWhenTheLandmarksAreTheReferencePoints) {
  const RgbaImage image = pattern(112, 112);
  const DetectedFace face = referenceFace(112, 112);
  const auto points = face.alignmentPoints();
  std::vector<Point> from, to;
  for (std::size_t i = 0; i < 5; ++i) {
    from.push_back({(*points)[i].x * 112, (*points)[i].y * 112});
    to.push_back({FaceAligner::referencePoints()[i].x, 112 - FaceAligner::referencePoints()[i].y});
  }
  const auto t = FaceAligner::similarityTransform(from, to);
  ASSERT_TRUE(t);
  EXPECT_NEAR(t->a, 1, 1e-9);
  EXPECT_NEAR(t->b, 0, 1e-9);
  EXPECT_NEAR(t->tx, 0, 1e-9);
  EXPECT_NEAR(t->ty, 0, 1e-9);

  const auto crop = FaceAligner::alignedCrop(image, face);
  ASSERT_TRUE(crop);
  ASSERT_EQ(crop->width, 112);
  ASSERT_EQ(crop->height, 112);
  EXPECT_EQ(crop->pixels, image.pixels);
}

TEST(AlignedCrop, FollowsTheLandmarksAndLeavesUncoveredPartsOpaqueBlack) {
  // A larger image whose face sits 40 px right and 30 px up of the reference spot
  // in lower-left coordinates, so the crop is that window of the image.
  const RgbaImage image = pattern(200, 150);
  const auto shifted = FaceAligner::alignedCrop(image, referenceFace(200, 150, 40, 30));
  ASSERT_TRUE(shifted);
  // Crop row y is image row (150 - 30 - 112) + y, crop column x image column 40 + x.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{111, 111}, std::pair{50, 20}}) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(shifted->pixel(x, y)[c], image.pixel(40 + x, 8 + y)[c]) << x << "," << y;
  }

  // Moved 60 px to the left, the crop's left part lies outside the image.
  const auto border = FaceAligner::alignedCrop(image, referenceFace(200, 150, -60, 30));
  ASSERT_TRUE(border);
  for (int y : {0, 55, 111}) {
    const std::uint8_t* outside = border->pixel(10, y);
    EXPECT_EQ((std::array<int, 4>{outside[0], outside[1], outside[2], outside[3]}), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(border->pixel(100, y)[0], image.pixel(40, 8 + y)[0]);
  }
}

TEST(AlignedCrop, AveragesFineDetailWhenShrinkingAFace) {
  // A one-pixel checkerboard with the face four times the crop's size: every crop
  // pixel covers 4 x 4 source pixels, half black and half white. Moved by half a
  // source pixel, plain bilinear sampling would hit single pixel centres.
  RgbaImage board(448, 448);
  for (int y = 0; y < 448; ++y) {
    for (int x = 0; x < 448; ++x) std::fill_n(board.pixel(x, y), 3, (x + y) % 2 ? 255 : 0);
  }
  const DetectedFace face = referenceFace(112, 112, 0.125, 0.125);
  const auto crop = FaceAligner::alignedCrop(board, face);
  ASSERT_TRUE(crop);
  for (auto [x, y] : {std::pair{10, 10}, std::pair{56, 60}, std::pair{100, 30}}) {
    EXPECT_NEAR(crop->pixel(x, y)[0], 127.5, 3) << x << "," << y;
    EXPECT_EQ(crop->pixel(x, y)[3], 255);
  }

  // Shrinking keeps positions: a white block at source columns 200-239, rows
  // 100-139 lands at crop columns 50-59, rows 25-34.
  RgbaImage block(448, 448);
  for (int y = 100; y < 140; ++y) {
    for (int x = 200; x < 240; ++x) std::fill_n(block.pixel(x, y), 3, 255);
  }
  const auto moved = FaceAligner::alignedCrop(block, face);
  ASSERT_TRUE(moved);
  struct Probe {
    int x, y, value;
  };
  for (const Probe& p : {Probe{51, 26, 255}, Probe{58, 33, 255}, Probe{48, 30, 0}, Probe{61, 30, 0}, Probe{55, 23, 0},
                         Probe{55, 36, 0}}) {
    EXPECT_EQ(moved->pixel(p.x, p.y)[0], p.value) << p.x << "," << p.y;
  }
}

TEST(AlignedCrop, TurnsAFaceLyingOnItsSideUpright) {
  const auto& r = FaceAligner::referencePoints();
  DetectedFace face;
  // The reference face turned a quarter: template (x, y_up) becomes (y_up, 112 - x).
  const auto turned = [&](int i) { return Point{(112 - r[i].y) / 112, (112 - r[i].x) / 112}; };
  face.leftEye = turned(0);
  face.rightEye = turned(1);
  face.nose = turned(2);
  face.mouthLeft = turned(3);
  face.mouthRight = turned(4);
  const auto points = face.alignmentPoints();
  std::vector<Point> from, to;
  for (std::size_t i = 0; i < 5; ++i) {
    from.push_back({(*points)[i].x * 112, (*points)[i].y * 112});
    to.push_back({r[i].x, 112 - r[i].y});
  }
  const auto t = FaceAligner::similarityTransform(from, to);
  ASSERT_TRUE(t);
  EXPECT_LT(std::abs(t->a), 0.1);
  EXPECT_GT(std::abs(t->b), 0.5);
}

}  // namespace
}  // namespace pelvaro
