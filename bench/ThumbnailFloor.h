#pragma once

// What the thumbnail benchmarks measure against: camera-like 12-megapixel
// colour photos, and the least work that makes a grid thumbnail of one.

#include <turbojpeg.h>
#include <vips/vips8>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace pelvaro::bench {

// A camera-like colour photo as JPEG (quality 90, chroma halved both ways as
// phones and most cameras store it): coloured structure at two scales, so that
// edges and detail cost what they do in a real photo, with sensor grain on top.
inline std::vector<std::uint8_t> cameraLikeJPEG(int width, int height, int seed) {
  using vips::VImage;
  auto structure = [&](int cellSize, int offset) {
    auto band = [&](int b) {
      return VImage::perlin(width, height,
                            VImage::option()->set("cell_size", cellSize)->set("seed", seed * 7 + offset * 3 + b));
    };
    return band(0).bandjoin(band(1)).bandjoin(band(2));
  };
  const VImage grain = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 6.0)->set("mean", 0.0));
  const VImage picture = (structure(96, 0) * 80 + structure(12, 1) * 25 + grain + 128)
                             .cast(VIPS_FORMAT_UCHAR)
                             .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  VipsBlob* blob =
      picture.jpegsave_buffer(VImage::option()->set("Q", 90)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
  std::size_t size = 0;
  const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &size));
  std::vector<std::uint8_t> bytes(data, data + size);
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

// The floor of a grid thumbnail: libjpeg-turbo decoding the JPEG at the
// smallest DCT scale whose result still covers `size` pixels on its longer
// side, and nothing else (no file read, no resize, no encode). One per thread.
class JpegDecodeFloor {
 public:
  JpegDecodeFloor() : decoder_(tjInitDecompress()) {}
  ~JpegDecodeFloor() { tjDestroy(decoder_); }
  JpegDecodeFloor(const JpegDecodeFloor&) = delete;
  JpegDecodeFloor& operator=(const JpegDecodeFloor&) = delete;

  void decode(std::span<const std::uint8_t> jpeg, int size) {
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(decoder_, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) != 0)
      std::abort();
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    for (int i = 0; i < count; ++i)
      if (factors[i].num * best.denom < best.num * factors[i].denom &&
          std::max(TJSCALED(width, factors[i]), TJSCALED(height, factors[i])) >= size)
        best = factors[i];
    const int w = TJSCALED(width, best), h = TJSCALED(height, best);
    pixels_.resize(static_cast<std::size_t>(w) * h * 3);
    if (tjDecompress2(decoder_, jpeg.data(), jpeg.size(), pixels_.data(), w, 0, h, TJPF_RGB, 0) != 0) std::abort();
  }

 private:
  tjhandle decoder_;
  std::vector<unsigned char> pixels_;
};

}  // namespace pelvaro::bench
