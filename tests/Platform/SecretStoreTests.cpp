/*
 * Checks saving, replacing, reading and removing secrets per service and account, and what happens
 * when no secret service can be reached. The latter needs a process of its own, so one test starts
 * this same binary again and runs the disabled test in it. The child's exit code carries the
 * result back.
 */
#include "Platform/SecretStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "PrivateKeyring.h"

namespace pelvaro {
namespace {

TEST(SecretStoreTests, SavesReplacesAndRemovesOneAccountOfOneService) {
  PELVARO_NEEDS_PRIVATE_KEYRING();
  const auto store = SecretStore::system("de.brumsted.pelvaro.tests");
  const auto other = SecretStore::system("de.brumsted.other");
  // Clears what an earlier run may have left, so that the next read starts from nothing.
  store->remove("dropbox");
  EXPECT_EQ(store->read("dropbox"), std::nullopt);

  store->save("dropbox", R"({"refreshToken":"eins"})", "Pelvaro – dropbox");
  store->save("dropbox", R"({"refreshToken":"zwei"})", "Pelvaro – dropbox");
  // Same account key under another service, to show below that neither the read nor the removal
  // crosses over.
  other->save("dropbox", "fremd", "Andere – dropbox");
  EXPECT_EQ(store->read("dropbox"), R"({"refreshToken":"zwei"})");
  EXPECT_EQ(store->read("google"), std::nullopt);

  store->remove("dropbox");
  store->remove("dropbox");  // nothing left: still quiet
  EXPECT_EQ(store->read("dropbox"), std::nullopt);
  // Another service's item of the same account key is never touched.
  EXPECT_EQ(other->read("dropbox"), "fremd");
  other->remove("dropbox");
}

TEST(SecretStoreTests, WithoutSecretServiceReadsNothingAndRefusesToSaveInGerman) {
  PELVARO_NEEDS_PRIVATE_KEYRING();
  // A child process whose session bus leads nowhere: libsecret connects once per process.
  const std::string command = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              " --gtest_filter=SecretStoreChild.* --gtest_also_run_disabled_tests >/dev/null 2>&1";
  // The link to the binary was resolved beforehand, because inside the shell /proc/self/exe would
  // name another program. An exit code of 0 means that no test in the child failed.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// The DISABLED_ prefix keeps this out of normal runs, where a service may well answer; the parent
// test turns it on by flag.
TEST(SecretStoreChild, DISABLED_NoServiceRun) {
  const auto store = SecretStore::system("de.brumsted.pelvaro.tests");
  EXPECT_EQ(store->read("google"), std::nullopt);
  try {
    store->save("google", "x", "Pelvaro – google");
    ADD_FAILURE() << "saved without a secret service";
  } catch (const KeychainError& error) {
    EXPECT_EQ(error.kind(), KeychainError::Kind::unavailable);
    EXPECT_NE(std::string(error.what()).find("kein Schlüsselbund-Dienst"), std::string::npos);
  }
  // Must stay quiet without a service: an exception here would fail the child.
  store->remove("google");
}

TEST(SecretStoreTests, OtherFailuresNameTheirStatus) {
  EXPECT_STREQ(KeychainError(KeychainError::Kind::failed, -25293).what(), "Schlüsselbund-Fehler -25293");
  EXPECT_STREQ(KeychainError(KeychainError::Kind::failed, 7).what(), "Schlüsselbund-Fehler 7");
}

}  // namespace
}  // namespace pelvaro
