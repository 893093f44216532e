/*
 * Shows the timeline as one scrolling, self-painted surface. The sections go into a layout that
 * turns item indices into rectangles; updateCells then keeps a cell, with its picture and request,
 * for the items the layout reports for the current scroll range, and paintEvent draws from those
 * cells. New sections, sizes and widths pass through relayout, scrolling goes straight to
 * updateCells, and hiding drops the cells. Layout and sections must match, since indices from one
 * are used in the other. Mouse, keys and drags are resolved to photo ids and passed on as
 * selection changes, signals or a call of the drop handler.
 */
#include "Pelvaro/App/Timeline/TimelineGrid.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "Pelvaro/App/Timeline/TimelineAccessibility.h"
#include "Pelvaro/App/Timeline/TimelineTexts.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr int kSpinnerInterval = 80;
constexpr int kScrollStep = 40;

// The log tells when the first pictures reach the screen, so that a launch can
// be timed from outside (bench/FirstPaintBench).
void noteFirstPictures() {
  // One flag for the whole process: a second grid does not log again.
  static bool noted = false;
  if (noted) return;
  noted = true;
  log::info("Zeitleiste", "Erste Vorschaubilder gezeichnet");
}

// The log (at level "info") tells each scroll offset whose pictures were all drawn, so that
// paging through the timeline can be paced from outside
// (bench/AppScrollMemoryBench).
void notePageDrawn(std::optional<int>& noted, int offset, int maximum) {
  // An offset is compared with the last one noted and not with all earlier ones, so coming back to
  // it after another page logs it again. The empty value at the start equals no offset.
  if (noted == offset) return;
  noted = offset;
  log::info("Zeitleiste", "Seite gezeichnet: " + std::to_string(offset) + " von " + std::to_string(maximum));
}

}  // namespace

TimelineGrid::TimelineGrid(ThumbnailLoader& loader, TimelineSelection& selection, QWidget* parent)
    : QAbstractScrollArea(parent),
      loader_(loader),
      selection_(selection),
      localeID_(displayLocale()),
      calendar_(Calendar::current()) {
  installTimelineAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  // Qt then leaves out clearing the viewport, which obliges paintEvent to fill all of it.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAcceptDrops(true);
  spinner_ = new QTimer(this);
  spinner_->setInterval(kSpinnerInterval);
  QObject::connect(spinner_, &QTimer::timeout, this, [this] {
    // A step of 0.08 every 80 ms makes a full turn in about one second. The remainder carries
    // over: 0.96 goes on to 0.04, so the motion does not jump.
    spinnerTurn_ = std::fmod(spinnerTurn_ + 0.08, 1.0);
    viewport()->update();
  });
  relayout();
}

TimelineGrid::~TimelineGrid() {
  // The interfaces are registered with QAccessible and do not die with this map, so they are
  // deleted here.
  for (const auto& [id, accessible] : accessibleIDs_) QAccessible::deleteAccessibleInterface(accessible);
}

// The pointer leads into the cell map, whose cells are moved or dropped by updateCells and
// dropAllCells; use it at once and do not keep it.
const TimelineItem* TimelineGrid::shownItem(std::int64_t id) const {
  const auto found = cells_.find(id);
  return found == cells_.end() ? nullptr : &found->second.item;
}

std::optional<QRectF> TimelineGrid::shownRect(std::int64_t id) const {
  const auto found = cells_.find(id);
  if (found == cells_.end()) return std::nullopt;
  return itemRect(found->second.index);
}

std::string TimelineGrid::cellLabel(const TimelineItem& item) const {
  return TimelineTexts::cellLabel(item, calendar_, localeID_);
}

// Interfaces are made on first demand and just for cells that are shown. A shown id keeps the same
// interface, which is what lets indexOfChild compare pointers. The cast is needed because the
// query is const while the interface holds a mutable grid.
QAccessibleInterface* TimelineGrid::cellAccessible(std::int64_t id) const {
  if (!cells_.contains(id)) return nullptr;
  auto found = accessibleIDs_.find(id);
  if (found == accessibleIDs_.end()) {
    auto* grid = const_cast<TimelineGrid*>(this);
    found = accessibleIDs_.emplace(id, QAccessible::registerAccessibleInterface(new TimelineCellAccessible(grid, id)))
                .first;
  }
  return QAccessible::accessibleInterface(found->second);
}

void TimelineGrid::dropAccessible(std::int64_t id) {
  const auto found = accessibleIDs_.find(id);
  if (found == accessibleIDs_.end()) return;
  QAccessible::deleteAccessibleInterface(found->second);
  accessibleIDs_.erase(found);
}

void TimelineGrid::setSections(std::vector<TimelineSection> sections, bool isGallery) {
  setSections(std::make_shared<const std::vector<TimelineSection>>(std::move(sections)), isGallery);
}

void TimelineGrid::setSections(std::shared_ptr<const std::vector<TimelineSection>> sections, bool isGallery) {
  sections_ = std::move(sections);
  isGallery_ = isGallery;
  // Taken once per set of sections, so its headers are all titled against the same moment,
  // whenever they are first painted.
  now_ = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  // Headers are cached by section number, which means another day once the sections change.
  headers_.clear();
  relayout();
}

void TimelineGrid::setThumbnailSize(double points) {
  if (points == thumbnailSize_) return;
  thumbnailSize_ = points;
  relayout();
}

void TimelineGrid::setOpening(std::set<std::int64_t> ids) {
  opening_ = std::move(ids);
  // The timer runs just while something is opening. One already running is left alone, as a
  // restart would begin its interval anew.
  if (opening_.empty())
    spinner_->stop();
  else if (!spinner_->isActive())
    spinner_->start();
  viewport()->update();
}

void TimelineGrid::setLocale(std::string localeID, Calendar calendar) {
  localeID_ = std::move(localeID);
  calendar_ = std::move(calendar);
  headers_.clear();
  viewport()->update();
}

void TimelineGrid::scrollTo(std::int64_t id) {
  // The layout numbers items across all sections: after a first section of 3 items, the second
  // item of the next one has index 4. An unknown id leaves the scroll position as it is.
  std::size_t index = 0;
  for (const auto& section : sections()) {
    for (const auto& item : section.items) {
      if (item.id == id) {
        verticalScrollBar()->setValue(
            static_cast<int>(std::lround(layout_.offsetCentring(index, viewport()->height()))));
        return;
      }
      ++index;
    }
  }
}

double TimelineGrid::scrollOffset() const { return verticalScrollBar()->value(); }

QRectF TimelineGrid::itemRect(std::size_t index) const {
  const auto r = layout_.itemRect(index);
  // The layout counts from the top of the content, the widget from the top of the viewport: a row
  // at 500 with an offset of 420 is drawn at 80.
  return QRectF(r.x, r.y - scrollOffset(), r.width, r.height);
}

std::vector<std::int64_t> TimelineGrid::shownIDs() const {
  std::vector<std::int64_t> ids;
  const double top = scrollOffset();
  const auto range = layout_.range(top, top + viewport()->height());
  // The ids are gathered through the layout because the cell map has no order. Checking the map
  // leaves out items without a cell, so a hidden grid lists none.
  for (std::size_t index = range.firstItem; index < range.endItem; ++index)
    if (cells_.contains(itemAt(index).id)) ids.push_back(itemAt(index).id);
  return ids;
}

const TimelineItem& TimelineGrid::itemAt(std::size_t index) const {
  const std::size_t section = layout_.sectionOf(index);
  // Index 4 after a first section of 3 items lies in section 1 at position 4 - 3 = 1. The index
  // must come from the current layout.
  return sections()[section].items[index - layout_.firstItemOf(section)];
}

void TimelineGrid::relayout() {
  std::vector<std::size_t> counts;
  counts.reserve(sections().size());
  for (const auto& section : sections()) counts.push_back(section.items.size());
  TimelineLayout::Metrics metrics;
  metrics.width = viewport()->width();
  metrics.thumbnailSize = thumbnailSize_;
  metrics.headerHeight = SectionHeader::height(font());
  metrics.hasHeaders = !isGallery_;
  metrics.pinsHeaders = !isGallery_;
  // Replaced before the scroll bar changes: a shorter range can move the offset, and the scroll
  // this sets off reads the layout.
  layout_ = TimelineLayout(metrics, counts);

  const int viewportHeight = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  // Rounding up keeps the last fraction of a row reachable: a content height of 1000.2 in a
  // viewport of 600 gives a maximum of 401. Content shorter than the viewport gives 0.
  bar->setRange(0, std::max(0, static_cast<int>(std::ceil(layout_.contentHeight())) - viewportHeight));
  bar->setPageStep(std::max(1, viewportHeight));
  bar->setSingleStep(kScrollStep);
  // Called even if the offset stayed the same, since the items in that range may be others now.
  updateCells();
  viewport()->update();
}

// Builds the new set of cells beside the old one. Items without a cell get a fresh one, surviving
// cells are moved across, and what then remains in the old map has left the view.
void TimelineGrid::updateCells() {
  // A hidden grid holds no cells and loads nothing; showEvent catches up.
  if (!isVisible()) return;
  const double top = scrollOffset();
  const auto range = layout_.range(top, top + viewport()->height());
  std::unordered_map<std::int64_t, Cell> shown;
  shown.reserve(range.endItem - range.firstItem);
  std::vector<std::int64_t> appeared;
  for (std::size_t index = range.firstItem; index < range.endItem; ++index) {
    const TimelineItem& item = itemAt(index);
    auto existing = cells_.find(item.id);
    if (existing == cells_.end()) {
      Cell& cell = shown[item.id];
      cell.item = item;
      cell.index = index;
      load(item.id, cell);
      // Appearing is announced for photos without a thumbnail, whereas leaving is announced for
      // every cell that goes.
      if (!item.hasThumbnail()) appeared.push_back(item.id);
      continue;
    }
    // Moving the cell keeps its picture and its running request, so scrolling does not load it
    // again.
    Cell& cell = shown[item.id] = std::move(existing->second);
    cells_.erase(existing);
    cell.index = index;
    // Any change of the item (state, rotation, folding, date) loads anew; the
    // old picture stays until the new one is there.
    if (!(cell.item == item)) {
      cell.item = item;
      load(item.id, cell);
    }
  }
  std::vector<std::int64_t> left;
  for (const auto& [id, cell] : cells_) left.push_back(id);
  // The new cells are in place and the old interfaces gone before any signal goes out, so a slot
  // that asks the grid finds the new state. The ids are copied first because the old map is
  // overwritten here.
  cells_ = std::move(shown);
  for (const auto id : left) dropAccessible(id);
  for (const auto id : left) Q_EMIT thumbnailVisibilityChanged(id, false);
  for (const auto id : appeared) Q_EMIT thumbnailVisibilityChanged(id, true);
}

void TimelineGrid::dropAllCells() {
  std::vector<std::int64_t> left;
  for (const auto& [id, cell] : cells_) left.push_back(id);
  cells_.clear();
  for (const auto id : left) dropAccessible(id);
  for (const auto id : left) Q_EMIT thumbnailVisibilityChanged(id, false);
}

void TimelineGrid::load(std::int64_t id, Cell& cell) {
  if (!cell.item.hasThumbnail()) {
    // A photo back to "pending" must never show the picture of its old file.
    loader_.memory().remove(id);
    cell.picture = QImage();
    cell.request = {};
    return;
  }
  // A picture already in memory is taken at once, so such a cell is not drawn empty first.
  if (const auto hit = loader_.memory().peek(id)) {
    cell.picture = drawablePicture(*hit);
    cell.request = {};
    return;
  }
  cell.request = loader_.image(id, [this, id](ThumbnailLoader::Image image) {
    // The cell is looked up by id because cells move from map to map while a request runs, and
    // this one may be gone. An empty result clears the picture.
    const auto found = cells_.find(id);
    if (found == cells_.end()) return;
    found->second.picture = image ? drawablePicture(*image) : QImage();
    viewport()->update();
  });
}

void TimelineGrid::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
  const double top = scrollOffset();
  const auto range = layout_.range(top, top + viewport()->height());
  const QFont& baseFont = font();

  // Titles and counts are formatted when a section is first painted and kept until the sections or
  // the locale change.
  auto header = [&](std::size_t section) -> const SectionHeader& {
    auto found = headers_.find(section);
    if (found == headers_.end()) {
      const auto& shown = sections()[section];
      found = headers_
                  .emplace(section, SectionHeader{TimelineSections::title(shown.day, now_, calendar_, localeID_),
                                                  TimelineTexts::photoCount(
                                                      static_cast<std::int64_t>(shown.items.size()), localeID_)})
                  .first;
    }
    return found->second;
  };
  if (!isGallery_) {
    for (std::size_t section = range.firstSection; section < range.endSection; ++section) {
      const auto r = layout_.headerRect(section);
      header(section).paint(painter, QRectF(r.x, r.y - top, r.width, r.height), palette(), baseFont);
    }
  }
  // Stays true when each item in range with a thumbnail has its picture. Photos without a
  // thumbnail do not hold the page back, and an empty range does not count as a page.
  bool whole = range.firstItem < range.endItem;
  for (std::size_t index = range.firstItem; index < range.endItem; ++index) {
    const TimelineItem& item = itemAt(index);
    const auto cell = cells_.find(item.id);
    const QImage* image = cell != cells_.end() ? &cell->second.picture : nullptr;
    if (image && !image->isNull())
      noteFirstPictures();
    else if (item.hasThumbnail())
      whole = false;
    ThumbnailCell{item, image, selection_.contains(item.id), opening_.contains(item.id)}.paint(
        painter, itemRect(index), palette(), baseFont, spinnerTurn_);
  }
  // Drawn after the cells, so that they pass beneath it.
  if (const auto pinned = layout_.pinnedHeader(top)) {
    const auto& r = pinned->rect;
    header(pinned->section).paint(painter, QRectF(r.x, r.y - top, r.width, r.height), palette(), baseFont);
  }
  if (whole && log::threshold() <= log::Level::info)
    notePageDrawn(drawnWhole_, verticalScrollBar()->value(), verticalScrollBar()->maximum());
}

std::optional<std::int64_t> TimelineGrid::firstSelectedInView() const {
  std::optional<std::pair<std::size_t, std::int64_t>> first;
  for (const auto& [id, cell] : cells_) {
    if (!selection_.contains(id) || !itemRect(cell.index).intersects(QRectF(viewport()->rect()))) continue;
    // The map has no order, so the lowest index is searched for.
    if (!first || cell.index < first->first) first = std::pair(cell.index, id);
  }
  return first ? std::optional(first->second) : std::nullopt;
}

void TimelineGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Another width makes other columns and moves every row (the information
  // column opening beside the grid, say): a selected photo that was in view
  // stays in view.
  const auto kept = event->oldSize().width() != event->size().width() ? firstSelectedInView() : std::nullopt;
  relayout();
  if (!kept) return;
  const auto rect = shownRect(*kept);
  // Scrolls just when the photo is no longer wholly in view, so the view does not jump without
  // need.
  if (!rect || !QRectF(viewport()->rect()).contains(*rect)) scrollTo(*kept);
}

void TimelineGrid::scrollContentsBy(int, int) {
  // There are no child widgets to move; the cells for the new offset are worked out and everything
  // is repainted.
  updateCells();
  viewport()->update();
}

std::optional<std::size_t> TimelineGrid::indexAt(const QPoint& point) const {
  const double top = scrollOffset();
  // The pinned header covers the cells scrolling beneath it.
  if (const auto pinned = layout_.pinnedHeader(top); pinned && point.y() < pinned->rect.y + pinned->rect.height - top)
    return std::nullopt;
  return layout_.itemAt(point.x(), point.y() + top);
}

void TimelineGrid::click(std::int64_t id, Qt::KeyboardModifiers modifiers) {
  selection_.click(id, {modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::ShiftModifier)}, sections());
  viewport()->update();
  Q_EMIT selectionChanged();
}

void TimelineGrid::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  // Forgotten first, so that a press beside the photos cannot start a drag with an earlier id.
  press_.reset();
  const auto index = indexAt(event->position().toPoint());
  if (!index) return;
  const auto id = itemAt(*index).id;
  const auto modifiers = event->modifiers();
  const bool plain = !modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::ShiftModifier);
  // A plain press on a selected photo waits for the release, so a drag can begin without touching
  // the selection. Other presses act at once.
  press_ = Press{id, event->position().toPoint(), plain && selection_.contains(id)};
  if (!press_->clickOnRelease) click(id, modifiers);
}

void TimelineGrid::mouseMoveEvent(QMouseEvent* event) {
  if (!press_ || !event->buttons().testFlag(Qt::LeftButton)) return QAbstractScrollArea::mouseMoveEvent(event);
  // The distance adds both axes: a move of 6 and 5 pixels counts as 11.
  if ((event->position().toPoint() - press_->point).manhattanLength() < QApplication::startDragDistance()) return;
  const auto id = press_->id;
  // Cleared before the drag, which runs its own event loop, so that a later release does not click
  // as well.
  press_.reset();
  startDrag(id);
}

void TimelineGrid::mouseReleaseEvent(QMouseEvent* event) {
  // The press did the work; the release must not travel on to the parents.
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  if (press_ && press_->clickOnRelease) click(press_->id, event->modifiers());
  press_.reset();
  event->accept();
}

void TimelineGrid::startDrag(std::int64_t id) {
  auto* payload = new QMimeData;
  payload->setText(QString::number(id));
  auto* drag = new QDrag(this);
  // The drag takes ownership of the payload, the photo's id as decimal text, which dropEvent hands
  // to the drop handler.
  drag->setMimeData(payload);
  // Without a loaded picture the drag has no preview. A picture of 400 by 300 shrinks to 96 by 72.
  if (auto cell = cells_.find(id); cell != cells_.end() && !cell->second.picture.isNull()) {
    constexpr int kPreviewSize = 96;
    drag->setPixmap(QPixmap::fromImage(
        cell->second.picture.scaled(kPreviewSize, kPreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }
  drag->exec(Qt::MoveAction);
}

void TimelineGrid::contextMenuEvent(QContextMenuEvent* event) {
  const auto index = indexAt(event->pos());
  // With nobody connected, the event takes the default path instead of being swallowed.
  if (!index || !isSignalConnected(QMetaMethod::fromSignal(&TimelineGrid::contextMenuRequested)))
    return QAbstractScrollArea::contextMenuEvent(event);
  Q_EMIT contextMenuRequested(itemAt(*index).id, event->globalPos());
  event->accept();
}

namespace {

// Only drags started in this application count: another program's text is no
// id of ours.
bool isOwnText(const QDropEvent* event) { return event->source() != nullptr && event->mimeData()->hasText(); }

}  // namespace

void TimelineGrid::dragEnterEvent(QDragEnterEvent* event) {
  // Entering checks the source alone; each move then checks whether a photo lies under the
  // pointer.
  if (isOwnText(event)) return event->acceptProposedAction();
  event->ignore();
}

void TimelineGrid::dragMoveEvent(QDragMoveEvent* event) {
  if (isOwnText(event) && indexAt(event->position().toPoint())) return event->acceptProposedAction();
  event->ignore();
}

void TimelineGrid::dropEvent(QDropEvent* event) {
  const auto index = indexAt(event->position().toPoint());
  if (!isOwnText(event) || !index || !dropHandler_) return event->ignore();
  std::vector<std::string> texts;
  // One line is one text and blank lines are dropped, so "12", an empty line and "15" give two
  // texts. The handler's answer decides whether the drop is accepted.
  for (const auto& line : event->mimeData()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    texts.push_back(line.toStdString());
  if (dropHandler_(itemAt(*index).id, texts)) return event->acceptProposedAction();
  event->ignore();
}

void TimelineGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  const auto index = indexAt(event->position().toPoint());
  // The first click has already gone through press and release. No press is stored here, so the
  // second release clicks nothing.
  if (index) Q_EMIT viewRequested(itemAt(*index).id);
}

void TimelineGrid::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (const auto id = selection_.single()) {
        Q_EMIT openOriginalRequested(*id);
        return event->accept();
      }
      // Ignoring the key lets a parent widget have it when there is no single photo to open.
      return event->ignore();
    case Qt::Key_Escape:
      selection_.clear();
      viewport()->update();
      Q_EMIT selectionChanged();
      return event->accept();
    case Qt::Key_Space:
      if (const auto id = selection_.firstShown(sections())) {
        Q_EMIT viewRequested(*id);
        return event->accept();
      }
      return event->ignore();
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      // The signal carries no ids; its receiver has to find out which photos are meant.
      Q_EMIT deleteRequested();
      return event->accept();
    default:
      return QAbstractScrollArea::keyPressEvent(event);
  }
}

std::optional<std::string> TimelineGrid::helpAt(const QPoint& point) const {
  const auto index = indexAt(point);
  if (!index) return std::nullopt;
  const TimelineItem& item = itemAt(*index);
  // A cell without a picture is enough here, as the help depends on the item, the rectangle and
  // the font.
  return ThumbnailCell{item, nullptr, false, false}.helpAt(point, itemRect(*index), font());
}

bool TimelineGrid::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (const auto text = helpAt(help->pos()))
      QToolTip::showText(help->globalPos(), QString::fromStdString(*text), viewport());
    else
      QToolTip::hideText();
    // Handled either way; where there is no help, a tip still showing from another place is
    // hidden.
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void TimelineGrid::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  // Makes up for changes of sections, size or offset made while the grid was hidden, when
  // updateCells did nothing.
  updateCells();
}

void TimelineGrid::hideEvent(QHideEvent* event) {
  QAbstractScrollArea::hideEvent(event);
  // Frees the pictures held by the cells and reports each cell as no longer visible.
  dropAllCells();
}

}  // namespace pelvaro
