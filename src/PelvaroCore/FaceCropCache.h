#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/DatabaseValue.h"
#include "Platform/RgbaImage.h"

namespace pelvaro {

// The pictures of the faces views: one small JPEG per face id, in the layout of
// the thumbnail cache, in the folder "Faces" beside the thumbnails. The face
// scanner writes a face's crop once the face is stored; the views read it by
// face id. Holds nothing but its folder, so copies share the files.
class FaceCropCache {
 public:
  static constexpr double jpegQuality = 0.75;

  // "Faces" beside the thumbnail cache's folder; nothing when it cannot be made
  // (the application then runs without face crops).
  static std::optional<FaceCropCache> open(const ThumbnailCache& thumbnails);

  // Creates `directory` with its parents. Throws std::filesystem::filesystem_error
  // when it cannot.
  explicit FaceCropCache(std::filesystem::path directory);

  // Encodes the crop as JPEG at jpegQuality and stores it under the face id,
  // replacing an earlier crop. False when the crop cannot be encoded (nothing is
  // written then); throws std::filesystem::filesystem_error when it cannot be
  // written.
  bool store(const RgbaImage& crop, std::int64_t faceID) const;
  // The JPEG bytes of the face's crop; nothing when there is none.
  std::optional<Blob> data(std::int64_t faceID) const { return files_.data(faceID); }
  void remove(std::span<const std::int64_t> faceIDs) const { files_.remove(faceIDs); }

  // The files themselves, for the loader that shows them and for the clean-up
  // at start.
  const ThumbnailCache& files() const { return files_; }

 private:
  ThumbnailCache files_;
};

}  // namespace pelvaro
