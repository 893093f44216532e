/*
 * Asks a backend first for landmarks and then for quality scores, and turns each observation that
 * passes the size and quality limits into a DetectedFace. Scores belong to observations by
 * position, so neither list may be reordered or thinned out before makeFace has run. Landmarks
 * arrive relative to the face box and leave in the coordinates the box is given in.
 */
#include "FaceKit/FaceDetector.h"

#include <algorithm>

namespace pelvaro {

FaceDetector::FaceDetector(double minimumRelativeSize_, float minimumQuality_, const FaceDetectionBackend* backend)
    : minimumRelativeSize(minimumRelativeSize_), minimumQuality(minimumQuality_), backend_(backend) {}

const FaceDetectionBackend& FaceDetector::backend() const {
  // The fallback is looked up on use, so constructing a detector does not yet touch the shared
  // backend.
  return backend_ ? *backend_ : DlibFaceDetectionBackend::shared();
}

std::vector<DetectedFace> FaceDetector::detect(const RgbaImage& image) const {
  const std::vector<FaceObservation> observations = backend().detectLandmarks(image);
  if (observations.empty()) return {};
  // The quality request only ever sees faces that were found.
  std::vector<float> qualities;
  // A missing score becomes 0 instead of being skipped, which would shift later scores onto the
  // wrong faces.
  for (const std::optional<float>& score : backend().captureQuality(image, observations))
    qualities.push_back(score.value_or(0.0f));

  std::vector<DetectedFace> faces;
  for (std::size_t i = 0; i < observations.size(); ++i) {
    if (auto face = makeFace(observations[i], i, qualities)) faces.push_back(*face);
  }
  return faces;
}

std::optional<DetectedFace> FaceDetector::makeFace(const FaceObservation& observation, std::size_t index,
                                                   const std::vector<float>& qualities) const {
  // The smaller side decides: a box of 0.05 x 0.03 fails the default limit of 0.04.
  const Rect& box = observation.boundingBox;
  // Written so that NaN rejects as well.
  if (!(std::min(box.width, box.height) >= minimumRelativeSize)) return std::nullopt;
  const float quality = index < qualities.size() ? qualities[index] : 0.0f;
  if (!(quality >= minimumQuality)) return std::nullopt;

  DetectedFace face;
  face.boundingBox = box;
  face.quality = quality;
  face.leftEye = regionCenter(observation.leftPupil, box);
  face.rightEye = regionCenter(observation.rightPupil, box);

  // One point stands for the whole nose: that with the smallest y, the earliest on a tie.
  const std::vector<Point> nose = regionPoints(observation.nose, box);
  if (!nose.empty())
    face.nose = *std::min_element(nose.begin(), nose.end(), [](auto& a, auto& b) { return a.y < b.y; });

  // The mouth corners are the outermost lip points by x; a region of one point gives both corners
  // the same position.
  const std::vector<Point> lips = regionPoints(observation.outerLips, box);
  if (!lips.empty()) {
    // Both searches keep the earliest of equal points.
    face.mouthLeft = *std::min_element(lips.begin(), lips.end(), [](auto& a, auto& b) { return a.x < b.x; });
    face.mouthRight = *std::max_element(lips.begin(), lips.end(), [](auto& a, auto& b) { return a.x < b.x; });
  }
  return face;
}

std::vector<Point> FaceDetector::regionPoints(const std::vector<Point>& region, const Rect& box) {
  std::vector<Point> points;
  points.reserve(region.size());
  // With a box starting at x 0.2 and 0.5 wide, a point at 0.4 lands at 0.2 + 0.4 * 0.5 = 0.4.
  for (const Point& p : region) points.push_back({box.minX() + p.x * box.width, box.minY() + p.y * box.height});
  return points;
}

std::optional<Point> FaceDetector::regionCenter(const std::vector<Point>& region, const Rect& box) {
  if (region.empty()) return std::nullopt;
  double sumX = 0, sumY = 0;
  for (const Point& p : region) {
    sumX += p.x;
    sumY += p.y;
  }
  const double count = static_cast<double>(region.size());
  // Averaging before mapping gives the same centre as averaging mapped points, as the mapping only
  // scales and shifts, and needs just one mapping.
  return regionPoints({Point{sumX / count, sumY / count}}, box).front();
}

}  // namespace pelvaro
