#pragma once

#include <span>
#include <vector>

#include "Platform/DatabaseValue.h"

namespace pelvaro {

// The stored form of a face embedding (`faces.embedding`): each value as an
// IEEE 754 single-precision number in 4 little-endian bytes, nothing before,
// between or after them. The empty blob is a face without an embedding. The
// codec knows no dimension.
namespace FaceVector {

Blob encode(std::span<const float> values);
// The empty list for a blob whose length is not a multiple of 4: the whole blob
// is refused rather than its tail cut off.
std::vector<float> decode(std::span<const std::uint8_t> blob);

}  // namespace FaceVector
}  // namespace pelvaro
