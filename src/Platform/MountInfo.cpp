/*
 * Decides whether a folder is on a network share. The folder is resolved to a real path, the
 * kernel's mount list is parsed into entries, the entry holding the path is picked, and its file
 * system type is looked up in a fixed list. A failure along the way yields no entry and so the
 * answer false.
 */
#include "Platform/MountInfo.h"

#include <array>
#include <fstream>
#include <sstream>

namespace pelvaro {

namespace {

// Blanks, tabs, line breaks and backslashes in paths appear as three octal digits.
std::string unescape(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash; a shorter tail is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digits = field.substr(i + 1, 3);
      bool octal = true;
      int value = 0;
      for (char c : digits) {
        octal = octal && c >= '0' && c <= '7';
        value = value * 8 + (c - '0');
      }
      // "\040" gives 0*64 + 4*8 + 0 = 32, a blank. "\777" would be 511, more than a byte holds, so
      // its backslash stays literal.
      if (octal && value < 256) {
        text += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

// Splits at blanks, with runs of them yielding no empty fields. The results point into the line's
// text and must not outlive it.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    const auto end = line.find(' ', start);
    const auto stop = end == std::string_view::npos ? line.size() : end;
    if (stop > start) fields.push_back(line.substr(start, stop - start));
    start = stop + 1;
  }
  return fields;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  // "36 35 98:0 /root /mount/point rw,noatime master:1 - ext4 /dev/sda1 rw": six
  // fixed fields, optional fields up to "-", then type, source and options.
  std::vector<MountEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const auto line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    const auto fields = splitFields(line);
    if (fields.size() < 7) continue;
    // Index 6 is the first optional field, or already the "-" when there are none. In the example
    // above the "-" is at 7 and the type at 8.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 1 >= fields.size()) continue;
    entries.push_back(MountEntry{unescape(fields[4]), std::string(fields[separator + 1])});
  }
  return entries;
}

// Compares the whole name, case included, so a FUSE type not listed here counts as local.
bool isNetworkFileSystem(std::string_view type) {
  static constexpr std::array<std::string_view, 14> kNetwork = {
      "nfs",  "nfs4", "cifs",       "smb3",        "smbfs",      "ncpfs",          "afs",
      "coda", "ceph", "fuse.sshfs", "fuse.rclone", "fuse.davfs", "fuse.glusterfs", "davfs"};
  for (auto candidate : kNetwork)
    if (type == candidate) return true;
  return false;
}

std::optional<MountEntry> mountContaining(const std::vector<MountEntry>& mounts, const std::filesystem::path& path) {
  const std::string target = path.lexically_normal().string();
  std::optional<MountEntry> best;
  for (const auto& mount : mounts) {
    const auto& point = mount.mountPoint;
    // The character after the mount point must be a slash, so "/mnt/nas" holds "/mnt/nas/a" but
    // not "/mnt/nas2". The root is tested separately because its own slash ends the prefix.
    const bool contains = point == "/" || target == point ||
                          (target.starts_with(point) && target.size() > point.size() && target[point.size()] == '/');
    // With equal lengths the later entry wins, as a later mount covers an earlier one at the same
    // point.
    if (contains && (!best || point.size() >= best->mountPoint.size())) best = mount;
  }
  return best;
}

std::vector<MountEntry> currentMounts() {
  std::ifstream file("/proc/self/mountinfo");
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  return parseMountInfo(text.str());
}

bool isNetworkVolume(const std::filesystem::path& folder) {
  std::error_code error;
  // Mount points are compared as text, so links must be resolved first; this fails for a folder
  // that does not exist.
  const auto resolved = std::filesystem::canonical(folder, error);
  if (error) return false;
  const auto mount = mountContaining(currentMounts(), resolved);
  return mount && isNetworkFileSystem(mount->fileSystemType);
}

}  // namespace pelvaro
