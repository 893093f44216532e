#pragma once

#include <QAbstractScrollArea>
#include <QAccessible>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Pelvaro/App/Timeline/ThumbnailCell.h"
#include "Pelvaro/Model/ThumbnailLoader.h"
#include "Pelvaro/Model/TimelineLayout.h"
#include "Pelvaro/Model/TimelineSelection.h"
#include "PelvaroCore/TimelineSections.h"
#include "Platform/Calendar.h"

class QAccessibleInterface;
class QTimer;

namespace pelvaro {

// The photo grid of the timeline: day sections of square cells in adaptive
// columns with the day headers pinned to the top. It is virtual: only the cells
// on screen exist, each loading its picture through the loader, so painting and
// scrolling cost the same for a hundred photos as for a million. Clicks and keys
// change the selection it is given and report what the view must do through
// signals; a cell whose photo still waits for a thumbnail reports its appearing
// and every cell its disappearing, so the engine fetches what is on screen
// first.
class TimelineGrid : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Texts dropped on a cell, dragged from within the application; true when the
  // drop was taken.
  using DropHandler = std::function<bool(std::int64_t target, const std::vector<std::string>& texts)>;

  TimelineGrid(ThumbnailLoader& loader, TimelineSelection& selection, QWidget* parent = nullptr);
  ~TimelineGrid() override;

  // Without a handler no drop is taken.
  void setDropHandler(DropHandler handler) { dropHandler_ = std::move(handler); }

  // A gallery is one section in its own order, without headers and pins. The
  // moment the day titles are computed for is taken here. The grid keeps
  // shared sections as they are (the model's, without a copy of their own).
  void setSections(std::shared_ptr<const std::vector<TimelineSection>> sections, bool isGallery);
  void setSections(std::vector<TimelineSection> sections, bool isGallery);
  const std::vector<TimelineSection>& sections() const { return *sections_; }
  void setThumbnailSize(double points);
  void setOpening(std::set<std::int64_t> ids);
  void setLocale(std::string localeID, Calendar calendar);
  // Centres the photo in the view without animation.
  void scrollTo(std::int64_t id);

  const TimelineLayout& layout() const { return layout_; }
  // An item's square in viewport coordinates.
  QRectF itemRect(std::size_t index) const;
  double scrollOffset() const;
  // The ids of the cells that exist now, in display order.
  std::vector<std::int64_t> shownIDs() const;
  // The help text under a viewport point, as its tooltip shows it.
  std::optional<std::string> helpAt(const QPoint& point) const;

  // What the accessible element of a cell on screen tells: its item (nothing
  // once the cell is gone), its square in viewport coordinates, its selection
  // and its spoken label.
  const TimelineItem* shownItem(std::int64_t id) const;
  std::optional<QRectF> shownRect(std::int64_t id) const;
  bool isSelected(std::int64_t id) const { return selection_.contains(id); }
  std::string cellLabel(const TimelineItem& item) const;
  // The accessible element of a cell on screen; it lives as long as the cell.
  QAccessibleInterface* cellAccessible(std::int64_t id) const;

 Q_SIGNALS:
  void selectionChanged();
  // Double click and Space: the viewer opens on the photo.
  void viewRequested(qint64 id);
  // Return with one selected photo.
  void openOriginalRequested(qint64 id);
  // Delete or Backspace.
  void deleteRequested();
  // Also told while the grid is destroyed: a receiver must not be the grid's parent.
  void thumbnailVisibilityChanged(qint64 id, bool visible);
  // The context menu of a cell, at a point on the screen; without a receiver
  // the event goes on to the parent.
  void contextMenuRequested(qint64 id, QPoint globalPosition);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Cell {
    TimelineItem item;
    std::size_t index = 0;
    QImage picture;
    ThumbnailLoader::Request request;
  };

  void relayout();
  // The selected photo shown first of those at least partly in view.
  std::optional<std::int64_t> firstSelectedInView() const;
  void click(std::int64_t id, Qt::KeyboardModifiers modifiers);
  void startDrag(std::int64_t id);
  // Creates the cells that came on screen and drops those that left it.
  void updateCells();
  void dropAllCells();
  void load(std::int64_t id, Cell& cell);
  void dropAccessible(std::int64_t id);
  const TimelineItem& itemAt(std::size_t index) const;
  std::optional<std::size_t> indexAt(const QPoint& point) const;

  ThumbnailLoader& loader_;
  TimelineSelection& selection_;
  DropHandler dropHandler_;
  std::shared_ptr<const std::vector<TimelineSection>> sections_ =
      std::make_shared<const std::vector<TimelineSection>>();
  bool isGallery_ = false;
  double thumbnailSize_ = 160;
  std::set<std::int64_t> opening_;
  std::string localeID_;
  Calendar calendar_;
  Date now_{};
  // The sections' headers made so far, for these sections, locale and day: a
  // repaint for every arriving thumbnail would format each again with ICU.
  std::unordered_map<std::size_t, SectionHeader> headers_;
  TimelineLayout layout_;
  std::unordered_map<std::int64_t, Cell> cells_;
  mutable std::unordered_map<std::int64_t, QAccessible::Id> accessibleIDs_;
  // A press on a selected photo: a drag carries it (and the selection it
  // belongs to); without a drag the release selects it alone.
  struct Press {
    std::int64_t id = 0;
    QPoint point;
    bool clickOnRelease = false;
  };
  std::optional<Press> press_;
  QTimer* spinner_ = nullptr;
  double spinnerTurn_ = 0;
  // The scroll offset last told in the debug log as drawn whole.
  std::optional<int> drawnWhole_;
};

}  // namespace pelvaro
