#pragma once

#include <QImage>
#include <QMargins>
#include <QWidget>

class QTimer;

namespace pelvaro {

// A photo on black, scaled to fit inside the margins with its aspect ratio
// kept. Without a picture it shows a large white spinner while one is on its
// way, or a plain note once it is clear that none will come.
class PictureView final : public QWidget {
 public:
  enum class State { picture, loading, failed, empty };

  explicit PictureView(QWidget* parent = nullptr);

  void setMargins(QMargins margins);
  // Replaces the picture at once; a null image shows the spinner.
  void setPicture(QImage picture);
  void setFailed();
  void clear();
  // The picture's opacity, for fading it in.
  void setOpacity(double opacity);

  State state() const { return state_; }
  const QImage& picture() const { return picture_; }
  // Where the picture is drawn, in this widget's coordinates; empty without one.
  QRectF pictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setState(State state);

  State state_ = State::loading;
  QImage picture_;
  QMargins margins_;
  double opacity_ = 1;
  QTimer* spinner_ = nullptr;
  double turn_ = 0;
};

// A small white spinner for dark bars.
class BusyIndicator final : public QWidget {
 public:
  explicit BusyIndicator(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer* timer_;
  double turn_ = 0;
};

}  // namespace pelvaro
