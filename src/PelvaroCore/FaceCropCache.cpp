/*
 * Keeps face crops as JPEG files in a folder of their own, leaving all file work to a
 * ThumbnailCache.
 */
#include "PelvaroCore/FaceCropCache.h"

#include <utility>

#include "Platform/ImageServices.h"

namespace pelvaro {

std::optional<FaceCropCache> FaceCropCache::open(const ThumbnailCache& thumbnails) {
  try {
    return FaceCropCache(thumbnails.directory().parent_path() / "Faces");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

FaceCropCache::FaceCropCache(std::filesystem::path directory)
    : files_(std::move(directory), ThumbnailCache::Durability::flushed) {}

// Both early returns come before files_.store, so a malformed crop or a failed encoding leaves an
// earlier crop in place.
bool FaceCropCache::store(const RgbaImage& crop, std::int64_t faceID) const {
  if (!crop.isWellFormed()) return false;
  const auto jpeg = ImageServices::encodeJPEG(rgbBitmap(crop), jpegQuality);
  if (!jpeg) return false;
  files_.store(*jpeg, faceID);
  return true;
}

}  // namespace pelvaro
