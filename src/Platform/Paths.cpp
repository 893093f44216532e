/*
 * Finds the user's base folders from the environment, creates folders and makes random names.
 * createPrivateDirectories builds a missing path from the top down, and ensurePrivateDirectory
 * adds a repair of the mode. privateTemporaryDirectory uses the latter for its parent but is
 * stricter about its own last folder: it throws where ensurePrivateDirectory would leave a link or
 * another user's folder as it is.
 */
#include "Platform/Paths.h"

#include "Platform/PrivateFolders.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace pelvaro::paths {

namespace fs = std::filesystem;

namespace {

fs::path baseFolder(const char* variable, const char* fallbackBelowHome) {
  // An empty or relative value counts as unset, so the default below HOME applies.
  if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') throw std::runtime_error("Der persönliche Ordner ist nicht bekannt (HOME fehlt).");
  return fs::path(home) / fallbackBelowHome;
}

}  // namespace

fs::path dataHome() { return baseFolder("XDG_DATA_HOME", ".local/share"); }
fs::path cacheHome() { return baseFolder("XDG_CACHE_HOME", ".cache"); }
fs::path configHome() { return baseFolder("XDG_CONFIG_HOME", ".config"); }

fs::path ensureDirectory(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

fs::path createPrivateDirectories(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return folder;
  // The recursion climbs until a folder exists or no further parent is left, then the missing
  // levels are made on the way back.
  if (folder.has_parent_path() && folder.parent_path() != folder) createPrivateDirectories(folder.parent_path());
  // EEXIST is no failure: another process may have made the folder since the check above. The
  // check below still rejects a plain file of that name.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw fs::filesystem_error("mkdir", folder, std::error_code(errno, std::generic_category()));
  if (!fs::is_directory(folder))
    throw fs::filesystem_error("mkdir", folder, std::make_error_code(std::errc::not_a_directory));
  return folder;
}

fs::path ensurePrivateDirectory(const fs::path& folder) {
  createPrivateDirectories(folder);
  struct stat info {};
  // lstat looks at the path itself, so a link is left alone, and so is a folder of another owner.
  // 0077 picks the group and other bits: 0755 is tightened, 0700 is not touched.
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 0077) != 0)
    ::chmod(folder.c_str(), 0700);
  return folder;
}

fs::path privateTemporaryDirectory() {
  const fs::path folder = ensurePrivateDirectory(cacheHome() / "Pelvaro") / "tmp";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw fs::filesystem_error("mkdir", folder, std::error_code(errno, std::generic_category()));
  struct stat info {};
  // An existing entry gets past mkdir through EEXIST, so its type and owner are checked here
  // before the folder is used.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    throw fs::filesystem_error("private temporary folder", folder, std::make_error_code(std::errc::permission_denied));
  if ((info.st_mode & 0077) != 0) ::chmod(folder.c_str(), 0700);
  return folder;
}

std::string randomUUID() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes available");
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become binary
  // 10, the variant: 0xAB turns into 0x4B in the first and 0xFF into 0xBF in the second.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the closing null.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace pelvaro::paths
