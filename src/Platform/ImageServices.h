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
// image itself. Such a preview serves only when it covers the asked size (most
// camera JPEGs carry a tiny Exif thumbnail); RAW files are the exception: their
// largest preview serves when none covers the size. RAW sensor data is never decoded: a CR2, CR3, ORF, RAF or RW2
// file without a stored preview gives no thumbnail, and a TIFF-based one (DNG,
// NEF, ARW) gives its first TIFF image.
// `ownThumbnail` is a thumbnail Pelvaro wrote itself: decoded like the image,
// but any decoder warning gives nothing, since a whole one never warns and a
// file cut short would show grey rows.
enum class ThumbnailOrigin { decodeImage, storedPreviewIfPresent, ownThumbnail };

// Image decoding and encoding: JPEG through libjpeg-turbo, the other formats
// through libvips, RAW previews through Exiv2. Decodes JPEG, PNG, HEIC/HEIF,
// TIFF, GIF, BMP and WebP, and the stored previews of DNG, CR2, CR3, NEF, ARW,
// ORF, RAF and RW2 files. Every operation is safe to call from several threads
// at once and bounded: a file that is no image, is truncated, claims more than
// `kMaxImagePixels` pixels, or would take more memory or time to decode than a
// thumbnail may cost gives nothing. Decodes running at once share one memory
// budget, counted from what each file declares before it is decoded.
namespace ImageServices {

inline constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 28;

// A thumbnail whose longer side is at most `maxPixelSize`, turned upright by the
// Exif orientation and converted to sRGB by an embedded colour profile. Smaller
// images are not enlarged; animations give their first frame. A file is opened
// without blocking and without following a final link, and must be a regular
// file.
std::optional<Bitmap> thumbnail(const std::filesystem::path& file, int maxPixelSize, ThumbnailOrigin origin);
// The same, also handing back the file's first 256 KiB (`kHeadBytes`) as they
// were read for the decode, so that its header can be read without reading the
// file again; empty when the file could not be opened or read.
inline constexpr std::size_t kHeadBytes = 256 * 1024;
std::optional<Bitmap> thumbnail(const std::filesystem::path& file, int maxPixelSize, ThumbnailOrigin origin,
                                std::vector<std::uint8_t>& head);
std::optional<Bitmap> thumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize, ThumbnailOrigin origin);

// Whether the picture's header allows `thumbnail` to decode it: a known
// format, at most `kMaxImagePixels` pixels, and no more memory than one decode
// may take. Reads no pixels; for pictures that are kept to be decoded later.
bool passesDecodeLimits(std::span<const std::uint8_t> bytes);

// `image` (1 or 3 bands) reduced to `toWidth` x `toHeight` by area averaging:
// each pixel is the mean of the part of the picture it covers, so fine detail
// (1-pixel lines, fabric, text) turns into its mean tone instead of aliasing.
// Nothing when the size is empty, larger than the picture on either side, or
// the bitmap does not hold its size.
std::optional<Bitmap> reduced(const Bitmap& image, int toWidth, int toHeight);

// A baseline JPEG file of `image` at `quality` (0 to 1), or nothing when it
// cannot be encoded.
std::optional<std::vector<std::uint8_t>> encodeJPEG(const Bitmap& image, double quality);

}  // namespace ImageServices
}  // namespace pelvaro
