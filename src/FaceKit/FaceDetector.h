#pragma once

#include <optional>
#include <vector>

#include "FaceKit/DetectedFace.h"
#include "Platform/Faces/FaceDetectionBackend.h"
#include "Platform/RgbaImage.h"

namespace pelvaro {

// Finds the faces on one decoded, upright image and keeps those large and good
// enough. Keeps no state between calls; the backend is shared and immutable, so
// calls may run on several threads at once.
class FaceDetector {
 public:
  double minimumRelativeSize = 0.04;  // smaller box side, as a fraction of the image side
  float minimumQuality = 0.3f;

  // Uses the process-wide dlib backend unless another is given; the backend must
  // outlive the detector.
  explicit FaceDetector(double minimumRelativeSize = 0.04, float minimumQuality = 0.3f,
                        const FaceDetectionBackend* backend = nullptr);

  // The accepted faces in the order the backend reported them; none on an image
  // without faces. Throws FaceDetectionError when a request cannot be performed.
  std::vector<DetectedFace> detect(const RgbaImage& image) const;

  // Turns the index-th reported face into a DetectedFace, or nothing when it is
  // too small or its quality (0 where the list has none) is too low.
  std::optional<DetectedFace> makeFace(const FaceObservation& observation, std::size_t index,
                                       const std::vector<float>& qualities) const;

  // A region's points mapped from box-relative into image coordinates.
  static std::vector<Point> regionPoints(const std::vector<Point>& region, const Rect& box);
  // The mean of a region's mapped points; nothing for an empty region.
  static std::optional<Point> regionCenter(const std::vector<Point>& region, const Rect& box);

 private:
  const FaceDetectionBackend& backend() const;

  const FaceDetectionBackend* backend_;
};

}  // namespace pelvaro
