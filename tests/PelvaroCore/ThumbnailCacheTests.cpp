/*
 * Exercises a cache that keeps one file per id in subfolders of a temporary directory, and the
 * face crops stored beside it. Most tests store through the cache and then look at the folder
 * itself, because leftovers of a failed or interrupted store cannot be seen through the cache.
 * Several put a file or folder in the way on purpose: reads then report a miss, while stores and
 * opening a given folder throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stop_token>
#include <thread>

#include "PelvaroCore/FaceCropCache.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "PelvaroCore/ThumbnailFileLimit.h"
#include "Platform/ImageServices.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;

Blob blobOf(std::string_view text) { return Blob(text.begin(), text.end()); }

class ThumbnailCacheTests : public ::testing::Test {
 protected:
  // Declared before the cache, whose path is built from it, and so destroyed after it. The extra
  // "Pelvaro" level gives the face crops a sibling folder inside the temporary directory.
  testing::TemporaryDirectory temp_;
  ThumbnailCache cache_{temp_ / "Pelvaro/Thumbnails"};
};

TEST_F(ThumbnailCacheTests, FileLayoutByLowByte) {
  // The folder is the low byte of the id in two hex digits, the file name the whole id in decimal:
  // 1234 is 0x4d2, so "d2/1234.jpg". Of -1 the low byte is ff, and the sign stays in the name.
  const struct {
    std::int64_t id;
    const char* relative;
  } cases[] = {{0, "00/0.jpg"},     {5, "05/5.jpg"},       {255, "ff/255.jpg"},
               {256, "00/256.jpg"}, {1234, "d2/1234.jpg"}, {-1, "ff/-1.jpg"}};
  for (const auto& c : cases) EXPECT_EQ(cache_.fileOf(c.id), cache_.directory() / c.relative) << c.id;
}

TEST_F(ThumbnailCacheTests, StoreReadReplaceAndRemove) {
  EXPECT_TRUE(fs::is_directory(cache_.directory()));
  EXPECT_FALSE(fs::exists(cache_.directory() / "d2"));
  EXPECT_FALSE(cache_.contains(1234));
  EXPECT_EQ(cache_.data(1234), std::nullopt);

  cache_.store(blobOf("first"), 1234);
  cache_.store(blobOf("other"), 210);  // same low byte: same folder
  EXPECT_TRUE(cache_.contains(1234));
  EXPECT_EQ(cache_.data(1234), blobOf("first"));
  cache_.store(blobOf("second"), 1234);
  EXPECT_EQ(cache_.data(1234), blobOf("second"));
  cache_.store(Blob{}, 7);
  EXPECT_EQ(cache_.data(7), Blob{}) << "an empty file is still a stored file";
  // Three stores went into this folder, one of them a replacement, so 1234.jpg and 210.jpg are all
  // that may be there.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_.directory() / "d2"), fs::directory_iterator()), 2)
      << "no temporary file stays behind";

  cache_.remove(1234);
  // Nothing was stored under this id and its folder does not exist; removing it must still not
  // throw. The same holds for 4242 in the list below.
  cache_.remove(99999);
  EXPECT_FALSE(cache_.contains(1234));
  const std::vector<std::int64_t> ids{210, 4242, 7};
  cache_.remove(ids);
  cache_.remove(std::vector<std::int64_t>{});
  EXPECT_FALSE(cache_.contains(210));
  EXPECT_FALSE(cache_.contains(7));
  EXPECT_TRUE(fs::is_directory(cache_.directory() / "d2")) << "folders stay after their last file";
}

TEST_F(ThumbnailCacheTests, MissingAreTheIdsWithoutAFileOrWithAnEmptyOne) {
  cache_.store(blobOf("a"), 1);
  cache_.store(blobOf("b"), 257);  // same folder as 1
  cache_.store(Blob{}, 2);
  cache_.store(blobOf("c"), -1);
  // 513 has the folder of 1 and 257 but no file in it; for 3, -2 and 4242 the folder itself is
  // missing.
  const std::vector<std::int64_t> ids{1, 2, 3, 257, 513, -1, -2, 4242};
  auto missing = cache_.missing(ids);
  // The test relies on no order of the result, so it sorts before comparing.
  std::ranges::sort(missing);
  EXPECT_EQ(missing, (std::vector<std::int64_t>{-2, 2, 3, 513, 4242})) << "an empty file, a whole folder missing";
  // Both queries must agree on each id. Id 2 counts as not contained because its file is empty,
  // although data() hands out an empty blob for such a file.
  for (const auto id : ids) EXPECT_EQ(std::ranges::count(missing, id) == 1, !cache_.contains(id)) << id;

  std::stop_source stop;
  stop.request_stop();
  // A stopped search returns an empty list, which looks just like "nothing is missing"; a caller
  // that acts on the result has to check the token first.
  EXPECT_TRUE(cache_.missing(ids, stop.get_token()).empty());
}

TEST_F(ThumbnailCacheTests, UnreadableFileIsAMiss) {
  fs::create_directories(cache_.fileOf(42));  // a folder where the file should be
  EXPECT_EQ(cache_.data(42), std::nullopt);
  // A file larger than any thumbnail is damaged, and never read whole.
  cache_.store(Blob(kMaxThumbnailFileBytes, 0xff), 43);
  EXPECT_TRUE(cache_.data(43).has_value());
  // One byte over the limit turns a hit into a miss, while a file of exactly the limit was still
  // read above.
  fs::resize_file(cache_.fileOf(43), kMaxThumbnailFileBytes + 1);
  EXPECT_EQ(cache_.data(43), std::nullopt);
}

TEST_F(ThumbnailCacheTests, FailedStoreLeavesNoTemporaryFile) {
  cache_.store(blobOf("old"), 3);
  fs::remove(cache_.fileOf(3));
  fs::create_directories(cache_.fileOf(3) / "blocker");  // a non-empty folder cannot be replaced by a file
  EXPECT_THROW(cache_.store(blobOf("new"), 3), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(cache_.fileOf(3) / "blocker"));
  // The one entry is the blocking folder "3.jpg" itself, so the failed store cleaned up its
  // temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_.directory() / "03"), fs::directory_iterator()), 1);

  std::ofstream(cache_.directory() / "0a") << "a file where the folder belongs";
  EXPECT_THROW(cache_.store(blobOf("x"), 10), fs::filesystem_error);
}

TEST_F(ThumbnailCacheTests, OpeningKeepsFilesAndRefusesAFile) {
  cache_.store(blobOf("kept"), 1);
  EXPECT_EQ(ThumbnailCache(cache_.directory()).data(1), blobOf("kept"));
  std::ofstream(temp_ / "file") << "x";
  EXPECT_THROW(ThumbnailCache(temp_ / "file"), fs::filesystem_error);
  EXPECT_THROW(ThumbnailCache(temp_ / "file" / "below"), fs::filesystem_error);
}

TEST_F(ThumbnailCacheTests, DefaultFoldersAndFallbacks) {
  const char* previous = std::getenv("XDG_CACHE_HOME");
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", (temp_ / "cache").c_str(), 1);
  EXPECT_EQ(ThumbnailCache::defaultDirectory(), temp_ / "cache/Pelvaro/Thumbnails");
  EXPECT_FALSE(fs::exists(ThumbnailCache::defaultDirectory())) << "asking for the folder does not create it";
  EXPECT_EQ(ThumbnailCache::openThumbnails().directory(), temp_ / "cache/Pelvaro/Thumbnails");

  fs::remove_all(temp_ / "cache/Pelvaro/Thumbnails");
  std::ofstream(temp_ / "cache/Pelvaro/Thumbnails") << "in the way";
  const auto fallback = ThumbnailCache::openThumbnails();
  // With a file in the way, opening does not throw but gives a usable folder of the same name
  // somewhere else.
  EXPECT_EQ(fallback.directory().filename(), "Thumbnails");
  EXPECT_NE(fallback.directory(), temp_ / "cache/Pelvaro/Thumbnails");
  EXPECT_TRUE(fs::is_directory(fallback.directory()));
  // The environment belongs to the whole process, so later tests would otherwise look into this
  // test's deleted folder.
  if (saved)
    ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(ThumbnailCacheTests, FaceCropsLieBesideTheThumbnailsAsJpegFiles) {
  const auto faces = FaceCropCache::open(cache_);
  ASSERT_TRUE(faces.has_value());
  EXPECT_EQ(faces->files().directory(), temp_ / "Pelvaro/Faces");
  fs::create_directories(temp_ / "blocked");
  std::ofstream(temp_ / "blocked/Faces") << "x";
  // The thumbnails' folder can be created here, but a file holds the place of "Faces"; opening
  // then returns nothing instead of throwing.
  EXPECT_FALSE(FaceCropCache::open(ThumbnailCache(temp_ / "blocked/Thumbnails")).has_value());

  RgbaImage crop(40, 30);
  // Red rises by 6 per column up to 39 * 6 = 234, which still fits into a byte.
  for (int y = 0; y < crop.height; ++y)
    for (int x = 0; x < crop.width; ++x) crop.pixel(x, y)[0] = static_cast<std::uint8_t>(x * 6);
  ASSERT_TRUE(faces->store(crop, 1234));
  EXPECT_TRUE(fs::exists(faces->files().directory() / "d2/1234.jpg"));
  const auto decoded = ImageServices::thumbnail(*faces->data(1234), 100, ThumbnailOrigin::decodeImage);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(40, 30));
  // The decoded image has three bytes per pixel, so this is the red of the last pixel in the first
  // row. JPEG is lossy, hence the tolerance.
  EXPECT_NEAR(decoded->pixels[39 * 3], 234, 8) << "red grows to the right";

  RgbaImage malformed(4, 4);
  // A 4 x 4 RGBA image needs 64 bytes; with 3 the store must refuse it and leave no file.
  malformed.pixels.resize(3);
  EXPECT_FALSE(faces->store(malformed, 7));
  EXPECT_FALSE(faces->data(7).has_value());

  const std::int64_t ids[] = {1234};
  faces->remove(ids);
  EXPECT_FALSE(faces->data(1234).has_value());
}

TEST_F(ThumbnailCacheTests, ConcurrentReadersNeverSeeAHalfWrittenFile) {
  const Blob small(1000, 0xAA);
  const Blob large(200'000, 0x55);
  // Stored before the writer starts, so that even the first read finds a file. The two blobs
  // differ in length and in every byte, which makes any mixture of them visible.
  cache_.store(small, 9);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) cache_.store(i % 2 ? small : large, 9);
    done = true;
  });
  while (!done) {
    const auto read = cache_.data(9);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(*read == small || *read == large);
  }
  writer.join();
}

// A process killed mid-store leaves its temporary file; the next start removes
// it, but never a store's of this run, a thumbnail or anything else.
TEST_F(ThumbnailCacheTests, StrayTemporaryFilesFromAnEarlierRunAreRemoved) {
  cache_.store(blobOf("jpeg"), 1234);
  const auto folder = cache_.directory() / "d2";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto write = [](const fs::path& file, fs::file_time_type time) {
    std::ofstream(file) << "x";
    fs::last_write_time(file, time);
  };
  write(folder / ".1234.jpg.3F2504E0-4F89-41D3-9A0C-0305E82C3301.tmp", old);
  fs::create_directories(cache_.directory() / "07");
  write(cache_.directory() / "07/.7.jpg.A.tmp", old);
  write(folder / ".1234.jpg.B.tmp", fs::file_time_type::clock::now());  // a store running now
  write(folder / "notiz.tmp", old);
  write(folder / ".versteckt", old);

  // Files older than this moment count as left over. The two seconds leave room for coarse file
  // times, so that the "B" file written just now is on the newer side.
  const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(2);
  cache_.removeStrayTemporaryFiles(started);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(cache_.directory()))
    if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), cache_.directory()).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"d2/.1234.jpg.B.tmp", "d2/.versteckt", "d2/1234.jpg", "d2/notiz.tmp"}));
}

}  // namespace
}  // namespace pelvaro
