#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Platform/DatabaseValue.h"

namespace pelvaro {

// Statements over a caller's list of ids run in consecutive chunks of at most
// this many ids, all inside the same read or write.
inline constexpr std::size_t kIdChunkSize = 500;

// "?,?,?" for `count` placeholders: the inside of an "IN (…)" list.
inline std::string placeholders(std::size_t count) {
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) text += i ? ",?" : "?";
  return text;
}

inline Arguments idArguments(std::span<const std::int64_t> ids) { return Arguments(ids.begin(), ids.end()); }

// Calls body(chunk) for consecutive chunks of at most kIdChunkSize ids; nothing
// for an empty list.
template <class F>
void forEachIdChunk(std::span<const std::int64_t> ids, F&& body) {
  for (std::size_t start = 0; start < ids.size(); start += kIdChunkSize)
    body(ids.subspan(start, std::min(kIdChunkSize, ids.size() - start)));
}

}  // namespace pelvaro
