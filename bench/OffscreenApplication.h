#pragma once

#include <QApplication>

namespace pelvaro {

// The Qt application of a benchmark that draws widgets, without a display.
inline QApplication& offscreenApplication() {
  static int argc = 1;
  static char name[] = "PelvaroBench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: tearing Qt down among the other statics at exit crashes.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace pelvaro
