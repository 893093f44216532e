#pragma once

#include <cstdint>

namespace pelvaro {

// Far above any thumbnail or face crop this program writes: a larger file in a
// thumbnail cache is damaged (or planted). ThumbnailCache::data never reads
// one, and a backup holding one is refused.
inline constexpr std::uint64_t kMaxThumbnailFileBytes = 16u << 20;

}  // namespace pelvaro
