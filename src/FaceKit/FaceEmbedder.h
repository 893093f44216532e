#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "Platform/RgbaImage.h"

namespace pelvaro {

// Turns an aligned face crop into a unit-length vector; crops of the same person
// give vectors with a high dot product.
class FaceEmbedder {
 public:
  virtual ~FaceEmbedder() = default;

  // The length of the vectors this embedder gives.
  virtual std::size_t dimension() const = 0;
  // May throw; the caller then stores the face without an embedding.
  virtual std::vector<float> embedding(const RgbaImage& crop) const = 0;
};

// An embedding could not be made.
class FaceEmbeddingError : public std::runtime_error {
 public:
  enum class Kind {
    pixelsUnavailable,   // the crop could not be drawn into the input
    featureUnsupported,  // the model has no usable output of the expected name
  };

  FaceEmbeddingError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace pelvaro
