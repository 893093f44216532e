/*
 * Puts the landmarks of a face into a fixed order by position, whatever the detector called left
 * and right.
 */
#include "FaceKit/DetectedFace.h"

namespace pelvaro {

std::optional<std::array<Point, 5>> DetectedFace::alignmentPoints() const {
  if (!leftEye || !rightEye || !nose || !mouthLeft || !mouthRight) return std::nullopt;
  const auto ordered = [](const Point& first, const Point& second) {
    // The strict comparison keeps the given order on equal x.
    return second.x < first.x ? std::pair(second, first) : std::pair(first, second);
  };
  const auto [eye1, eye2] = ordered(*leftEye, *rightEye);
  const auto [mouth1, mouth2] = ordered(*mouthLeft, *mouthRight);
  return std::array<Point, 5>{eye1, eye2, *nose, mouth1, mouth2};
}

}  // namespace pelvaro
