/*
 * Derives the muted label colour and the title font from the palette and font a widget already
 * has.
 */
#include "Pelvaro/App/Faces/FaceStyle.h"

#include <QLabel>

namespace pelvaro {

QLabel* secondaryLabel(const QString& text, QWidget* parent) { return secondaryLabel(new QLabel(text, parent)); }

QLabel* secondaryLabel(QLabel* label) {
  QPalette palette = label->palette();
  QColor colour = palette.color(QPalette::WindowText);
  // The alpha is set, not multiplied, so muting a label twice still leaves it at 60 percent.
  colour.setAlphaF(0.6f);
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

QFont titleFont(const QWidget* widget, double scale) {
  QFont font = widget->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * scale);
  return font;
}

}  // namespace pelvaro
