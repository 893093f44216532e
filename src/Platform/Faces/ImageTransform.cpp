#include "Platform/Faces/ImageTransform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "Platform/Faces/OpenCvInterop.h"

namespace pelvaro {

namespace {

// Below this scale bilinear sampling skips source pixels and the result aliases.
constexpr double smallestDirectScale = 0.75;

}  // namespace

RgbaImage warpedImage(const RgbaImage& source, const AffineMatrix& matrix, int width, int height) {
  RgbaImage result(width, height);
  if (!source.isWellFormed() || result.isEmpty()) return result;
  AffineMatrix m = matrix;
  cv::Mat input = matView(source);

  // When shrinking, first average the part of the source that lands in the result
  // down to about the target scale, then warp that; the matrix is rewritten to read
  // from the shrunk part.
  const double scale = std::sqrt(std::abs(m[0] * m[4] - m[1] * m[3]));
  if (scale > 0 && scale < smallestDirectScale) {
    cv::Mat inverse;
    cv::invertAffineTransform(cv::Mat(2, 3, CV_64F, m.data()), inverse);
    std::vector<cv::Point2d> corners{{-1, -1}, {width + 1.0, -1}, {-1, height + 1.0}, {width + 1.0, height + 1.0}};
    cv::transform(corners, corners, inverse);
    const cv::Rect region = cv::Rect(cv::boundingRect(std::vector<cv::Point2f>(corners.begin(), corners.end()))) &
                            cv::Rect(0, 0, source.width, source.height);
    if (region.empty()) return result;
    const cv::Size size(std::max(1, static_cast<int>(std::lround(region.width * scale))),
                        std::max(1, static_cast<int>(std::lround(region.height * scale))));
    cv::Mat shrunk;
    cv::resize(input(region), shrunk, size, 0, 0, cv::INTER_AREA);
    // Source pixel centre x = region.x + (x' + 0.5) / rx - 0.5 for shrunk column x'.
    const double rx = static_cast<double>(size.width) / region.width;
    const double ry = static_cast<double>(size.height) / region.height;
    const double ox = region.x + 0.5 / rx - 0.5, oy = region.y + 0.5 / ry - 0.5;
    m = {m[0] / rx, m[1] / ry, m[2] + m[0] * ox + m[1] * oy, m[3] / rx, m[4] / ry, m[5] + m[3] * ox + m[4] * oy};
    input = shrunk;
  }

  cv::Mat destination = matView(result);
  cv::warpAffine(input, destination, cv::Mat(2, 3, CV_64F, m.data()), destination.size(), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 255));
  return result;
}

RgbaImage resizedImage(const RgbaImage& source, int width, int height) {
  if (source.isEmpty()) throw std::invalid_argument("resizedImage: empty source");
  RgbaImage result(width, height);
  if (result.isEmpty()) return result;
  const bool shrinking = width < source.width && height < source.height;
  cv::Mat destination = matView(result);
  cv::resize(matView(source), destination, destination.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  return result;
}

}  // namespace pelvaro
