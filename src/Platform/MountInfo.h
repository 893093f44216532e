#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelvaro {

// The mounted file systems as the kernel lists them in /proc/self/mountinfo,
// which tells whether a folder lies on a network share.
struct MountEntry {
  std::string mountPoint;  // escapes (\040 for a blank ...) decoded
  std::string fileSystemType;

  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The entries of a mountinfo text in file order; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// NFS, SMB/CIFS and the FUSE file systems that reach other machines (sshfs ...).
bool isNetworkFileSystem(std::string_view fileSystemType);

// The mount that holds `path` (absolute, symbolic links already resolved): the
// longest mount point above it, the later one when a path is mounted twice.
std::optional<MountEntry> mountContaining(const std::vector<MountEntry>& mounts, const std::filesystem::path& path);

// The mounts of this process now; empty when the kernel's list cannot be read.
std::vector<MountEntry> currentMounts();

// Whether the folder lies on a network file system. False when that cannot be
// told, so that an unknown volume counts as local.
bool isNetworkVolume(const std::filesystem::path& folder);

}  // namespace pelvaro
