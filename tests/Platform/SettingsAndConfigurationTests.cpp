#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Configuration.h"
#include "Platform/InstanceLock.h"
#include "Platform/SettingsStore.h"
#include "TemporaryDirectory.h"
#include "UnprivilegedChild.h"

namespace pelvaro {
namespace {

using testing::TemporaryDirectory;

void writeText(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(SettingsStoreTests, ValuesPersistAndUnreadableFilesCountAsEmpty) {
  TemporaryDirectory dir;
  const auto file = dir / "Pelvaro" / "settings.json";
  {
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
  broken.setValue("recognizesFaces", true);
  EXPECT_TRUE(JsonSettingsStore(file).boolValue("recognizesFaces", false));
  // No temporary files are left beside the settings.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(ConfigurationTests, UserFileOverridesAndPlaceholdersCountAsMissing) {
  TemporaryDirectory dir;
  writeText(
      dir / "default.json",
      R"json({"GoogleClientID": "installed", "DropboxClientID": "$(DROPBOX_CLIENT_ID)", "MicrosoftClientID": "m"})json");
  writeText(dir / "user.json", R"({"GoogleClientID": "mine", "MicrosoftClientID": "  \n", "GoogleClientSecret": 7})");
  const auto config = Configuration::load({dir / "default.json", dir / "missing.json", dir / "user.json"});
  EXPECT_EQ(config.string("GoogleClientID"), "mine");
  for (const char* missing : {"DropboxClientID", "MicrosoftClientID", "GoogleClientSecret", "Nothing"})
    EXPECT_EQ(config.string(missing), std::nullopt) << missing;
}

TEST(InstanceLockTests, SecondHolderWaitsUntilTheFirstIsGone) {
  TemporaryDirectory dir;
  auto first = InstanceLock::acquire(dir / "instance.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(InstanceLock::acquire(dir / "instance.lock", std::chrono::milliseconds(150)).has_value());
  first.reset();
  EXPECT_TRUE(InstanceLock::acquire(dir / "instance.lock", std::chrono::milliseconds(0)).has_value());
}

// A data folder that cannot be written is not another running instance.
TEST(InstanceLockTests, AFolderThatCannotBeWrittenIsNamedNotTakenForAnotherInstance) {
  TemporaryDirectory dir;
  testing::folderReadableByOthers(dir.path(), "Pelvaro");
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
