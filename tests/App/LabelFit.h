#pragma once

#include <climits>
#include <string>
#include <vector>

#include <QAbstractScrollArea>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>

#include "Pelvaro/App/ElidedLabel.h"

namespace pelvaro::testing {

// The labels under `root` (shown as they are laid out now) whose text does not
// fit its space: a line wider than the label, more wrapped lines than its
// height holds, a word wider than a wrapping label, a label reaching out of a
// parent that cuts it off, or two labels drawn over each other. Labels that
// elide by design are exempt from the width. Each finding names the label's
// text.
inline std::vector<std::string> cutLabels(const QWidget& root) {
  std::vector<std::string> found;
  std::vector<std::pair<const QLabel*, QRect>> placed;
  for (const auto* label : root.findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&root) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
    QString text = label->text();
    if (Qt::mightBeRichText(text) && label->textFormat() != Qt::PlainText) {
      QTextDocument document;
      document.setHtml(text);
      text = document.toPlainText();
    }
    const std::string name = text.toStdString();
    const int margin = label->margin();
    const QRect space = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    const QFontMetrics metrics(label->font());
    const bool elides = qobject_cast<const ElidedLabel*>(label) != nullptr;
    if (label->wordWrap()) {
      // QLabel rounds the height of wrapped lines up by a pixel over their line height.
      if (label->heightForWidth(label->width()) > label->height() + 1)
        found.push_back("too low: " + name + " (" + std::to_string(label->height()) + " for " +
                        std::to_string(label->heightForWidth(label->width())) + ")");
      for (const auto& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (metrics.horizontalAdvance(word) > space.width()) found.push_back("a word too wide: " + name);
    } else if (!elides) {
      for (const auto& line : text.split('\n'))
        if (metrics.horizontalAdvance(line) > space.width()) found.push_back("too narrow: " + name);
      if (metrics.height() * (text.count('\n') + 1) > space.height() + 1) found.push_back("too low: " + name);
    }
    // Cut off by a parent that is not a scrolling viewport.
    for (const QWidget* parent = label->parentWidget(); parent && parent != &root; parent = parent->parentWidget()) {
      if (qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())) break;
      const QRect inParent(label->mapTo(parent, QPoint(0, 0)), label->size());
      if (!parent->rect().contains(inParent)) {
        found.push_back("cut off by its parent: " + name);
        break;
      }
    }
    placed.emplace_back(label, QRect(label->mapTo(&root, QPoint(0, 0)), label->size()));
  }
  for (std::size_t i = 0; i < placed.size(); ++i)
    for (std::size_t j = i + 1; j < placed.size(); ++j)
      if (placed[i].second.intersects(placed[j].second))
        found.push_back("over each other: " + placed[i].first->text().toStdString() + " / " +
                        placed[j].first->text().toStdString());
  return found;
}

}  // namespace pelvaro::testing
