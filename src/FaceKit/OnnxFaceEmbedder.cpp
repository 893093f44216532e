/*
 * Turns a crop into a float tensor, runs the model on it and normalises the output. The
 * constructor sends a blank crop through the same tensor and model steps, so an unsuitable model
 * fails at creation and not at the first face.
 */
#include "FaceKit/OnnxFaceEmbedder.h"

#include "FaceKit/VectorMath.h"
#include "Platform/Faces/ImageTransform.h"

namespace pelvaro {

namespace {

// Batch, channels, height, width. The product, 3 * 112 * 112 = 37632, must equal the length of
// what inputTensor returns.
const std::vector<int> inputShape{1, 3, OnnxFaceEmbedder::side, OnnxFaceEmbedder::side};

}  // namespace

OnnxFaceEmbedder::OnnxFaceEmbedder(const std::filesystem::path& modelFile, std::string inputName,
                                   std::string outputName, std::size_t dimension)
    : runner_(std::make_unique<ModelRunner>(modelFile, std::move(inputName), std::move(outputName))),
      dimension_(dimension) {
  const std::size_t length = runner_->run(inputTensor(RgbaImage(side, side)), inputShape).size();
  if (length != dimension_) {
    throw FaceEmbeddingError(FaceEmbeddingError::Kind::featureUnsupported,
                             "Das Gesichtsmodell liefert Vektoren der Länge " + std::to_string(length) + " statt " +
                                 std::to_string(dimension_) + ".");
  }
}

std::vector<float> OnnxFaceEmbedder::embedding(const RgbaImage& crop) const {
  return VectorMath::normalized(runner_->run(inputTensor(crop), inputShape));
}

RgbaImage OnnxFaceEmbedder::rgbaPixels(const RgbaImage& crop, int n) {
  if (!crop.isWellFormed() || n <= 0) {
    throw FaceEmbeddingError(FaceEmbeddingError::Kind::pixelsUnavailable,
                             "Der Gesichtsausschnitt kann nicht gelesen werden.");
  }
  // A crop that already has the right size skips resampling and keeps its exact bytes.
  if (crop.width == n && crop.height == n) return crop;
  return resizedImage(crop, n, n);
}

std::vector<float> OnnxFaceEmbedder::inputTensor(const RgbaImage& crop) {
  const RgbaImage pixels = rgbaPixels(crop, side);
  constexpr std::size_t plane = static_cast<std::size_t>(side) * side;
  std::vector<float> tensor(3 * plane);
  // Interleaved RGBA becomes separate planes, with alpha dropped: green of pixel 5 moves from byte
  // 21 to element 12544 + 5 = 12549. Byte 0 maps to -1 and 255 to 1.
  for (std::size_t i = 0; i < plane; ++i) {
    for (std::size_t c = 0; c < 3; ++c)
      tensor[c * plane + i] = static_cast<float>(pixels.pixels[4 * i + c]) / 127.5f - 1;
  }
  return tensor;
}

}  // namespace pelvaro
