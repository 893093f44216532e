#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelvaro {

struct Bitmap;

// A decoded picture as 8-bit RGBA, four bytes a pixel, rows from the top of the
// picture to its bottom, without padding. The face kit works on these buffers.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  RgbaImage() = default;
  // Opaque black of the given size.
  RgbaImage(int w, int h);

  bool isEmpty() const { return width <= 0 || height <= 0; }
  // Not empty, and the buffer holds exactly width x height pixels.
  bool isWellFormed() const {
    return !isEmpty() && pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
  std::uint8_t* pixel(int x, int y) { return pixels.data() + offset(x, y); }
  const std::uint8_t* pixel(int x, int y) const { return pixels.data() + offset(x, y); }

 private:
  std::size_t offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  }
};

// The decoded pixels of the image services as RGBA: grey and RGB bitmaps become
// opaque, RGBA ones are copied. A bitmap with another band count or a buffer that
// does not match its size gives an empty image.
RgbaImage rgbaImage(const Bitmap& bitmap);

// The picture as a 3-band sRGB bitmap for the encoders, its alpha dropped; an
// empty bitmap for an image that is not well formed.
Bitmap rgbBitmap(const RgbaImage& image);

}  // namespace pelvaro
