#pragma once

#include <QWidget>

#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "Pelvaro/App/Timeline/TimelineContent.h"
#include "Pelvaro/Model/FaceRecognition.h"
#include "Pelvaro/Model/LocalFolders.h"
#include "Pelvaro/Model/SidebarModel.h"
#include "Pelvaro/Model/SourceSyncs.h"
#include "Pelvaro/Model/ThumbnailLoader.h"
#include "Pelvaro/Model/TimelineModel.h"
#include "Pelvaro/Model/TimelineSelection.h"
#include "Platform/SettingsStore.h"

class QLabel;
class QProgressBar;
class QSlider;
class QTimer;
class QStackedWidget;
class QToolBar;
class QAction;

namespace pelvaro {

class TimelineGrid;

// The detail pane for every sidebar choice that shows photos: the grid of the
// timeline with the status bar under it, the reading indicator, or the empty
// state of the filter; its toolbar; and the view state of the selection, its
// anchor and the photo being viewed. It follows the feature models it is given
// through their bridges and changes nothing in them but what its controls ask.
class TimelineView : public QWidget {
  Q_OBJECT

 public:
  // The feature models the view shows.
  struct Features {
    TimelineModel& timeline;
    // The kinds of the listed albums.
    SidebarModel& sidebar;
    // The status line and its spinner; the photos on screen.
    SourceSyncs& syncs;
    // The invitation to add a first folder and whether there is anything to
    // read again.
    LocalFolders& folders;
    // How far the face scan has come.
    FaceRecognition& recognition;
  };

  static constexpr double kMinimumThumbnailSize = 90;
  static constexpr double kMaximumThumbnailSize = 320;

  TimelineView(Features features, ThumbnailLoader& thumbnails, SettingsStore& settings, QWidget* parent = nullptr);
  ~TimelineView() override;

  std::string subtitle() const { return selection_.subtitle(); }
  TimelineContent content() const { return content_; }
  const TimelineSelection& selection() const { return selection_; }
  std::optional<std::int64_t> viewing() const { return viewing_; }
  // Opening selects the photo alone and anchors there; closing scrolls the grid
  // back to the photo that was viewed, centred.
  void setViewing(std::optional<std::int64_t> id);

  TimelineGrid& grid() { return *grid_; }
  QToolBar& toolBar() { return *toolBar_; }
  std::string statusText() const;
  // The face scan's part of the status bar; nothing while it is hidden.
  std::optional<std::string> faceStatusText() const;
  const EmptyStateText& emptyState() const { return emptyState_; }

 Q_SIGNALS:
  // "Neu einlesen": every source is to be read again.
  void refreshRequested();
  void subtitleChanged(const QString& subtitle);

 private:
  void filterChanged();
  void sectionsChanged();
  void progressChanged();
  void storeThumbnailSize();
  void showSections();
  void updateContent();
  void updateToolBar();
  void updateStatus();
  void updateFaceStatus();
  void selectionChanged();
  std::optional<AlbumKind> albumKind(std::int64_t albumID) const;
  std::optional<std::int64_t> currentAlbumID() const;
  bool syncRuns() const;

  Features features_;
  SettingsStore& settings_;

  TimelineSelection selection_;
  std::optional<std::int64_t> viewing_;
  double thumbnailSize_;
  TimelineContent content_ = TimelineContent::empty;
  EmptyStateText emptyState_;

  QToolBar* toolBar_ = nullptr;
  QAction* collapseAction_ = nullptr;
  QAction* refreshAction_ = nullptr;
  QSlider* sizeSlider_ = nullptr;
  QTimer* sizeRest_ = nullptr;
  std::future<void> sizeWrite_;
  QStackedWidget* pages_ = nullptr;
  TimelineGrid* grid_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* faceBar_ = nullptr;
  QLabel* faceStatus_ = nullptr;
  QLabel* galleryHint_ = nullptr;
  QLabel* emptySymbol_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptyDescription_ = nullptr;
};

}  // namespace pelvaro
