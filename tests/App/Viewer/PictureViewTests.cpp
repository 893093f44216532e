#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <vector>

#include "Pelvaro/App/Viewer/PictureView.h"
#include "Pelvaro/Model/BackgroundTasks.h"

namespace pelvaro {
namespace {

// A test chart of fine detail: bands of 1-, 2- and 3-pixel lines both ways
// and a zone plate (rings that get finer outwards), the patterns that alias
// when a picture is sampled instead of averaged.
QImage testChart(int width, int height) {
  QImage chart(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(chart.scanLine(y));
    for (int x = 0; x < width; ++x) {
      int level = 0;
      if (y < height / 4) {
        const int period = 1 + x * 3 / width;
        level = (x / period) % 2 ? 255 : 0;
      } else if (x < width / 4) {
        level = (y % 2) ? 255 : 0;
      } else {
        const double dx = x - width * 0.6, dy = y - height * 0.6;
        level = static_cast<int>(std::lround(127.5 + 127.5 * std::cos((dx * dx + dy * dy) * 0.02)));
      }
      line[x] = qRgb(level, level / 2, 255 - level);
    }
  }
  return chart;
}

// The exact area average of the chart at `size`, in doubles: each output pixel
// is the mean of the source area it covers, partly covered pixels by their share.
std::vector<double> areaAverage(const QImage& chart, QSize size) {
  const double sx = static_cast<double>(chart.width()) / size.width();
  const double sy = static_cast<double>(chart.height()) / size.height();
  std::vector<double> out(static_cast<std::size_t>(size.width()) * size.height() * 3, 0);
  for (int oy = 0; oy < size.height(); ++oy) {
    const double top = oy * sy, bottom = (oy + 1) * sy;
    for (int ox = 0; ox < size.width(); ++ox) {
      const double left = ox * sx, right = (ox + 1) * sx;
      double sum[3] = {0, 0, 0};
      for (int y = static_cast<int>(top); y < bottom && y < chart.height(); ++y) {
        const double wy = std::min<double>(bottom, y + 1) - std::max<double>(top, y);
        for (int x = static_cast<int>(left); x < right && x < chart.width(); ++x) {
          const double w = wy * (std::min<double>(right, x + 1) - std::max<double>(left, x));
          const QRgb pixel = chart.pixel(x, y);
          sum[0] += w * qRed(pixel), sum[1] += w * qGreen(pixel), sum[2] += w * qBlue(pixel);
        }
      }
      for (int band = 0; band < 3; ++band)
        out[(static_cast<std::size_t>(oy) * size.width() + ox) * 3 + band] = sum[band] / (sx * sy);
    }
  }
  return out;
}

// Root mean square difference to the reference, in units of full scale.
double rmse(const QImage& image, const std::vector<double>& reference) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      const double* want = reference.data() + (static_cast<std::size_t>(y) * image.width() + x) * 3;
      for (int band = 0; band < 3; ++band) {
        const double level = band == 0 ? qRed(pixel) : band == 1 ? qGreen(pixel) : qBlue(pixel);
        sum += (level - want[band]) * (level - want[band]);
      }
    }
  }
  return std::sqrt(sum / (static_cast<double>(image.width()) * image.height() * 3)) / 255.0;
}

QImage pointSampled(const QImage& chart, QSize size) {
  QImage out(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      out.setPixel(x, y,
                   chart.pixel(static_cast<int>((x + 0.5) * chart.width() / size.width()),
                               static_cast<int>((y + 0.5) * chart.height() / size.height())));
  return out;
}

// What the view put on the screen where the picture lies.
QImage drawnPicture(PictureView& view) {
  const QImage screen = view.grab().toImage();
  return screen.copy(view.pictureRect().toAlignedRect().topLeft().x(), view.pictureRect().toAlignedRect().top(),
                     view.targetSize().width(), view.targetSize().height());
}

// A chart reduced by 3.2, as a 3600-pixel original is in a window of about
// 1100 pixels: the screen must come close to the area average, far closer than
// point sampling, at every size the window takes.
TEST(PictureViewTests, AReducedPictureIsAreaAveragedAtEverySizeOfTheWindow) {
  const QImage chart = testChart(1600, 1200);
  BackgroundPool pool(1);
  PictureView view;
  view.setBackground([&pool](std::function<void()> job) { pool.post(std::move(job)); });
  view.setMargins({});
  view.resize(500, 375);
  view.show();
  QSignalSpy reduced(&view, &PictureView::reductionShown);
  view.setPicture(chart);
  ASSERT_TRUE(reduced.wait(20000));

  for (const QSize window : {QSize(500, 375), QSize(333, 400)}) {
    if (view.size() != window) {
      reduced.clear();
      view.resize(window);
      ASSERT_TRUE(reduced.wait(20000)) << "made again for the new size";
    }
    const QSize target = view.targetSize();
    ASSERT_EQ(view.reduction().size(), target);
    const auto reference = areaAverage(chart, target);
    const double drawn = rmse(drawnPicture(view), reference);
    const double sampled = rmse(pointSampled(chart, target), reference);
    EXPECT_LT(drawn, 0.01) << window.width() << "x" << window.height();
    EXPECT_LT(drawn, sampled / 10) << "point sampling " << sampled;
  }
}

TEST(PictureViewTests, OnlyLargerPicturesAreReducedAndASharperOneOfTheSamePhotoDoesNotFlicker) {
  BackgroundPool pool(1);
  PictureView view;
  view.setBackground([&pool](std::function<void()> job) { pool.post(std::move(job)); });
  view.setMargins({});
  view.resize(200, 150);
  view.show();
  QSignalSpy reduced(&view, &PictureView::reductionShown);
  view.setPicture(testChart(400, 300));
  ASSERT_TRUE(reduced.wait(20000));
  const QImage quick = view.reduction();

  // The sharper picture keeps the quick one's reduction until its own is ready.
  view.setPicture(testChart(800, 600), true);
  EXPECT_EQ(view.reduction(), quick);
  ASSERT_TRUE(reduced.wait(20000));
  EXPECT_EQ(view.reduction().size(), QSize(200, 150));

  // Another photo drops it at once; one smaller than its place is not reduced.
  view.setPicture(testChart(100, 75));
  EXPECT_TRUE(view.reduction().isNull());
  EXPECT_TRUE(areaReduced(testChart(100, 75), QSize(200, 150)).isNull());
  EXPECT_TRUE(areaReduced(testChart(100, 75), QSize()).isNull());
}

}  // namespace
}  // namespace pelvaro
