/*
 * Draws the text itself instead of leaving it to QLabel, so that it is cut to the present width at
 * each paint while text() keeps the whole string.
 */
#include "Pelvaro/App/ElidedLabel.h"

#include <QPainter>

namespace pelvaro {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
  // The ignored width and the minimum width of 0 let a layout make the label narrower than its
  // text.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::setKeptLength(qsizetype length) {
  kept_ = length;
  update();
}

QString ElidedLabel::shownText() const {
  const auto width = contentsRect().width();
  const QString kept = text().left(kept_);
  const int room = width - fontMetrics().horizontalAdvance(kept);
  // Too narrow even for the note: it gives up its end like any text.
  if (kept.isEmpty() || room <= 0)
    return fontMetrics().elidedText(text(), kept.isEmpty() ? mode_ : Qt::ElideRight, width);
  // With 200 pixels and a kept part of 120, the rest is elided to 80.
  return kept + fontMetrics().elidedText(text().mid(kept_), mode_, room);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

}  // namespace pelvaro
