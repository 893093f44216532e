#pragma once

#include <QApplication>

namespace pelvaro::testing {

// The one QApplication of the test process, on the offscreen platform. It is
// never destroyed: tearing it down among the other statics at exit crashes.
inline void ensureQtApplication() {
  if (QApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "AppTests";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

}  // namespace pelvaro::testing
