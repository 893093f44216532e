#pragma once

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QRectF>

#include <optional>
#include <string>

#include "PelvaroCore/TimelineSections.h"
#include "Platform/RgbaImage.h"

class QPainter;

namespace pelvaro {

// A decoded picture in the layout Qt scales fastest; converted once when a cell
// receives it, so that scrolling only draws.
QImage drawablePicture(const RgbaImage& picture);

// One square photo cell of the timeline, drawn from bottom to top: the grey
// base, the picture filling the square and turned by the photo's rotation, the
// selection ring, the "+n" series badge, the spinner while the original opens,
// and the icon of a missing or failed thumbnail. A value made for each paint.
struct ThumbnailCell {
  static constexpr double kRingWidth = 3;

  const TimelineItem& item;
  const QImage* image = nullptr;  // nothing while no picture is loaded
  bool isSelected = false;
  bool isOpening = false;

  // `spinnerTurn` (0 to 1) is how far the opening spinner has turned.
  void paint(QPainter& painter, const QRectF& rect, const QPalette& palette, const QFont& font,
             double spinnerTurn) const;
  // The help text under a point of the cell: the badge's or the state icon's.
  std::optional<std::string> helpAt(const QPointF& point, const QRectF& rect, const QFont& font) const;

  static QFont badgeFont(const QFont& base);
  std::optional<QRectF> badgeRect(const QRectF& rect, const QFont& font) const;
  static QRectF iconRect(const QRectF& rect);
};

// The header of one day: its title and photo count on the bar material.
struct SectionHeader {
  static QFont titleFont(const QFont& base);
  static QFont countFont(const QFont& base);
  static double height(const QFont& base);

  std::string title;
  std::string count;

  void paint(QPainter& painter, const QRectF& rect, const QPalette& palette, const QFont& font) const;
};

}  // namespace pelvaro
