#include "FaceKit/VectorMath.h"

#include <cassert>
#include <cmath>

#include <cblas.h>

namespace pelvaro::VectorMath {

std::vector<float> normalized(std::vector<float> vector) {
  float sumOfSquares = 0;
  for (float v : vector) sumOfSquares += v * v;
  if (sumOfSquares > 0) {
    const float length = std::sqrt(sumOfSquares);
    for (float& v : vector) v /= length;
  }
  return vector;
}

float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
  assert(a.size() == b.size());
  float product = 0;
  for (std::size_t i = 0; i < a.size(); ++i) product += a[i] * b[i];
  return 1 - product;
}

float dot(const float* a, const float* b, std::size_t length) {
  // Eight independent sums let the compiler keep the loop in vector registers; the
  // order of additions differs from a plain loop only within float rounding.
  float sums[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    for (std::size_t lane = 0; lane < 8; ++lane) sums[lane] += a[i + lane] * b[i + lane];
  }
  float total = ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
  for (; i < length; ++i) total += a[i] * b[i];
  return total;
}

void dotProducts(const float* a, std::size_t m, const float* b, std::size_t n, std::size_t k, float* c) {
  // OpenBLAS picks the widest kernels of the processor it runs on and spreads the
  // product over its cores; it accumulates in single precision like `dot`.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(m), static_cast<blasint>(n),
              static_cast<blasint>(k), 1.0f, a, static_cast<blasint>(k), b, static_cast<blasint>(k), 0.0f, c,
              static_cast<blasint>(n));
}

}  // namespace pelvaro::VectorMath
