#pragma once

#include <filesystem>

namespace pelvaro::paths {

// Creates `folder` with its parents like ensureDirectory, but the folders it
// makes get mode 0700. Throws std::filesystem::filesystem_error on failure.
std::filesystem::path createPrivateDirectories(const std::filesystem::path& folder);

// The same, and an existing `folder` that others may read or enter is
// tightened to 0700: for the program's own data and cache folders, which hold
// the user's paths, places, faces and thumbnails.
std::filesystem::path ensurePrivateDirectory(const std::filesystem::path& folder);

}  // namespace pelvaro::paths
