#include "FaceKit/VectorMath.h"

#include <cassert>
#include <cmath>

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
  // Blocks of reference rows that stay in cache while every face of the chunk is
  // scored against them.
  constexpr std::size_t block = 64;
  for (std::size_t j0 = 0; j0 < n; j0 += block) {
    const std::size_t j1 = j0 + block < n ? j0 + block : n;
    for (std::size_t i = 0; i < m; ++i) {
      const float* row = a + i * k;
      for (std::size_t j = j0; j < j1; ++j) c[i * n + j] = dot(row, b + j * k, k);
    }
  }
}

}  // namespace pelvaro::VectorMath
