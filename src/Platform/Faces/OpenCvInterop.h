#pragma once

// Internal to Platform: views of our pixel buffers as OpenCV matrices. Kept out of
// the public headers so that nothing outside Platform compiles against OpenCV.

#include <opencv2/core.hpp>

#include "Platform/RgbaImage.h"

namespace pelvaro {

// Views share the image's pixels; the image must outlive them.
inline cv::Mat matView(RgbaImage& image) { return cv::Mat(image.height, image.width, CV_8UC4, image.pixels.data()); }

inline cv::Mat matView(const RgbaImage& image) {
  return cv::Mat(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
}

}  // namespace pelvaro
