/*
 * Converts between bitmaps of one, three or four bands and RGBA pixels of four bytes each. Both
 * directions check the input first and answer unusable input with an empty image or bitmap instead
 * of throwing; only the sizing constructor throws, on a negative size. Going to RGBA fills in full
 * opacity where the source has no alpha, and going back drops alpha.
 */
#include "Platform/RgbaImage.h"

#include <stdexcept>

#include "Platform/ImageServices.h"
#include "Platform/ScratchBytes.h"

namespace pelvaro {

RgbaImage::RgbaImage(int w, int h) : width(w), height(h) {
  if (w < 0 || h < 0) throw std::invalid_argument("RgbaImage: negative size");
  pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  // Every fourth byte from index 3 is an alpha value, so the new image is opaque black.
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
}

RgbaImage rgbaImage(const Bitmap& bitmap) {
  const int bands = bitmap.bands;
  if (bitmap.width <= 0 || bitmap.height <= 0 || (bands != 1 && bands != 3 && bands != 4)) return {};
  const std::size_t count = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
  // The index arithmetic below has no bounds check and relies on this exact match.
  if (bitmap.pixels.size() != count * static_cast<std::size_t>(bands)) return {};
  RgbaImage image;
  image.width = bitmap.width;
  image.height = bitmap.height;
  // Filled row by row from a row of this thread's rather than made black first.
  const auto width = static_cast<std::size_t>(bitmap.width);
  // Reserving sets the capacity without writing zeros, and the inserts below then never
  // reallocate.
  image.pixels.reserve(count * 4);
  thread_local std::vector<std::uint8_t> rowBuffer;
  std::uint8_t* const row = atLeast(rowBuffer, width * 4);
  for (std::size_t y = 0; y < static_cast<std::size_t>(bitmap.height); ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      // With width 2 and 3 bands, the pixel at x 1, y 1 starts at byte (1 * 2 + 1) * 3 = 9.
      const std::uint8_t* from = bitmap.pixels.data() + (y * width + x) * static_cast<std::size_t>(bands);
      std::uint8_t* to = row + x * 4;
      to[0] = from[0];
      // With one band, green and blue both repeat the grey sample at index 0.
      to[1] = from[bands >= 3 ? 1 : 0];
      to[2] = from[bands >= 3 ? 2 : 0];
      to[3] = bands == 4 ? from[3] : 255;
    }
    image.pixels.insert(image.pixels.end(), row, row + width * 4);
  }
  return image;
}

Bitmap rgbBitmap(const RgbaImage& image) {
  if (!image.isWellFormed()) return {};
  const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  Bitmap bitmap{image.width, image.height, 3, std::vector<std::uint8_t>(count * 3)};
  // Colour is copied as it stands, without blending by alpha, so a fully transparent pixel keeps
  // its stored colour.
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t band = 0; band < 3; ++band) bitmap.pixels[i * 3 + band] = image.pixels[i * 4 + band];
  return bitmap;
}

}  // namespace pelvaro
