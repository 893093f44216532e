/*
 * Packs 8-bit grey or RGB samples into opaque 32-bit words, after checking the sample count
 * against the stated size, on which the unchecked pointer in the loop relies.
 */
#include "Platform/PixelImage.h"

namespace pelvaro {

std::optional<PixelImage> PixelImage::from(const Bitmap& bitmap) {
  if (bitmap.width <= 0 || bitmap.height <= 0 || (bitmap.bands != 1 && bitmap.bands != 3)) return std::nullopt;
  const std::size_t count = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
  if (bitmap.pixels.size() != count * static_cast<std::size_t>(bitmap.bands)) return std::nullopt;
  PixelImage image{bitmap.width, bitmap.height, std::vector<std::uint32_t>(count)};
  const std::uint8_t* source = bitmap.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t r = source[0];
    const std::uint32_t g = bitmap.bands == 3 ? source[1] : r;
    const std::uint32_t b = bitmap.bands == 3 ? source[2] : r;
    // Samples 0x12, 0x34, 0x56 give 0xFF123456; a grey 0x80 gives 0xFF808080.
    image.pixels[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
    source += bitmap.bands;
  }
  return image;
}

}  // namespace pelvaro
