#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Base64.h"
#include "Platform/FolderBookmark.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using testing::TemporaryDirectory;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Tests, EncodesAndDecodesStrictly) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode(bytes(c.plain)), c.encoded);
    EXPECT_EQ(base64::decode(c.encoded), bytes(c.plain)) << c.encoded;
  }
  const std::vector<std::uint8_t> all = [] {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 256; ++i) v.push_back(static_cast<std::uint8_t>(i));
    return v;
  }();
  EXPECT_EQ(base64::decode(base64::encode(all)), all);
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
  resolution = bookmark->resolve();
  ASSERT_TRUE(resolution.has_value());
  EXPECT_TRUE(resolution->stale);
  EXPECT_FALSE(FolderBookmark::create(folder).resolve()->stale);
}

TEST(FolderBookmarkTests, RefusesWhatIsNoReadableFolder) {
  TemporaryDirectory dir;
  std::filesystem::create_directory(dir / "a");
  { std::ofstream(dir / "file.jpg") << "x"; }
  EXPECT_THROW(FolderBookmark::create(dir / "missing"), FolderBookmarkError);
  EXPECT_THROW(FolderBookmark::create(dir / "file.jpg"), FolderBookmarkError);
  EXPECT_THROW(FolderBookmark::create("relative/folder"), FolderBookmarkError);

  const auto good = FolderBookmark::create(dir / "a").data();
  std::string text(good.begin(), good.end());
  const std::string broken[] = {"", "pelvaro-folder-bookmark 1\n", "pelvaro-folder-bookmark 1\n12\nx\n/a",
                                "pelvaro-folder-bookmark 2\n1\n2\n/a", "pelvaro-folder-bookmark 1\n1\n2\nrelative",
                                text.substr(0, text.size() - (dir / "a").string().size())};
  for (const auto& data : broken) EXPECT_FALSE(FolderBookmark::fromData(bytes(data)).has_value()) << data;
  EXPECT_TRUE(FolderBookmark::fromData(bytes(text)).has_value());
}

}  // namespace
}  // namespace pelvaro
