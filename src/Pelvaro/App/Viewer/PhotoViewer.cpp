/*
 * Shows one photo of a list over the widget it covers, with arrows, keys and a bar for stepping,
 * turning, opening and leaving. Stepping and closing only hand an id, or none, to choose_; the
 * photo changes when setCurrent is called. setCurrent and setItems both end in
 * restartIfKeyChanged, which starts a new pass when the photo or its rotation differs. A pass
 * shows the thumbnail in memory if it can, then the quick picture and, after a pause, the sharp
 * one. pass_ numbers the passes, so answers to an earlier one are dropped.
 */
#include "Pelvaro/App/Viewer/PhotoViewer.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Pelvaro/App/ElidedLabel.h"
#include "Pelvaro/App/Timeline/ThumbnailCell.h"
#include "Pelvaro/App/Viewer/PictureView.h"
#include "Pelvaro/App/Viewer/ViewerTexts.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

// The side margins of 56 are wider than the strip the arrows take, which is 8 of padding plus 40
// of width = 48.
constexpr QMargins kPictureMargins(56, 12, 56, 64);
constexpr int kArrowPadding = 8;

// The white chevron at the middle of one side: bright while it can step,
// faint and deaf when it cannot.
class ChevronButton final : public QAbstractButton {
 public:
  ChevronButton(bool forward, QWidget* parent) : QAbstractButton(parent), forward_(forward) {
    setFixedSize(40, 80);
    // Takes no focus on a click, so the arrow keys keep reaching the viewer's keyPressEvent.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour(Qt::white);
    colour.setAlphaF(isEnabled() ? 0.75F : 0.15F);
    painter.setPen(QPen(colour, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF centre = QRectF(rect()).center();
    // The sign mirrors the chevron: with 5 the tip lies right of the centre and the open ends left
    // of it, with -5 the other way round.
    const double reach = forward_ ? 5 : -5;
    painter.drawPolyline(
        QVector<QPointF>{centre + QPointF(-reach, -10), centre + QPointF(reach, 0), centre + QPointF(-reach, 10)});
  }

 private:
  bool forward_;
};

QToolButton* barButton(const QString& glyph, const QString& help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(glyph);
  button->setToolTip(help);
  button->setAccessibleName(help);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  QFont font = button->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  button->setFont(font);
  button->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; background: transparent; }"));
  return button;
}

// Returns the label with its own type, so an ElidedLabel can be created and styled in one
// expression and still offer shownText.
template <class Label>
Label* barLabel(Label* label, double alpha, double scale, QFont::Weight weight) {
  QPalette palette = label->palette();
  QColor colour(Qt::white);
  colour.setAlphaF(static_cast<float>(alpha));
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  font.setWeight(weight);
  label->setFont(font);
  return label;
}

// The bar at the bottom: black at 0.55 under white text.
class Bar final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 140)); }
};

}  // namespace

// services.image, services.scheduler and choose are used without a check and must be set.
// toggleInspector, openOriginal, rotate and memoryThumbnail may be empty; their actions then do
// nothing, or the pass starts without a thumbnail.
PhotoViewer::PhotoViewer(Services services, std::function<void(std::optional<std::int64_t>)> choose, QWidget* covered)
    : QWidget(covered),
      services_(std::move(services)),
      choose_(std::move(choose)),
      covered_(covered),
      calendar_(Calendar::current()),
      picture_(new PictureView(this)),
      previous_(new ChevronButton(false, this)),
      next_(new ChevronButton(true, this)),
      bar_(new Bar(this)) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  picture_->setMargins(kPictureMargins);
  picture_->setBackground(services_.background);
  previous_->setToolTip(QStringLiteral("Vorheriges Foto (\u2190)"));
  next_->setToolTip(QString::fromUtf8("N\u00e4chstes Foto (\u2192)"));
  previous_->setAccessibleName(previous_->toolTip());
  next_->setAccessibleName(next_->toolTip());
  QObject::connect(previous_, &QAbstractButton::clicked, this, [this] { step(-1); });
  QObject::connect(next_, &QAbstractButton::clicked, this, [this] { step(1); });

  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(14);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  // A long date in a narrow window ends in an ellipsis, never cut off mid-word.
  date_ = barLabel(new ElidedLabel(Qt::ElideRight, bar_), 1, 1.05, QFont::Medium);
  counter_ = barLabel(new QLabel(bar_), 0.6, 0.85, QFont::Normal);
  texts->addWidget(date_);
  texts->addWidget(counter_);
  row->addLayout(texts, 1);
  smallSpinner_ = new BusyIndicator(bar_);
  smallSpinner_->setToolTip(QStringLiteral("Original wird geladen"));
  row->addWidget(smallSpinner_);
  // Shift is "Umschalt" and Command is Ctrl on this desktop.
  auto* left = barButton(QString::fromUtf8("\u21ba"), QStringLiteral("Nach links drehen (Umschalt+R)"), bar_);
  auto* right = barButton(QString::fromUtf8("\u21bb"), QStringLiteral("Nach rechts drehen (R)"), bar_);
  auto* info = barButton(QString::fromUtf8("\u2139"), QStringLiteral("Info-Leiste (Strg+I)"), bar_);
  auto* open =
      barButton(QString::fromUtf8("\u2197"), QStringLiteral("Original in der passenden App \u00f6ffnen"), bar_);
  auto* back = barButton(QString::fromUtf8("\u2715"), QString::fromUtf8("Zur\u00fcck zur \u00dcbersicht (Esc)"), bar_);
  QObject::connect(left, &QToolButton::clicked, this, [this] { rotate(-90); });
  QObject::connect(right, &QToolButton::clicked, this, [this] { rotate(90); });
  QObject::connect(info, &QToolButton::clicked, this, [this] {
    if (services_.toggleInspector) services_.toggleInspector();
  });
  QObject::connect(open, &QToolButton::clicked, this, [this] {
    if (current_ && services_.openOriginal) services_.openOriginal(*current_);
  });
  QObject::connect(back, &QToolButton::clicked, this, [this] { close(); });
  for (auto* button : {left, right, info, open, back}) row->addWidget(button);

  // No layout places the viewer over the covered widget, so the filter follows its later resizes
  // and the next line takes its present size.
  covered_->installEventFilter(this);
  setGeometry(covered_->rect());
  refreshBar();
}

// The scheduled pause captures a bare this, so it has to be cancelled before the viewer goes; the
// picture requests are guarded by a QPointer instead.
PhotoViewer::~PhotoViewer() { stop(); }

// Ends the running pass: the raised number makes answers still under way stale, and cancelling the
// pause keeps the sharp picture from being requested.
void PhotoViewer::stop() {
  ++pass_;
  pause_.cancel();
}

// Only asks to leave; the viewer neither hides nor deletes itself here.
void PhotoViewer::close() { choose_(std::nullopt); }

// The pointer leads into items_ and is valid only until setItems replaces the list. It is null
// when the current photo is not in the list.
const TimelineItem* PhotoViewer::currentItem() const {
  const auto position = index();
  return position ? &items_[*position] : nullptr;
}

std::optional<std::size_t> PhotoViewer::index() const { return ViewerTexts::indexOf(items_, current_); }

bool PhotoViewer::canStep(int delta) const {
  const auto position = index();
  if (!position) return false;
  // Computed with a sign, so position 0 and a delta of -1 give -1 and are refused instead of
  // wrapping to a huge index. In a list of three, position 2 and a delta of 1 give 3, which is
  // refused as well.
  const auto target = static_cast<std::ptrdiff_t>(*position) + delta;
  return target >= 0 && target < static_cast<std::ptrdiff_t>(items_.size());
}

void PhotoViewer::step(int delta) {
  if (!canStep(delta)) return;
  // canStep has already made sure that index has a value and the target lies in the list.
  choose_(items_[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(*index()) + delta)].id);
}

// Negative degrees turn left. The viewer does not turn the picture itself; a new rotation shows
// once setItems brings an item that carries it.
void PhotoViewer::rotate(int degrees) {
  if (current_ && services_.rotate) services_.rotate(*current_, degrees);
}

QString PhotoViewer::shownDateLine() const { return date_->shownText(); }

QString PhotoViewer::dateLine() const {
  return QString::fromStdString(ViewerTexts::dateLine(currentItem(), calendar_, displayLocale()));
}

QString PhotoViewer::counter() const {
  const auto position = index();
  if (!position) return {};
  return QString::fromStdString(ViewerTexts::viewerCounter(*position, items_.size(), displayLocale()));
}

// Asks isHidden rather than isVisible, so the answer does not depend on whether the viewer itself
// is on screen.
bool PhotoViewer::waitsForOriginal() const { return !smallSpinner_->isHidden(); }

void PhotoViewer::setCurrent(std::optional<std::int64_t> id) {
  current_ = id;
  refreshBar();
  restartIfKeyChanged();
}

// The bar is refreshed even when the pass goes on, because new neighbours change the counter and
// the arrows without changing the key.
void PhotoViewer::setItems(std::vector<TimelineItem> items) {
  items_ = std::move(items);
  refreshBar();
  restartIfKeyChanged();
}

// What a pass depends on. If photo 7 is set before its item is listed, the key has rotation 0;
// when setItems then brings the item with another rotation, the key differs and the pass restarts.
// Other items coming or going do not restart it.
PhotoViewer::PassKey PhotoViewer::passKey() const {
  const auto* item = currentItem();
  return PassKey{current_.value_or(0), item ? item->rotation() : 0};
}

void PhotoViewer::restartIfKeyChanged() {
  const auto key = passKey();
  if (key_ == key) return;
  key_ = key;
  startPass();
}

void PhotoViewer::startPass() {
  stop();
  if (!current_) return;
  // Copied after stop has raised the number, so the callbacks below carry the number of this pass.
  const auto pass = pass_;
  const auto id = *current_;
  // Reset before refreshBar, which reads it to decide on the spinner.
  isSharp_ = false;
  const auto* item = currentItem();
  // The grid's picture is not turned, so a turned photo waits for its own.
  Image first = item && item->rotation() == 0 && services_.memoryThumbnail ? services_.memoryThumbnail(id) : nullptr;
  showPicture(first, false);
  refreshBar();
  // Two guards are needed: the QPointer covers a viewer deleted while the request runs, the pass
  // number one that has moved on to another photo.
  services_.image(id, false, [self = QPointer<PhotoViewer>(this), pass](Image image) {
    if (self) self->quickArrived(pass, std::move(image));
  });
}

// A missing quick picture leaves what is shown and still goes on to the sharp one.
void PhotoViewer::quickArrived(std::uint64_t pass, Image image) {
  if (pass != pass_) return;
  if (image) showPicture(image, true);
  // Stepping on within the delay cancels the pause through stop, so photos merely passed over
  // never request their sharp picture.
  pause_ = services_.scheduler->schedule(kSharpDelay, [this, pass] { fetchSharp(pass); });
}

void PhotoViewer::fetchSharp(std::uint64_t pass) {
  if (pass != pass_ || !current_) return;
  // The next photo's quick picture only warms the model's cache.
  if (const auto position = index(); position && *position + 1 < items_.size())
    services_.image(items_[*position + 1].id, false, [](Image) {});
  services_.image(*current_, true, [self = QPointer<PhotoViewer>(this), pass](Image image) {
    if (self) self->sharpArrived(pass, std::move(image));
  });
}

void PhotoViewer::sharpArrived(std::uint64_t pass, Image image) {
  if (pass != pass_) return;
  if (image) {
    log::info("Viewer", "Original gezeigt: " + std::to_string(current_.value_or(0)) + " (" +
                            std::to_string(image->width) + "x" + std::to_string(image->height) + ")");
    showPicture(std::move(image), true);
  }
  // Set even when no sharp picture came: the spinner ends and the quick picture stays as the final
  // one.
  isSharp_ = true;
  // Nothing came at all: say so instead of spinning on.
  if (picture_->state() == PictureView::State::loading) picture_->setFailed();
  refreshBar();
}

// A missing image becomes an empty QImage. Callers pass false for samePhoto at the start of a pass
// and true for the better pictures that follow within it.
void PhotoViewer::showPicture(Image image, bool samePhoto) {
  picture_->setPicture(image ? drawablePicture(*image) : QImage(), samePhoto);
}

// Must run after each change of the items, the current photo, the picture or isSharp_, since
// everything in the bar is derived from them.
void PhotoViewer::refreshBar() {
  date_->setText(dateLine());
  counter_->setText(counter());
  counter_->setVisible(index().has_value());
  previous_->setEnabled(canStep(-1));
  next_->setEnabled(canStep(1));
  // Spins only while a picture is already on show and the pass is unfinished, so not while the
  // picture view is still loading its first one.
  smallSpinner_->setVisible(picture_->state() == PictureView::State::picture && !isSharp_);
}

bool PhotoViewer::eventFilter(QObject* watched, QEvent* event) {
  // The event is passed on afterwards, so the covered widget still handles its own resize.
  if (watched == covered_ && event->type() == QEvent::Resize) setGeometry(covered_->rect());
  return QWidget::eventFilter(watched, event);
}

void PhotoViewer::resizeEvent(QResizeEvent*) {
  picture_->setGeometry(rect());
  const int middle = height() / 2;
  // Centres the arrows vertically: at a height of 600 the middle is 300, and an arrow 80 high
  // starts at 260.
  previous_->move(kArrowPadding, middle - previous_->height() / 2);
  next_->move(width() - kArrowPadding - next_->width(), middle - next_->height() / 2);
  const int barHeight = bar_->sizeHint().height();
  bar_->setGeometry(0, height() - barHeight, width(), barHeight);
}

void PhotoViewer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Takes the keyboard on each showing, so the keys go to the viewer and not to the widget that
  // had the focus before.
  setFocus(Qt::OtherFocusReason);
}

void PhotoViewer::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
      step(-1);
      return event->accept();
    case Qt::Key_Right:
      step(1);
      return event->accept();
    case Qt::Key_Escape:
    case Qt::Key_Space:
      close();
      return event->accept();
    case Qt::Key_R:
      // R with Ctrl, Alt or Meta is left to the parent. Shift is missing from the mask because it
      // chooses the direction below.
      if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return event->ignore();
      // Held down it turns once; the direction is the Shift key's, not the
      // letter's case, so Caps Lock alone turns right.
      if (!event->isAutoRepeat()) rotate(event->modifiers().testFlag(Qt::ShiftModifier) ? -90 : 90);
      // A repeated R is accepted too, although it turns nothing, so that it does not travel on to
      // the parent.
      return event->accept();
    default:
      return event->ignore();
  }
}

void PhotoViewer::mouseDoubleClickEvent(QMouseEvent* event) {
  // The position can be compared directly because resizeEvent lays the picture view over the
  // viewer's whole area, which gives both the same origin. A double click beside the picture is
  // ignored and leaves the viewer open.
  if (picture_->state() == PictureView::State::picture && picture_->pictureRect().contains(event->position())) {
    close();
    return event->accept();
  }
  event->ignore();
}

}  // namespace pelvaro
