/*
 * Turns floats into bytes and back by way of their 32-bit patterns, so that no value is rounded on
 * the way.
 */
#include "PelvaroCore/FaceVector.h"

#include <bit>
#include <cstdint>

namespace pelvaro::FaceVector {

Blob encode(std::span<const float> values) {
  Blob blob;
  blob.reserve(values.size() * 4);
  for (const float value : values) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // Shifting puts the lowest byte first whatever the machine's own byte order: 1.0f is
    // 0x3F800000 and becomes 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return blob;
}

std::vector<float> decode(std::span<const std::uint8_t> blob) {
  if (blob.size() % 4 != 0) return {};
  std::vector<float> values;
  values.reserve(blob.size() / 4);
  for (std::size_t i = 0; i < blob.size(); i += 4) {
    const std::uint32_t bits = std::uint32_t{blob[i]} | std::uint32_t{blob[i + 1]} << 8 |
                               std::uint32_t{blob[i + 2]} << 16 | std::uint32_t{blob[i + 3]} << 24;
    values.push_back(std::bit_cast<float>(bits));
  }
  return values;
}

}  // namespace pelvaro::FaceVector
