/*
 * Derives a reduced font from the application's own, bounded by the desktop's settings.
 */
#include "Pelvaro/App/SmallFont.h"

#include <algorithm>

#include <QApplication>
#include <QFontDatabase>

namespace pelvaro {

namespace {

constexpr double kSmallScale = 0.85;

}  // namespace

QFont smallFont() {
  QFont font = QApplication::font();
  const double readable = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF();
  const double normal = font.pointSizeF();
  // A font sized in pixels reports -1 and stays unchanged. Normal 10 with readable 9 gives 9, not
  // 8.5; the outer min keeps it from exceeding normal.
  if (normal > 0) font.setPointSizeF(std::min(normal, std::max(normal * kSmallScale, readable)));
  return font;
}

}  // namespace pelvaro
