#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.h"

namespace pelvaro {

// The first bytes of an original (at most kOriginalHeaderBytes unless a
// connector's own reader says otherwise; empty for an empty file) with what is
// known about its file.
struct OriginalHeader {
  std::vector<std::uint8_t> data;
  std::optional<std::string> filename;
  std::optional<std::int64_t> fileSize;
  std::optional<Date> modifiedAt;

  friend bool operator==(const OriginalHeader&, const OriginalHeader&) = default;
};

inline constexpr std::size_t kOriginalHeaderBytes = 262'144;

// Reads the header of a local file: its first kOriginalHeaderBytes, its name,
// its size (absent when unknown) and, when asked, its modification date.
// Throws std::system_error when the file cannot be opened or read.
OriginalHeader readOriginalHeader(const std::filesystem::path& file, bool withModificationDate);

}  // namespace pelvaro
