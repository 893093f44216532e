/*
 * Draws a picture fitted into the widget with a box and a name label for each face, and maps mouse
 * positions back to those faces. pictureRect is the base of the geometry: boxRect places a face
 * inside it and labelRect hangs the label below that box. Painting, clicks and tooltips share
 * these functions, so what is hit is what is drawn. The setters store their value and ask for a
 * repaint; loading_ and image_ together decide between spinner, symbol and picture.
 */
#include "Pelvaro/App/Inspector/FacePreview.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolTip>

#include <algorithm>

#include "Pelvaro/App/Inspector/InspectorRows.h"
#include "Pelvaro/App/SymbolIcons.h"

namespace pelvaro {

namespace {

constexpr int kPreviewMinimumHeight = 180;
constexpr double kCorner = 6;
// The box and its label stand 8 points below the face's centre.
constexpr double kDrop = 8;
constexpr double kLabelGap = 2;

}  // namespace

FacePreview::FacePreview(std::function<void(std::int64_t)> clicked, QWidget* parent)
    : QWidget(parent), clicked_(std::move(clicked)), spinner_(new QProgressBar(this)) {
  setMinimumHeight(kPreviewMinimumHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // An empty range puts QProgressBar into its busy state, without a percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(80, 8);
  placeSpinner();
}

// Sets position and visibility together, so it has to run after a change of size, picture or
// loading state. A picture already there hides the spinner even while loading_ is true.
void FacePreview::placeSpinner() {
  spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  spinner_->setVisible(loading_ && image_.isNull());
}

void FacePreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeSpinner();
}

void FacePreview::setImage(const QImage& image) {
  image_ = image;
  placeSpinner();
  // The preferred height depends on the picture's proportions, so the layout has to ask again.
  updateGeometry();
  update();
}

void FacePreview::setLoading(bool loading) {
  loading_ = loading;
  placeSpinner();
  update();
}

// Faces without a box are dropped, as there is nothing to draw or hit. The order of the others is
// kept and decides which one lies on top.
void FacePreview::setFaces(std::vector<FaceTag> faces) {
  faces_.clear();
  for (auto& tag : faces)
    if (tag.hasBox()) faces_.push_back(std::move(tag));
  update();
}

// At width 300 a 4000 by 3000 picture gives 225. A 3000 by 1000 one would give 100 and is raised
// to the minimum of 180.
int FacePreview::heightForWidth(int width) const {
  if (image_.isNull() || image_.width() == 0) return kPreviewMinimumHeight;
  return std::max(kPreviewMinimumHeight, width * image_.height() / image_.width());
}

QSize FacePreview::sizeHint() const { return {300, heightForWidth(300)}; }

// Centres the picture and leaves bars where the proportions differ: 4000 by 3000 in a widget of
// 300 by 180 becomes 240 by 180 with 30 free on the left and right. Empty without a picture.
QRectF FacePreview::pictureRect() const {
  if (image_.isNull()) return {};
  const QSizeF scaled = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  return {(width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height()};
}

QFont FacePreview::labelFont() const {
  QFont font = this->font();
  font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2));
  font.setWeight(QFont::DemiBold);
  return font;
}

QRectF FacePreview::boxRect(const FaceTag& tag) const {
  const auto picture = pictureRect();
  const auto face = inspector::faceRect(tag, picture.width(), picture.height());
  // The box and label stack is centred on the face moved down: the box itself
  // sits half a label higher than that centre.
  const QFontMetricsF metrics(labelFont());
  // With a face at y 40 and height 60 and a label 14 high, the stack is 76 and its centre 78, so
  // the box starts at 40, just on the face. A label 20 high makes the stack 82 and lifts the box
  // to 37.
  const double stackHeight = face.height + kLabelGap + metrics.height();
  const double centreY = face.y + face.height / 2 + kDrop;
  return {picture.x() + face.x, picture.y() + centreY - stackHeight / 2, face.width, face.height};
}

QRectF FacePreview::labelRect(const FaceTag& tag) const {
  const auto box = boxRect(tag);
  const QFontMetricsF metrics(labelFont());
  // The extra 8 leaves 4 on either side of the text. The width follows the name, not the box, so a
  // long name reaches past a narrow face.
  const double width = metrics.horizontalAdvance(QString::fromStdString(inspector::faceName(tag, false))) + 8;
  return {box.center().x() - width / 2, box.bottom() + kLabelGap, width, metrics.height()};
}

std::optional<std::int64_t> FacePreview::faceAt(QPointF point) const {
  if (image_.isNull()) return std::nullopt;
  // Searched backwards because painting runs forwards: where two faces overlap, the one drawn last
  // is found first.
  for (auto tag = faces_.rbegin(); tag != faces_.rend(); ++tag)
    if (boxRect(*tag).contains(point) || labelRect(*tag).contains(point)) return tag->id;
  return std::nullopt;
}

void FacePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), kCorner, kCorner);
  painter.setClipPath(clip);
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.08F);
  painter.fillPath(clip, fill);

  if (image_.isNull()) {
    // While loading the spinner stands in the middle.
    if (!loading_) {
      constexpr int kSide = 40;
      symbolIcon("photo").paint(&painter, QRect((width() - kSide) / 2, (height() - kSide) / 2, kSide, kSide),
                                Qt::AlignCenter, QIcon::Disabled);
    }
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(pictureRect(), image_);

  const auto accent = palette().color(QPalette::Highlight);
  painter.setFont(labelFont());
  for (const auto& tag : faces_) {
    QPen pen(tag.personName ? accent : QColor(255, 255, 255, 204), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    // Dash lengths count in pen widths, so with a pen of 2 this means dashes of 4 and gaps of 3.
    if (inspector::isSuggested(tag)) pen.setDashPattern({2, 1.5});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen of 2 reaches 1 to either side of its path; moving the path in by 1 keeps the stroke
    // inside boxRect.
    painter.drawRoundedRect(boxRect(tag).adjusted(1, 1, -1, -1), 3, 3);
    const auto label = labelRect(tag);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 153));
    painter.drawRoundedRect(label, 3, 3);
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignCenter, QString::fromStdString(inspector::faceName(tag, false)));
  }
}

void FacePreview::mousePressEvent(QMouseEvent* event) {
  // The callback must not be empty and must leave this widget alive, since the base class handles
  // the event afterwards.
  if (const auto face = faceAt(event->position())) clicked_(*face);
  QWidget::mousePressEvent(event);
}

bool FacePreview::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const auto face = faceAt(help->pos());
    // face is optional, and an empty one equals no id, so a point beside the faces ends at end()
    // and hides the tooltip.
    const auto tag = std::find_if(faces_.begin(), faces_.end(), [&](const FaceTag& t) { return face == t.id; });
    if (tag != faces_.end())
      QToolTip::showText(help->globalPos(), QString::fromStdString(inspector::faceHelp(*tag)), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}

}  // namespace pelvaro
