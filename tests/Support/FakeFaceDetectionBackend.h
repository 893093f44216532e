#pragma once

#include <optional>
#include <vector>

#include "Platform/Faces/FaceDetectionBackend.h"

namespace pelvaro::testing {

// Hands out prepared observations and scores for every image, or fails every
// request, and counts the quality requests.
class FakeFaceDetectionBackend final : public FaceDetectionBackend {
 public:
  std::vector<FaceObservation> faces;
  std::vector<std::optional<float>> scores;
  bool fails = false;
  mutable int qualityRequests = 0;

  std::vector<FaceObservation> detectLandmarks(const RgbaImage&) const override {
    if (fails) throw FaceDetectionError("kaputt");
    return faces;
  }
  std::vector<std::optional<float>> captureQuality(const RgbaImage&,
                                                   const std::vector<FaceObservation>&) const override {
    ++qualityRequests;
    return scores;
  }
};

}  // namespace pelvaro::testing
