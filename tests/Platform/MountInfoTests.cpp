/*
 * Checks how mount table text becomes a list of mount points with file system types, and how that
 * list decides whether a path lies on a network volume. A path is first matched to the mount that
 * holds it, and the type of that mount then gives the answer. The parsing and lookup tests share
 * one text, so the order of its lines fixes both the indices and which mount hides another.
 */
#include <gtest/gtest.h>

#include "Platform/MountInfo.h"

namespace pelvaro {
namespace {

// Lines as the kernel writes them, including optional fields, an escaped blank,
// a mount on top of another one and a line without its separator.
constexpr std::string_view kMountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "25 22 0:23 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "40 22 0:45 / /mnt/nas rw,relatime shared:30 - nfs4 nas:/export/photos rw,vers=4.2\n"
    "41 22 0:46 / /mnt/nas-alt rw,relatime - nfs nas:/old rw,vers=3\n"
    "42 22 0:47 / /media/Fotos\\040vom\\040Server rw,relatime shared:31 - cifs //server/fotos rw,vers=3.1.1\n"
    "43 22 0:48 / /home/anna/remote rw,nosuid,nodev,relatime shared:32 - fuse.sshfs anna@host:/photos rw\n"
    "44 40 259:3 / /mnt/nas/local-cache rw,relatime shared:33 - ext4 /dev/sdb1 rw\n"
    "45 22 259:4 / /mnt/usb rw,relatime - vfat /dev/sdc1 rw\n"
    "46 22 0:49 / /mnt/usb rw,relatime - cifs //other/share rw\n"
    "garbage line without the separator\n";

TEST(MountInfoTests, ParsesTypesAndDecodesEscapedMountPoints) {
  const auto mounts = parseMountInfo(kMountInfo);
  // Ten lines go in and nine entries come out. The assertion ends the test here on a shorter list,
  // before the indexing below could run past its end.
  ASSERT_EQ(mounts.size(), 9u) << "the malformed line is skipped";
  EXPECT_EQ(mounts[0], (MountEntry{"/", "ext4"}));
  EXPECT_EQ(mounts[2], (MountEntry{"/mnt/nas", "nfs4"}));
  // The text holds a backslash and the octal digits 040, which is 32, the code of a blank.
  // Undecoded, the entry would not match a real path.
  EXPECT_EQ(mounts[4], (MountEntry{"/media/Fotos vom Server", "cifs"}));
  EXPECT_EQ(mounts[5], (MountEntry{"/home/anna/remote", "fuse.sshfs"}));
  EXPECT_TRUE(parseMountInfo("").empty());
}

TEST(MountInfoTests, DecidesNetworkOrLocalByTheMountHoldingThePath) {
  const auto mounts = parseMountInfo(kMountInfo);
  const struct {
    const char* path;
    const char* mountPoint;
    bool network;
  } cases[] = {
      {"/home/anna/Bilder", "/", false},
      {"/mnt/nas/2024/Urlaub", "/mnt/nas", true},
      {"/mnt/nas", "/mnt/nas", true},
      {"/mnt/nas-alt/a", "/mnt/nas-alt", true},  // not inside "/mnt/nas"
      {"/mnt/nasx", "/", false},
      {"/media/Fotos vom Server/2023", "/media/Fotos vom Server", true},
      {"/home/anna/remote/x", "/home/anna/remote", true},
      {"/mnt/nas/local-cache/a", "/mnt/nas/local-cache", false},  // a local disk inside the share
      {"/mnt/usb/DCIM", "/mnt/usb", true},                        // the later mount hides the earlier one
  };
  for (const auto& c : cases) {
    // The deepest mount point that matches whole path components wins: "/mnt/nas/local-cache/a"
    // lies under "/", "/mnt/nas" and "/mnt/nas/local-cache", and the last one is expected.
    const auto mount = mountContaining(mounts, c.path);
    ASSERT_TRUE(mount.has_value()) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(isNetworkFileSystem(mount->fileSystemType), c.network) << c.path;
  }
  // Without a root entry there is nothing to fall back to.
  EXPECT_FALSE(mountContaining({}, "/x").has_value());
}

TEST(MountInfoTests, UnknownOrMissingFoldersCountAsLocal) {
  EXPECT_FALSE(isNetworkVolume("/no/such/folder/anywhere"));
  EXPECT_FALSE(isNetworkFileSystem("ext4"));
  // The bare type does not count as network, while "fuse.sshfs" above does, so the subtype
  // decides.
  EXPECT_FALSE(isNetworkFileSystem("fuse"));
  EXPECT_FALSE(isNetworkFileSystem("tmpfs"));
}

}  // namespace
}  // namespace pelvaro
