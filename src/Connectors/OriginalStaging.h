#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pelvaro {

// Originals fetched from a service are staged one per fresh folder inside the
// private folder "Originals" of the program's temporary directory (never a
// shared /tmp path). Clean-ups only ever remove folders inside that folder.
namespace OriginalStaging {

// The "Originals" folder, created with mode 0700 when missing.
std::filesystem::path originalsDirectory();

// Where a fetched original named `filename` is written: a new folder named by a
// UUID inside originalsDirectory(), and in it the name. A name from outside
// that could lead elsewhere ("", ".", "..", one with "/" or control characters)
// is replaced by "Original" with the name's extension when that is harmless.
std::filesystem::path stagingPath(std::string_view filename);

// Whether a name from outside can be used as it is: not "", "." or "..", no
// "/", no control character, at most 255 bytes.
bool isSafeName(std::string_view name);

// Removes the folder holding `file` with everything in it, but only when that
// folder lies inside originalsDirectory() after resolving links; anything else
// (a local folder's own photo, the temporary directory itself) stays. Errors
// are ignored, also when the temporary directory cannot be had at all, so that
// clean-ups in destructors can call it.
void removeStagedOriginal(const std::filesystem::path& file) noexcept;

}  // namespace OriginalStaging
}  // namespace pelvaro
