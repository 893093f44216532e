#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace pelvaro {

// Looks shared by the faces views.

// A label in the muted colour of secondary text.
QLabel* secondaryLabel(const QString& text, QWidget* parent);
// Gives `label` that colour; returns it.
QLabel* secondaryLabel(QLabel* label);
// The widget's font, bold and `scale` times as large (titles of panes and sheets).
QFont titleFont(const QWidget* widget, double scale);

}  // namespace pelvaro
