/*
 * Exercises writing, reading and unpacking zstd-compressed tar archives on the real file system.
 * Each test works in its own temporary folder and gets its archive from writeTarZstd, or from
 * writeRawArchive where it needs exact entries in an exact order. Unpacking runs under kLimits or
 * an altered copy of it and needs a target folder that already exists, so the tests create one
 * first. Errors are told apart by the kind of an ArchiveError: ADD_FAILURE behind a call reports
 * that nothing was thrown, and the catch block compares the kind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stop_token>

#include "ArchiveFixtures.h"
#include "Platform/Archive.h"
#include "Platform/Cancellation.h"
#include "TemporaryDirectory.h"
#include "TextFiles.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using archive::ArchiveError;
using Kind = ArchiveError::Kind;
using testing::fileEntry;
using testing::hardlinkEntry;
using testing::nodeEntry;
using testing::RawEntry;
using testing::readTextFile;
using testing::symlinkEntry;
using testing::TemporaryDirectory;
using testing::writeTextFile;
using testing::zeroFileEntry;

const fs::path kFull = "/dev/full";

unsigned mode(const fs::path& path) {
  // Starts zeroed, so a path that cannot be examined yields 0, which equals none of the modes
  // expected below.
  struct stat info {};
  ::lstat(path.c_str(), &info);
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100600 for
  // a private regular file becomes 0600.
  return info.st_mode & 07777;
}

// Everything below `folder` as "path" or "path=content", sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> items;
  // The iterator lists links to folders but does not descend into them.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto relative = entry.path().lexically_relative(folder).string();
    // Folders appear as a bare path, so an empty one still counts in a comparison. The check for a
    // regular file follows links, so a link to a file would be listed with the content of its
    // target.
    items.push_back(entry.is_regular_file() ? relative + "=" + readTextFile(entry.path()) : relative);
  }
  // The order of directory iteration is unspecified; two equal trees compare equal only once
  // sorted.
  std::sort(items.begin(), items.end());
  return items;
}

std::string repeated(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Allows two top-level names, 1 MiB (1048576 bytes) in total, 100 entries, and 800000 bytes for a
// single file below Thumbnails. The cases below sit close to these edges: two files of 700000
// bytes each pass the cap for one file, but together make 1400000 and break the total.
const archive::ExtractionLimits kLimits{{"Index.sqlite", "Thumbnails"}, 1 << 20, 100, {{"Thumbnails", 800000}}};

TEST(ArchiveTests, RoundTripKeepsNamesAndContentsAndMakesItPrivate) {
  TemporaryDirectory dir;
  const auto source = dir / "source";
  writeTextFile(source / "Index.sqlite", std::string(200000, 'x'));
  writeTextFile(source / "Thumbnails" / "0a" / "10.jpg", "ten");
  writeTextFile(source / "Thumbnails" / "Größe ÄÖÜ.jpg", "umlauts");
  // An empty folder has no file whose path would bring it along, so it has to be archived for its
  // own sake.
  fs::create_directories(source / "Thumbnails" / "ff");
  // The writer is expected to leave this link out: it is neither counted nor found in the unpacked
  // tree.
  fs::create_symlink("/etc/passwd", source / "Thumbnails" / "link");
  const auto file = dir / "out.tar.zst";
  writeTextFile(file, std::string(1000000, 'o'));  // an older, longer file is replaced
  ::chmod(file.c_str(), 0644);

  int files = 0;
  archive::writeTarZstd(source, file, [&] { ++files; });
  // The callback runs once for each regular file: the database and two pictures. The folders and
  // the link do not count.
  EXPECT_EQ(files, 3);
  // The replaced file had mode 0644, so this also shows that an existing output does not keep its
  // wider permissions.
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(readTextFile(file).substr(0, 4), "\x28\xB5\x2F\xFD");  // zstd frame

  const auto target = dir / "target";
  fs::create_directory(target);
  archive::extractTarZstd(file, target, kLimits);
  // The link was not archived, so it has to leave the source before the two trees can be equal.
  fs::remove(source / "Thumbnails" / "link");
  EXPECT_EQ(listing(target), listing(source));
  EXPECT_EQ(mode(target / "Thumbnails" / "0a"), 0700u);
  EXPECT_EQ(mode(target / "Thumbnails" / "0a" / "10.jpg"), 0600u);
}

TEST(ArchiveTests, HostileArchivesAreRefusedWithoutTouchingAnythingOutside) {
  // A row without a kind expects refused; only a top-level name outside the limits is told apart.
  // The size cases go over by a single byte, 1048577 and 800001, and the last row holds 101
  // entries where 100 are allowed.
  const struct {
    const char* what;
    std::vector<RawEntry> entries;
    Kind kind = Kind::refused;
  } cases[] = {
      {"traversal", {fileEntry("../evil", "x")}},
      {"traversal inside", {fileEntry("Thumbnails/../../evil", "x")}},
      {"absolute path", {fileEntry("/tmp/pelvaro-evil", "x")}},
      {"symlink, then a file through it", {symlinkEntry("Thumbnails", ".."), fileEntry("Thumbnails/evil", "x")}},
      {"hard link", {hardlinkEntry("Index.sqlite", "/etc/passwd")}},
      {"device node", {nodeEntry("Index.sqlite", AE_IFCHR)}},
      {"fifo", {nodeEntry("Thumbnails/pipe", AE_IFIFO)}},
      {"unexpected name", {fileEntry("evil", "x")}, Kind::unexpectedName},
      {"too deep", {fileEntry("Thumbnails" + repeated("/a", 40), "x")}},
      {"same file twice", {fileEntry("Index.sqlite", "a"), fileEntry("Index.sqlite", "b")}},
      {"file where a folder is", {fileEntry("Thumbnails", "a"), fileEntry("Thumbnails/x", "b")}},
      {"bomb over the size cap", {zeroFileEntry("Index.sqlite", (1u << 20) + 1)}},
      {"thumbnail over its own cap", {zeroFileEntry("Thumbnails/a", 800001)}},
      {"many small files over the size cap",
       {zeroFileEntry("Thumbnails/a", 700000), zeroFileEntry("Thumbnails/b", 700000)}},
      {"too many entries", std::vector<RawEntry>(101, nodeEntry("Thumbnails", AE_IFDIR))},
  };
  for (const auto& c : cases) {
    TemporaryDirectory dir;
    const auto file = dir / "hostile.tar.zst";
    testing::writeRawArchive(file, c.entries);
    // The target lies two levels down on purpose: "../evil" would end up as a/evil, still inside
    // the temporary folder, where the walk below finds it.
    const auto target = dir / "a" / "b";
    fs::create_directories(target);
    try {
      archive::extractTarZstd(file, target, kLimits);
      ADD_FAILURE() << c.what << ": extracted";
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.what << ": " << error.what();
    }
    std::uint64_t extractedBytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      const auto relative = entry.path().lexically_relative(dir.path()).string();
      // The trailing slash matches only what lies inside the target. The target itself, a/b, goes
      // on to the exact comparison below.
      if (relative.starts_with("a/b/")) {
        if (entry.is_regular_file()) extractedBytes += entry.file_size();
        continue;
      }
      EXPECT_TRUE(relative == "a" || relative == "a/b" || relative == "hostile.tar.zst") << c.what << ": " << relative;
    }
    // Entries before the refused one may already be unpacked, so the target need not be empty, but
    // the bytes in it must stay within the total cap.
    EXPECT_LE(extractedBytes, kLimits.maxTotalBytes) << c.what;
    // An absolute path would land outside the temporary folder, where the walk cannot see it.
    EXPECT_FALSE(fs::exists("/tmp/pelvaro-evil"));
  }
}

TEST(ArchiveTests, UnreadableArchivesAndMissingTargetsHaveTheirOwnKinds) {
  TemporaryDirectory dir;
  writeTextFile(dir / "photo.pelvarobackup", "\xFF\xD8\xFF\xE0 not an archive at all");
  testing::writeRawArchive(dir / "good.tar.zst", {fileEntry("Index.sqlite", std::string(100000, 'd'))});
  const auto whole = readTextFile(dir / "good.tar.zst");
  // Both cuts keep the start of the compressed stream, so the file is still recognised as an
  // archive and counts as damaged, unlike the text above, which is unreadable.
  writeTextFile(dir / "cut.tar.zst", whole.substr(0, whole.size() / 2));
  writeTextFile(dir / "start.tar.zst", whole.substr(0, 12));
  fs::create_directory(dir / "target");
  // The last row pairs an intact archive with a missing folder, so only the target can be the
  // cause of its error.
  const struct {
    fs::path archive;
    fs::path target;
    Kind kind;
  } cases[] = {
      {dir / "photo.pelvarobackup", dir / "target", Kind::unreadable},
      {dir / "missing.tar.zst", dir / "target", Kind::unreadable},
      {dir / "cut.tar.zst", dir / "target", Kind::damaged},
      {dir / "start.tar.zst", dir / "target", Kind::damaged},
      {dir / "good.tar.zst", dir / "no-such-folder", Kind::targetUnavailable},
  };
  for (const auto& c : cases) {
    try {
      archive::extractTarZstd(c.archive, c.target, kLimits);
      ADD_FAILURE() << c.archive << ": extracted";
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.archive << ": " << error.what();
    }
  }
}

// A reader learns what an archive declares from an entry written first, before
// it unpacks anything, even when the rest is cut off; unpacking then stops as
// soon as a top-level name holds more than declared.
TEST(ArchiveTests, ALeadingEntryIsReadAloneAndDeclaredSizesStopTheExtraction) {
  TemporaryDirectory dir;
  // Incompressible, so that the compressed stream has many blocks to cut.
  std::string index(1 << 20, '\0');
  std::uint32_t state = 1;
  // A small generator with a fixed start, so each run gets the same bytes. Unsigned arithmetic
  // wraps at 32 bits, and the top eight bits become the character: the first state is 1664525 +
  // 1013904223 = 1015568748, which gives 60.
  for (auto& c : index) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  writeTextFile(dir / "source" / "Index.sqlite", index);
  writeTextFile(dir / "source" / "Manifest.json", "{\"size\": 1}");
  // The last argument puts the manifest in front of the database. Without it, the half kept below
  // might end before the manifest is reached.
  archive::writeTarZstd(dir / "source", dir / "whole.tar.zst", {}, {}, {"Manifest.json"});
  const auto whole = readTextFile(dir / "whole.tar.zst");
  writeTextFile(dir / "cut.tar.zst", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(archive::readTarZstdEntry(dir / "cut.tar.zst", "Manifest.json", 1024), "{\"size\": 1}");
  // An entry that is not there is an ordinary answer, not an error.
  EXPECT_EQ(archive::readTarZstdEntry(dir / "whole.tar.zst", "Other.json", 1024), std::nullopt);
  try {
    // The manifest has 11 bytes. A limit of 4 must lead to an error, not to a shortened text.
    archive::readTarZstdEntry(dir / "whole.tar.zst", "Manifest.json", 4);
    ADD_FAILURE() << "read beyond the limit";
  } catch (const ArchiveError& error) {
    EXPECT_EQ(error.kind(), Kind::refused);
  }

  testing::writeRawArchive(dir / "bomb.tar.zst", {fileEntry("Index.sqlite", "db"), zeroFileEntry("Thumbnails/1", 3000),
                                                  zeroFileEntry("Thumbnails/2", 3000)});
  auto limits = kLimits;
  // Counts all files below the name together: the first 3000 bytes fit, the second file would make
  // 6000. The other limits are far away, so only this one can stop the extraction.
  limits.maxBytesBelow = {{"Thumbnails", 4000}};
  fs::create_directory(dir / "target");
  try {
    archive::extractTarZstd(dir / "bomb.tar.zst", dir / "target", limits);
    ADD_FAILURE() << "extracted beyond what was declared";
  } catch (const ArchiveError& error) {
    EXPECT_EQ(error.kind(), Kind::beyondDeclared) << error.what();
  }
  // What was unpacked before the stop stays, complete; the file that would go beyond the sum
  // leaves no trace, not even a partial one.
  EXPECT_EQ(listing(dir / "target"),
            (std::vector<std::string>{"Index.sqlite=db", "Thumbnails", "Thumbnails/1=" + std::string(3000, '\0')}));
}

TEST(ArchiveTests, WritingFailsIntoAMissingFolderAndBothDirectionsStopWhenAsked) {
  TemporaryDirectory dir;
  writeTextFile(dir / "source" / "Index.sqlite", "db");
  try {
    // The writer does not create missing parent folders.
    archive::writeTarZstd(dir / "source", dir / "missing" / "out.tar.zst");
    ADD_FAILURE() << "written";
  } catch (const ArchiveError& error) {
    EXPECT_EQ(error.kind(), Kind::createFailed);
  }
  std::stop_source stop;
  // Requested before the calls, so the outcome does not depend on timing.
  stop.request_stop();
  EXPECT_THROW(archive::writeTarZstd(dir / "source", dir / "out.tar.zst", {}, stop.get_token()), CancellationError);
  // Written again without a token to the same path, so that the extraction below has a complete
  // archive and can fail only because of the stop.
  archive::writeTarZstd(dir / "source", dir / "out.tar.zst");
  fs::create_directory(dir / "target");
  EXPECT_THROW(archive::extractTarZstd(dir / "out.tar.zst", dir / "target", kLimits, stop.get_token()),
               CancellationError);
}

// /dev/full fails every write with ENOSPC, as a full disk does. A small
// archive leaves the compressor only at its end, where libarchive does not
// pass the failure on; a large one also while the entries are written.
TEST(ArchiveTests, WritingOnAFullDiskIsToldAsSuchWheneverTheBytesLeave) {
  TemporaryDirectory dir;
  writeTextFile(dir / "small" / "Manifest.json", "{}");
  // The fixed seed makes runs repeatable. Such noise hardly shrinks, so about 1 MiB has to leave
  // the compressor while the entry is still being written.
  std::minstd_rand random(7);
  std::string noise(1 << 20, '\0');
  for (auto& byte : noise) byte = static_cast<char>(random());
  writeTextFile(dir / "large" / "Thumbnails" / "01" / "1.jpg", noise);
  // The writer makes its output private, as the round trip shows. A device must be exempt, or a
  // run with enough rights would change /dev/full for the whole system.
  const auto before = fs::status(kFull).permissions();
  for (const char* folder : {"small", "large"}) {
    try {
      archive::writeTarZstd(dir / folder, kFull);
      ADD_FAILURE() << folder << ": written";
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.kind(), Kind::noSpace) << folder << ": " << error.what();
    }
  }
  EXPECT_EQ(fs::status(kFull).permissions(), before) << "the device keeps its mode";
}

// The free space to keep is checked before the first entry (with the archive's
// size) and before each file (with its size), so nothing that would not fit is
// begun.
TEST(ArchiveTests, ExtractionStopsBeforeTheDiskWouldKeepLessThanAskedFor) {
  TemporaryDirectory dir;
  testing::writeRawArchive(dir / "small.tar.zst", {fileEntry("Index.sqlite", "db")});
  testing::writeRawArchive(dir / "large.tar.zst",
                           {fileEntry("Index.sqlite", "db"), zeroFileEntry("Thumbnails/huge", 512ull << 20)});
  fs::create_directory(dir / "target");
  const auto free = fs::space(dir.path()).available;
  auto limits = kLimits;
  // Lifts the total cap to 1 TiB and, below, the cap for single files, so that the free space
  // alone decides.
  limits.maxTotalBytes = 1ull << 40;
  limits.maxFileBytesBelow.clear();
  // Other processes change the free space meanwhile: more than this disk
  // holds in the first case, 384 MiB freed in the second would spoil them.
  const struct {
    const char* what;
    fs::path archive;
    std::uint64_t keepFree;
  } cases[] = {
      {"no room even for the archive", dir / "small.tar.zst", free + (1ull << 40)},
      {"a file larger than the room left", dir / "large.tar.zst", free - (128ull << 20)},
  };
  // The second case leaves 128 MiB of room. Zeros compress to very little, so its archive passes
  // the first check and the small database fits; the file of 512 MiB is what must be stopped.
  for (const auto& c : cases) {
    fs::remove_all(dir / "target");
    fs::create_directory(dir / "target");
    limits.keepFreeBytes = c.keepFree;
    try {
      archive::extractTarZstd(c.archive, dir / "target", limits);
      ADD_FAILURE() << c.what << ": extracted";
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.kind(), Kind::noSpace) << c.what << ": " << error.what();
    }
    // The check comes before the file is created, so not even an empty one may be there.
    EXPECT_FALSE(fs::exists(dir / "target" / "Thumbnails" / "huge")) << c.what;
  }
}

}  // namespace
}  // namespace pelvaro
