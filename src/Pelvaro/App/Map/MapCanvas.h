#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QWidget>

#include "Pelvaro/App/Map/MapTiles.h"
#include "Pelvaro/App/Map/PhotoCluster.h"

class QToolButton;

namespace pelvaro {

// A small slippy map: raster tiles in the Web Mercator projection, moved with
// the mouse, the wheel and the keys, with the photo clusters drawn as markers
// on top. Where no tile is at hand it draws a plain grid, so the markers stand
// right also offline or without a tile server.
class MapCanvas final : public QWidget {
  Q_OBJECT

 public:
  // The cover of a marker by its photo id; a null image while there is none.
  using Covers = std::function<QImage(std::int64_t coverID)>;

  MapCanvas(MapTiles& tiles, Covers covers, QWidget* parent = nullptr);

  void setClusters(std::vector<PhotoCluster> clusters);
  const std::vector<PhotoCluster>& clusters() const { return clusters_; }
  // The marker whose box equals `chosen` is drawn as chosen.
  void setChosen(std::optional<MapRegion> chosen);

  Coordinate center() const { return center_; }
  int zoom() const { return zoom_; }
  // Centres on the region at the largest zoom that shows it whole.
  void show(const CoordinateRegion& region);
  // The part of the world in view now.
  CoordinateRegion visibleRegion() const;
  // Where a position lands in the widget; the copy of the world nearest the centre.
  QPointF pointOf(const Coordinate& coordinate) const;
  // The marker under a widget position, the one drawn on top first.
  std::optional<PhotoCluster> clusterAt(const QPoint& position) const;

  // The texts of a marker: its badge (nothing for one photo) and its help text.
  static std::optional<QString> badgeText(std::int64_t count);
  static QString helpText(std::int64_t count);
  // The line in the lower corner: the tiles' attribution, or why there are no
  // tiles.
  QString cornerText() const;

 Q_SIGNALS:
  void clusterClicked(const PhotoCluster& cluster);
  // A click on the map beside every marker, or Escape.
  void backgroundClicked();
  // The camera came to rest after a move or a zoom.
  void cameraChanged(const CoordinateRegion& visible);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Moves the view by pixels, or zooms by steps keeping `anchor` in place.
  void pan(QPointF delta);
  void zoomBy(int steps, QPointF anchor);
  // Centres the view on `center`, kept from showing space beyond the world.
  void moveTo(const Coordinate& center);
  void settled();
  QRectF markerRect(const PhotoCluster& cluster) const;
  void paintTiles(QPainter& painter);
  void paintMarker(QPainter& painter, const PhotoCluster& cluster, bool chosen) const;
  void paintScale(QPainter& painter) const;
  void paintAttribution(QPainter& painter) const;

  MapTiles& tiles_;
  Covers covers_;
  std::vector<PhotoCluster> clusters_;
  std::optional<MapRegion> chosen_;
  Coordinate center_{30, 0};
  int zoom_ = 2;
  QToolButton* zoomIn_;
  QToolButton* zoomOut_;

  std::optional<QPointF> pressedAt_;
  QPointF lastDragPoint_;
  bool dragging_ = false;
  int wheelRemainder_ = 0;
};

}  // namespace pelvaro
