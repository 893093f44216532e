/*
 * Turns one decoded photo into stored faces. Detection, alignment and embedding all finish before
 * anything is written; the faces are then saved in one call, and the ids it returns name the crops
 * stored afterwards. Detection and saving pass their errors on, while a failed embedding or crop
 * costs only that part of the face. The photo itself comes from the static decoders, which need no
 * scanner and take no lock.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "FaceKit/FaceAligner.h"
#include "PelvaroCore/PhotoRotation.h"
#include "Platform/ImageServices.h"
#include "SyncEngine/FaceScanner.h"

namespace pelvaro {

namespace {

// Crops cut from the image are this much larger than the face's box, so that
// hair and chin show.
constexpr double kSquareCropMargin = 1.3;

std::optional<RgbaImage> upright(const std::optional<Bitmap>& decoded, int rotation) {
  if (!decoded) return std::nullopt;
  RgbaImage pixels = rgbaImage(*decoded);
  if (!pixels.isWellFormed()) return std::nullopt;
  return PhotoRotation::rotateImage(std::move(pixels), rotation);
}

}  // namespace

std::vector<std::int64_t> FaceScanner::scanFaces(const RgbaImage& image, std::int64_t assetID) {
  // The mutex is not recursive: code already holding serial_ must call scanFacesLocked() instead.
  const std::lock_guard lock(serial_);
  return scanFacesLocked(image, assetID);
}

std::vector<std::int64_t> FaceScanner::scanFacesLocked(const RgbaImage& image, std::int64_t assetID) {
  const std::vector<DetectedFace> faces = detector_.detect(image);
  std::vector<FaceBox> boxes;
  std::vector<std::optional<RgbaImage>> crops;
  boxes.reserve(faces.size());
  crops.reserve(faces.size());
  for (const DetectedFace& face : faces) {
    std::optional<RgbaImage> aligned = FaceAligner::alignedCrop(image, face);
    std::optional<std::vector<float>> embedding;
    if (aligned && embedder_) {
      try {
        embedding = embedder_->embedding(*aligned);
      } catch (const std::exception&) {
        // Stored without embedding; requeueFacesWithoutEmbedding brings it back.
      }
    }
    const Rect& box = face.boundingBox;
    boxes.push_back({box.x, box.y, box.width, box.height, static_cast<double>(face.quality), std::move(embedding)});
    // One entry per face, even an empty one, keeps crops in step with boxes and so with the ids.
    crops.push_back(aligned ? std::move(aligned) : squareCrop(image, box));
  }

  std::vector<std::int64_t> replaced;
  const std::vector<std::int64_t> ids = faces_.saveFaces(assetID, boxes, &replaced);
  // Old crops go before new ones are stored, so this can't delete a picture just written.
  crops_.remove(replaced);
  for (std::size_t i = 0; i < std::min(ids.size(), crops.size()); ++i) {
    if (!crops[i]) continue;
    try {
      crops_.store(*crops[i], ids[i]);
    } catch (const std::exception&) {
      // The face stays stored; the views show it without a picture.
    }
  }
  return ids;
}

std::optional<RgbaImage> FaceScanner::squareCrop(const RgbaImage& image, const Rect& box) {
  if (!image.isWellFormed()) return std::nullopt;
  const double w = image.width;
  const double h = image.height;
  // Box values are fractions of the image. On 1000 × 800 pixels, a box 0.1 wide and 0.2 high
  // measures 100 × 160, giving a side of 208.
  const double side = std::max(box.width * w, box.height * h) * kSquareCropMargin;
  // The box's origin is at the lower left, the image's rows run from the top.
  const double centreX = (box.x + box.width / 2) * w;
  const double centreY = (1 - (box.y + box.height / 2)) * h;
  // Each edge is clipped alone, so a cut at the border is not square. The argument order matters:
  // std::max and std::min return their first argument when it is NaN, which the check below relies
  // on.
  const double left = std::max(centreX - side / 2, 0.0);
  const double top = std::max(centreY - side / 2, 0.0);
  const double right = std::min(centreX + side / 2, w);
  const double bottom = std::min(centreY + side / 2, h);
  // Written so that NaN gives nothing as well.
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  // Rounding outwards stays inside the image, as its bounds are whole numbers, and leaves at least
  // one pixel: 10.2 to 12.6 becomes columns 10 to 12.
  const int x0 = static_cast<int>(std::floor(left));
  const int y0 = static_cast<int>(std::floor(top));
  const int x1 = static_cast<int>(std::ceil(right));
  const int y1 = static_cast<int>(std::ceil(bottom));
  RgbaImage cut(x1 - x0, y1 - y0);
  for (int y = y0; y < y1; ++y)
    std::memcpy(cut.pixel(0, y - y0), image.pixel(x0, y), static_cast<std::size_t>(cut.width) * 4);
  return cut;
}

// Both overloads end in upright(), so bytes and files get the same turn and the same empty result
// on failure.
std::optional<RgbaImage> FaceScanner::image(std::span<const std::uint8_t> data, int rotation, int maxPixelSize) {
  return upright(ImageServices::thumbnail(data, maxPixelSize, ThumbnailOrigin::decodeImage), rotation);
}

std::optional<RgbaImage> FaceScanner::image(const std::filesystem::path& file, int rotation, int maxPixelSize) {
  return upright(ImageServices::thumbnail(file, maxPixelSize, ThumbnailOrigin::decodeImage), rotation);
}

}  // namespace pelvaro
