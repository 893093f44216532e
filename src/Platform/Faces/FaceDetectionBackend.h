#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Geometry.h"
#include "Platform/RgbaImage.h"

namespace pelvaro {

// One face as the detector reports it. The box is normalised to the image (0 to 1)
// with the origin at the lower-left corner and y growing upwards; landmark points
// are relative to the box in the same orientation. An empty region means the
// landmark is missing.
struct FaceObservation {
  Rect boundingBox;
  double confidence = 0;  // the detector's own score, higher is surer
  std::vector<Point> leftPupil;
  std::vector<Point> rightPupil;
  std::vector<Point> nose;
  std::vector<Point> outerLips;
};

// A request could not be performed (missing model, unusable image).
class FaceDetectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The two detection requests of the face kit: faces with landmarks, then a capture
// quality for given faces. Implementations are immutable and safe to call from
// several threads at once.
class FaceDetectionBackend {
 public:
  virtual ~FaceDetectionBackend() = default;

  virtual std::vector<FaceObservation> detectLandmarks(const RgbaImage& image) const = 0;
  // One entry per face, in input order; nothing where no score could be computed.
  virtual std::vector<std::optional<float>> captureQuality(const RgbaImage& image,
                                                           const std::vector<FaceObservation>& faces) const = 0;
};

// dlib's HOG frontal face detector with the 68-point landmark model of libdlib-data.
// Images larger than `analysisSize` on their longer side are shrunk to it first, then
// enlarged `upsampleCount` times by 2 so that faces down to 4 % of a 1024-pixel
// image reach the detector's 80-pixel window. The landmark model is loaded once per
// process and shared.
class DlibFaceDetectionBackend final : public FaceDetectionBackend {
 public:
  static constexpr int analysisSize = 1024;
  static constexpr const char* defaultModelPath = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

  // Throws FaceDetectionError when the landmark model cannot be loaded.
  explicit DlibFaceDetectionBackend(int upsampleCount = 1, const std::string& modelPath = defaultModelPath);

  // The process-wide instance with one upsample and the default model.
  static const DlibFaceDetectionBackend& shared();

  std::vector<FaceObservation> detectLandmarks(const RgbaImage& image) const override;
  std::vector<std::optional<float>> captureQuality(const RgbaImage& image,
                                                   const std::vector<FaceObservation>& faces) const override;

 private:
  struct Model;
  // Loads each model file once per process; later calls share it.
  static const Model& loadModel(const std::string& path);
  std::vector<FaceObservation> landmarksOnWellFormed(const RgbaImage& image) const;

  int upsampleCount_;
  const Model* model_;
};

}  // namespace pelvaro
