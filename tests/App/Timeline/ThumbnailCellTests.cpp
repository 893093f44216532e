/*
 * Checks how one thumbnail cell is drawn and which texts go with it. A cell is made of an item, a
 * pointer to a picture that may be null, and two flags; it is painted into an image in memory and
 * single pixels are read back. The badge's place and the help texts are asked for through
 * badgeRect and helpAt, without painting, for a given rectangle and font. The last test calls
 * TimelineTexts directly.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "Pelvaro/App/Timeline/ThumbnailCell.h"
#include "Pelvaro/App/Timeline/TimelineTexts.h"

namespace pelvaro {
namespace {

// Opaque colours in Qt's 0xAARRGGBB order, so that qRed, qGreen and qBlue can take them apart.
constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;

// A picture whose first half (left, or top when `tall`) is red and the rest blue.
RgbaImage halves(int width, int height, bool tall) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool red = tall ? y < height / 2 : x < width / 2;
      // Writes one channel only, 0 for red or 2 for blue; the other channels keep what the new
      // image started with.
      image.pixel(x, y)[red ? 0 : 2] = 255;
    }
  }
  return image;
}

// The canvas starts white, a colour the test pictures don't contain, so a spot that the cell
// leaves unpainted stands out. With the default side of 100, pixel coordinates read like
// percentages.
QImage grab(const ThumbnailCell& cell, int side = 100) {
  QImage canvas(side, side, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  cell.paint(painter, QRectF(0, 0, side, side), QPalette(), QFont(), 0);
  return canvas;
}

// Allows a difference of up to 39 in each channel, since scaling can blend colours a little. Pure
// red and pure blue are 255 apart in two channels and can't be confused. Alpha is not compared.
bool near(QRgb actual, std::uint32_t expected) {
  return std::abs(qRed(actual) - qRed(expected)) < 40 && std::abs(qGreen(actual) - qGreen(expected)) < 40 &&
         std::abs(qBlue(actual) - qBlue(expected)) < 40;
}

class ThumbnailCellTests : public ::testing::Test {
 protected:
};

TEST_F(ThumbnailCellTests, PictureFillsTheSquareAndTurnsWithTheRotation) {
  struct Case {
    int width, height;
    bool tall;
    int rotation;
    // Points in the 100 x 100 shot where each colour must appear, 30 pixels away from the border
    // between the halves. For the tall picture, a turn of 90 degrees clockwise brings the red top
    // to the right, hence red at (80, 50) and blue at (20, 50).
    QPoint red, blue;
  };
  // A 200 x 100 picture shows its middle square: the red half on the left.
  const std::vector<Case> cases{
      {200, 100, false, 0, {20, 50}, {80, 50}},
      {200, 100, false, 90, {50, 20}, {50, 80}},  // a quarter turn clockwise: left goes up
      {200, 100, false, 180, {80, 50}, {20, 50}},
      {200, 100, false, 270, {50, 80}, {50, 20}},
      {100, 300, true, 0, {50, 20}, {50, 80}},
      {100, 300, true, 90, {80, 50}, {20, 50}},
  };
  const TimelineItem base(1, std::nullopt, 1, 1, AnalysisState::thumbnailed, 0);
  for (const auto& c : cases) {
    TimelineItem item = base;
    item.setRotation(c.rotation);
    // The cell is given only the address of this image, so the image has to live until the
    // painting is done.
    const QImage picture = drawablePicture(halves(c.width, c.height, c.tall));
    const QImage shot = grab(ThumbnailCell{item, &picture, false, false});
    EXPECT_TRUE(near(shot.pixel(c.red), kRed)) << c.width << "x" << c.height << " turned " << c.rotation;
    EXPECT_TRUE(near(shot.pixel(c.blue), kBlue)) << c.width << "x" << c.height << " turned " << c.rotation;
    // Every corner is covered: the short side fills the square.
    for (const QPoint corner : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 99), QPoint(99, 99)})
      EXPECT_NE(shot.pixel(corner), qRgb(255, 255, 255)) << c.rotation;
  }
}

TEST_F(ThumbnailCellTests, RingBadgeAndStateIcons) {
  const QImage picture = drawablePicture(halves(100, 100, false));
  const TimelineItem thumbnailed(1, std::nullopt, 1, 1, AnalysisState::thumbnailed, 0);
  const QColor accent = QPalette().color(QPalette::Highlight);
  const QImage selected = grab(ThumbnailCell{thumbnailed, &picture, true, false});
  // The ring is drawn in the palette's highlight colour, compared exactly here. At 3 points wide
  // it covers x = 0 to 2 and 97 to 99, so 1 and 98 lie on it and 4 is already picture.
  EXPECT_EQ(QColor(selected.pixel(1, 50)), accent);
  EXPECT_EQ(QColor(selected.pixel(98, 50)), accent);
  EXPECT_TRUE(near(selected.pixel(4, 50), kRed));  // the ring is 3 points wide, inside the edge

  // Without a picture only the base shows, and a thumbnailed photo has no icon.
  const QImage bare = grab(ThumbnailCell{thumbnailed, nullptr, false, false});
  // An icon would sit in the middle, so equal colours at the centre and near the corner mean a
  // plain base.
  EXPECT_EQ(bare.pixel(50, 50), bare.pixel(10, 10));
  const TimelineItem failed(2, std::nullopt, 1, 1, AnalysisState::failed, 0);
  const QImage failedShot = grab(ThumbnailCell{failed, nullptr, false, false});
  // Searches the middle 20 x 20 pixels for one with strong red and weak blue, so the check doesn't
  // depend on the icon's exact shape. A white or grey pixel can't pass, because its blue is as
  // strong as its red.
  bool orange = false;
  for (int y = 40; y < 60; ++y)
    for (int x = 40; x < 60; ++x) orange |= qRed(failedShot.pixel(x, y)) > 200 && qBlue(failedShot.pixel(x, y)) < 100;
  EXPECT_TRUE(orange);

  const QFont font;
  // The badge is given in the coordinates of this rectangle, so 4 points off its edges means 160 -
  // 4 = 156 for both right and bottom.
  const QRectF cell(0, 0, 160, 160);
  TimelineItem series = thumbnailed;
  const auto badgeOf = [&](const TimelineItem& item) {
    return ThumbnailCell{item, nullptr, false, false}.badgeRect(cell, font);
  };
  const auto helpOf = [&](const TimelineItem& item, QPointF point) {
    return ThumbnailCell{item, nullptr, false, false}.helpAt(point, cell, font);
  };
  // A count that was never set and a count of 0 both mean no badge, which comes back as an empty
  // optional and not as an empty rectangle.
  EXPECT_FALSE(badgeOf(series));
  series.setSimilarCount(0);
  EXPECT_FALSE(badgeOf(series));
  series.setSimilarCount(12);
  const auto badge = badgeOf(series);
  ASSERT_TRUE(badge);
  EXPECT_DOUBLE_EQ(badge->right(), 156);  // 4 points off the bottom trailing corner
  EXPECT_DOUBLE_EQ(badge->bottom(), 156);
  // The help depends on the point: over the badge it explains the grouped photos, while the middle
  // of a pending cell tells its loading state.
  EXPECT_EQ(helpOf(series, badge->center()), "12 sehr \u00e4hnliche Fotos sind zusammengefasst");
  const TimelineItem pending(3, std::nullopt, 1, 1, AnalysisState::pending, 0);
  EXPECT_EQ(helpOf(pending, cell.center()), "Vorschaubild wird geladen");
}

TEST_F(ThumbnailCellTests, Texts) {
  // The help has a separate sentence for exactly one photo, with "Ein" instead of a number; the
  // title only puts a plus sign before the count.
  EXPECT_EQ(TimelineTexts::badgeTitle(1), "+1");
  EXPECT_EQ(TimelineTexts::badgeHelp(1), "Ein sehr \u00e4hnliches Foto ist zusammengefasst");
  EXPECT_EQ(TimelineTexts::badgeTitle(12), "+12");
  EXPECT_EQ(TimelineTexts::badgeHelp(12), "12 sehr \u00e4hnliche Fotos sind zusammengefasst");

  TimelineItem item(1, std::nullopt, 1, 1, AnalysisState::pending, 0);
  EXPECT_EQ(TimelineTexts::stateHelp(item), "Vorschaubild wird geladen");
  item.setState(AnalysisState::failed);
  EXPECT_EQ(TimelineTexts::stateHelp(item), "Vorschaubild lie\u00df sich nicht laden");
  item.setState(AnalysisState::facesDone);
  // A state with nothing to tell gives std::nullopt, not an empty text, so callers can tell that
  // there is no help.
  EXPECT_EQ(TimelineTexts::stateHelp(item), std::nullopt);

  // The singular is for 1, while 0 takes the plural. The locale sets the grouping, so 1234 becomes
  // 1.234.
  EXPECT_EQ(TimelineTexts::photoCount(1, "de_DE"), "1 Foto");
  EXPECT_EQ(TimelineTexts::photoCount(1234, "de_DE"), "1.234 Fotos");
  EXPECT_EQ(TimelineTexts::photoCount(0, "de_DE"), "0 Fotos");

  const Calendar berlin("Europe/Berlin");
  EXPECT_EQ(TimelineTexts::cellLabel(item, berlin, "de_DE"), "Foto ohne Datum");
  // The stored time is read as UTC. Berlin is one hour ahead in early March, before summer time
  // starts, so 13:05 has to appear as 14:05 in the label.
  item.setCapturedAt(*parseDatabaseDate("2024-03-04 13:05:00.000"));
  const std::string label = TimelineTexts::cellLabel(item, berlin, "de_DE");
  // Date and time are looked for separately, which leaves open what the locale puts between them.
  EXPECT_TRUE(label.starts_with("Foto vom 4. M\u00e4rz 2024")) << label;
  EXPECT_NE(label.find("14:05"), std::string::npos) << label;
}

}  // namespace
}  // namespace pelvaro
