/*
 * Draws a tile map with photo markers and turns mouse, wheel and key input into camera moves and
 * signals. The camera is just center_ and zoom_; screen positions are worked out from these two
 * through the mercator functions, for drawing and hit testing alike. Input goes through pan or
 * zoomBy, which both clamp the centre in moveTo, and settled reports the visible region once a
 * move is over. Painting also drives the loading: paintTiles asks tiles_ for each tile in view,
 * and tileArrived brings the next repaint.
 */
#include "Pelvaro/App/Map/MapCanvas.h"

#include <algorithm>
#include <cmath>

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include "Pelvaro/App/Map/WebMercator.h"
#include "Pelvaro/App/SmallFont.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro {

namespace {

constexpr double kMarkerSide = 46;
constexpr double kCornerRadius = 6;
// Pixels the mouse must travel from the press before it counts as a drag, so a slightly shaky
// click still selects a marker.
constexpr double kDragThreshold = 4;
// Qt reports wheel angles in eighths of a degree; this is the usual 15-degree notch of a mouse
// wheel.
constexpr int kWheelStep = 120;
constexpr double kEarthCircumference = 40075016.686;  // metres at the equator
constexpr double kScaleBarMaxWidth = 100;

QColor landColour() { return QColor(0xf2, 0xef, 0xe9); }
QColor gridColour() { return QColor(0xd6, 0xd2, 0xca); }

// The cover fills its square; what sticks out is cut off.
QRectF coverSource(const QImage& image) {
  // The largest centred square: a 300 by 200 image gives side 200 at offset (50, 0).
  const double side = std::min(image.width(), image.height());
  return QRectF((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

// paintScale passes 1, 2 or 5 times a power of ten, so from 1000 metres on the division leaves
// whole kilometres.
QString scaleLabel(double metres) {
  if (metres < 1000) return QString::number(metres, 'f', 0) + QStringLiteral(" m");
  return QString::fromStdString(formatInteger(std::llround(metres / 1000), displayLocale())) + QStringLiteral(" km");
}

}  // namespace

// The tiles are held by reference and must outlive the canvas, which asks them for images on every
// paint.
MapCanvas::MapCanvas(MapTiles& tiles, Covers covers, QWidget* parent)
    : QWidget(parent),
      tiles_(tiles),
      covers_(std::move(covers)),
      zoomIn_(new QToolButton(this)),
      zoomOut_(new QToolButton(this)) {
  setFocusPolicy(Qt::StrongFocus);
  // Move events then arrive only while a button is held, which is all that dragging needs.
  setMouseTracking(false);
  setAccessibleName(QStringLiteral("Karte"));
  zoomIn_->setText(QStringLiteral("+"));
  zoomIn_->setToolTip(QStringLiteral("Vergrößern"));
  zoomOut_->setText(QString::fromUtf8("\u2212"));
  zoomOut_->setToolTip(QStringLiteral("Verkleinern"));
  for (auto* button : {zoomIn_, zoomOut_}) {
    button->setFixedSize(28, 28);
    // A click on a button must not take the keyboard focus away, or the arrow keys would stop
    // moving the map.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAccessibleName(button->toolTip());
  }
  connect(zoomIn_, &QToolButton::clicked, this, [this] { zoomBy(1, rect().center()); });
  connect(zoomOut_, &QToolButton::clicked, this, [this] { zoomBy(-1, rect().center()); });
  // update only schedules a paint, so several tiles arriving together cost one repaint.
  connect(&tiles_, &MapTiles::tileArrived, this, qOverload<>(&QWidget::update));
}

void MapCanvas::setClusters(std::vector<PhotoCluster> clusters) {
  clusters_ = std::move(clusters);
  update();
}

// The choice is kept as a region, not as an index or pointer, so it survives setClusters as long
// as the new list holds a cluster with an equal region.
void MapCanvas::setChosen(std::optional<MapRegion> chosen) {
  chosen_ = chosen;
  update();
}

void MapCanvas::show(const CoordinateRegion& region) {
  // Before the first layout the widget has no size yet; frame for a typical one.
  const double width = this->width() > 50 ? this->width() : 800;
  const double height = this->height() > 50 ? this->height() : 500;
  // The zoom comes first because the clamping of the centre depends on it. moveTo is not used
  // here: it clamps with the widget's own height, which before the layout is not the height
  // assumed above.
  zoom_ = mercator::zoomToFit(region, width, height);
  center_ = mercator::keptInWorld(region.center, zoom_, height);
  settled();
}

CoordinateRegion MapCanvas::visibleRegion() const {
  // At least one pixel each way, so a widget without a size still yields a region.
  return mercator::visibleRegion(center_, zoom_, std::max(width(), 1), std::max(height(), 1));
}

// Works in world pixels at the current zoom, taken relative to the centre of the view. A position
// or centre that cannot be projected gives NaN coordinates.
QPointF MapCanvas::pointOf(const Coordinate& coordinate) const {
  const auto point = mercator::project(coordinate, zoom_);
  const auto middle = mercator::project(center_, zoom_);
  if (!point || !middle) return {qQNaN(), qQNaN()};
  const double world = mercator::worldSize(zoom_);
  double dx = point->x - middle->x;
  // Shifts by whole worlds to the nearest copy: in a world 1024 pixels wide, a dx of 900 becomes
  // -124, so a place just across the date line lands beside the centre.
  dx -= world * std::round(dx / world);
  return {width() / 2.0 + dx, height() / 2.0 + point->y - middle->y};
}

QRectF MapCanvas::markerRect(const PhotoCluster& cluster) const {
  const QPointF anchor = pointOf(cluster.center);
  // The place is at the middle of the lower edge: an anchor at (100, 100) gives a square from (77,
  // 54) to (123, 100).
  return {anchor.x() - kMarkerSide / 2, anchor.y() - kMarkerSide, kMarkerSide, kMarkerSide};
}

// Returns a copy, so a slot that replaces the clusters while handling a click does not pull the
// data from under the signal.
std::optional<PhotoCluster> MapCanvas::clusterAt(const QPoint& position) const {
  // The chosen marker is drawn last, the others in reverse list order.
  auto hits = [&](const PhotoCluster& cluster) { return markerRect(cluster).contains(position); };
  for (const auto& cluster : clusters_)
    if (chosen_ == cluster.region && hits(cluster)) return cluster;
  for (const auto& cluster : clusters_)
    if (hits(cluster)) return cluster;
  return std::nullopt;
}

std::optional<QString> MapCanvas::badgeText(std::int64_t count) {
  if (count < 2) return std::nullopt;
  return QString::fromStdString(formatInteger(count, displayLocale()));
}

QString MapCanvas::helpText(std::int64_t count) {
  return count == 1 ? QStringLiteral("1 Foto") : QString::number(count) + QStringLiteral(" Fotos");
}

// A positive delta moves the map right and down, so the centre moves the opposite way. It emits no
// cameraChanged, because a drag calls it for each mouse move; the caller runs settled when the
// move is over.
void MapCanvas::pan(QPointF delta) {
  const auto middle = mercator::project(center_, zoom_);
  if (!middle) return;
  moveTo(mercator::unproject({middle->x - delta.x(), middle->y - delta.y()}, zoom_));
  update();
}

void MapCanvas::zoomBy(int steps, QPointF anchor) {
  const int zoom = std::clamp(zoom_ + steps, mercator::kMinZoom, mercator::kMaxZoom);
  // At either end of the zoom range nothing moves and no signal goes out.
  if (zoom == zoom_) return;
  const QPointF fromMiddle = anchor - QPointF(width() / 2.0, height() / 2.0);
  const auto middle = mercator::project(center_, zoom_);
  if (!middle) return;
  // The place under the anchor stays under it.
  const auto held = mercator::unproject({middle->x + fromMiddle.x(), middle->y + fromMiddle.y()}, zoom_);
  // One step in doubles world pixels: with the centre at x 512 and the anchor 100 to its right,
  // the held place goes from 612 to 1224, and the new centre is 1224 - 100 = 1124.
  const auto heldAfter = mercator::project(held, zoom);
  if (!heldAfter) return;
  // Must be set before moveTo, which clamps for the current zoom_. Near the world's edge that
  // clamping wins, and the held place may then slip from under the anchor.
  zoom_ = zoom;
  moveTo(mercator::unproject({heldAfter->x - fromMiddle.x(), heldAfter->y - fromMiddle.y()}, zoom_));
  settled();
}

void MapCanvas::moveTo(const Coordinate& center) { center_ = mercator::keptInWorld(center, zoom_, height()); }

// Ends a camera move. center_ and zoom_ must have their final values by now, since listeners get
// the region computed from them.
void MapCanvas::settled() {
  update();
  Q_EMIT cameraChanged(visibleRegion());
}

void MapCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressedAt_ = event->position();
  // Starts at the press, so the first pan also covers the distance travelled below the threshold
  // and the map does not lag behind the pointer.
  lastDragPoint_ = event->position();
  dragging_ = false;
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedAt_) return;
  // Checked only until the drag begins; moving back near the press afterwards does not turn it
  // into a click again.
  if (!dragging_ && QLineF(*pressedAt_, event->position()).length() < kDragThreshold) return;
  dragging_ = true;
  setCursor(Qt::ClosedHandCursor);
  pan(event->position() - lastDragPoint_);
  lastDragPoint_ = event->position();
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressedAt_) return QWidget::mouseReleaseEvent(event);
  pressedAt_.reset();
  // A drag ends with a single cameraChanged and never counts as a click, even when it ends on a
  // marker.
  if (dragging_) {
    dragging_ = false;
    unsetCursor();
    settled();
    return;
  }
  if (const auto cluster = clusterAt(event->position().toPoint())) {
    Q_EMIT clusterClicked(*cluster);
  } else {
    Q_EMIT backgroundClicked();
  }
}

// Qt sends the second press here instead of to mousePressEvent, so pressedAt_ stays empty and the
// release that follows emits no further click.
void MapCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !clusterAt(event->position().toPoint())) zoomBy(1, event->position());
}

void MapCanvas::wheelEvent(QWheelEvent* event) {
  // Touchpads and fine wheels send small angles, which add up until a full step is reached: three
  // events of 50 make 150, which is one step with 30 left over. Division truncates toward zero, so
  // scrolling the other way works alike with negative values.
  wheelRemainder_ += event->angleDelta().y();
  const int steps = wheelRemainder_ / kWheelStep;
  wheelRemainder_ -= steps * kWheelStep;
  if (steps != 0) zoomBy(steps, event->position());
  event->accept();
}

void MapCanvas::keyPressEvent(QKeyEvent* event) {
  const double stepX = width() / 4.0;
  const double stepY = height() / 4.0;
  switch (event->key()) {
    case Qt::Key_Left:
      // The Left key shows what lies to the left, so the map itself moves right, by a quarter of
      // the view.
      pan({stepX, 0});
      break;
    case Qt::Key_Right:
      pan({-stepX, 0});
      break;
    case Qt::Key_Up:
      pan({0, stepY});
      break;
    case Qt::Key_Down:
      pan({0, -stepY});
      break;
    case Qt::Key_Plus:
    // On many keyboards plus is the shifted equals key, so both zoom in.
    case Qt::Key_Equal:
      zoomBy(1, rect().center());
      // zoomBy has already called settled, so returning here avoids a second signal; the arrow
      // keys break out to the call below.
      return;
    case Qt::Key_Minus:
      zoomBy(-1, rect().center());
      return;
    case Qt::Key_Escape:
      Q_EMIT backgroundClicked();
      return;
    default:
      return QWidget::keyPressEvent(event);
  }
  settled();
}

void MapCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  constexpr int kMargin = 8;
  zoomIn_->move(width() - zoomIn_->width() - kMargin, kMargin);
  zoomOut_->move(width() - zoomOut_->width() - kMargin, kMargin + zoomIn_->height() + 2);
  // A taller view may reach past the world's edge.
  const double latitude = center_.latitude;
  // Runs the unchanged centre through the clamp again, now with the new height.
  moveTo(center_);
  if (center_.latitude != latitude) settled();
}

bool MapCanvas::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (const auto cluster = clusterAt(help->pos())) {
      QToolTip::showText(help->globalPos(), helpText(cluster->count), this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    // The event is handled in both cases, so the default tooltip handling does not run.
    return true;
  }
  return QWidget::event(event);
}

void MapCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The order is the stacking: tiles, plain markers, the chosen marker, then the scale and
  // attribution, which no marker can cover.
  paintTiles(painter);
  for (const auto& cluster : clusters_)
    if (chosen_ != cluster.region) paintMarker(painter, cluster, false);
  for (const auto& cluster : clusters_)
    if (chosen_ == cluster.region) paintMarker(painter, cluster, true);
  paintScale(painter);
  paintAttribution(painter);
}

void MapCanvas::paintTiles(QPainter& painter) {
  const auto middle = mercator::project(center_, zoom_).value_or(mercator::WorldPoint{});
  // World pixel position of the widget's upper left corner; subtracting it turns world pixels into
  // widget pixels.
  const double left = middle.x - width() / 2.0;
  const double top = middle.y - height() / 2.0;
  const int tileCount = 1 << zoom_;
  const int firstX = static_cast<int>(std::floor(left / mercator::kTileSize));
  const int lastX = static_cast<int>(std::floor((left + width()) / mercator::kTileSize));
  // Rows stop at the world's upper and lower edge, while columns may run past either side, because
  // the world repeats eastward and westward but not beyond the poles.
  const int firstY = std::max(0, static_cast<int>(std::floor(top / mercator::kTileSize)));
  const int lastY = std::min(tileCount - 1, static_cast<int>(std::floor((top + height()) / mercator::kTileSize)));

  painter.fillRect(rect(), palette().color(QPalette::Window).darker(108));
  std::vector<TileKey> shown;
  painter.setPen(QPen(gridColour(), 1));
  for (int y = firstY; y <= lastY; ++y) {
    for (int x = firstX; x <= lastX; ++x) {
      // Wraps the column into the world, also for negative values: with 4 tiles per row, x = -1
      // becomes 3 and x = 5 becomes 1. The target below uses the unwrapped x, so repeated copies
      // lie side by side.
      const TileKey key{zoom_, ((x % tileCount) + tileCount) % tileCount, y};
      shown.push_back(key);
      const QRectF target(x * mercator::kTileSize - left, y * mercator::kTileSize - top, mercator::kTileSize,
                          mercator::kTileSize);
      // A null image also queues the tile, and its arrival triggers a new paint.
      const QImage image = tiles_.tile(key);
      if (!image.isNull()) {
        painter.drawImage(target, image);
        continue;
      }
      painter.fillRect(target, landColour());
      painter.drawRect(target);
    }
  }
  // Must follow the loop: shown is complete only now, and a tile left out of it would have its
  // loading cancelled.
  tiles_.keepOnly(shown);
}

void MapCanvas::paintMarker(QPainter& painter, const PhotoCluster& cluster, bool chosen) const {
  const QRectF frame = markerRect(cluster);
  // Leaves before covers_ is called, so no cover is asked for a marker outside the view.
  if (!frame.intersects(rect())) return;
  QPainterPath outline;
  outline.addRoundedRect(frame, kCornerRadius, kCornerRadius);

  // A soft shadow of about two pixels around the cover.
  for (int ring = 2; ring >= 1; --ring) {
    QPainterPath shadow;
    shadow.addRoundedRect(frame.adjusted(-ring, -ring, ring, ring), kCornerRadius + ring, kCornerRadius + ring);
    // The fills overlap: the outer pixel gets one translucent layer and the next one two, so the
    // shadow darkens toward the cover.
    painter.fillPath(shadow, QColor(0, 0, 0, 42));
  }
  painter.fillPath(outline, palette().color(QPalette::Window));
  painter.save();
  painter.setClipPath(outline);
  const QImage cover = covers_ ? covers_(cluster.coverID) : QImage();
  if (!cover.isNull()) {
    painter.drawImage(frame, cover, coverSource(cover));
  } else {
    const QRectF symbol = frame.adjusted(11, 11, -11, -11);
    symbolIcon("photo").paint(&painter, symbol.toRect(), Qt::AlignCenter, QIcon::Disabled);
  }
  // Ends the clipping to the rounded square, without which the badge would be cut off at the
  // corner it sticks out of.
  painter.restore();
  const double border = chosen ? 3 : 2;
  painter.setPen(QPen(chosen ? palette().color(QPalette::Highlight) : QColor(Qt::white), border));
  painter.setBrush(Qt::NoBrush);
  // A pen draws half its width to each side of the path. Moving in by that half keeps the border
  // within the frame, and the radius shrinks with it: 6 - 1.5 = 4.5 for the chosen marker.
  painter.drawRoundedRect(frame.adjusted(border / 2, border / 2, -border / 2, -border / 2), kCornerRadius - border / 2,
                          kCornerRadius - border / 2);

  const auto badge = badgeText(cluster.count);
  if (!badge) return;
  // Every marker starts from the small print itself, not from the font the
  // marker before left behind.
  const QFont before = painter.font();
  QFont font = smallFont();
  font.setWeight(QFont::DemiBold);
  font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const double textWidth = metrics.horizontalAdvance(*badge);
  // Centres the capsule 8 pixels right of and 8 above the frame's upper right corner, so a wider
  // number grows evenly both ways.
  const QRectF capsule(frame.right() - (textWidth + 10) / 2 + 8, frame.top() - (metrics.height() + 2) / 2 - 8,
                       textWidth + 10, metrics.height() + 2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(QPalette::Highlight));
  painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  painter.setPen(Qt::white);
  painter.drawText(capsule, Qt::AlignCenter, *badge);
  painter.setFont(before);
}

void MapCanvas::paintScale(QPainter& painter) const {
  // Mercator stretches the map away from the equator, so a pixel covers fewer metres by the cosine
  // of the latitude: half as many at 60 degrees. The bar holds for the centre of the view.
  const double metresPerPixel =
      kEarthCircumference * std::cos(center_.latitude * M_PI / 180.0) / mercator::worldSize(zoom_);
  // Written as a negation so that NaN stops here too; the logarithm below needs a positive number.
  if (!(metresPerPixel > 0)) return;
  // Finds the longest 1, 2 or 5 times a power of ten that fits. At 3 metres per pixel the limit is
  // 300 metres: the power is 100, 500 would take 167 pixels, 200 takes 67, so the bar shows 200 m.
  double length = std::pow(10.0, std::floor(std::log10(metresPerPixel * kScaleBarMaxWidth)));
  for (double factor : {5.0, 2.0}) {
    if (length * factor / metresPerPixel <= kScaleBarMaxWidth) {
      length *= factor;
      break;
    }
  }
  const double barWidth = length / metresPerPixel;
  const QPointF origin(10, height() - 12);
  const QFont font = smallFont();
  painter.setFont(font);
  const double textHeight = QFontMetricsF(font).height();
  painter.setPen(QPen(QColor(40, 40, 40), 2));
  painter.drawLine(origin, origin + QPointF(barWidth, 0));
  painter.drawLine(origin, origin - QPointF(0, 5));
  painter.drawLine(origin + QPointF(barWidth, 0), origin + QPointF(barWidth, -5));
  const QString label = scaleLabel(length);
  // A short bar may be narrower than its label, so the text box takes the wider of the two.
  const double labelWidth = std::max(barWidth, QFontMetricsF(font).horizontalAdvance(label)) + 4;
  painter.drawText(QRectF(origin.x(), origin.y() - 6 - textHeight, labelWidth, textHeight),
                   Qt::AlignLeft | Qt::AlignBottom, label);
}

QString MapCanvas::cornerText() const {
  if (!tiles_.available()) return QString::fromUtf8("Kartenbilder nicht verfügbar");
  return QString::fromStdString(tiles_.attribution());
}

void MapCanvas::paintAttribution(QPainter& painter) const {
  const QString text = cornerText();
  if (text.isEmpty()) return;
  const QFont font = smallFont();
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const QRectF box(width() - metrics.horizontalAdvance(text) - 10, height() - metrics.height() - 4,
                   metrics.horizontalAdvance(text) + 10, metrics.height() + 4);
  painter.fillRect(box, QColor(255, 255, 255, 190));
  painter.setPen(QColor(40, 40, 40));
  painter.drawText(box, Qt::AlignCenter, text);
}

}  // namespace pelvaro
