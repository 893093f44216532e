/*
 * Runs the folder copy and the move on real temporary trees and checks what reaches the disk:
 * contents, modes, counts and leftovers. The copy's callback serves two ends, counting files and
 * changing the source in mid-copy, which makes a race repeatable without threads. The move is
 * tried between two file systems in both directions, where a plain rename fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stop_token>
#include <utility>

#include "Platform/Cancellation.h"
#include "Platform/FileOperations.h"
#include "TemporaryDirectory.h"
#include "TextFiles.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using testing::readTextFile;
using testing::TemporaryDirectory;
using testing::writeTextFile;

TEST(FileOperationsTests, CopyFolderCopiesFilesAndFoldersOnlyAndPrivately) {
  TemporaryDirectory dir;
  writeTextFile(dir / "from" / "0a" / "10.jpg", "ten");
  writeTextFile(dir / "from" / ".hidden", "h");
  fs::create_directories(dir / "from" / "empty");
  fs::create_symlink("/etc/passwd", dir / "from" / "link");
  int files = 0;
  files::CopyOptions counting;
  counting.onFile = [&] { ++files; };
  // The result counts regular files alone, here 10.jpg and .hidden; the folders and the link add
  // nothing.
  EXPECT_EQ(files::copyFolder(dir / "from", dir / "to", counting), 2u);
  EXPECT_EQ(files, 2);
  EXPECT_EQ(readTextFile(dir / "to" / "0a" / "10.jpg"), "ten");
  EXPECT_TRUE(fs::is_directory(dir / "to" / "empty"));
  // symlink_status looks at the link itself, so even a copied link with a missing target would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "to" / "link")));
  struct stat info {};
  ::stat((dir / "to" / "0a").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ::stat((dir / "to" / "0a" / "10.jpg").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::stop_source stop;
  // The stop is requested before the copy begins, so the outcome does not depend on timing.
  stop.request_stop();
  files::CopyOptions stopped;
  stopped.stop = stop.get_token();
  EXPECT_THROW(files::copyFolder(dir / "from", dir / "again", stopped), CancellationError);
}

TEST(FileOperationsTests, CopyFolderSkipsWhatVanishesOnlyWhenAllowed) {
  TemporaryDirectory dir;
  for (const char* name : {"a/1.jpg", "a/2.jpg", "b/3.jpg", "c/4.jpg"}) writeTextFile(dir / "from" / name, name);
  // The first copied file removes everything else, as a sync deleting photos would.
  const auto removeRest = [&] {
    for (const auto& entry : fs::directory_iterator(dir / "from")) fs::remove_all(entry.path());
  };
  bool first = true;
  files::CopyOptions options;
  options.skipVanished = true;
  options.onFile = [&] {
    // exchange lets only the first call delete. That file is already copied, so the result is 1
    // whichever file the directory order puts first.
    if (std::exchange(first, false)) removeRest();
  };
  EXPECT_EQ(files::copyFolder(dir / "from", dir / "to", options), 1u);

  // Both files share one folder, so whichever is copied first, the other is gone when its turn
  // comes.
  for (const char* name : {"a/1.jpg", "a/2.jpg"}) writeTextFile(dir / "strict" / name, name);
  first = true;
  options.skipVanished = false;
  options.onFile = [&] {
    if (std::exchange(first, false)) fs::remove_all(dir / "strict" / "a");
  };
  EXPECT_THROW(files::copyFolder(dir / "strict", dir / "strict-copy", options), fs::filesystem_error);
}

TEST(FileOperationsTests, MoveItemWorksAcrossFileSystems) {
  TemporaryDirectory dir;
  if (!fs::is_directory("/dev/shm") || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path other = fs::path("/dev/shm") / ("pelvaro-move-" + std::to_string(::getpid()));
  fs::create_directories(other);
  // Being a destructor, this also clears /dev/shm when a move throws.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{other};

  writeTextFile(other / "folder" / "ab" / "1.jpg", "one");
  writeTextFile(other / "file", "new");
  // The target exists already: moving a file onto it must replace it.
  writeTextFile(dir / "file", "old");
  files::moveItem(other / "folder", dir / "folder");
  files::moveItem(other / "file", dir / "file");
  EXPECT_EQ(readTextFile(dir / "folder" / "ab" / "1.jpg"), "one");
  EXPECT_EQ(readTextFile(dir / "file"), "new");
  EXPECT_FALSE(fs::exists(other / "folder"));
  EXPECT_FALSE(fs::exists(other / "file"));

  files::moveItem(dir / "folder", other / "back");  // and back again
  EXPECT_EQ(readTextFile(other / "back" / "ab" / "1.jpg"), "one");
  // Only "file" may remain: the folder has left, and neither move may leave a temporary item
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_THROW(files::moveItem(dir / "missing", other / "x"), fs::filesystem_error);
}

}  // namespace
}  // namespace pelvaro
