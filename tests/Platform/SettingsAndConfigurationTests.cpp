/*
 * Checks settings storage, layered configuration files and the lock that admits one running
 * instance. The settings store changes values in memory at once and leaves the file to a writer
 * thread, so the tests call flush() or destroy the store before they look at the file. A
 * replaceable write function lets them hold a write or make it fail at a chosen moment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Configuration.h"
#include "Platform/InstanceLock.h"
#include "Platform/SettingsStore.h"
#include "TemporaryDirectory.h"
#include "UnprivilegedChild.h"

namespace pelvaro {
namespace {

using testing::TemporaryDirectory;

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller goes on.
void writeText(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(SettingsStoreTests, ValuesPersistAndUnreadableFilesCountAsEmpty) {
  TemporaryDirectory dir;
  // The subfolder does not exist yet; the store has to create it for its first write.
  const auto file = dir / "Pelvaro" / "settings.json";
  {
    // Nothing is flushed here: leaving the scope destroys the store, which writes what is pending
    // before the file is read again.
    JsonSettingsStore store(file);
    EXPECT_TRUE(store.boolValue("collapsesSimilar", true));
    store.setValue("collapsesSimilar", false);
    store.setValue("slideshowSeconds", 5);
  }
  JsonSettingsStore reread(file);
  EXPECT_FALSE(reread.boolValue("collapsesSimilar", true));
  EXPECT_EQ(reread.value("slideshowSeconds"), nlohmann::json(5));
  // A value that is not a truth value reads as the fallback.
  EXPECT_TRUE(reread.boolValue("slideshowSeconds", true));

  writeText(file, "{ not json");
  JsonSettingsStore broken(file);
  EXPECT_EQ(broken.value("slideshowSeconds"), std::nullopt);
  // A store that began with an unreadable file must still accept changes and replace that file.
  broken.setValue("recognizesFaces", true);
  broken.flush();
  EXPECT_TRUE(JsonSettingsStore(file).boolValue("recognizesFaces", false));
  // No temporary files are left beside the settings.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

// A write function for the settings writer that can be held inside its write;
// it records the values each write stored.
class HeldSettingsWrites {
 public:
  // The returned function captures this object, so it must outlive the store that calls it; the
  // tests declare it before the store for that reason.
  JsonSettingsStore::WriteFile function() {
    return [this](const std::filesystem::path& file, const std::string& contents) {
      std::unique_lock lock(mutex_);
      // Announced before the wait, so that waitForStarts() can return while the write is still
      // held.
      ++started_;
      changed_.notify_all();
      // Up to a generous limit, so that a store waiting for its write fails
      // the test instead of hanging it.
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
      written_.push_back(nlohmann::json::parse(contents));
      // Released before the disk is touched, so that hold() and written() need not wait for the
      // file.
      lock.unlock();
      writeFileAtomically(file, contents);
    };
  }
  void hold(bool held) {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  // True as soon as at least that many writes have begun, finished or not; false after ten seconds
  // without them.
  bool waitForStarts(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= count; });
  }
  std::vector<nlohmann::json> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  // Counts writes on entry, while written_ grows only once the hold is over; during a held write
  // the two differ by one.
  int started_ = 0;
  std::vector<nlohmann::json> written_;
};

TEST(SettingsStoreTests, ChangesReturnWhileTheFileIsWrittenAndTheNewestValuesLand) {
  TemporaryDirectory dir;
  const auto file = dir / "settings.json";
  HeldSettingsWrites writes;
  // Set before the store exists, so that its very first write is caught.
  writes.hold(true);
  JsonSettingsStore store(file, writes.function());
  store.setValue("thumbnailSize", 100);
  // Without this wait the writer might start late and pick up a newer size, and the first write
  // would not hold 100.
  ASSERT_TRUE(writes.waitForStarts(1));
  // The first write is held: changes and reads go on without it.
  for (const int size : {120, 140, 160}) store.setValue("thumbnailSize", size);
  store.setValue("showsInspector", true);
  EXPECT_EQ(store.value("thumbnailSize"), nlohmann::json(160));

  writes.hold(false);
  store.flush();
  // The changes made during the held write end in one write of the newest values.
  const std::vector<nlohmann::json> expected{{{"thumbnailSize", 100}},
                                             {{"showsInspector", true}, {"thumbnailSize", 160}}};
  // Five changes give two writes: 100 alone, then one with 160 and the inspector flag. The sizes
  // 120 and 140 never reach the file.
  EXPECT_EQ(writes.written(), expected);
  EXPECT_EQ(JsonSettingsStore(file).value("thumbnailSize"), nlohmann::json(160));
}

TEST(SettingsStoreTests, TheStoreWritesWhatIsPendingBeforeItGoes) {
  TemporaryDirectory dir;
  const auto file = dir / "settings.json";
  HeldSettingsWrites writes;
  writes.hold(true);
  // Held by pointer, so that the test chooses the moment of destruction.
  auto store = std::make_unique<JsonSettingsStore>(file, writes.function());
  store->setValue("collapsesSimilar", true);
  ASSERT_TRUE(writes.waitForStarts(1));
  // Made while the first write is held, this value is still pending when the store is destroyed
  // and needs a second write.
  store->setValue("collapsesSimilar", false);
  writes.hold(false);
  store.reset();
  EXPECT_EQ(writes.written().size(), 2u);
  EXPECT_FALSE(JsonSettingsStore(file).boolValue("collapsesSimilar", true));
}

TEST(SettingsStoreTests, AFailedWriteKeepsTheValueAndTheNextChangeIsWritten) {
  TemporaryDirectory dir;
  const auto file = dir / "settings.json";
  bool fails = true;  // read and changed only by the writer thread
  JsonSettingsStore store(file, [&fails](const std::filesystem::path& path, const std::string& contents) {
    // The exchange returns the old value and leaves false behind, so just the first write throws.
    if (std::exchange(fails, false)) throw std::runtime_error("disk full");
    writeFileAtomically(path, contents);
  });
  store.setValue("recognizesFaces", true);
  store.flush();
  // flush() returns after a failed write as well; it does not promise that a file exists.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(store.boolValue("recognizesFaces", false));
  store.setValue("slideshowSeconds", 5);
  store.flush();
  const JsonSettingsStore reread(file);
  // The second write brings this value along although only the other one changed, because the
  // whole set is written each time.
  EXPECT_TRUE(reread.boolValue("recognizesFaces", false));
  EXPECT_EQ(reread.value("slideshowSeconds"), nlohmann::json(5));
}

TEST(ConfigurationTests, UserFileOverridesAndPlaceholdersCountAsMissing) {
  TemporaryDirectory dir;
  writeText(
      dir / "default.json",
      R"json({"GoogleClientID": "installed", "DropboxClientID": "$(DROPBOX_CLIENT_ID)", "MicrosoftClientID": "m"})json");
  writeText(dir / "user.json", R"({"GoogleClientID": "mine", "MicrosoftClientID": "  \n", "GoogleClientSecret": 7})");
  // Later files win, and a file that does not exist is passed over.
  const auto config = Configuration::load({dir / "default.json", dir / "missing.json", dir / "user.json"});
  EXPECT_EQ(config.string("GoogleClientID"), "mine");
  // In turn an unfilled placeholder, blank text, a number and an unknown key. The blank
  // MicrosoftClientID of the user file also hides the "m" of the default file instead of falling
  // back to it.
  for (const char* missing : {"DropboxClientID", "MicrosoftClientID", "GoogleClientSecret", "Nothing"})
    EXPECT_EQ(config.string(missing), std::nullopt) << missing;
}

TEST(InstanceLockTests, SecondHolderWaitsUntilTheFirstIsGone) {
  TemporaryDirectory dir;
  auto first = InstanceLock::acquire(dir / "instance.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(first.has_value());
  // The wait of 150 ms runs out and gives no lock, even though both attempts come from the same
  // process.
  EXPECT_FALSE(InstanceLock::acquire(dir / "instance.lock", std::chrono::milliseconds(150)).has_value());
  // Destroying the holder frees the lock, so the next attempt succeeds without any wait.
  first.reset();
  EXPECT_TRUE(InstanceLock::acquire(dir / "instance.lock", std::chrono::milliseconds(0)).has_value());
}

// A data folder that cannot be written is not another running instance.
TEST(InstanceLockTests, AFolderThatCannotBeWrittenIsNamedNotTakenForAnotherInstance) {
  TemporaryDirectory dir;
  testing::folderReadableByOthers(dir.path(), "Pelvaro");
  // All three outcomes come back as text, so a lock, a held lock and an error can be told apart by
  // one comparison.
  const auto outcome = testing::runAsUnprivilegedUser([&] {
    try {
      return std::string(
          InstanceLock::acquire(dir / "Pelvaro" / "Pelvaro.lock", std::chrono::milliseconds(0)) ? "locked" : "held");
    } catch (const InstanceLockError& error) {
      return std::string(error.what());
    }
  });
  EXPECT_TRUE(outcome.starts_with("Pelvaro kann im Ordner „" + (dir / "Pelvaro").string() + "“ nicht schreiben"))
      << outcome;
}

}  // namespace
}  // namespace pelvaro
