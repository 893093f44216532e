#pragma once

#include <QImage>
#include <QMargins>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace pelvaro {

// `picture` reduced to `size` by area averaging (each pixel the mean of the
// part of the picture it covers), as RGB32; a null image when `size` is empty
// or larger than the picture on either side.
QImage areaReduced(const QImage& picture, QSize size);

// A photo on black, scaled to fit inside the margins with its aspect ratio
// kept. Without a picture it shows a large white spinner while one is on its
// way, or a plain note once it is clear that none will come.
//
// A picture larger than its place is drawn reduced by area averaging to the
// exact pixels it covers on the screen, so fine detail shows its mean tone
// instead of jaggies and moiré. The reduction runs off the GUI thread and is
// made again when the size changes; until it is ready the picture is drawn
// plainly scaled (or the previous reduction of the same shape stays). Without
// threads to run it on (`setBackground`), a picture is always plainly scaled.
class PictureView final : public QWidget {
  Q_OBJECT

 public:
  enum class State { picture, loading, failed, empty };

  // Runs a job off the GUI thread; the job hands back its result itself.
  using Background = std::function<void(std::function<void()>)>;

  explicit PictureView(QWidget* parent = nullptr);

  void setBackground(Background background) { background_ = std::move(background); }
  void setMargins(QMargins margins);
  // Replaces the picture at once; a null image shows the spinner. A sharper
  // picture of the same photo (`samePhoto`) keeps the reduction of the one
  // before on screen until its own is ready, so that it does not flicker.
  void setPicture(QImage picture, bool samePhoto = false);
  void setFailed();
  void clear();
  // The picture's opacity, for fading it in.
  void setOpacity(double opacity);

  State state() const { return state_; }
  const QImage& picture() const { return picture_; }
  // Where the picture is drawn, in this widget's coordinates; empty without one.
  QRectF pictureRect() const;
  // The size in device pixels that the picture covers on the screen.
  QSize targetSize() const;
  // The reduction drawn now: null while the picture is drawn plainly scaled.
  const QImage& reduction() const { return reduction_; }

  ~PictureView() override;

 Q_SIGNALS:
  // A reduction for the present picture and size has been put in place.
  void reductionShown();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Mailbox;

  void setState(State state);
  // Starts a reduction for the present picture and size unless one is running
  // or the one drawn already fits.
  void reduceIfNeeded();
  void reductionArrived(std::uint64_t generation, QSize size, QImage reduction);

  State state_ = State::loading;
  QImage picture_;
  // Counts pictures; a reduction carries the number of the one it was made of.
  std::uint64_t generation_ = 0;
  QImage reduction_;
  std::uint64_t reductionGeneration_ = 0;
  bool reducing_ = false;
  // The picture and size of the last reduction asked for, so that one that
  // gives nothing is not asked again and again.
  std::uint64_t askedGeneration_ = 0;
  QSize askedSize_;
  std::shared_ptr<Mailbox> mailbox_;
  Background background_;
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
