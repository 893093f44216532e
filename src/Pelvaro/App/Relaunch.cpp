#include "Pelvaro/App/Relaunch.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>

#include "Platform/Log.h"

namespace pelvaro {

void relaunchApplication() {
  if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1)))
    log::warning("App", "the new instance did not start");
  // Whatever became of the new instance, this one ends: the staged backup is
  // applied at the next start.
  QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
}

}  // namespace pelvaro
