#include <chrono>
#include <clocale>
#include <exception>
#include <optional>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

#include "FaceKit/BlasThreads.h"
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
#include "Pelvaro/Model/TeardownDeadline.h"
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

// How long the model's threads may take to end once the orderly end's writes
// are done: a decode or a network request under way is not waited for longer.
// Ending the process itself takes another 30 to 50 ms when a large decode
// holds its memory, so the process is gone well within half a second of the
// window closing.
constexpr auto kTeardownLimit = std::chrono::milliseconds(200);

int fail(const QString& title, const QString& message) {
  QMessageBox box(QMessageBox::Critical, title, title);
  box.setInformativeText(message);
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.exec();
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  pelvaro::quietenBlasThreads();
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
  // Before the settings, so that it outlives their store: the deadline covers
  // all that ends after it is armed.
  TeardownDeadline teardown(kTeardownLimit);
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
  // The window has closed: waiting here keeps no one waiting. The orderly end
  // writes all it writes before the deadline runs, so none of it is cut.
  library->organizing().finishWrites();
  library->recognition().finishEdits();
  settings->flush();
  library->end();
  teardown.arm(status);
  return status;
}
