#pragma once

#include <QLabel>

namespace pelvaro {

// A label that keeps to one line and, when short of room, leaves out part of
// its text behind an ellipsis: the middle (paths keep their start and their
// last folder), the start (the deepest folders stay readable) or the end.
class ElidedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  // The first `length` characters are never left out: a note before a path
  // ("Nicht erreichbar: ") stays readable while the path gives up its middle.
  void setKeptLength(qsizetype length);
  // The text as it is drawn at the label's present width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_;
  qsizetype kept_ = 0;
};

}  // namespace pelvaro
