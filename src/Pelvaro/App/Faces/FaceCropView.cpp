/*
 * Paints one face as a tile and fetches its crop on demand. setFaceID resets the tile and looks in
 * the loader's memory; on a miss the next paintEvent calls requestCrop, whose callback stores the
 * picture and asks for another paint. `requested_` says that the present face needs no further
 * request, and `image_` decides between crop and silhouette.
 */
#include "Pelvaro/App/Faces/FaceCropView.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Pelvaro/App/Timeline/ThumbnailCell.h"

namespace pelvaro {

namespace {

// Derived from the text colour, so that ground and silhouette suit light and dark palettes alike.
QColor muted(const QPalette& palette, double alpha) {
  QColor colour = palette.color(QPalette::WindowText);
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// A head over shoulders, 0.45 of the tile high, centred.
void drawSilhouette(QPainter& painter, const QRectF& tile, const QColor& colour) {
  const double height = tile.height() * 0.45;
  const QPointF centre = tile.center();
  const double top = centre.y() - height / 2;
  // In a tile 100 high the figure is 45 high, with a head 22.5 across and shoulders 40.5 wide.
  const double head = height * 0.5;
  QPainterPath figure;
  figure.addEllipse(QRectF(centre.x() - head / 2, top, head, head));
  const double shoulders = height * 0.9;
  // Only the curve's control points lie at this height; its peak is a quarter of the way back down
  // to the base. In a tile 100 high the head ends at 50, the control points lie at 51.8 and the
  // body begins near 57, which leaves a gap for the neck.
  const double bodyTop = top + head * 1.08;
  QPainterPath body;
  body.moveTo(centre.x() - shoulders / 2, top + height);
  body.cubicTo(centre.x() - shoulders / 2, bodyTop, centre.x() + shoulders / 2, bodyTop, centre.x() + shoulders / 2,
               top + height);
  body.closeSubpath();
  figure.addPath(body);
  painter.fillPath(figure, colour);
}

// A filled circle with a white check or cross, in the bottom-right corner.
void drawBadge(QPainter& painter, const QRectF& tile, const QColor& fill, bool cross) {
  constexpr double kPadding = 3;
  // The lower limit keeps the mark legible on small tiles: a tile 50 wide gets a badge of 16, one
  // 100 wide a badge of 24.
  const double side = std::max(16.0, tile.width() * 0.24);
  const QRectF circle(tile.right() - kPadding - side, tile.bottom() - kPadding - side, side, side);
  painter.setPen(QPen(Qt::white, 1.5));
  painter.setBrush(fill);
  painter.drawEllipse(circle);
  QPen stroke(Qt::white, side * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(stroke);
  painter.setBrush(Qt::NoBrush);
  const QPointF c = circle.center();
  const double r = side * 0.22;
  if (cross) {
    painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
    painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
  } else {
    // y grows downwards, so the check runs from the left down to its bend and then up to the
    // right.
    const QPointF points[] = {c + QPointF(-r * 1.1, 0), c + QPointF(-r * 0.25, r * 0.85), c + QPointF(r * 1.2, -r)};
    painter.drawPolyline(points, 3);
  }
}

}  // namespace

FaceCropView::FaceCropView(ThumbnailLoader* crops, std::int64_t faceID, int side, QWidget* parent)
    : QWidget(parent), crops_(crops), faceID_(faceID) {
  setFixedSize(side, side);
  setFaceID(faceID);
}

void FaceCropView::setFaceID(std::int64_t faceID) {
  faceID_ = faceID;
  request_.cancel();
  requested_ = false;
  image_ = QImage();
  if (crops_) {
    if (auto hit = crops_->memory().peek(faceID)) {
      image_ = drawablePicture(*hit);
      // Set only on a hit, so that the first paint does not ask the loader for a picture that is
      // already here.
      requested_ = true;
    }
  }
  update();
}

void FaceCropView::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

void FaceCropView::setBadge(Badge badge) {
  badge_ = badge;
  update();
}

void FaceCropView::mouseReleaseEvent(QMouseEvent* event) {
  // The pointer must still be over the tile on release, so a press can be called off by dragging
  // away.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked_) clicked_();
  QWidget::mouseReleaseEvent(event);
}

// Qt delivers the first click's release before this event, so the click action has already run
// when the double click action starts.
void FaceCropView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && doubleClicked_) doubleClicked_();
  QWidget::mouseDoubleClickEvent(event);
}

void FaceCropView::requestCrop() {
  // Set before the request is made, so that a face without a crop is not asked for again at each
  // paint. Only setFaceID clears it.
  requested_ = true;
  if (!crops_) return;
  request_ = crops_->image(faceID_, [this](ThumbnailLoader::Image image) {
    if (!image) return;
    image_ = drawablePicture(*image);
    update();
  });
}

void FaceCropView::paintEvent(QPaintEvent*) {
  if (!requested_) requestCrop();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(opacity_);
  const QRectF tile = rect();
  QPainterPath clip;
  const double radius = 0.2 * width();
  clip.addRoundedRect(tile, radius, radius);
  painter.setClipPath(clip);
  if (image_.isNull()) {
    painter.fillRect(tile, muted(palette(), 0.07));
    drawSilhouette(painter, tile, muted(palette(), 0.28));
  } else {
    // Filled with the aspect kept: what overflows the square is cut.
    const QSizeF covered = QSizeF(image_.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
    // A crop of 200 by 100 in a tile of 80 grows to 160 by 80 and starts at -40, so 40 pixels are
    // cut on the left and on the right.
    const QRectF target((tile.width() - covered.width()) / 2, (tile.height() - covered.height()) / 2, covered.width(),
                        covered.height());
    painter.drawImage(target, image_);
  }
  // The opacity is meant for the picture alone; the badge stays at full strength over a faint
  // crop.
  painter.setOpacity(1);
  const QColor accent = palette().color(QPalette::Highlight);
  switch (badge_) {
    case Badge::none:
      break;
    case Badge::chosen: {
      constexpr double kRing = 3;
      painter.setPen(QPen(accent, kRing));
      painter.setBrush(Qt::NoBrush);
      // A pen is centred on its path. Without moving the path in by half the ring's width, the
      // clip would cut off the outer 1.5 pixels; the radius shrinks by the same amount to keep the
      // corners parallel.
      const QRectF inside = tile.adjusted(kRing / 2, kRing / 2, -kRing / 2, -kRing / 2);
      painter.drawRoundedRect(inside, radius - kRing / 2, radius - kRing / 2);
      drawBadge(painter, tile, accent, false);
      break;
    }
    case Badge::confirmed:
      drawBadge(painter, tile, accent, false);
      break;
    case Badge::rejected:
      drawBadge(painter, tile, QColor(0xe0, 0x1b, 0x24), true);
      break;
  }
}

}  // namespace pelvaro
