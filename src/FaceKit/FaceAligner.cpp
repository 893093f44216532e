/*
 * Cuts a square face crop in which the landmarks lie as near as possible to fixed reference
 * points. alignedCrop scales the normalised landmarks to pixels, similarityTransform fits the
 * transform, and the warp applies it.
 */
#include "FaceKit/FaceAligner.h"

#include "Platform/Faces/ImageTransform.h"

namespace pelvaro::FaceAligner {

const std::array<Point, 5>& referencePoints() {
  static const std::array<Point, 5> points{{
      {38.2946, 51.6963},
      {73.5318, 51.5014},
      {56.0252, 71.7366},
      {41.5493, 92.3655},
      {70.7299, 92.2041},
  }};
  return points;
}

std::optional<RgbaImage> alignedCrop(const RgbaImage& image, const DetectedFace& face) {
  const auto points = face.alignmentPoints();
  if (!points || image.isEmpty()) return std::nullopt;
  const double width = image.width, height = image.height;
  std::vector<Point> source, destination;
  for (std::size_t i = 0; i < points->size(); ++i) {
    source.push_back({(*points)[i].x * width, (*points)[i].y * height});
    // The reference points count y downwards, the landmarks upwards: 51.6963 becomes 112 - 51.6963
    // = 60.3037.
    destination.push_back({referencePoints()[i].x, size - referencePoints()[i].y});
  }
  const auto t = similarityTransform(source, destination);
  if (!t) return std::nullopt;

  // The transform works on continuous coordinates with the origin at the lower-left
  // corner. The warp wants top-left pixel centres: flip y on both sides (source
  // height H, crop height 112) and move by half a pixel.
  const double m0 = t->a, m1 = -t->c, m2 = t->c * height + t->tx;
  const double m3 = -t->b, m4 = t->d, m5 = size - t->d * height - t->ty;
  // Pixel i has its centre at i + 0.5, so half a pixel is added before the transform and taken off
  // after it.
  const AffineMatrix matrix{m0, m1, m2 + 0.5 * (m0 + m1) - 0.5, m3, m4, m5 + 0.5 * (m3 + m4) - 0.5};
  return warpedImage(image, matrix, size, size);
}

std::optional<AffineTransform> similarityTransform(const std::vector<Point>& from, const std::vector<Point>& to) {
  const std::size_t n = from.size();
  if (n < 2 || to.size() != n) return std::nullopt;
  double msx = 0, msy = 0, mdx = 0, mdy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    msx += from[i].x;
    msy += from[i].y;
    mdx += to[i].x;
    mdy += to[i].y;
  }
  const double count = static_cast<double>(n);
  msx /= count;
  msy /= count;
  mdx /= count;
  mdy /= count;

  double A = 0, B = 0, S = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = from[i].x - msx, dy = from[i].y - msy;
    const double ux = to[i].x - mdx, uy = to[i].y - mdy;
    A += dx * ux + dy * uy;
    B += dx * uy - dy * ux;
    S += dx * dx + dy * dy;
  }
  // Coinciding source points have no spread to divide by; the negated test also refuses NaN.
  if (!(S > 0)) return std::nullopt;
  // The least-squares fit, with a = scale * cos and b = scale * sin. Mapping (0,0), (1,0) to
  // (0,0), (0,2) gives A = 0, B = 1, S = 0.5, so b = 2: a quarter turn at double size.
  const double a = A / S, b = B / S;
  return AffineTransform{a, b, -b, a, mdx - (a * msx - b * msy), mdy - (b * msx + a * msy)};
}

}  // namespace pelvaro::FaceAligner
