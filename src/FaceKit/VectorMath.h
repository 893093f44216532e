#pragma once

#include <cstddef>
#include <vector>

// Vector operations shared by the face kit, in 32-bit floats.
namespace pelvaro::VectorMath {

// The vector divided by its Euclidean length; unchanged when its sum of squares is
// not greater than 0 (also for the empty vector).
std::vector<float> normalized(std::vector<float> vector);

// 1 minus the dot product, accumulated in order; for unit vectors the cosine
// distance. Both vectors must have the same length; two empty ones give 1.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);

// The dot product of two arrays of `length` floats.
float dot(const float* a, const float* b, std::size_t length);

// C[i][j] = dot(row i of A, row j of B) for row-major A (m x k) and B (n x k);
// C is m x n, row-major.
void dotProducts(const float* a, std::size_t m, const float* b, std::size_t n, std::size_t k, float* c);

}  // namespace pelvaro::VectorMath
