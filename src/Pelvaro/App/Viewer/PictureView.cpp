/*
 * Paints one picture on black and has a background job shrink it to the exact device pixels it
 * covers. The setters store the picture, state or margins, and `reduceIfNeeded` then decides
 * whether a job is worth starting. The job posts its result through the mailbox to
 * `reductionArrived`, which keeps it only if generation and size still match, then checks whether
 * another is needed. `paintEvent` draws the reduction while its size fits the place and otherwise
 * scales the picture itself.
 */
#include "Pelvaro/App/Viewer/PictureView.h"

#include <QPainter>
#include <QTimer>

#include <cmath>
#include <mutex>

#include "Platform/ImageServices.h"

namespace pelvaro {

namespace {

constexpr int kSpinnerSize = 32;
constexpr auto kSpinnerFrame = std::chrono::milliseconds(50);
// A fraction of a full turn per frame: at 0.08 each 50 ms, one revolution takes 12.5 frames, or
// 625 ms.
constexpr double kSpinnerStep = 0.08;

// A faint ring with a white quarter turning on it.
void drawSpinner(QPainter& painter, const QRectF& circle, double turn, double width) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 255, 255, 60), width));
  painter.drawEllipse(circle);
  painter.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes the
  // spinner run clockwise: a turn of 0.25 gives -1440, which is 90 degrees.
  painter.drawArc(circle, static_cast<int>(-turn * 360 * 16), 90 * 16);
}

}  // namespace

QImage areaReduced(const QImage& picture, QSize size) {
  if (size.isEmpty() || size.width() > picture.width() || size.height() > picture.height()) return {};
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  Bitmap bitmap{rgb.width(), rgb.height(), 3, {}};
  const auto rowBytes = static_cast<std::size_t>(rgb.width()) * 3;
  bitmap.pixels.resize(rowBytes * static_cast<std::size_t>(rgb.height()));
  // Copied row by row because QImage pads its scan lines to four bytes while the bitmap is packed:
  // a row 5 pixels wide has 15 bytes of colour in a line of 16.
  for (int y = 0; y < rgb.height(); ++y)
    std::copy_n(rgb.constScanLine(y), rowBytes, bitmap.pixels.data() + rowBytes * static_cast<std::size_t>(y));
  const auto reduced = ImageServices::reduced(bitmap, size.width(), size.height());
  // The null image travels on to `reductionArrived`, which refuses it, so the picture goes on
  // being drawn without this reduction.
  if (!reduced) return {};
  QImage result(reduced->width, reduced->height, QImage::Format_RGB888);
  const auto reducedRow = static_cast<std::size_t>(reduced->width) * 3;
  for (int y = 0; y < result.height(); ++y)
    std::copy_n(reduced->pixels.data() + reducedRow * static_cast<std::size_t>(y), reducedRow, result.scanLine(y));
  return result.convertToFormat(QImage::Format_RGB32);
}

// Where a reduction made off the GUI thread is handed back. The view clears
// `view` when it goes, so a reduction that ends later is dropped; the thread
// holds only this, its copy of the picture and its result.
struct PictureView::Mailbox {
  std::mutex mutex;
  PictureView* view = nullptr;  // guarded by mutex
};

PictureView::PictureView(QWidget* parent)
    : QWidget(parent), mailbox_(std::make_shared<Mailbox>()), spinner_(new QTimer(this)) {
  mailbox_->view = this;
  // `paintEvent` fills the whole widget with black first, so Qt need not erase the background
  // before it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  spinner_->setInterval(kSpinnerFrame);
  QObject::connect(spinner_, &QTimer::timeout, this, [this] {
    turn_ += kSpinnerStep;
    update();
  });
  spinner_->start();
}

PictureView::~PictureView() {
  // Waits at most for a reduction's handing back, never for the reduction.
  const std::lock_guard lock(mailbox_->mutex);
  // The job checks this pointer and posts its call under the same lock, so the view cannot vanish
  // between the two. A call already posted is discarded by Qt together with its receiver.
  mailbox_->view = nullptr;
}

void PictureView::setMargins(QMargins margins) {
  margins_ = margins;
  update();
  reduceIfNeeded();
}

void PictureView::setState(State state) {
  state_ = state;
  if (state_ == State::loading)
    spinner_->start();
  else
    spinner_->stop();
  update();
}

void PictureView::setPicture(QImage picture, bool samePhoto) {
  picture_ = std::move(picture);
  // A reduction still running for the picture before now carries an old number and is refused when
  // it arrives.
  ++generation_;
  if (!samePhoto || picture_.isNull()) reduction_ = {};
  // The state has to be set before `reduceIfNeeded`, which does nothing outside `State::picture`.
  setState(picture_.isNull() ? State::loading : State::picture);
  reduceIfNeeded();
}

void PictureView::setFailed() {
  picture_ = {};
  reduction_ = {};
  ++generation_;
  setState(State::failed);
}

void PictureView::clear() {
  picture_ = {};
  reduction_ = {};
  ++generation_;
  setState(State::empty);
}

QSize PictureView::targetSize() const {
  // A 3000 x 2000 picture in a box of 400 x 300 covers 400 x 266.67; at a device ratio of 1.5 that
  // makes 600 x 400 pixels. Without a picture the result is empty, and no reduction is started.
  const QSizeF size = pictureRect().size() * devicePixelRatioF();
  return QSize(static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height())));
}

void PictureView::reduceIfNeeded() {
  // One job runs at a time. A change that comes meanwhile is not queued here; `reductionArrived`
  // calls this again and picks up the latest picture and size.
  if (reducing_ || state_ != State::picture || !background_) return;
  const QSize target = targetSize();
  // Only a reduction: a picture that fits is drawn as it is or enlarged.
  if (target.isEmpty() || target.width() >= picture_.width() || target.height() >= picture_.height()) return;
  if (reductionGeneration_ == generation_ && reduction_.size() == target) return;
  // `reductionArrived` ends by calling this method, so without this check a reduction that came
  // back null would start the same job over and over.
  if (askedGeneration_ == generation_ && askedSize_ == target) return;
  askedGeneration_ = generation_;
  askedSize_ = target;
  // The job holds only the mailbox, its copy of the picture and its result:
  // it may end after the view has gone.
  background_([mailbox = mailbox_, picture = picture_, target, generation = generation_] {
    // Done before taking the lock, so that the view's destructor never has to wait for the slow
    // part.
    QImage reduction = areaReduced(picture, target);
    const std::lock_guard lock(mailbox->mutex);
    if (!mailbox->view) return;
    QMetaObject::invokeMethod(
        mailbox->view,
        [view = mailbox->view, generation, target, reduction = std::move(reduction)]() mutable {
          view->reductionArrived(generation, target, std::move(reduction));
        },
        Qt::QueuedConnection);
  });
  // The result is queued to the event loop, so `reductionArrived` cannot clear the flag before it
  // is set here, even if the job has already run.
  reducing_ = true;
}

void PictureView::reductionArrived(std::uint64_t generation, QSize size, QImage reduction) {
  // Cleared for a refused result too, or no further reduction could ever start.
  reducing_ = false;
  if (generation == generation_ && size == targetSize() && !reduction.isNull()) {
    reduction_ = std::move(reduction);
    reductionGeneration_ = generation;
    update();
    Q_EMIT reductionShown();
  }
  // The picture or the size may have changed meanwhile.
  reduceIfNeeded();
}

void PictureView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The target has moved with the widget. Until a reduction of the new size arrives, `paintEvent`
  // finds the old one unfitting and scales the picture.
  reduceIfNeeded();
}

void PictureView::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

// Works in logical units and enlarges small pictures as well. A 3000 x 2000 picture in a box of
// 600 x 600 becomes 600 x 400, with 100 left free above and below.
QRectF PictureView::pictureRect() const {
  if (picture_.isNull()) return {};
  const QRectF box = QRectF(rect()).marginsRemoved(margins_);
  if (box.isEmpty()) return {};
  QSizeF size = picture_.size();
  size.scale(box.size(), Qt::KeepAspectRatio);
  return QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(), size.height());
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Filled before the opacity is set, so a picture being faded in blends with solid black.
  painter.fillRect(rect(), Qt::black);
  switch (state_) {
    case State::picture: {
      painter.setOpacity(opacity_);
      const QRectF place = pictureRect();
      if (!reduction_.isNull() && reduction_.size() == targetSize()) {
        // Pixel for pixel, on whole device pixels: nothing is sampled again.
        const double ratio = devicePixelRatioF();
        // At a ratio of 2, a left edge of 10.3 is device pixel 20.6; it is rounded to 21 and drawn
        // at 10.5.
        const QPointF corner(std::round(place.left() * ratio) / ratio, std::round(place.top() * ratio) / ratio);
        // The ratio is set on a copy, which leaves `reduction_` as it arrived. At a ratio of 2,
        // 800 pixels then cover 400 logical units.
        QImage exact = reduction_;
        exact.setDevicePixelRatio(ratio);
        painter.drawImage(corner, exact);
      } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(place, picture_);
      }
      break;
    }
    case State::loading:
      drawSpinner(painter,
                  QRectF(rect().center().x() - kSpinnerSize / 2.0, rect().center().y() - kSpinnerSize / 2.0,
                         kSpinnerSize, kSpinnerSize),
                  turn_, 3);
      break;
    case State::failed: {
      QFont font = painter.font();
      font.setPointSizeF(font.pointSizeF() * 1.2);
      painter.setFont(font);
      painter.setPen(QColor(255, 255, 255, 170));
      painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("Das Foto lie\u00df sich nicht laden"));
      break;
    }
    case State::empty:
      break;
  }
}

// The timer is not started here; it runs only between `showEvent` and `hideEvent`, so a hidden
// indicator causes no wake-ups.
BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  setFixedSize(16, 16);
  timer_->setInterval(kSpinnerFrame);
  QObject::connect(timer_, &QTimer::timeout, this, [this] {
    turn_ += kSpinnerStep;
    update();
  });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The inset leaves room for the pen: the circle spans 2 to 14, and its stroke of width 2 reaches
  // from 1 to 15 within the 16 pixels.
  drawSpinner(painter, QRectF(rect()).adjusted(2, 2, -2, -2), turn_, 2);
}

void BusyIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

}  // namespace pelvaro
