/*
 * Draws one photo cell and one day header with a painter the caller supplies, and answers which
 * help text belongs to a point of a cell. The geometry comes from small functions of rectangle and
 * font (badgeRect, iconRect, the font functions), which painting and hit testing share, so a hit
 * area matches what was drawn. Nothing is kept between calls. Pictures are expected in the form
 * drawablePicture makes, converted beforehand, so that painting does no conversion of its own.
 */
#include "Pelvaro/App/Timeline/ThumbnailCell.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "Pelvaro/App/QtText.h"
#include "Pelvaro/App/Timeline/TimelineTexts.h"

namespace pelvaro {

namespace {

constexpr double kBadgeInset = 4;
constexpr double kBadgePaddingX = 5;
constexpr double kBadgePaddingY = 2;
constexpr double kStateIconSize = 22;  // the title 3 size of the state symbols
constexpr double kBarPadding = 12;
constexpr double kHeaderPaddingY = 8;

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// The bar material: the window colour, nearly opaque so that pinned headers stay
// legible over the cells beneath.
QColor barMaterial(const QPalette& palette) { return withAlpha(palette.color(QPalette::Window), 0.92); }

void drawPicture(QPainter& painter, const QRectF& rect, const QImage& image, int rotation) {
  // Aspect fill: the centred square of the picture covers the cell.
  const double side = std::min(image.width(), image.height());
  // A picture of 400 by 300 has a side of 300 and gives the source square (50, 0, 300, 300),
  // cutting 50 pixels off the left and right.
  const QRectF source((image.width() - side) / 2, (image.height() - side) / 2, side, side);
  painter.save();
  painter.setClipRect(rect, Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // With the origin in the middle of the cell the picture turns about its own centre. A square
  // cell turned by a multiple of 90 degrees covers itself again, so the crop above needs no regard
  // for the rotation.
  painter.translate(rect.center());
  painter.rotate(rotation);
  painter.drawImage(QRectF(-rect.width() / 2, -rect.height() / 2, rect.width(), rect.height()), image, source);
  painter.restore();
}

// The "square.stack.3d.down.right.fill" symbol as two offset squares.
void drawStackSymbol(QPainter& painter, const QRectF& box) {
  // In a box of 20 by 20 each square is 14 wide and the second sits 6 to the right and below. It
  // is drawn later and opaque, so it covers the overlap.
  const double unit = box.height() * 0.7;
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::white, 0.6));
  painter.drawRect(QRectF(box.left(), box.top(), unit, unit));
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(box.right() - unit, box.bottom() - unit, unit, unit));
}

void drawFailedIcon(QPainter& painter, const QRectF& box) {
  QPainterPath triangle;
  triangle.moveTo(box.center().x(), box.top() + 1);
  triangle.lineTo(box.right() - 1, box.bottom() - 1);
  triangle.lineTo(box.left() + 1, box.bottom() - 1);
  triangle.closeSubpath();
  const QColor orange(255, 149, 0);
  painter.setPen(QPen(orange, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(triangle);
  const double x = box.center().x();
  // The exclamation mark is placed in fractions of the box: at a height of 22 the stroke runs from
  // about 8.4 to 14.5 and the dot sits at 17.6. The round cap of the pen gives the dot its shape.
  painter.drawLine(QPointF(x, box.top() + box.height() * 0.38), QPointF(x, box.top() + box.height() * 0.66));
  painter.drawPoint(QPointF(x, box.top() + box.height() * 0.8));
}

void drawPendingIcon(QPainter& painter, const QRectF& box, const QPalette& palette) {
  const QColor tertiary = withAlpha(palette.color(QPalette::WindowText), 0.3);
  painter.setPen(QPen(tertiary, 1.5, Qt::DotLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(box.adjusted(1, 1, -1, -1));
  painter.setPen(QPen(tertiary, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF top(box.center().x(), box.top() + box.height() * 0.28);
  const QPointF tip(box.center().x(), box.top() + box.height() * 0.7);
  painter.drawLine(top, tip);
  painter.drawLine(tip, tip + QPointF(-box.width() * 0.16, -box.height() * 0.16));
  painter.drawLine(tip, tip + QPointF(box.width() * 0.16, -box.height() * 0.16));
}

void drawSpinner(QPainter& painter, const QRectF& rect, const QPalette& palette, double turn) {
  const double size = 16;
  const double padding = 8;
  // The disc is 32 wide, 16 for the arc and 8 of padding on each side; the arc below removes the
  // padding again.
  const QRectF circle(rect.center().x() - size / 2 - padding, rect.center().y() - size / 2 - padding,
                      size + 2 * padding, size + 2 * padding);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(palette.color(QPalette::Window), 0.85));
  painter.drawEllipse(circle);
  painter.setPen(QPen(palette.color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes the
  // spinner run clockwise: a turn of 0.25 gives -1440, which is -90 degrees. The arc spans 270
  // degrees and leaves a quarter open.
  const int start = static_cast<int>(-turn * 360 * 16);
  painter.drawArc(circle.adjusted(padding, padding, -padding, -padding), start, 270 * 16);
}

}  // namespace

QImage drawablePicture(const RgbaImage& picture) {
  // A malformed picture becomes a null image, which paint treats as no picture at all.
  if (!picture.isWellFormed()) return {};
  // This image merely borrows the pixels of `picture`. The conversion to another format makes a
  // copy, so the result may outlive the source. Both formats ignore alpha, and so paint can leave
  // out the tint beneath such a picture.
  const QImage wrapped(picture.pixels.data(), picture.width, picture.height, picture.width * 4,
                       QImage::Format_RGBX8888);
  return wrapped.convertToFormat(QImage::Format_RGB32);
}

QFont ThumbnailCell::badgeFont(const QFont& base) {
  QFont font = base;
  // The floor keeps small fonts legible: a base of 8 points gives 7, not 6. It also covers a font
  // set in pixels, whose point size reads as -1.
  font.setPointSizeF(std::max(7.0, base.pointSizeF() - 2));
  font.setWeight(QFont::DemiBold);
  return font;
}

std::optional<QRectF> ThumbnailCell::badgeRect(const QRectF& rect, const QFont& font) const {
  // A missing count and a count below 1 both mean no badge; callers may read the count once a
  // rectangle is returned.
  if (!item.similarCount() || *item.similarCount() < 1) return std::nullopt;
  const QFontMetricsF metrics(badgeFont(font));
  const double textWidth = metrics.horizontalAdvance(qtText(TimelineTexts::badgeTitle(*item.similarCount())));
  const double height = metrics.height() + 2 * kBadgePaddingY;
  // From left to right: padding, the symbol in a square as high as the text, a gap of 3, the
  // title, padding. With a text height of 14 and a title 20 wide the badge is 47 by 18.
  const double width = 2 * kBadgePaddingX + metrics.height() + 3 + textWidth;
  return QRectF(rect.right() - kBadgeInset - width, rect.bottom() - kBadgeInset - height, width, height);
}

QRectF ThumbnailCell::iconRect(const QRectF& rect) {
  return QRectF(rect.center().x() - kStateIconSize / 2, rect.center().y() - kStateIconSize / 2, kStateIconSize,
                kStateIconSize);
}

void ThumbnailCell::paint(QPainter& painter, const QRectF& rect, const QPalette& palette, const QFont& font,
                          double spinnerTurn) const {
  // An opaque picture covers the whole square; the tint shows only where none
  // does. Filling under it would cost a blended fill of every cell on every
  // repaint, and each arriving thumbnail repaints the grid.
  const bool hasPicture = image && !image->isNull();
  if (!hasPicture || image->hasAlphaChannel())
    painter.fillRect(rect, withAlpha(palette.color(QPalette::WindowText), 0.08));
  if (hasPicture) drawPicture(painter, rect, *image, item.rotation());

  if (isSelected) {
    painter.setPen(QPen(palette.color(QPalette::Highlight), kRingWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, half on each side. Moving the path inwards by 1.5 keeps the ring
    // of 3 inside the cell, off its neighbours.
    const double inset = kRingWidth / 2;
    painter.drawRect(rect.adjusted(inset, inset, -inset, -inset));
  }

  if (const auto badge = badgeRect(rect, font)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 0.55));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(*badge, badge->height() / 2, badge->height() / 2);
    // Removing the padding leaves the text height that badgeRect reckoned with, so the symbol's
    // square and the gap of 3 in front of the title must stay the same in both places.
    const QRectF content = badge->adjusted(kBadgePaddingX, kBadgePaddingY, -kBadgePaddingX, -kBadgePaddingY);
    drawStackSymbol(painter, QRectF(content.left(), content.top(), content.height(), content.height()));
    painter.setPen(Qt::white);
    painter.setFont(badgeFont(font));
    painter.drawText(content.adjusted(content.height() + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     qtText(TimelineTexts::badgeTitle(*item.similarCount())));
    // The grid draws all its cells with one painter, so the hint is reset before the next cell.
    painter.setRenderHint(QPainter::Antialiasing, false);
  }

  if (isOpening) {
    painter.setRenderHint(QPainter::Antialiasing);
    drawSpinner(painter, rect, palette, spinnerTurn);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }

  // The icon follows the item and not `image`: a photo whose thumbnail exists but is still loading
  // shows the bare tint without an icon.
  if (!item.hasThumbnail()) {
    painter.setRenderHint(QPainter::Antialiasing);
    if (item.state() == AnalysisState::failed)
      drawFailedIcon(painter, iconRect(rect));
    else
      drawPendingIcon(painter, iconRect(rect), palette);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }
}

std::optional<std::string> ThumbnailCell::helpAt(const QPointF& point, const QRectF& rect, const QFont& font) const {
  // The badge is asked first and wins where it overlaps the icon in a small cell.
  if (const auto badge = badgeRect(rect, font); badge && badge->contains(point))
    return TimelineTexts::badgeHelp(*item.similarCount());
  // This area answers even where no icon is drawn; what is said there is up to stateHelp.
  if (iconRect(rect).contains(point)) return TimelineTexts::stateHelp(item);
  return std::nullopt;
}

QFont SectionHeader::titleFont(const QFont& base) {
  QFont font = base;
  font.setWeight(QFont::Bold);
  return font;
}

QFont SectionHeader::countFont(const QFont& base) {
  QFont font = base;
  font.setPointSizeF(std::max(7.0, base.pointSizeF() - 1));
  return font;
}

// The layout reserves this height and paint places its baseline with the same vertical padding, so
// the two have to change together. The taller of the two fonts decides.
double SectionHeader::height(const QFont& base) {
  return std::max(QFontMetricsF(titleFont(base)).height(), QFontMetricsF(countFont(base)).height()) +
         2 * kHeaderPaddingY;
}

void SectionHeader::paint(QPainter& painter, const QRectF& rect, const QPalette& palette, const QFont& font) const {
  painter.fillRect(rect, barMaterial(palette));
  const QFont headingFont = titleFont(font);
  const QFont countingFont = countFont(font);
  const QFontMetricsF titleMetrics(headingFont);
  // Both texts sit on the baseline of the title.
  const double baseline = rect.top() + kHeaderPaddingY + titleMetrics.ascent();
  painter.setPen(palette.color(QPalette::WindowText));
  painter.setFont(headingFont);
  const QString titleText = qtText(title);
  painter.drawText(QPointF(rect.left() + kBarPadding, baseline), titleText);
  painter.setPen(withAlpha(palette.color(QPalette::WindowText), 0.55));
  painter.setFont(countingFont);
  const double spacing = 8;
  // The count follows the measured title: a title 90 wide in a header starting at 0 puts it at 12
  // + 90 + 8 = 110.
  painter.drawText(QPointF(rect.left() + kBarPadding + titleMetrics.horizontalAdvance(titleText) + spacing, baseline),
                   qtText(count));
}

}  // namespace pelvaro
