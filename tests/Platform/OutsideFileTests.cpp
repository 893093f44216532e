#include "Platform/OutsideFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <system_error>

#include "ImageFixtures.h"
#include "Platform/ImageServices.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using testing::makeJPEG;

// A photo may be replaced by anything between listing and reading. Each case
// must fail at once: a FIFO without a writer would hold a blocking open()
// forever, so the call runs on its own thread and a writer is let in should it
// hang.
TEST(OutsideFileTest, RefusesWhatIsNoRegularFileWithoutBlocking) {
  testing::TemporaryDirectory folder;
  testing::writeFile(folder / "photo.jpg", makeJPEG(64, 48));
  ASSERT_EQ(::mkfifo((folder / "fifo.jpg").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder / "photo.jpg", folder / "link.jpg");
  std::filesystem::create_directory(folder / "folder.jpg");

  const std::pair<const char*, int> cases[] = {
      {"fifo.jpg", EINVAL}, {"link.jpg", ELOOP}, {"folder.jpg", EINVAL}, {"missing.jpg", ENOENT}};
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const auto path = folder / name;
    auto opened = std::async(std::launch::async, [&] {
      try {
        const OutsideFile file(path);
        return 0;
      } catch (const std::system_error& error) {
        return error.code().value();
      }
    });
    auto thumbnail = std::async(std::launch::async, [&] {
      return ImageServices::thumbnail(path, 64, ThumbnailOrigin::decodeImage).has_value();
    });
    const bool finished = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                          thumbnail.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished) {
      for (int i = 0; i < 2; ++i) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "blocked";
    }
    EXPECT_EQ(opened.get(), expected);
    EXPECT_FALSE(thumbnail.get());
  }

  const OutsideFile photo(folder / "photo.jpg");
  EXPECT_EQ(photo.read(2), (std::vector<std::uint8_t>{0xFF, 0xD8}));
  EXPECT_EQ(photo.read(100, photo.size() - 2), (std::vector<std::uint8_t>{0xFF, 0xD9}));
  EXPECT_TRUE(ImageServices::thumbnail(folder / "photo.jpg", 64, ThumbnailOrigin::decodeImage));
}

}  // namespace
}  // namespace pelvaro
