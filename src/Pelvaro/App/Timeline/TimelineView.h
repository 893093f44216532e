#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Pelvaro/App/Timeline/TimelineContent.h"
#include "Pelvaro/Model/Library.h"
#include "Pelvaro/Model/ThumbnailLoader.h"
#include "Pelvaro/Model/TimelineSelection.h"

class QLabel;
class QProgressBar;
class QSlider;
class QStackedWidget;
class QToolBar;
class QAction;

namespace pelvaro {

class TimelineGrid;

// The detail pane for every sidebar choice that shows photos: the grid of the
// current timeline of `Library` with the status bar under it, the reading
// indicator, or the empty state of the filter; its toolbar; and the view state
// of the selection, its anchor and the photo being viewed. It follows the
// model through its observers and changes nothing in it except through the
// operations it is given.
class TimelineView : public QWidget {
 public:
  // What the view asks of the model beyond `Library`'s own members.
  struct Operations {
    std::function<void(std::int64_t)> openOriginal;
    std::function<void(const std::vector<std::int64_t>&, std::int64_t albumID)> removeFromAlbum;
    std::function<void(bool hidden, const std::vector<std::int64_t>&)> setHidden;
    std::function<void(std::int64_t, bool)> setThumbnailVisible;
    // The kind of a listed album; nothing when it is not listed.
    std::function<std::optional<AlbumKind>(std::int64_t)> albumKind;
    // Told whenever `viewing` changes, so the viewer can open or close.
    std::function<void(std::optional<std::int64_t>)> viewingChanged;
    std::function<void(const std::string&)> subtitleChanged;
  };

  static constexpr double kMinimumThumbnailSize = 90;
  static constexpr double kMaximumThumbnailSize = 320;

  TimelineView(std::string title, Library& library, ThumbnailLoader& thumbnails, SettingsStore& settings,
               Operations operations, QWidget* parent = nullptr);
  ~TimelineView() override;

  const std::string& title() const { return title_; }
  std::string subtitle() const { return selection_.subtitle(); }
  TimelineContent content() const { return content_; }
  const TimelineSelection& selection() const { return selection_; }
  std::optional<std::int64_t> viewing() const { return viewing_; }
  // Opening selects the photo alone and anchors there; closing scrolls the grid
  // back to the photo that was viewed, centred.
  void setViewing(std::optional<std::int64_t> id);
  void setOpening(std::set<std::int64_t> ids);
  void deleteSelection();

  TimelineGrid& grid() { return *grid_; }
  QToolBar& toolBar() { return *toolBar_; }
  std::string statusText() const;
  const EmptyStateText& emptyState() const { return emptyState_; }

 private:
  void modelChanged(Library::Property property);
  void showSections();
  void updateContent();
  void updateToolBar();
  void updateStatus();
  void selectionChanged();
  std::optional<std::int64_t> currentAlbumID() const;
  bool syncRuns() const;

  std::string title_;
  Library& library_;
  SettingsStore& settings_;
  Operations operations_;
  int observer_ = -1;

  TimelineSelection selection_;
  std::optional<std::int64_t> viewing_;
  double thumbnailSize_;
  TimelineContent content_ = TimelineContent::empty;
  EmptyStateText emptyState_;

  QToolBar* toolBar_ = nullptr;
  QAction* collapseAction_ = nullptr;
  QAction* refreshAction_ = nullptr;
  QSlider* sizeSlider_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  TimelineGrid* grid_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* galleryHint_ = nullptr;
  QLabel* emptySymbol_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptyDescription_ = nullptr;
};

}  // namespace pelvaro
