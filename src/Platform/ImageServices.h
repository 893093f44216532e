#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace pelvaro {

// Decoded pixels: 8 bits per sample, rows top to bottom, samples interleaved;
// 1 band (grey) or 3 bands (sRGB).
struct Bitmap {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::vector<std::uint8_t> pixels;
};

// Whether a thumbnail may come from a preview stored in the file instead of the
// image itself. RAW sensor data is never decoded: a CR2, CR3, ORF, RAF or RW2
// file without a stored preview gives no thumbnail, and a TIFF-based one (DNG,
// NEF, ARW) gives its first TIFF image.
enum class ThumbnailOrigin { decodeImage, storedPreviewIfPresent };

// Image decoding and encoding over libvips (RAW previews through Exiv2).
// Decodes JPEG, PNG, HEIC/HEIF, TIFF, GIF, BMP and WebP, and the stored previews
// of DNG, CR2, CR3, NEF, ARW, ORF, RAF and RW2 files. Every operation is safe to
// call from several threads at once and bounded: a file that is no image, is
// truncated, or claims more than `kMaxImagePixels` pixels gives nothing.
namespace ImageServices {

inline constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 28;

// A thumbnail whose longer side is at most `maxPixelSize`, turned upright by the
// Exif orientation. Smaller images are not enlarged.
std::optional<Bitmap> thumbnail(const std::filesystem::path& file, int maxPixelSize, ThumbnailOrigin origin);
std::optional<Bitmap> thumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize, ThumbnailOrigin origin);

// A baseline JPEG file of `image` at `quality` (0 to 1), or nothing when it
// cannot be encoded.
std::optional<std::vector<std::uint8_t>> encodeJPEG(const Bitmap& image, double quality);

}  // namespace ImageServices
}  // namespace pelvaro
