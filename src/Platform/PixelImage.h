#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/ImageServices.h"

namespace pelvaro {

// An opaque picture ready to be drawn: one 32-bit word per pixel holding
// 0xFFRRGGBB, rows top to bottom without padding. This is the layout toolkits
// draw fastest (Qt's Format_RGB32), so views wrap the pixels without a copy.
struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  // Grey and sRGB bitmaps alike; nothing when the bitmap's size does not match
  // its pixels.
  static std::optional<PixelImage> from(const Bitmap& bitmap);
};

}  // namespace pelvaro
