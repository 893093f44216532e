#include "Platform/RgbaImage.h"

#include <stdexcept>

#include "Platform/ImageServices.h"

namespace pelvaro {

RgbaImage::RgbaImage(int w, int h) : width(w), height(h) {
  if (w < 0 || h < 0) throw std::invalid_argument("RgbaImage: negative size");
  pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
}

RgbaImage rgbaImage(const Bitmap& bitmap) {
  const int bands = bitmap.bands;
  if (bitmap.width <= 0 || bitmap.height <= 0 || (bands != 1 && bands != 3 && bands != 4)) return {};
  const std::size_t count = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
  if (bitmap.pixels.size() != count * static_cast<std::size_t>(bands)) return {};
  RgbaImage image(bitmap.width, bitmap.height);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* from = bitmap.pixels.data() + i * static_cast<std::size_t>(bands);
    std::uint8_t* to = image.pixels.data() + i * 4;
    to[0] = from[0];
    to[1] = from[bands >= 3 ? 1 : 0];
    to[2] = from[bands >= 3 ? 2 : 0];
    if (bands == 4) to[3] = from[3];
  }
  return image;
}

Bitmap rgbBitmap(const RgbaImage& image) {
  if (!image.isWellFormed()) return {};
  const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  Bitmap bitmap{image.width, image.height, 3, std::vector<std::uint8_t>(count * 3)};
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t band = 0; band < 3; ++band) bitmap.pixels[i * 3 + band] = image.pixels[i * 4 + band];
  return bitmap;
}

}  // namespace pelvaro
