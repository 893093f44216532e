#pragma once

// Internal to the image services: JPEG thumbnails straight from libjpeg-turbo.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/DecodeMemoryBudget.h"
#include "Platform/ImageServices.h"

namespace pelvaro::ImageServices {

// What a JPEG's markers say, read before any pixel is decoded.
struct JpegLayout {
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  // Scans in the file; counted for progressive files only (a baseline file
  // stops being read at its first scan).
  int scans = 0;
  // Memory for the coefficients of the whole picture, which a progressive
  // decode (or one of a baseline file in several scans) holds at once whatever
  // the output scale.
  std::int64_t coefficientBytes = 0;
  bool holdsAllCoefficients = false;
  // Exif orientation, 1 to 8 (1 when absent or invalid).
  int orientation = 1;
  std::vector<std::uint8_t> iccProfile;
};

// The layout, or nothing for bytes that are no readable JPEG.
std::optional<JpegLayout> readJpegLayout(std::span<const std::uint8_t> bytes);

// What JPEG decoding may cost: the scans a progressive file may have (each is
// a pass over the whole picture), and the memory shared by all decodes.
inline constexpr int kMaxProgressiveScans = 100;
DecodeMemoryBudget& decodeMemoryBudget();
// The most one decode may take of that memory.
inline constexpr std::int64_t kMaxDecodeMemory = std::int64_t{512} << 20;

// A thumbnail of a grey, YCbCr or RGB JPEG (one or three components; libvips
// converts CMYK ones) decoded at the smallest DCT scale that still covers
// `maxPixelSize`, resized, converted to sRGB by its embedded profile and turned
// upright by `orientation`. Nothing for damaged, truncated or too costly files,
// and, when `strict`, for any file the decoder warns about.
std::optional<Bitmap> jpegThumbnail(std::span<const std::uint8_t> bytes, const JpegLayout& layout, int maxPixelSize,
                                    int orientation, bool strict = false);

// Destroys a libjpeg-turbo handle (a decoder or an encoder).
struct TurboJpegDeleter {
  void operator()(void* handle) const;
};

// Converts RGB pixels from the colours of `iccProfile` to sRGB; pixels stay as
// they are when the profile is unreadable or not an RGB profile.
void convertToSRGB(Bitmap& image, std::span<const std::uint8_t> iccProfile);

}  // namespace pelvaro::ImageServices
