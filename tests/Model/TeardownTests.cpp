#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "Connectors/ConnectorError.h"
#include "ModelFixture.h"
#include "Pelvaro/Model/TeardownDeadline.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;

// A source stuck in a call that does not heed cancellation, as a decode of a
// large HEIF photo is.
class StuckConnector final : public SourceConnector {
 public:
  SourceKind kind() const override { return SourceKind::localFolder; }
  ChangeBatch changes(const std::optional<std::string>&, std::stop_token) const override {
    entered.count_down();
    std::this_thread::sleep_for(30s);
    throw ConnectorError::unsupportedFormat();
  }
  std::vector<std::uint8_t> thumbnail(const std::string&, ThumbnailSize, std::stop_token) const override {
    throw ConnectorError::unsupportedFormat();
  }
  std::filesystem::path original(const std::string&, std::stop_token) const override {
    throw ConnectorError::unsupportedFormat();
  }
  bool providesDetails() const override { return false; }

  mutable std::latch entered{1};
};

class TeardownTests : public testing::ModelTest {};

// Quitting as the application does: the writes asked land first, then the rest
// of the model gets its limit and the process ends without the stuck call.
TEST_F(TeardownTests, QuittingKeepsTheWritesAskedAndDoesNotWaitForAStuckDecode) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer cannot start threads in a child forked from a threaded
  // process; the AddressSanitizer run covers this test.
  GTEST_SKIP() << "forks a threaded process";
#endif
  // Forked as it stands: the model and its threads live in the child only.
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto index = dir_.path() / "Index.sqlite";
  const auto quit = [&] {
    auto library = makeLibrary();
    addPhotos(*library, 1);
    const auto stuck = std::make_shared<StuckConnector>();
    library->syncs().runSync(1, stuck, "Bilder");
    stuck->entered.wait();
    // Another process holds the index longer than the teardown's limit.
    Connection other(index, Connection::Mode::readWrite);
    other.executeScript("BEGIN IMMEDIATE");
    std::jthread release([&other] {
      std::this_thread::sleep_for(1500ms);
      other.executeScript("COMMIT");
    });
    library->organizing().setHidden(true, {1});

    TeardownDeadline teardown(800ms);
    library->organizing().finishWrites();
    teardown.arm(0);
    library.reset();
    std::exit(1);  // the model ended only once the stuck call returned
  };
  EXPECT_EXIT(quit(), ::testing::ExitedWithCode(0), "");

  Connection reopened(index, Connection::Mode::readOnly);
  EXPECT_EQ(reopened.fetchOne<std::string>("PRAGMA integrity_check"), std::optional<std::string>("ok"));
  EXPECT_EQ(reopened.fetchOne<std::int64_t>("SELECT hidden FROM assets WHERE id = 1"), std::optional<std::int64_t>(1));
}

// Quitting right after a large write while a decode is stuck: the deadline
// ends the process without the decode, however short it is, but only after the
// orderly end has written all it writes: the thumbnail cache's clean-end
// record, and the index's log copied into it and cut to nothing.
TEST_F(TeardownTests, TheDeadlineNeverCutsTheOrderlyEnd) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "forks a threaded process";
#endif
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto log = dir_.path() / "Index.sqlite-wal";
  const auto record = dir_.path() / "Thumbnails" / ThumbnailCache::cleanEndRecordName;
  const auto quit = [&] {
    std::promise<void> looked;
    auto env = environment();
    // First called once the start's looks at the cache have ended.
    env.flushFileSystem = [&looked, first = std::make_shared<std::atomic<bool>>(true)](const std::filesystem::path&) {
      if (first->exchange(false)) looked.set_value();
    };
    auto library = makeLibrary(env);
    library->start();
    looked.get_future().wait();
    addPhotos(*library, 3000);
    const auto stuck = std::make_shared<StuckConnector>();
    library->syncs().runSync(1, stuck, "Bilder");
    stuck->entered.wait();

    TeardownDeadline teardown(1ms);
    library->end();
    teardown.arm(0);
    library.reset();
    std::exit(1);  // the model ended only once the stuck call returned
  };
  EXPECT_EXIT(quit(), ::testing::ExitedWithCode(0), "");

  EXPECT_TRUE(std::filesystem::exists(record));
  EXPECT_EQ(std::filesystem::file_size(log), 0u);
  auto library = makeLibrary();
  EXPECT_EQ(photosOf(*library, 1), 3000);
}

}  // namespace
}  // namespace pelvaro
