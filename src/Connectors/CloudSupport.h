#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.h"

namespace pelvaro {

// What the Google Drive and OneDrive connectors share. Stateless; safe from
// any thread. (The redirect rule that keeps a bearer token on its own host is
// the HTTP client's one policy, Platform/Http/RedirectPolicy.h.)
namespace CloudSupport {

// A cloud folder as the folder pickers show it; its identity is `id`.
struct Folder {
  std::string id;
  std::string name;
  friend bool operator==(const Folder&, const Folder&) = default;
};

struct FolderHash {
  std::size_t operator()(const Folder& folder) const {
    return std::hash<std::string>()(folder.id) ^ (std::hash<std::string>()(folder.name) << 1);
  }
};

// The folders of a picker in the order of names in a file manager: letter case
// ignored, runs of digits compared by their value; equal names keep their order.
std::vector<Folder> sortedByName(std::vector<Folder> folders);

// The lower-case extensions of photo files, the same as the local folders'.
const std::set<std::string, std::less<>>& photoExtensions();

// An Exif date text "yyyy:MM:dd HH:mm:ss" (only its first 19 characters are
// read) as local time in `timeZoneID`.
std::optional<Date> exifDate(const std::optional<std::string>& text, std::string_view timeZoneID);

// An ISO 8601 date and time "yyyy-MM-ddTHH:mm:ss", with or without a fraction
// of any length (read to the millisecond), then "Z" or an offset ±HH:MM or ±HHMM.
std::optional<Date> iso8601Date(const std::optional<std::string>& text);

// Moves a downloaded file into a new staging folder of originals under the
// last path component of `suggestedName` ("Foto" when that is empty) and
// returns its path. Throws std::filesystem::filesystem_error.
std::filesystem::path stageOriginal(const std::filesystem::path& downloaded, std::string_view suggestedName);

// "/A/B" for a folder B inside A inside the root, walking the parent links up
// to the root; "/" for the root itself. The walk also stops at a folder seen
// before (a cycle), at one without a name, and at one without a parent; the
// path then starts at the highest folder reached.
std::string folderPath(const std::string& folderID, const std::string& rootID,
                       const std::map<std::string, std::optional<std::string>>& parents,
                       const std::map<std::string, std::string>& names);

// A service's image as a thumbnail JPEG: an upright JPEG that already fits in
// `maxPixelSize` is returned as it is; anything else is decoded, shrunk,
// turned upright and encoded at quality 0.8. Nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> jpegThumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize);

}  // namespace CloudSupport
}  // namespace pelvaro
