#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/App/QtBackupFileChooser.h"
#include "Pelvaro/App/QtDesktop.h"
#include "Pelvaro/App/QtFolderChooser.h"
#include "Pelvaro/App/QtMainExecutor.h"
#include "Pelvaro/App/QtScheduler.h"
#include "Pelvaro/App/QtTranslations.h"
#include "Pelvaro/App/Relaunch.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/App/TerminationSignals.h"
#include "Pelvaro/App/UpdateDialogs.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "Pelvaro/Model/Library.h"
#include "Pelvaro/Model/Updates.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Configuration.h"
#include "Platform/InstanceLock.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/SettingsStore.h"

namespace {

// A previous instance that is still ending (after a restore, say) gets this long
// to let go of the index.
constexpr auto kInstanceWait = std::chrono::seconds(10);

// Tells the log when the window is first painted, so that a launch can be timed
// from outside (bench/FirstPaintBench).
class FirstPaintNote final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      pelvaro::log::info("App", "Fenster gezeichnet");
      watched->removeEventFilter(this);
    }
    return false;
  }
};

// How long the model may take to end once the window has closed. A decode of a
// large HEIF photo cannot be interrupted and may take seconds; the process does
// not wait for it. Nothing is lost: every index write is a transaction, and
// thumbnails and settings are written beside their place and renamed.
constexpr auto kTeardownLimit = std::chrono::milliseconds(800);

// Ends the process when the teardown started by `arm` has not finished within
// its limit; the destructor, run once everything else has ended, lets it go.
class TeardownDeadline {
 public:
  TeardownDeadline() = default;
  TeardownDeadline(const TeardownDeadline&) = delete;
  TeardownDeadline& operator=(const TeardownDeadline&) = delete;
  ~TeardownDeadline() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    endedChanged_.notify_all();
  }

  void arm(int status) {
    watcher_ = std::jthread([this, status] {
      std::unique_lock lock(mutex_);
      if (endedChanged_.wait_for(lock, kTeardownLimit, [this] { return ended_; })) return;
      pelvaro::log::info("App", "Beendet, ohne auf laufende Arbeiten zu warten");
      std::_Exit(status);
    });
  }

 private:
  std::mutex mutex_;  // guards ended_
  std::condition_variable endedChanged_;
  bool ended_ = false;
  std::jthread watcher_;
};

int fail(const QString& title, const QString& message) {
  QMessageBox box(QMessageBox::Critical, title, title);
  box.setInformativeText(message);
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.exec();
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Qt has taken over the locale by now; texts and files are UTF-8 throughout.
  std::setlocale(LC_ALL, "");
  QApplication::setApplicationName(QStringLiteral("Pelvaro"));
  QApplication::setApplicationVersion(QStringLiteral(PELVARO_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("pelvaro"));
  pelvaro::installGermanTranslations(application);
  pelvaro::useIconThemeFallback();
  QApplication::setQuitOnLastWindowClosed(true);

  using namespace pelvaro;
  // From the very start, so that a session ending while a start alert waits for
  // its answer ends the process too: the alert closes like the window would.
  TerminationSignals terminationSignals([] { QApplication::closeAllWindows(); });
  std::optional<InstanceLock> lock;
  std::optional<JsonSettingsStore> settings;
  try {
    lock = InstanceLock::acquire(PelvaroDatabase::supportDirectory() / "Pelvaro.lock", kInstanceWait);
    settings.emplace(paths::configHome() / "Pelvaro" / "settings.json");
  } catch (const std::exception& error) {
    return fail(QStringLiteral("Pelvaro kann nicht starten"), QString::fromStdString(failureMessage(error, "App")));
  }
  if (!lock) {
    return fail(QStringLiteral("Pelvaro läuft bereits"),
                QStringLiteral("Beende das andere Pelvaro-Fenster und starte Pelvaro dann neu."));
  }

  TeardownDeadline teardown;
  QtMainExecutor executor;
  QtScheduler scheduler;
  QtFolderChooser folderChooser;
  QtBackupFileChooser backupChooser;

  QtDesktop desktop;
  auto configuration =
      Configuration::load(Configuration::defaultFiles(QApplication::applicationDirPath().toStdString()));
  // The window raised after a browser sign-in.
  QWidget* signedInWindow = nullptr;
  std::optional<Library> library;
  std::optional<Updates> updates;
  try {
    auto environment = Library::Environment::standard(executor, scheduler, *settings, std::move(configuration));
    environment.folderChooser = &folderChooser;
    environment.backupChooser = &backupChooser;
    environment.instanceLock = &*lock;
    environment.relaunch = relaunchApplication;
    environment.appVersion = QCoreApplication::applicationVersion().toStdString();

    environment.desktop = &desktop;
    auto updatesEnvironment = Updates::Environment::standard(executor, *settings, environment.configuration);
    // A browser sign-in opens its page in the desktop's browser (asked from the
    // sign-in's thread, so through the event loop) and brings Pelvaro back after.
    environment.accounts.openURL = [&executor](const std::string& url) {
      executor.post([url] { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); });
    };
    environment.accounts.activate = [&signedInWindow] {
      if (!signedInWindow) return;
      signedInWindow->raise();
      signedInWindow->activateWindow();
    };
    library.emplace(std::move(environment));

    updatesEnvironment.desktop = &desktop;
    updatesEnvironment.shortVersion = PELVARO_VERSION;
    updatesEnvironment.buildVersion = PELVARO_BUILD_NUMBER;
    // The desktop's downloads folder as the user's user-dirs name it.
    auto downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    updatesEnvironment.downloadsDirectory = (downloads.isEmpty() ? QDir::homePath() : downloads).toStdString();
    updates.emplace(std::move(updatesEnvironment));
  } catch (const std::exception& error) {
    return fail(QStringLiteral("Pelvaro kann nicht starten"), QString::fromStdString(failureMessage(error, "App")));
  }

  MainWindow window(*library);
  window.setUpdates(*updates);
  UpdateDialogs updateDialogs(updates->controller(), updates->versionText(), &window);
  signedInWindow = &window;
  folderChooser.setWindow(&window);
  backupChooser.setWindow(&window);

  desktop.setWindow(&window);
  FirstPaintNote firstPaint;
  window.installEventFilter(&firstPaint);
  window.show();
  const int status = application.exec();
  teardown.arm(status);
  return status;
}
