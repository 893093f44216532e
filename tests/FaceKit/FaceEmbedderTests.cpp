/*
 * Follows a face crop through OnnxFaceEmbedder: inputTensor turns pixels into the model's input,
 * the model runs, and the output is scaled to unit length. The input tests check layout, value
 * range, resizing and refusal of bad crops without a model. The embedder tests write small ONNX
 * models to a temporary folder whose output can be predicted from the input. The last tests cover
 * the VectorMath functions, with dotProducts compared against plain loops.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FaceKit/OnnxFaceEmbedder.h"
#include "FaceKit/VectorMath.h"
#include "OnnxModels.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

// Values in one colour channel, 12544. Channel c of pixel (x, y) sits at c * plane + y * 112 + x
// in the tensor, with red, green and blue as channels 0, 1 and 2.
constexpr std::size_t plane = 112 * 112;

// Writes only the colour bytes and leaves alpha as RgbaImage sets it.
RgbaImage filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  }
  return image;
}

// In double, so that the check does not add float error of its own.
double length(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum);
}

TEST(FaceEmbedderInput, ScalesEachChannelIntoItsOwnPlane) {
  struct Case {
    std::uint8_t r, g, b;
    float expected[3];
  };
  // The scaling is value / 127.5 - 1, which maps 0 to -1 and 255 to 1.
  const Case cases[] = {
      {0, 0, 0, {-1, -1, -1}},
      {255, 255, 255, {1, 1, 1}},
      {128, 0, 255, {128.0f / 127.5f - 1, -1, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<float> tensor = OnnxFaceEmbedder::inputTensor(filled(112, 112, c.r, c.g, c.b));
    ASSERT_EQ(tensor.size(), 3 * plane);
    for (std::size_t channel = 0; channel < 3; ++channel) {
      for (std::size_t i : {std::size_t{0}, plane / 2, plane - 1})
        EXPECT_FLOAT_EQ(tensor[channel * plane + i], c.expected[channel]);
    }
  }
  // Pins the divisor with a literal: 128 / 127.5 - 1 is about 0.0039, while dividing by 128 would
  // give 0.
  EXPECT_NEAR(OnnxFaceEmbedder::inputTensor(filled(112, 112, 128, 0, 0))[0], 0.0039216f, 1e-7f);
}

TEST(FaceEmbedderInput, CountsPixelsFromTheTopRowAndIgnoresAlpha) {
  RgbaImage crop = filled(112, 112, 0, 0, 0);
  crop.pixel(5, 0)[0] = 255;    // red, top row
  crop.pixel(0, 111)[2] = 255;  // blue, bottom row
  crop.pixel(3, 3)[3] = 7;      // alpha is not read
  const std::vector<float> tensor = OnnxFaceEmbedder::inputTensor(crop);
  EXPECT_EQ(tensor[5], 1.0f);
  EXPECT_EQ(tensor[2 * plane + 111 * 112], 1.0f);
  // Red plane at pixel (3, 3): still black's -1, although that pixel's alpha was changed.
  EXPECT_EQ(tensor[3 * 112 + 3], -1.0f);
}

TEST(FaceEmbedderInput, StretchesOtherSizesToTheSquare) {
  // 50 x 80: top half red, bottom half blue; aspect is not kept.
  RgbaImage crop = filled(50, 80, 255, 0, 0);
  for (int y = 40; y < 80; ++y) {
    for (int x = 0; x < 50; ++x) {
      crop.pixel(x, y)[0] = 0;
      crop.pixel(x, y)[2] = 255;
    }
  }
  const std::vector<float> tensor = OnnxFaceEmbedder::inputTensor(crop);
  // Columns 0 and 111 are the outer edges, so padding at the sides to keep the aspect would show
  // up here. The red and blue checks use the first and last rows, far from the colour seam where
  // resizing may blend.
  for (std::size_t x : {std::size_t{0}, std::size_t{111}}) {
    EXPECT_EQ(tensor[x], 1.0f);                          // red at the top
    EXPECT_EQ(tensor[2 * plane + 111 * 112 + x], 1.0f);  // blue at the bottom
    EXPECT_EQ(tensor[plane + 56 * 112 + x], -1.0f);      // no green anywhere
  }
}

TEST(FaceEmbedderInput, RefusesAnUnreadableCrop) {
  // 4 x 4 pixels need 64 bytes, so 10 cannot hold the stated size. The empty image is the other
  // unreadable case.
  RgbaImage broken(4, 4);
  broken.pixels.resize(10);
  for (const RgbaImage& crop : {RgbaImage(), broken}) {
    // The exception is caught by hand because its kind matters too, not just its type.
    try {
      OnnxFaceEmbedder::inputTensor(crop);
      FAIL() << "accepted an unreadable crop";
    } catch (const FaceEmbeddingError& error) {
      EXPECT_EQ(error.kind(), FaceEmbeddingError::Kind::pixelsUnavailable);
    }
  }
}

TEST(OnnxFaceEmbedder, ReturnsTheModelOutputAsAUnitVector) {
  testing::TemporaryDirectory folder;
  // The flatten model passes its input through as one long vector, so the embedding should equal
  // the normalised input tensor. The dimension must then be 3 * 12544 = 37632.
  const OnnxFaceEmbedder embedder(testing::writeFlattenModel(folder / "flatten.onnx"), "input", "embedding", 3 * plane);
  EXPECT_EQ(embedder.dimension(), 3 * plane);

  RgbaImage crop = filled(112, 112, 10, 200, 90);
  // One differing green value makes a position testable: it becomes -1 before normalising, while
  // its green neighbours are 200 / 127.5 - 1, about 0.57. Index plane + 9 * 112 + 7 below reads
  // exactly this value.
  crop.pixel(7, 9)[1] = 0;
  const std::vector<float> input = OnnxFaceEmbedder::inputTensor(crop);
  const std::vector<float> vector = embedder.embedding(crop);
  ASSERT_EQ(vector.size(), input.size());
  // The sum of squares of 37,632 values is accumulated in float, in order.
  EXPECT_NEAR(length(vector), 1.0, 1e-3);
  const std::vector<float> expected = VectorMath::normalized(input);
  for (std::size_t i : {std::size_t{0}, std::size_t{9 * 112 + 7}, plane + 9 * 112 + 7, 2 * plane + 5000})
    EXPECT_FLOAT_EQ(vector[i], expected[i]);
}

TEST(OnnxFaceEmbedder, RefusesAModelOfAnotherDimensionWhenLoading) {
  testing::TemporaryDirectory folder;
  const auto model = testing::writeChannelMeanModel(folder / "mean.onnx");
  try {
    // No dimension is passed, so the default of 512 applies and conflicts with the model's 3
    // outputs. The error must come from the constructor, before any crop is embedded.
    OnnxFaceEmbedder embedder(model, "input", "embedding");
    FAIL() << "accepted a model with 3 outputs as a 512-dimensional embedder";
  } catch (const FaceEmbeddingError& error) {
    EXPECT_EQ(error.kind(), FaceEmbeddingError::Kind::featureUnsupported);
    // The message is German, and "3 statt 512" means 3 instead of 512; rewording it breaks this
    // check.
    EXPECT_NE(std::string(error.what()).find("3 statt 512"), std::string::npos);
  }

  const OnnxFaceEmbedder small(model, "input", "embedding", 3);
  // A pure red crop has channel means of 1, -1 and -1. The vector's length is the square root of
  // 3, so each part is divided by that.
  const std::vector<float> vector = small.embedding(filled(112, 112, 255, 0, 0));
  const float third = 1 / std::sqrt(3.0f);
  ASSERT_EQ(vector.size(), 3u);
  EXPECT_NEAR(vector[0], third, 1e-6f);
  EXPECT_NEAR(vector[1], -third, 1e-6f);
  EXPECT_NEAR(vector[2], -third, 1e-6f);
}

TEST(OnnxFaceEmbedder, FailsToLoadBrokenModels) {
  testing::TemporaryDirectory folder;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(folder / "garbage.onnx") << "this is no model";
  const auto valid = testing::writeChannelMeanModel(folder / "mean.onnx");
  EXPECT_THROW(OnnxFaceEmbedder(folder / "garbage.onnx", "input", "embedding", 3), ModelRunnerError);
  EXPECT_THROW(OnnxFaceEmbedder(folder / "missing.onnx", "input", "embedding", 3), ModelRunnerError);
  // The model itself is valid, as the previous test shows with the output name "embedding"; here
  // only the name is wrong.
  EXPECT_THROW(OnnxFaceEmbedder(valid, "input", "vector", 3), ModelRunnerError);
}

TEST(VectorMath, NormalisesAndMeasuresDistance) {
  EXPECT_EQ(VectorMath::normalized({3, 4}), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(VectorMath::normalized({}), std::vector<float>{});
  // A zero vector comes back unchanged; dividing by its length would give NaN.
  EXPECT_EQ(VectorMath::normalized({0, 0, 0}), (std::vector<float>{0, 0, 0}));
  EXPECT_NEAR(length(VectorMath::normalized({1, -2, 3, 0.5f})), 1.0, 1e-6);

  const std::vector<float> unit = VectorMath::normalized({1, 2, 3});
  EXPECT_NEAR(VectorMath::cosineDistance(unit, unit), 0.0f, 1e-6f);
  // Empty vectors have a dot product of 0, hence distance 1, the same as for perpendicular
  // vectors.
  EXPECT_EQ(VectorMath::cosineDistance({}, {}), 1.0f);
  EXPECT_EQ(VectorMath::cosineDistance({1, 0}, {0, 1}), 1.0f);
  EXPECT_EQ(VectorMath::cosineDistance({1, 0}, {-1, 0}), 2.0f);
}

TEST(VectorMath, DotProductsMatchPlainLoops) {
  // Lengths around the eight-wide inner loop and a reference block edge.
  for (std::size_t k : {1u, 7u, 8u, 9u, 17u}) {
    const std::size_t m = 3, n = 70;
    std::vector<float> a(m * k), b(n * k), c(m * n);
    // The values are small multiples of 0.5, so the products and sums are exact in float. The
    // order of additions then cannot change the result, which is what allows EXPECT_EQ below.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 5) - 2;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(i % 7) * 0.5f - 1;
    VectorMath::dotProducts(a.data(), m, b.data(), n, k, c.data());
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        float expected = 0;
        for (std::size_t e = 0; e < k; ++e) expected += a[i * k + e] * b[j * k + e];
        // The result holds one row per vector of a and one column per vector of b, so pair (i, j)
        // is at i * n + j.
        EXPECT_EQ(c[i * n + j], expected) << "k=" << k << " i=" << i << " j=" << j;
      }
    }
  }
}

}  // namespace
}  // namespace pelvaro
