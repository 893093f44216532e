/*
 * Sizes a word-wrapping label from its own text: one width, that of the widest line capped at the
 * maximum width, feeds both size hints and limits the width for which a height is computed.
 */
#include "Pelvaro/App/WrappedLabel.h"

#include <algorithm>

#include <QRegularExpression>

namespace pelvaro {

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

int WrappedLabel::preferredWidth() const {
  const QMargins margins = contentsMargins();
  const int frame = margins.left() + margins.right() + 2 * margin();
  int widest = 0;
  // Each line is measured on its own, so "ab\nabcd" asks for the wider of the two, not their sum.
  for (const auto& line : text().split('\n')) widest = std::max(widest, fontMetrics().horizontalAdvance(line));
  return std::min(maximumWidth(), widest + frame + 1);
}

QSize WrappedLabel::sizeHint() const {
  const int width = preferredWidth();
  return {width, heightForWidth(width)};
}

QSize WrappedLabel::minimumSizeHint() const {
  // The widest word, so that no word is ever cut.
  int widest = 0;
  for (const auto& word : text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    widest = std::max(widest, fontMetrics().horizontalAdvance(word));
  const QMargins margins = contentsMargins();
  const int width = std::min(preferredWidth(), widest + margins.left() + margins.right() + 2 * margin() + 1);
  return {width, heightForWidth(width)};
}

// With a preferred width of 200, a column of 600 still gets the height at 200.
int WrappedLabel::heightForWidth(int width) const { return QLabel::heightForWidth(std::min(width, preferredWidth())); }

}  // namespace pelvaro
