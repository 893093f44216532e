#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/DesktopServices.h"
#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/Observable.h"
#include "Platform/Ed25519.h"
#include "Platform/Http/Appcast.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/SettingsStore.h"

namespace pelvaro {

enum class SoftwareUpdaterProperty { canCheckForUpdates, automaticallyChecksForUpdates, session };

// Looks for new versions of the application in an update feed and fetches
// them. A package is offered only after its Ed25519 signature matched the
// configured key; it is then saved in the downloads folder and that folder is
// shown, since a package of the system's package manager cannot be installed
// from inside the running application.
//
// Lives on the main thread. The feed check and the download run on a worker
// thread of their own; results come back through the executor.
class SoftwareUpdater final : public Observable<SoftwareUpdaterProperty> {
 public:
  struct Settings {
    std::string feedURL;
    ed25519::PublicKey publicKey{};
    // The running build's version, compared with the feed's versions.
    std::string currentVersion;
    std::filesystem::path temporaryDirectory;
    // Where verified packages are saved (made when missing).
    std::filesystem::path downloadsDirectory;
  };

  // What the updater has to tell the user, from a check until the user closes it.
  struct Session {
    enum class Case { checking, upToDate, available, downloading, downloaded, failed };
    Case kind = Case::checking;
    // The user asked for the check (else it ran on its own and shows only a
    // release it found).
    bool userInitiated = true;
    std::optional<AppcastItem> item;  // available, downloading, downloaded
    double fraction = 0;              // downloading
    std::filesystem::path file;       // downloaded: the saved package
    std::string message;              // failed: the text to show

    friend bool operator==(const Session&, const Session&) = default;
  };

  // The setting that holds whether the updater checks on its own at start.
  static constexpr const char* kAutomaticChecksKey = "SUEnableAutomaticChecks";

  SoftwareUpdater(MainExecutor& executor, SettingsStore& settings, Settings updaterSettings, DesktopServices* desktop);
  // Stops a running check or download and waits for it to end (a download
  // leaves no half-written package behind).
  ~SoftwareUpdater();
  SoftwareUpdater(const SoftwareUpdater&) = delete;
  SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

  // From now on checks can run; with automatic checks on, one starts at once.
  void start();
  bool started() const { return started_; }

  // A check or download runs (until its thread has handed back its outcome).
  bool isWorking() const { return task_.has_value(); }
  // Started, and neither a check, a download nor a session waiting for the user.
  bool canCheckForUpdates() const { return canCheck_; }

  // On unless the user switched it off; kept in the user's settings.
  bool automaticallyChecksForUpdates() const;
  void setAutomaticallyChecksForUpdates(bool checks);

  // A check the user asked for; does nothing unless `canCheckForUpdates`.
  void checkForUpdates();
  // Fetches the release of an `available` session.
  void downloadUpdate();
  // The user closed what the session showed; a running check or download stops.
  void dismiss();
  const std::optional<Session>& session() const { return session_; }

 private:
  void check(bool userInitiated);
  void checkEnded(bool userInitiated, std::optional<AppcastItem> item, std::exception_ptr error);
  void downloadEnded(std::filesystem::path file, std::exception_ptr error);
  void showFraction(double fraction);
  void finishTask();
  void setSession(std::optional<Session> session);
  void refreshCanCheck();

  MainExecutor& executor_;
  SettingsStore& settings_;
  Settings updaterSettings_;
  DesktopServices* desktop_;
  std::shared_ptr<HttpClient> http_ = std::make_shared<HttpClient>();
  bool started_ = false;
  bool canCheck_ = false;
  std::optional<Session> session_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The running check's or download's work, and whether it was asked to stop.
  std::optional<std::uint64_t> task_;
  bool taskStopped_ = false;
  // Last: its thread is joined before the rest goes.
  BackgroundTasks tasks_;
};

}  // namespace pelvaro
