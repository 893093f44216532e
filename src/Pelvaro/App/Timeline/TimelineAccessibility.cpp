/*
 * Presents the painted cells, which are not widgets, as children of the grid's viewport. A factory
 * recognises that viewport and gives it a list interface, which asks the grid for the shown ids
 * and for one interface per id. A cell interface stores just the grid and an id and looks
 * everything else up when asked, so it reports an invalid or empty state once its photo has left
 * the view or the grid is gone.
 */
#include "Pelvaro/App/Timeline/TimelineAccessibility.h"

#include <QWidget>
#include <QWindow>

#include "Pelvaro/App/Timeline/TimelineGrid.h"

namespace pelvaro {

namespace {

QAccessibleInterface* makeInterface(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  auto* grid = dynamic_cast<TimelineGrid*>(widget->parentWidget());
  // Other children of the grid have to be turned down as well; null lets Qt go on to its other
  // factories.
  if (!grid || grid->viewport() != widget) return nullptr;
  return new TimelineViewportAccessible(widget, grid);
}

}  // namespace

void installTimelineAccessibility() {
  // The static runs its initialiser once, so several grids still register one factory.
  static const bool installed = [] {
    QAccessible::installFactory(makeInterface);
    return true;
  }();
  (void)installed;
}

bool TimelineCellAccessible::isValid() const { return grid_ && grid_->shownItem(id_) != nullptr; }

QWindow* TimelineCellAccessible::window() const { return grid_ ? grid_->window()->windowHandle() : nullptr; }

QAccessibleInterface* TimelineCellAccessible::parent() const {
  return grid_ ? QAccessible::queryAccessibleInterface(grid_->viewport()) : nullptr;
}

QString TimelineCellAccessible::text(QAccessible::Text kind) const {
  if (kind != QAccessible::Name || !grid_) return {};
  const TimelineItem* item = grid_->shownItem(id_);
  return item ? QString::fromStdString(grid_->cellLabel(*item)) : QString();
}

QRect TimelineCellAccessible::rect() const {
  if (!grid_) return {};
  const auto local = grid_->shownRect(id_);
  if (!local) return {};
  return QRect(grid_->viewport()->mapToGlobal(local->topLeft().toPoint()), local->size().toSize());
}

QAccessible::State TimelineCellAccessible::state() const {
  QAccessible::State state;
  state.selectable = true;
  state.selected = grid_ && grid_->isSelected(id_);
  return state;
}

int TimelineViewportAccessible::childCount() const { return grid_ ? static_cast<int>(grid_->shownIDs().size()) : 0; }

QAccessibleInterface* TimelineViewportAccessible::child(int index) const {
  if (!grid_ || index < 0) return nullptr;
  // An index counts the cells on screen, not the timeline, so scrolling can give it another photo.
  const auto ids = grid_->shownIDs();
  if (static_cast<std::size_t>(index) >= ids.size()) return nullptr;
  return grid_->cellAccessible(ids[static_cast<std::size_t>(index)]);
}

int TimelineViewportAccessible::indexOfChild(const QAccessibleInterface* child) const {
  if (!grid_ || !child) return -1;
  const auto ids = grid_->shownIDs();
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (grid_->cellAccessible(ids[i]) == child) return static_cast<int>(i);
  return -1;
}

}  // namespace pelvaro
