#include "Platform/RgbaImage.h"

#include <stdexcept>

namespace pelvaro {

RgbaImage::RgbaImage(int w, int h) : width(w), height(h) {
  if (w < 0 || h < 0) throw std::invalid_argument("RgbaImage: negative size");
  pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
}

}  // namespace pelvaro
