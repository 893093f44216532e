#include "Pelvaro/App/Viewer/PictureView.h"

#include <QPainter>
#include <QTimer>

namespace pelvaro {

namespace {

constexpr int kSpinnerSize = 32;
constexpr auto kSpinnerFrame = std::chrono::milliseconds(50);
constexpr double kSpinnerStep = 0.08;

// A faint ring with a white quarter turning on it.
void drawSpinner(QPainter& painter, const QRectF& circle, double turn, double width) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 255, 255, 60), width));
  painter.drawEllipse(circle);
  painter.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(circle, static_cast<int>(-turn * 360 * 16), 90 * 16);
}

}  // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent), spinner_(new QTimer(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  spinner_->setInterval(kSpinnerFrame);
  QObject::connect(spinner_, &QTimer::timeout, this, [this] {
    turn_ += kSpinnerStep;
    update();
  });
  spinner_->start();
}

void PictureView::setMargins(QMargins margins) {
  margins_ = margins;
  update();
}

void PictureView::setState(State state) {
  state_ = state;
  if (state_ == State::loading)
    spinner_->start();
  else
    spinner_->stop();
  update();
}

void PictureView::setPicture(QImage picture) {
  picture_ = std::move(picture);
  setState(picture_.isNull() ? State::loading : State::picture);
}

void PictureView::setFailed() {
  picture_ = {};
  setState(State::failed);
}

void PictureView::clear() {
  picture_ = {};
  setState(State::empty);
}

void PictureView::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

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
  painter.fillRect(rect(), Qt::black);
  switch (state_) {
    case State::picture:
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.setOpacity(opacity_);
      painter.drawImage(pictureRect(), picture_);
      break;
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
