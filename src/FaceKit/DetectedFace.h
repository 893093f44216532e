#pragma once

#include <array>
#include <optional>

#include "Platform/Geometry.h"

namespace pelvaro {

// One face found on an image. Box and points are normalised to the image (0 to 1)
// with the origin at the lower-left corner, y growing upwards. Which eye point lies
// on the left of the picture is not guaranteed; alignmentPoints() orders them.
struct DetectedFace {
  Rect boundingBox;
  float quality = 0;  // capture quality in [0, 1], higher is better
  std::optional<Point> leftEye;
  std::optional<Point> rightEye;
  std::optional<Point> nose;
  std::optional<Point> mouthLeft;
  std::optional<Point> mouthRight;

  // The five landmarks in the order of FaceAligner::referencePoints: eyes by
  // ascending x, nose, mouth corners by ascending x (on equal x the left-named point
  // comes first). Nothing when any of them is missing.
  std::optional<std::array<Point, 5>> alignmentPoints() const;

  friend bool operator==(const DetectedFace&, const DetectedFace&) = default;
};

}  // namespace pelvaro
