/*
 * Runs a window that pages through one gallery. The first `showEvent` asks for the photos, and
 * `galleryArrived` shows the first of them. Keys, clicks and the slideshow timer all go through
 * `step`, and `showCurrent` then requests a picture under a new pass number. `pictureArrived`
 * accepts only the answer to the latest pass, fades it in and requests the next photo ahead.
 * Closing or destroying the window cancels the timers and makes open answers void.
 */
#include "Pelvaro/App/Viewer/PresentationView.h"

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include "Pelvaro/App/Timeline/ThumbnailCell.h"
#include "Pelvaro/App/Viewer/PictureView.h"
#include "Pelvaro/App/Viewer/ViewerTexts.h"

namespace pelvaro {

namespace {

constexpr int kPresentationMinimumWidth = 640;
constexpr int kPresentationMinimumHeight = 400;
constexpr int kHintBottom = 30;
constexpr int kCounterPadding = 12;
constexpr int kFadeMilliseconds = 300;
constexpr int kHintFadeMilliseconds = 350;

}  // namespace

PresentationView::PresentationView(std::int64_t albumID, Services services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      albumID_(albumID),
      services_(std::move(services)),
      picture_(new PictureView(this)),
      hintLabel_(new QLabel(
          QString::fromUtf8("\u2190 \u2192 bl\u00e4ttern \u00b7 Leertaste Diashow \u00b7 Esc beenden"), this)),
      counter_(new QLabel(this)),
      fade_(new QVariantAnimation(this)) {
  setWindowTitle(QString::fromUtf8("Pr\u00e4sentation"));
  // The window deletes itself after closing, so it must live on the heap, and whoever keeps a
  // pointer to it needs one that notices, such as QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(kPresentationMinimumWidth, kPresentationMinimumHeight);
  // A fresh PictureView shows its spinner; this leaves plain black until the first photo is
  // requested, and for good if the gallery is empty.
  picture_->clear();
  picture_->setBackground(services_.background);

  hintLabel_->setStyleSheet(QStringLiteral(
      "QLabel { color: white; background: rgba(0, 0, 0, 153); border-radius: 15px; padding: 8px 14px; }"));
  // `hideHint` animates the opacity of this effect, so the label must have it by then.
  hintLabel_->setGraphicsEffect(new QGraphicsOpacityEffect(hintLabel_));
  QFont counterFont = counter_->font();
  counterFont.setPointSizeF(counterFont.pointSizeF() * 0.85);
  counter_->setFont(counterFont);
  counter_->setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 128); }"));
  // Lets a click on the text fall through and page on like a click beside it; the hint gets the
  // same below.
  counter_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hintLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);

  fade_->setDuration(kFadeMilliseconds);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  QObject::connect(fade_, &QVariantAnimation::valueChanged, this,
                   [this](const QVariant& value) { picture_->setOpacity(value.toDouble()); });
  refreshCounter();
}

// Covers a window destroyed without a close event, for instance together with its parent. After a
// normal close this is a harmless second run.
PresentationView::~PresentationView() { stopEverything(); }

QString PresentationView::counterText() const {
  return QString::fromStdString(ViewerTexts::presentationCounter(position_, assets_.size(), isPlaying_));
}

void PresentationView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the window is shown again, but the gallery and the timers are
  // wanted only once.
  if (started_) return;
  started_ = true;
  start();
}

void PresentationView::start() {
  if (services_.assets)
    services_.assets([self = QPointer<PresentationView>(this)](std::vector<Asset> assets) {
      if (self) self->galleryArrived(std::move(assets));
    });
  // These callbacks hold a plain `this` and rely on `stopEverything` cancelling their handles. The
  // hint's time starts only when this first wait has run out.
  fullScreen_ = services_.scheduler->schedule(kFullScreenDelay, [this] {
    // This window itself, whichever window happens to be active.
    if (!isFullScreen()) showFullScreen();
    hint_ = services_.scheduler->schedule(kHintDuration, [this] { hideHint(); });
  });
}

void PresentationView::galleryArrived(std::vector<Asset> assets) {
  // A closed window is deleted a little later, so the QPointer can still be set when the answer
  // comes.
  if (closed_) return;
  assets_ = std::move(assets);
  position_ = 0;
  refreshCounter();
  showCurrent();
}

void PresentationView::hideHint() {
  showsHint_ = false;
  auto* animation = new QPropertyAnimation(hintLabel_->graphicsEffect(), "opacity", hintLabel_);
  animation->setDuration(kHintFadeMilliseconds);
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  QObject::connect(animation, &QPropertyAnimation::finished, hintLabel_, &QLabel::hide);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PresentationView::step(int delta) {
  // Signed, so that stepping back from position 0 gives -1 and is refused instead of wrapping to a
  // huge index. Paging stops at both ends, and an empty gallery refuses every step. A running
  // slideshow wait is not restarted, so a photo paged to by hand stays only for the rest of it.
  const auto target = static_cast<std::ptrdiff_t>(position_) + delta;
  if (target < 0 || target >= static_cast<std::ptrdiff_t>(assets_.size())) return;
  position_ = static_cast<std::size_t>(target);
  refreshCounter();
  showCurrent();
}

void PresentationView::showCurrent() {
  // Raised before the check below, so earlier requests become void even when there is nothing to
  // show.
  const auto pass = ++pass_;
  if (position_ >= assets_.size()) return;
  // A fade still running would go on changing the opacity under the next picture.
  fade_->stop();
  picture_->setPicture({});
  services_.image(assets_[position_], [self = QPointer<PresentationView>(this), pass](Image image) {
    if (self) self->pictureArrived(pass, std::move(image));
  });
}

void PresentationView::pictureArrived(std::uint64_t pass, Image image) {
  // A picture of a photo shown before, or after the window closed, is dropped.
  if (pass != pass_ || closed_) return;
  if (image) {
    // Set before the picture is put in place, so that it cannot flash at full strength before the
    // fade's first value.
    picture_->setOpacity(0);
    picture_->setPicture(drawablePicture(*image));
    fade_->start();
  } else {
    picture_->setFailed();
  }
  // The next photo is fetched ahead, so that stepping on finds it ready.
  if (position_ + 1 < assets_.size()) services_.image(assets_[position_ + 1], [](Image) {});
}

void PresentationView::setPlaying(bool playing) {
  isPlaying_ = playing;
  // Drops a wait still pending, so quick toggling never leaves two running and each start gets a
  // full interval.
  slideshow_.cancel();
  refreshCounter();
  if (isPlaying_) waitForNextPhoto();
}

void PresentationView::waitForNextPhoto() {
  // The interval is read for every photo, so a changed setting applies at once.
  slideshow_ =
      services_.scheduler->schedule(ViewerTexts::slideshowInterval(*services_.settings), [this] { slideshowTick(); });
}

void PresentationView::slideshowTick() {
  if (!isPlaying_) return;
  // With three photos and position 1, this tick shows the last one and waits once more; the next
  // tick finds nothing further and ends the slideshow, which also takes the playing mark off the
  // counter.
  if (position_ + 1 < assets_.size()) {
    step(1);
    waitForNextPhoto();
  } else {
    // The last photo stays; the slideshow ends.
    setPlaying(false);
  }
}

void PresentationView::leave() {
  // `close` leads to `closeEvent`, which does the actual stopping, so closing by the window's own
  // button ends the same way.
  if (isFullScreen()) showNormal();
  close();
}

void PresentationView::stopEverything() {
  closed_ = true;
  ++pass_;
  fullScreen_.cancel();
  hint_.cancel();
  slideshow_.cancel();
  fade_->stop();
}

void PresentationView::closeEvent(QCloseEvent* event) {
  // Has to come before the pictures are forgotten: a late answer is then dropped in
  // `pictureArrived` before it could fetch the next photo again.
  stopEverything();
  if (services_.forgetImages) services_.forgetImages();
  QWidget::closeEvent(event);
}

void PresentationView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Right:
      step(1);
      return event->accept();
    case Qt::Key_Left:
      step(-1);
      return event->accept();
    case Qt::Key_Space:
      setPlaying(!isPlaying_);
      return event->accept();
    case Qt::Key_Escape:
      leave();
      return event->accept();
    default:
      return event->ignore();
  }
}

void PresentationView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) step(1);
  event->accept();
}

void PresentationView::resizeEvent(QResizeEvent*) {
  // No layout manages the children, so the picture and both labels are placed by hand on every
  // resize.
  picture_->setGeometry(rect());
  placeOverlays();
}

void PresentationView::refreshCounter() {
  counter_->setText(counterText());
  // The counter is aligned to the right, so a wider text such as "10 / 12" after "9 / 12" needs a
  // new position.
  placeOverlays();
}

void PresentationView::placeOverlays() {
  counter_->adjustSize();
  counter_->move(width() - counter_->width() - kCounterPadding, height() - counter_->height() - kCounterPadding);
  // In a window 400 high with a counter of 16 and a hint of 32, the hint's top is at 400 - 24 - 16
  // - 30 - 32 = 298.
  hintLabel_->adjustSize();
  // The counter's line lies below the hint, 30 points further down.
  hintLabel_->move((width() - hintLabel_->width()) / 2,
                   height() - kCounterPadding * 2 - counter_->sizeHint().height() - kHintBottom - hintLabel_->height());
}

}  // namespace pelvaro
