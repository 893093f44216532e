#pragma once

#include <array>

#include "Platform/RgbaImage.h"

namespace pelvaro {

// A 2x3 affine matrix in OpenCV's form: destination (u, v) = (m[0]x + m[1]y + m[2],
// m[3]x + m[4]y + m[5]) for source pixel centres (x, y), both with the origin at the
// top-left pixel centre and y growing downwards.
using AffineMatrix = std::array<double, 6>;

// Draws `source` through `matrix` into a new width x height image that starts opaque
// black. Bilinear resampling, after area-averaging the source when the matrix
// shrinks it strongly. Parts the source does not cover stay opaque black.
RgbaImage warpedImage(const RgbaImage& source, const AffineMatrix& matrix, int width, int height);

// The whole image stretched to width x height (aspect not kept), area-averaged when
// shrinking, bilinear when enlarging.
RgbaImage resizedImage(const RgbaImage& source, int width, int height);

}  // namespace pelvaro
