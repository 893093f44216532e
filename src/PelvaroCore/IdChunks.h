#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Platform/DatabaseValue.h"

namespace pelvaro {

// Statements over a caller's list of ids run in consecutive chunks of at most
// this many ids, all inside the same read or write.
inline constexpr std::size_t kIdChunkSize = 500;

// Every connection keeps each distinct statement text prepared. A list of any
// length would make one text per length, tens of megabytes over a long session,
// so lists are padded to one of these lengths.
inline constexpr std::array<std::size_t, 6> kPaddedChunkLengths = {1, 4, 16, 64, 256, kIdChunkSize};

// The padded length for a chunk of `count` items (1 ≤ count ≤ kIdChunkSize).
inline std::size_t paddedChunkLength(std::size_t count) {
  return *std::lower_bound(kPaddedChunkLengths.begin(), kPaddedChunkLengths.end(), std::min(count, kIdChunkSize));
}

// "?,?,?" for `count` placeholders: the inside of an "IN (…)" list.
inline std::string placeholders(std::size_t count) {
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) text += i ? ",?" : "?";
  return text;
}

inline Arguments idArguments(std::span<const std::int64_t> ids) { return Arguments(ids.begin(), ids.end()); }

// Calls body(chunk) for consecutive chunks of at most kIdChunkSize ids, each
// padded to a length of kPaddedChunkLengths by repeating its last id (which
// changes nothing for "IN (…)"); nothing for an empty list.
template <class F>
void forEachIdChunk(std::span<const std::int64_t> ids, F&& body) {
  std::vector<std::int64_t> padded;
  for (std::size_t start = 0; start < ids.size(); start += kIdChunkSize) {
    const auto chunk = ids.subspan(start, std::min(kIdChunkSize, ids.size() - start));
    padded.assign(chunk.begin(), chunk.end());
    padded.resize(paddedChunkLength(chunk.size()), chunk.back());
    body(std::span<const std::int64_t>(padded));
  }
}

}  // namespace pelvaro
