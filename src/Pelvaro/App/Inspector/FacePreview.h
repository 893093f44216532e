#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

class QProgressBar;

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

// The picture at the top of the inspector, scaled to fit, with a box around
// every detected face and its name hanging below it. A click on a box or its
// label asks to edit that face. While there is no picture it shows a spinner
// (loading) or the photo symbol.
class FacePreview : public QWidget {
  Q_OBJECT

 public:
  explicit FacePreview(std::function<void(std::int64_t faceID)> clicked, QWidget* parent = nullptr);

  void setImage(const QImage& image);
  void setLoading(bool loading);
  void setFaces(std::vector<FaceTag> faces);

  // Where the picture is drawn, and the box of a face and its label in it.
  QRectF pictureRect() const;
  QRectF boxRect(const FaceTag& tag) const;
  QRectF labelRect(const FaceTag& tag) const;
  // The face whose box or label lies at the point; the later one on top wins.
  std::optional<std::int64_t> faceAt(QPointF point) const;
  const std::vector<FaceTag>& boxedFaces() const { return faces_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QFont labelFont() const;
  void placeSpinner();

  std::function<void(std::int64_t)> clicked_;
  QImage image_;
  bool loading_ = true;
  std::vector<FaceTag> faces_;
  QProgressBar* spinner_;
};

}  // namespace pelvaro
