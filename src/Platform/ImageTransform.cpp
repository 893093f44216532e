/*
 * Produces warped or scaled copies of an RGBA image through OpenCV, which writes straight into the
 * result's pixels through a matrix view.
 */
#include "Platform/ImageTransform.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "Platform/OpenCvInterop.h"

namespace pelvaro {

RgbaImage warpedImage(const RgbaImage& source, const AffineMatrix& matrix, int width, int height) {
  RgbaImage result(width, height);
  if (source.isEmpty() || result.isEmpty()) return result;
  // The matrix maps source to destination points; OpenCV inverts it itself. The cast only
  // satisfies the constructor, as the values are just read.
  cv::Mat m(2, 3, CV_64F, const_cast<double*>(matrix.data()));
  cv::Mat destination = matView(result);
  cv::warpAffine(matView(source), destination, m, destination.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar(0, 0, 0, 255));
  return result;
}

RgbaImage resizedImage(const RgbaImage& source, int width, int height) {
  if (source.isEmpty()) throw std::invalid_argument("resizedImage: empty source");
  RgbaImage result(width, height);
  if (result.isEmpty()) return result;
  // Area averaging avoids aliasing, but only when both sides shrink; 400x100 to 200x150 is
  // interpolated linearly.
  const bool shrinking = width < source.width && height < source.height;
  cv::Mat destination = matView(result);
  cv::resize(matView(source), destination, destination.size(), 0, 0,
             shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  return result;
}

}  // namespace pelvaro
