/*
 * Checks strict Base64 and the bookmarks that find a folder again after a restart. A bookmark is
 * created from a folder, turned into bytes, read back and resolved against the disk and a mount
 * table. Resolving has three outcomes: nothing, the folder, or the folder marked stale, which asks
 * for a new bookmark. The mount tables are handed in as plain lists, so shares can come and go
 * without a real mount.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "Platform/Base64.h"
#include "Platform/FolderBookmark.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using testing::TemporaryDirectory;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Tests, EncodesAndDecodesStrictly) {
  // The lengths cover each remainder of three: "foo" needs no padding, "fo" one sign and "f" two.
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode(bytes(c.plain)), c.encoded);
    EXPECT_EQ(base64::decode(c.encoded), bytes(c.plain)) << c.encoded;
  }
  // All byte values in order also reach the last two signs of the alphabet: the group starting at
  // 249 begins with '+', the one at 252 with '/'.
  const std::vector<std::uint8_t> all = [] {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 256; ++i) v.push_back(static_cast<std::uint8_t>(i));
    return v;
  }();
  EXPECT_EQ(base64::decode(base64::encode(all)), all);
  // Refused are missing or misplaced padding, white space, the '-' of the URL alphabet and data
  // after the padding. "Z===" holds only 6 bits, less than a byte.
  for (const char* invalid : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm 9v", "Zm9-", "=Zm9", "Zg==Zg=="})
    EXPECT_FALSE(base64::decode(invalid).has_value()) << invalid;
}

TEST(FolderBookmarkTests, ResolvesTheSameFolderAndNoticesAReplacedOne) {
  TemporaryDirectory dir;
  const auto folder = dir / "Bilder";
  std::filesystem::create_directory(folder);
  const auto stored = FolderBookmark::create(folder).data();

  auto bookmark = FolderBookmark::fromData(stored);
  ASSERT_TRUE(bookmark.has_value());
  EXPECT_EQ(bookmark->path(), folder);
  auto resolution = bookmark->resolve();
  ASSERT_TRUE(resolution.has_value());
  EXPECT_EQ(resolution->folder, folder);
  EXPECT_FALSE(resolution->stale);

  // Renamed away (an unmounted share looks the same): nothing to resolve.
  std::filesystem::rename(folder, dir / "Weg");
  EXPECT_FALSE(bookmark->resolve().has_value());

  // Another folder at the same place: found, but stale.
  std::filesystem::create_directory(folder);
  // The first folder was renamed, not deleted, so it keeps its inode number and the new one must
  // get another. After a deletion the number could be reused and the swap go unnoticed.
  resolution = bookmark->resolve();
  ASSERT_TRUE(resolution.has_value());
  EXPECT_TRUE(resolution->stale);
  // Staleness belongs to the stored identity, not to the path: a bookmark made now is fresh.
  EXPECT_FALSE(FolderBookmark::create(folder).resolve()->stale);
}

// An unmounted share leaves its empty mount folder behind; listing that would
// delete every photo of the source.
TEST(FolderBookmarkTests, AFolderWhoseVolumeIsNoLongerMountedDoesNotResolve) {
  TemporaryDirectory dir;
  // The line break checks that a path containing one survives storing. canonical() removes
  // symlinks from the temporary path, so the share is spelled as a mount table would spell it.
  const auto share = std::filesystem::canonical(dir.path()).string() + "/NAS\nFotos";
  const auto folder = std::filesystem::path(share) / "2024";
  std::filesystem::create_directories(folder);
  const std::vector<MountEntry> root{{"/", "ext4"}};
  auto mounted = root;
  mounted.push_back({share, "nfs4"});

  const auto bookmark = FolderBookmark::fromData(FolderBookmark::create(folder, mounted).data());
  ASSERT_TRUE(bookmark.has_value());
  // Both "/" and the share contain the folder; the deeper mount is the one remembered.
  EXPECT_EQ(bookmark->mountPoint(), share);
  EXPECT_EQ(bookmark->path(), folder);
  ASSERT_TRUE(bookmark->resolve(mounted).has_value());
  EXPECT_FALSE(bookmark->resolve(mounted)->stale);
  // The folder is untouched on disk, so only the missing table entry can give the unmounted share
  // away.
  EXPECT_FALSE(bookmark->resolve(root).has_value()) << "the share is gone, its folder left behind";
  auto deeper = mounted;
  deeper.push_back({folder.string(), "cifs"});
  EXPECT_TRUE(bookmark->resolve(deeper).has_value()) << "another volume mounted on the folder itself";
  EXPECT_TRUE(bookmark->resolve({}).has_value()) << "without a mount table nothing is judged by it";

  // A folder on the root volume keeps resolving.
  EXPECT_TRUE(FolderBookmark::create(folder, root).resolve(root).has_value());
}

// Bookmarks of the first form (no mount point) still resolve and ask to be
// renewed; one whose folder moved to the device of its parent is the mount
// folder of an unmounted volume.
TEST(FolderBookmarkTests, BookmarksOfTheFirstFormStillResolve) {
  TemporaryDirectory dir;
  const auto folder = dir / "Bilder";
  std::filesystem::create_directory(folder);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // Writes the old form by hand: header, device, inode and path, one per line. The device is a
  // parameter so that a mismatch can be staged.
  const auto firstForm = [&](std::uint64_t device) {
    return FolderBookmark::fromData(bytes("pelvaro-folder-bookmark 1\n" + std::to_string(device) + "\n" +
                                          std::to_string(info.st_ino) + "\n" + folder.string()));
  };
  const auto same = firstForm(info.st_dev);
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->mountPoint().has_value());
  const auto resolution = same->resolve();
  ASSERT_TRUE(resolution.has_value());
  EXPECT_EQ(resolution->folder, folder);
  EXPECT_TRUE(resolution->stale) << "renewed into the form that knows the mount";

  // The inode is right but the device is not. The same bookmark then gets two answers, by the type
  // of the mount: on ext4 it is refused, on nfs4 it resolves as stale, since network mounts may
  // change their device number.
  const auto elsewhere = firstForm(info.st_dev + 1);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_FALSE(elsewhere->resolve({{"/", "ext4"}}).has_value());
  // On a share mounted again (a new device number for all its folders).
  ASSERT_TRUE(elsewhere->resolve({{"/", "nfs4"}}).has_value());
  EXPECT_TRUE(elsewhere->resolve({{"/", "nfs4"}})->stale);
}

TEST(FolderBookmarkTests, RefusesWhatIsNoReadableFolder) {
  TemporaryDirectory dir;
  std::filesystem::create_directory(dir / "a");
  { std::ofstream(dir / "file.jpg") << "x"; }
  // Creating throws, whereas reading stored data below reports failure by an empty optional.
  EXPECT_THROW(FolderBookmark::create(dir / "missing"), FolderBookmarkError);
  EXPECT_THROW(FolderBookmark::create(dir / "file.jpg"), FolderBookmarkError);
  EXPECT_THROW(FolderBookmark::create("relative/folder"), FolderBookmarkError);

  const auto good = FolderBookmark::create(dir / "a").data();
  std::string text(good.begin(), good.end());
  // In order: nothing, fields missing, an inode that is no number, another version number over the
  // old fields, a relative path, and valid data shortened by the length of its path.
  const std::string broken[] = {"",
                                "pelvaro-folder-bookmark 1\n",
                                "pelvaro-folder-bookmark 1\n12\nx\n/a",
                                "pelvaro-folder-bookmark 2\n1\n2\n/a",
                                "pelvaro-folder-bookmark 1\n1\n2\nrelative",
                                text.substr(0, text.size() - (dir / "a").string().size())};
  for (const auto& data : broken) EXPECT_FALSE(FolderBookmark::fromData(bytes(data)).has_value()) << data;
  // The uncut data is accepted, so the last refusal above is due to the cut alone.
  EXPECT_TRUE(FolderBookmark::fromData(bytes(text)).has_value());
}

}  // namespace
}  // namespace pelvaro
