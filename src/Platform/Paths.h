#pragma once

#include <filesystem>
#include <string>

namespace pelvaro::paths {

// The user's base folders after the XDG base-directory rules: the variable when it
// holds an absolute path, else the default under $HOME. Throws std::runtime_error
// when neither is available.
std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path cacheHome();   // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config

// Creates `folder` with its parents (an existing folder is fine) and returns it.
// Throws std::filesystem::filesystem_error on failure.
std::filesystem::path ensureDirectory(const std::filesystem::path& folder);

// The program's private temporary folder "$XDG_CACHE_HOME/Pelvaro/tmp", created
// with mode 0700 and checked to be a real folder owned by this user (never a
// shared /tmp path).
std::filesystem::path privateTemporaryDirectory();

// A fresh random UUID text (version 4), for temporary names.
std::string randomUUID();

}  // namespace pelvaro::paths
