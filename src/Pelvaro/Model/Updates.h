#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Pelvaro/Model/DesktopServices.h"
#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/SoftwareUpdater.h"
#include "Platform/Configuration.h"
#include "Platform/SettingsStore.h"

namespace pelvaro {

enum class UpdatesProperty { canCheck };

// The application's one door to the updater: it decides whether the updater
// starts at all, keeps it, and mirrors whether a check can start now into
// `canCheck`, which enables "Nach Updates suchen …" and "Jetzt suchen".
// Without a feed address and a signing key in the configuration nothing can be
// verified, so the updater never starts and no check is offered. Main thread only.
class Updates final : public Observable<UpdatesProperty> {
 public:
  struct Environment {
    MainExecutor* executor = nullptr;
    SettingsStore* settings = nullptr;
    // Shows the folder of a saved package; without it the folder is not shown.
    DesktopServices* desktop = nullptr;
    // "SUFeedURL" (https) and "SUPublicEDKey" (Base64 of the 32-byte Ed25519 key).
    Configuration configuration;
    // A test run (PELVARO_TEST_MODE set): the updater is never started.
    bool testRun = false;
    // The running build's version for people and its build version, which the
    // feed's versions are compared with.
    std::optional<std::string> shortVersion;
    std::optional<std::string> buildVersion;
    std::filesystem::path temporaryDirectory;
    std::filesystem::path downloadsDirectory;

    // Fills in the test-run flag and the private temporary folder.
    static Environment standard(MainExecutor& executor, SettingsStore& settings, Configuration configuration);
  };

  explicit Updates(Environment environment);
  ~Updates();

  bool canCheck() const { return canCheck_; }
  bool isConfigured() const { return isConfigured_; }
  SoftwareUpdater& controller() { return *controller_; }
  // The check the user asked for ("Jetzt suchen", "Nach Updates suchen …").
  void checkForUpdates() { controller_->checkForUpdates(); }
  // The version as the settings show it.
  const std::string& versionText() const { return versionText_; }

 private:
  void refreshCanCheck();

  bool canCheck_ = false;
  bool isConfigured_ = false;
  std::string versionText_;
  MainExecutor& executor_;
  std::unique_ptr<SoftwareUpdater> controller_;
  std::optional<int> observation_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "<short version> (<build version>)", "?" for either that is missing or empty.
std::string appVersionString(const std::optional<std::string>& shortVersion,
                             const std::optional<std::string>& buildVersion);

}  // namespace pelvaro
