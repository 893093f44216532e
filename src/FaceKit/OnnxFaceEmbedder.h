#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "FaceKit/FaceEmbedder.h"
#include "Platform/Faces/ModelRunner.h"

namespace pelvaro {

// FaceEmbedder over an ONNX model that takes "input" as a 1x3x112x112 float tensor
// (planes red, green, blue; rows from the top; bytes scaled to -1 … 1) and gives
// the vector as "embedding". Immutable after creation and shared by reference.
class OnnxFaceEmbedder final : public FaceEmbedder {
 public:
  static constexpr int side = 112;
  static constexpr std::size_t defaultDimension = 512;

  // Loads the model once and runs it on a blank crop to learn its output length: a
  // model whose vectors are not `dimension` long is refused here, with
  // FaceEmbeddingError (featureUnsupported), instead of storing vectors that can
  // never be compared with the others. Throws ModelRunnerError when the model
  // cannot be loaded or run.
  OnnxFaceEmbedder(const std::filesystem::path& modelFile, std::string inputName, std::string outputName,
                   std::size_t dimension = defaultDimension);

  std::size_t dimension() const override { return dimension_; }
  // The model's output, normalised to unit length (an all-zero output unchanged).
  std::vector<float> embedding(const RgbaImage& crop) const override;

  // The crop stretched to n x n RGBA bytes, rows from the top. Throws
  // FaceEmbeddingError (pixelsUnavailable) for an empty or malformed crop.
  static RgbaImage rgbaPixels(const RgbaImage& crop, int n);
  // The model's input tensor for a crop: three planes of side x side values v / 127.5 - 1.
  static std::vector<float> inputTensor(const RgbaImage& crop);

 private:
  std::unique_ptr<ModelRunner> runner_;
  std::size_t dimension_;
};

}  // namespace pelvaro
