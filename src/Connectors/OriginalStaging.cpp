/*
 * Gives each fetched original a fresh folder under one private folder and removes that folder
 * again. Names pass through a filter first, so the returned path stays directly inside its new
 * folder. Removal takes only the file's path and checks where its folder really lies before
 * deleting.
 */
#include "Connectors/OriginalStaging.h"

#include <sys/stat.h>

#include <algorithm>

#include "Platform/Paths.h"

namespace pelvaro::OriginalStaging {

namespace fs = std::filesystem;

namespace {

std::string safeName(std::string_view name) {
  if (isSafeName(name)) return std::string(name);
  const auto dot = name.find_last_of('.');
  const std::string extension = dot == std::string_view::npos ? "" : std::string(name.substr(dot));
  // "a/b.jpg" becomes "Original.jpg", while "x.a/b" has the extension ".a/b" and becomes plain
  // "Original".
  if (extension.size() > 1 && isSafeName(extension) && extension.size() <= 16) return "Original" + extension;
  return "Original";
}

}  // namespace

bool isSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || byte < 0x20 || byte == 0x7F;
  });
}

fs::path originalsDirectory() {
  const fs::path folder = paths::privateTemporaryDirectory() / "Originals";
  fs::create_directory(folder);
  // create_directory leaves an existing folder's mode alone, so the mode is set on each call.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

fs::path stagingPath(std::string_view filename) {
  const fs::path folder = originalsDirectory() / paths::randomUUID();
  fs::create_directory(folder);
  return folder / safeName(filename);
}

void removeStagedOriginal(const fs::path& file) noexcept {
  try {
    std::error_code error;
    const fs::path originals = fs::weakly_canonical(originalsDirectory(), error);
    if (error) return;
    const fs::path folder = fs::weakly_canonical(file.parent_path(), error);
    // Only a direct child of the originals folder qualifies.
    if (error || folder.parent_path() != originals || folder == originals) return;
    fs::remove_all(folder, error);
  } catch (const std::exception&) {
    // No private temporary folder (the cache folder cannot be made): nothing
    // can have been staged in it either.
  }
}

}  // namespace pelvaro::OriginalStaging
