#pragma once

#include <QLabel>

namespace pelvaro {

// A text that wraps between words, as wide as it needs up to its maximum
// width, and as high as its lines at the width it really gets. A plain
// word-wrapped label placed with an alignment is asked for its height at the
// full width of its column while it is laid out narrower, so its last lines
// were cut off.
class WrappedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit WrappedLabel(const QString& text = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 private:
  // The width the text takes in one line, at most the maximum width.
  int preferredWidth() const;
};

}  // namespace pelvaro
