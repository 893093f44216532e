#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "ManualScheduler.h"
#include "Pelvaro/Model/ThumbnailLoader.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;
using Image = ThumbnailLoader::Image;

class ThumbnailLoaderTests : public ::testing::Test {
 protected:
  void store(std::int64_t id, const std::vector<std::uint8_t>& bytes) { cache_.store(bytes, id); }

  // Runs one request to its end on the test's main thread.
  std::optional<Image> load(std::int64_t id) {
    std::optional<Image> result;
    auto request = loader_.image(id, [&](Image image) { result = std::move(image); });
    executor_.runUntil([&] { return result.has_value(); });
    return result;
  }

  testing::TemporaryDirectory temp_;
  ThumbnailCache cache_{temp_ / "Thumbnails"};
  testing::QueueExecutor executor_;
  ThumbnailLoader loader_{cache_, executor_};
};

TEST_F(ThumbnailLoaderTests, MissingFileGivesNothingUntilItIsWritten) {
  EXPECT_EQ(load(7), Image{});
  EXPECT_EQ(loader_.memory().size(), 0u);

  store(7, testing::makeJPEG(256, 171));
  const auto image = load(7);
  ASSERT_TRUE(image && *image);
  EXPECT_EQ((*image)->width, 256);
  EXPECT_EQ((*image)->height, 171);
  ASSERT_TRUE((*image)->isWellFormed());
  // The flat grey of the fixture, opaque.
  const std::uint8_t* pixel = (*image)->pixel(100, 80);
  EXPECT_NEAR(pixel[0], 90, 2);
  EXPECT_NEAR(pixel[2], 90, 2);
  EXPECT_EQ(pixel[3], 255);
  EXPECT_EQ(loader_.memory().peek(7), *image);
}

// What a crash can leave of a thumbnail that had not reached the disk: its
// file goes and the owner is told, so that the photo is fetched again.
TEST_F(ThumbnailLoaderTests, FilesThatAreNoImageAreDeletedAndTold) {
  std::vector<std::int64_t> told;
  loader_.setUndecodableHandler([&](std::int64_t id) { told.push_back(id); });
  store(3, {'n', 'o', ' ', 'j', 'p', 'e', 'g'});
  auto truncated = testing::makeJPEG(64, 64);
  truncated.resize(truncated.size() / 2);
  store(4, truncated);
  store(5, {});
  store(7, testing::photoThumbnail(1.0 / 3));
  for (const std::int64_t id : {3, 4, 5, 6, 7}) {
    EXPECT_EQ(load(id), Image{}) << id;
    EXPECT_FALSE(std::filesystem::exists(cache_.fileOf(id))) << id;
  }
  EXPECT_EQ(loader_.memory().size(), 0u);
  // A missing file (6) is no news: the photo waits for its thumbnail anyway.
  EXPECT_THAT(told, ElementsAre(3, 4, 5, 7));
  store(3, testing::makeJPEG(10, 10));
  EXPECT_NE(load(3), Image{});
}

TEST_F(ThumbnailLoaderTests, SecondRequestIsServedFromMemoryAtOnce) {
  store(5, testing::makeJPEG(32, 16));
  const auto first = load(5);
  cache_.remove(5);
  Image second;
  auto request = loader_.image(5, [&](Image image) { second = std::move(image); });
  EXPECT_FALSE(request.isActive());
  EXPECT_EQ(second, *first);  // the same object, without a file to read
}

TEST_F(ThumbnailLoaderTests, CancelledRequestStoresNothingAndNeverCallsBack) {
  store(9, testing::makeJPEG(32, 32));
  bool called = false;
  auto request = loader_.image(9, [&](Image) { called = true; });
  request.cancel();
  // A second request for another id tells us the workers have moved on.
  store(10, testing::makeJPEG(8, 8));
  ASSERT_NE(load(10), Image{});
  executor_.runPending();
  EXPECT_FALSE(called);
  EXPECT_EQ(loader_.memory().peek(9), nullptr);

  // Dropping the handle cancels as well.
  {
    auto dropped = loader_.image(9, [&](Image) { called = true; });
  }
  ASSERT_NE(load(10), Image{});
  EXPECT_FALSE(called);
}

TEST_F(ThumbnailLoaderTests, ParallelRequestsForOneIdBothGetAnImage) {
  store(11, testing::makeJPEG(40, 30));
  Image a, b, last;
  auto first = loader_.image(11, [&](Image image) { last = a = std::move(image); });
  auto second = loader_.image(11, [&](Image image) { last = b = std::move(image); });
  executor_.runUntil([&] { return a && b; });
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);  // each decoded the file itself
  EXPECT_EQ(loader_.memory().size(), 1u);
  EXPECT_EQ(loader_.memory().peek(11), last);  // whichever finished last replaced the other
}

TEST(ThumbnailMemoryTests, KeepsTheMostRecentlyUsedWithinItsLimit) {
  ThumbnailLoader::Memory memory(2);
  auto picture = [] { return std::make_shared<const RgbaImage>(); };
  memory.insert(1, picture());
  memory.insert(2, picture());
  ASSERT_NE(memory.peek(1), nullptr);  // 1 is now the most recent
  memory.insert(3, picture());
  EXPECT_EQ(memory.size(), 2u);
  EXPECT_EQ(memory.peek(2), nullptr);
  EXPECT_NE(memory.peek(1), nullptr);
  EXPECT_NE(memory.peek(3), nullptr);
  memory.insert(3, picture());  // replacing is no second entry
  EXPECT_EQ(memory.size(), 2u);
}

TEST(ThumbnailMemoryTests, KeepsItsPixelsWithinTheByteLimit) {
  // 10 x 10 pixels are 400 bytes; the limit holds two and a half of them.
  ThumbnailLoader::Memory memory(100, 1000);
  auto picture = [](int side) { return std::make_shared<const RgbaImage>(side, side); };
  memory.insert(1, picture(10));
  memory.insert(2, picture(10));
  ASSERT_NE(memory.peek(1), nullptr);
  memory.insert(3, picture(10));  // the least recently used goes, though the count allows more
  EXPECT_EQ(memory.peek(2), nullptr);
  EXPECT_EQ(memory.size(), 2u);
  EXPECT_EQ(memory.bytes(), 800u);

  memory.insert(1, picture(5));  // a replacement counts its own size, not the old one's
  EXPECT_EQ(memory.bytes(), 500u);
  memory.insert(4, picture(10));
  EXPECT_EQ(memory.size(), 3u);
  EXPECT_EQ(memory.bytes(), 900u);

  // One picture larger than the whole limit is not kept and drops nothing.
  memory.insert(5, picture(16));
  EXPECT_EQ(memory.peek(5), nullptr);
  EXPECT_EQ(memory.size(), 3u);

  memory.remove(4);
  memory.remove(404);
  EXPECT_EQ(memory.bytes(), 500u);
}

}  // namespace
}  // namespace pelvaro
