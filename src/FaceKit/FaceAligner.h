#pragma once

#include <array>
#include <optional>
#include <vector>

#include "FaceKit/DetectedFace.h"
#include "Platform/Geometry.h"
#include "Platform/RgbaImage.h"

namespace pelvaro {

// An affine transform in the form (a, b, c, d, tx, ty), mapping (x, y) to
// (a·x + c·y + tx, b·x + d·y + ty).
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// Cuts a face out of an image as a 112 x 112 square in which its five landmarks lie
// as close as possible to fixed reference positions.
namespace FaceAligner {

inline constexpr int size = 112;

// Reference positions in the crop, in pixels, origin top-left, y downwards: eye with
// the smaller x, eye with the greater x, nose, mouth corners by ascending x.
const std::array<Point, 5>& referencePoints();

// The aligned crop of a face found on this same image, opaque black where the image
// does not reach; nothing when a landmark is missing or the points do not spread.
std::optional<RgbaImage> alignedCrop(const RgbaImage& image, const DetectedFace& face);

// The least-squares similarity (scale, rotation, translation; never a reflection)
// carrying `from` onto `to`; nothing for fewer than two points, lists of different
// lengths, or source points that all coincide.
std::optional<AffineTransform> similarityTransform(const std::vector<Point>& from, const std::vector<Point>& to);

}  // namespace FaceAligner
}  // namespace pelvaro
