#pragma once

#include <QLabel>
#include <QWidget>

#include "Pelvaro/App/ElidedLabel.h"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace pelvaro {

// The building blocks of the settings tabs: grouped sections with a plain
// header, a framed group of rows and a footer in the secondary style, and the
// source row (a title line and a status line, the buttons of its state at the
// trailing side).

class SettingsSection final : public QWidget {
  Q_OBJECT

 public:
  // No header text: a section without header.
  explicit SettingsSection(const QString& header, QWidget* parent = nullptr);

  void addRow(QWidget* row);
  // Rows in the group, in order.
  QVBoxLayout* rows() const { return rows_; }
  void setFooter(const QString& text);
  QLabel* footer() const { return footer_; }
  // Below the footer text (a link, say).
  void addFooterWidget(QWidget* widget);

 private:
  QVBoxLayout* rows_;
  QVBoxLayout* footerLayout_;
  QLabel* footer_;
};

class SourceRow final : public QWidget {
  Q_OBJECT

 public:
  explicit SourceRow(QWidget* parent = nullptr);

  void setTitle(const QString& title);
  // An empty icon shows none.
  void setIcon(const QIcon& icon);
  // In the secondary style, or in orange as a warning.
  // The first `keptLength` characters of the status are never left out.
  void setStatus(const QString& status, bool warning = false, qsizetype keptLength = 0);
  // Replaces the controls with one button; returns it.
  QPushButton* setButton(const QString& text);
  void clearControls();

  QLabel* titleLabel() const { return title_; }
  QLabel* statusLabel() const { return status_; }
  bool statusIsWarning() const { return warning_; }
  // The first button of the controls, if any.
  QPushButton* button() const;
  QHBoxLayout* controls() const { return controls_; }

 private:
  QLabel* icon_;
  QLabel* title_;
  ElidedLabel* status_;
  QHBoxLayout* controls_;
  bool warning_ = false;
};

// The layout of a whole form: its margin and the room between its sections.
QVBoxLayout* formLayout(QWidget* form);

// A label in the secondary style that wraps.
QLabel* secondaryText(const QString& text, QWidget* parent);

}  // namespace pelvaro
