/*
 * Finds faces with dlib and rates how well each was captured. Detection runs on a grey copy
 * brought to a working size, and its boxes and landmarks are turned into fractions with y pointing
 * up, so they also fit the full-size image. Rating takes those faces back together with the image
 * and multiplies three factors from 0 to 1: detector confidence, sharpness measured on the
 * full-size pixels, and head pose from the landmarks. Landmark models sit in a process-wide map
 * behind a mutex, while each thread has its own detector.
 */
#include "Platform/Faces/FaceDetectionBackend.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>

#include "Platform/Faces/OpenCvInterop.h"

namespace pelvaro {

struct DlibFaceDetectionBackend::Model {
  dlib::shape_predictor landmarks;
};

namespace {

// Indices into the 68-point model (iBUG layout).
constexpr unsigned long firstEyeOnImageLeft = 36, firstEyeOnImageRight = 42, eyePointCount = 6;
constexpr unsigned long noseTip = 30;
// The last point read is 59, within the 68 that loadModel insists on.
constexpr unsigned long firstOuterLip = 48, outerLipCount = 12;

// Side of the square on which sharpness is measured, so that the score does not
// depend on the face's size in pixels: small faces come out soft when enlarged.
constexpr int sharpnessSide = 64;
// Laplacian spread over grey spread on that square: about 0.45 to 0.6 on sharp faces
// of the fixture photos, 0.2 on a 1024-pixel copy blurred by sigma 2.
constexpr double sharpnessFloor = 0.15, sharpnessFull = 0.5;

// The HOG detector keeps scratch buffers while it runs, so each thread gets its own.
dlib::frontal_face_detector& threadDetector() {
  thread_local dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  return detector;
}

cv::Mat greyImage(const RgbaImage& image) {
  cv::Mat grey;
  // The conversion writes to a buffer of its own, so the result does not depend on the lifetime of
  // `image`.
  cv::cvtColor(matView(image), grey, cv::COLOR_RGBA2GRAY);
  return grey;
}

// The grey image the detector runs on: shrunk to the analysis size, then enlarged.
cv::Mat detectionImage(const RgbaImage& image, int upsampleCount) {
  cv::Mat grey = greyImage(image);
  const int longer = std::max(image.width, image.height);
  if (longer > DlibFaceDetectionBackend::analysisSize) {
    const double scale = static_cast<double>(DlibFaceDetectionBackend::analysisSize) / longer;
    // A 4000 x 3000 image becomes 1024 x 768, and 2048 x 1536 after one enlargement. The minimum
    // of 1 keeps very narrow images from rounding to a side of zero, which resize rejects.
    const cv::Size size(std::max(1, static_cast<int>(std::lround(grey.cols * scale))),
                        std::max(1, static_cast<int>(std::lround(grey.rows * scale))));
    cv::Mat shrunk;
    cv::resize(grey, shrunk, size, 0, 0, cv::INTER_AREA);
    grey = shrunk;
  }
  for (int i = 0; i < upsampleCount; ++i) {
    cv::Mat enlarged;
    cv::resize(grey, enlarged, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_LINEAR);
    grey = enlarged;
  }
  return grey;
}

struct Normaliser {
  double width;
  double height;

  // Pixel indices name pixel centres; normalised coordinates have y from the bottom.
  Point point(const dlib::point& p) const {
    // In an image 100 pixels wide and high, pixel (49, 0) maps to x = 0.495 and y = 0.995.
    return {(static_cast<double>(p.x()) + 0.5) / width, (height - (static_cast<double>(p.y()) + 0.5)) / height};
  }
  Rect box(const dlib::rectangle& r) const {
    // dlib's bottom edge is the last row inside the box, hence the + 1: with height 100 and bottom
    // 79 the lower edge lies at 0.2. Boxes reaching past the image give values outside 0 to 1,
    // which are kept.
    return {static_cast<double>(r.left()) / width, (height - static_cast<double>(r.bottom() + 1)) / height,
            static_cast<double>(r.width()) / width, static_cast<double>(r.height()) / height};
  }
};

Point relativeTo(const Rect& box, const Point& p) { return {(p.x - box.x) / box.width, (p.y - box.y) / box.height}; }

std::vector<Point> region(const dlib::full_object_detection& shape, unsigned long first, unsigned long count,
                          const Normaliser& normaliser, const Rect& box) {
  std::vector<Point> points;
  for (unsigned long i = first; i < first + count; ++i) {
    const dlib::point& p = shape.part(i);
    // Skipped points make a region shorter; if none remain it is empty, which means the landmark
    // is missing.
    if (p == dlib::OBJECT_PART_NOT_PRESENT) continue;
    points.push_back(relativeTo(box, normaliser.point(p)));
  }
  return points;
}

std::optional<Point> mean(const std::vector<Point>& points) {
  // Without this an empty region would divide zero by zero.
  if (points.empty()) return std::nullopt;
  Point sum;
  for (const Point& p : points) {
    sum.x += p.x;
    sum.y += p.y;
  }
  return Point{sum.x / static_cast<double>(points.size()), sum.y / static_cast<double>(points.size())};
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Detector confidence: HOG scores of clear faces lie above 1, fragile hits between 0
// and 0.4.
double confidenceFactor(double confidence) { return clamp01((confidence + 0.25) / 1.25); }

// Edge energy relative to the region's contrast, on a fixed-size copy of the face.
double sharpnessFactor(const cv::Mat& grey, const Rect& box) {
  // The box as pixels, clipped to the image first so that no value can overflow.
  const double left = clamp01(box.x), right = clamp01(box.x + box.width);
  // The y axis flips back here: the top row comes from the upper edge, which is the larger y. A
  // box with y = 0.2 and height 0.5 covers 0.3 to 0.8 of the rows, counted from the top.
  const double top = clamp01(1 - box.y - box.height), bottom = clamp01(1 - box.y);
  const int x0 = static_cast<int>(std::floor(left * grey.cols)), x1 = static_cast<int>(std::ceil(right * grey.cols));
  const int y0 = static_cast<int>(std::floor(top * grey.rows)), y1 = static_cast<int>(std::ceil(bottom * grey.rows));
  const cv::Rect pixels(x0, y0, x1 - x0, y1 - y0);
  // Also catches boxes that lie outside the image, since clipping leaves them next to no pixels.
  if (pixels.width < 2 || pixels.height < 2) return 0;
  cv::Mat face;
  const bool shrinking = pixels.width > sharpnessSide && pixels.height > sharpnessSide;
  cv::resize(grey(pixels), face, cv::Size(sharpnessSide, sharpnessSide), 0, 0,
             shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::Mat laplacian;
  // The Laplacian has negative values, which an 8-bit result would cut off; float keeps them in
  // the spread.
  cv::Laplacian(face, laplacian, CV_32F);
  cv::Scalar meanGrey, spreadGrey, meanEdge, spreadEdge;
  cv::meanStdDev(face, meanGrey, spreadGrey);
  cv::meanStdDev(laplacian, meanEdge, spreadEdge);
  // An almost uniform area has no contrast to compare with, and the division below would blow up
  // noise.
  if (spreadGrey[0] < 1) return 0;
  const double ratio = spreadEdge[0] / spreadGrey[0];
  // A ratio of 0.2 gives about 0.14, and 0.5 or more gives 1.
  return clamp01((ratio - sharpnessFloor) / (sharpnessFull - sharpnessFloor));
}

// Head pose from the landmarks: how far the nose tip sits from the middle between
// the eyes (turning the head) and how far the eye line is tilted.
double poseFactor(const FaceObservation& face) {
  const auto left = mean(face.leftPupil), right = mean(face.rightPupil), nose = mean(face.nose);
  if (!left || !right || !nose) return 0;
  const double sx = face.boundingBox.width, sy = face.boundingBox.height;
  const double ex = (right->x - left->x) * sx, ey = (right->y - left->y) * sy;
  const double eyeDistance = std::hypot(ex, ey);
  if (eyeDistance <= 0) return 0;
  const double nx = (nose->x - left->x) * sx, ny = (nose->y - left->y) * sy;
  // Position of the nose tip projected on the eye line: 0 at the left eye, 1 at the right, 0.5
  // midway. Its distance from that line does not count.
  const double along = (nx * ex + ny * ey) / (eyeDistance * eyeDistance);
  // A deviation up to 0.1 costs nothing and 0.4 gives zero; a nose at 0.7 gives about 0.67.
  const double turn = clamp01(1 - std::max(0.0, std::abs(along - 0.5) - 0.1) / 0.3);
  const double tiltDegrees = std::abs(std::atan2(ey, std::abs(ex))) * 180 / M_PI;
  // Full value up to 15 degrees, 0.5 at 30, zero from 45 on.
  const double tilt = clamp01(1 - std::max(0.0, tiltDegrees - 15) / 30);
  return turn * tilt;
}

constexpr const char* unusableImage = "Das Bild kann nicht nach Gesichtern durchsucht werden.";

void requireWellFormed(const RgbaImage& image) {
  if (!image.isWellFormed()) throw FaceDetectionError(unusableImage);
}

}  // namespace

const DlibFaceDetectionBackend::Model& DlibFaceDetectionBackend::loadModel(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<DlibFaceDetectionBackend::Model>> models;
  // Held during loading too, so two threads asking for the same path do not both read the file;
  // callers for other paths wait as well.
  std::lock_guard lock(mutex);
  auto& slot = models[path];
  if (!slot) {
    auto model = std::make_unique<DlibFaceDetectionBackend::Model>();
    try {
      dlib::deserialize(path) >> model->landmarks;
    } catch (const std::exception&) {
      // Erasing destroys what `slot` refers to, so this path must leave by throwing. A later call
      // starts afresh and tries the file again.
      models.erase(path);
      throw FaceDetectionError("Das Modell für die Gesichtserkennung konnte nicht geladen werden: " + path);
    }
    if (model->landmarks.num_parts() != 68) {
      models.erase(path);
      throw FaceDetectionError("Das Modell für die Gesichtserkennung hat nicht 68 Merkmalspunkte: " + path);
    }
    slot = std::move(model);
  }
  // The map holds pointers and keeps loaded models, so this reference stays valid when other paths
  // are added. Backends store its address without owning it.
  return *slot;
}

DlibFaceDetectionBackend::DlibFaceDetectionBackend(int upsampleCount, const std::string& modelPath)
    : upsampleCount_(std::max(0, upsampleCount)), model_(&loadModel(modelPath)) {}

const DlibFaceDetectionBackend& DlibFaceDetectionBackend::shared() {
  // If construction throws, the static stays uninitialised and the next call tries again.
  static const DlibFaceDetectionBackend backend;
  return backend;
}

std::vector<FaceObservation> DlibFaceDetectionBackend::detectLandmarks(const RgbaImage& image) const {
  requireWellFormed(image);
  try {
    return landmarksOnWellFormed(image);
  } catch (const cv::Exception&) {
    throw FaceDetectionError(unusableImage);
  } catch (const dlib::error&) {
    throw FaceDetectionError(unusableImage);
  }
}

std::vector<FaceObservation> DlibFaceDetectionBackend::landmarksOnWellFormed(const RgbaImage& image) const {
  const cv::Mat grey = detectionImage(image, upsampleCount_);
  // The view refers to the pixels of `grey` without copying, so `grey` must outlive it.
  const dlib::cv_image<unsigned char> view(grey);
  std::vector<dlib::rect_detection> detections;
  threadDetector()(view, detections, 0.0);

  const Normaliser normaliser{static_cast<double>(grey.cols), static_cast<double>(grey.rows)};
  std::vector<FaceObservation> faces;
  faces.reserve(detections.size());
  for (const dlib::rect_detection& detection : detections) {
    // The predictor runs on the same view as the detector, so box and landmarks share one pixel
    // grid and one normaliser.
    const dlib::full_object_detection shape = model_->landmarks(view, detection.rect);
    FaceObservation face;
    face.boundingBox = normaliser.box(detection.rect);
    face.confidence = detection.detection_confidence;
    face.leftPupil = region(shape, firstEyeOnImageLeft, eyePointCount, normaliser, face.boundingBox);
    face.rightPupil = region(shape, firstEyeOnImageRight, eyePointCount, normaliser, face.boundingBox);
    face.nose = region(shape, noseTip, 1, normaliser, face.boundingBox);
    face.outerLips = region(shape, firstOuterLip, outerLipCount, normaliser, face.boundingBox);
    faces.push_back(std::move(face));
  }
  return faces;
}

std::vector<std::optional<float>> DlibFaceDetectionBackend::captureQuality(
    const RgbaImage& image, const std::vector<FaceObservation>& faces) const {
  requireWellFormed(image);
  const cv::Mat grey = greyImage(image);
  std::vector<std::optional<float>> scores;
  scores.reserve(faces.size());
  for (const FaceObservation& face : faces) {
    const Rect& box = face.boundingBox;
    // Writing !(width > 0) instead of width <= 0 also rejects NaN. Non-finite values must stop
    // here because sharpnessFactor converts the box to integers.
    if (!std::isfinite(box.x) || !std::isfinite(box.y) || !(box.width > 0) || !(box.height > 0) ||
        !std::isfinite(box.width) || !std::isfinite(box.height)) {
      scores.push_back(std::nullopt);
      continue;
    }
    // One zero factor makes the score zero, which differs from nothing, the answer for an unusable
    // box. For example, confidence 0.4 gives 0.52; with sharpness 0.71 and pose 0.67 the score is
    // about 0.25.
    const double score = confidenceFactor(face.confidence) * sharpnessFactor(grey, face.boundingBox) * poseFactor(face);
    scores.push_back(static_cast<float>(score));
  }
  return scores;
}

}  // namespace pelvaro
