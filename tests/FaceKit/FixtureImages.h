/*
 * Turns the shared fixture photos into RgbaImage values for tests, by decoding, shrinking and
 * optionally blurring them in OpenCV and copying the pixels out last.
 */
#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Platform/RgbaImage.h"
#include "SharedFixtures.h"

namespace pelvaro::testing {

// Expects 8-bit pixels with four channels. Copies row by row, as a cv::Mat may have padding
// between its rows.
inline RgbaImage rgbaImage(const cv::Mat& rgba) {
  RgbaImage image(rgba.cols, rgba.rows);
  for (int y = 0; y < rgba.rows; ++y)
    std::memcpy(image.pixel(0, y), rgba.ptr(y), static_cast<std::size_t>(rgba.cols) * 4);
  return image;
}

// A photo of the shared fixtures, decoded and shrunk to fit the 1024-pixel analysis size.
inline cv::Mat fixtureMat(const std::string& name) {
  const std::string path = (sharedFixturesDirectory() / "photos" / name).string();
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  // imread reports a failure by an empty Mat, not by an exception.
  if (bgr.empty()) throw std::runtime_error("cannot decode " + path);
  const int longer = std::max(bgr.cols, bgr.rows);
  if (longer > 1024) {
    // 4000 x 3000 gives 0.256 and so 1024 x 768; smaller photos are never enlarged.
    const double scale = 1024.0 / longer;
    cv::resize(bgr, bgr, cv::Size(), scale, scale, cv::INTER_AREA);
  }
  cv::Mat rgba;
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  return rgba;
}

inline RgbaImage fixtureImage(const std::string& name) { return rgbaImage(fixtureMat(name)); }

inline RgbaImage blurred(const std::string& name, double sigma) {
  cv::Mat rgba = fixtureMat(name);
  // The empty size lets OpenCV derive the kernel from sigma.
  cv::GaussianBlur(rgba, rgba, cv::Size(), sigma);
  return rgbaImage(rgba);
}

}  // namespace pelvaro::testing
