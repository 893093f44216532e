#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

#include "Pelvaro/App/NamePrompt.h"
#include "Pelvaro/App/Timeline/TimelineContent.h"
#include "Pelvaro/App/Timeline/TimelineMenu.h"
#include "Pelvaro/Model/FaceRecognition.h"
#include "Pelvaro/Model/LocalFolders.h"
#include "Pelvaro/Model/Organizing.h"
#include "Pelvaro/Model/OriginalExport.h"
#include "Pelvaro/Model/Originals.h"
#include "Pelvaro/Model/PhotoImages.h"
#include "Pelvaro/Model/SidebarModel.h"
#include "Pelvaro/Model/SourceSyncs.h"
#include "Pelvaro/Model/ThumbnailLoader.h"
#include "Pelvaro/Model/TimelineModel.h"
#include "Pelvaro/Model/TimelineSelection.h"
#include "Platform/SettingsStore.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QStackedWidget;
class QToolBar;
class QAction;
class QMenu;

namespace pelvaro {

class Backups;
class CloudSources;
class DropboxSource;
class PhotoInspector;
class PhotoLibrarySource;
class SignInAccount;
class PhotoViewer;
class ReviewBanner;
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
    // The commands of the cells' context menu and the order of galleries;
    // without them a cell has no menu and takes no drop.
    Organizing* organizing = nullptr;
    PhotoImages* images = nullptr;
    Originals* originals = nullptr;
    OriginalExport* originalExport = nullptr;
    // The viewer's pause before the original; without it and the pictures a
    // photo opened for viewing is only selected.
    Scheduler* scheduler = nullptr;
    // The accounts behind the invitation's Dropbox, Google Drive and OneDrive
    // buttons; without them it offers folders only.
    DropboxSource* dropbox = nullptr;
    CloudSources* cloudSources = nullptr;
    // Whether any source of any kind is connected (the model's answer); without
    // it only the local folders count.
    std::function<bool()> hasSources = nullptr;
    // A backup written or checked disables the person's export.
    Backups* backups = nullptr;
    // The invitation names the system photo library only where it is offered.
    const PhotoLibrarySource* photoLibrary = nullptr;
  };

  // Moving photos to another person and out of one (the face edits of the
  // model); without them the menu offers neither.
  struct PersonEdits {
    std::function<void(std::int64_t personID, const std::string& name, const std::vector<std::int64_t>& assetIDs)>
        movePhotos;
    std::function<void(const std::vector<std::int64_t>& assetIDs, std::int64_t personID)> removePhotosFromPerson;
  };

  static constexpr double kMinimumThumbnailSize = 90;
  static constexpr double kMaximumThumbnailSize = 320;

  TimelineView(Features features, ThumbnailLoader& thumbnails, SettingsStore& settings, QWidget* parent = nullptr);
  ~TimelineView() override;

  std::string subtitle() const { return selection_.subtitle(); }
  TimelineContent content() const { return content_; }
  const TimelineSelection& selection() const { return selection_; }
  std::optional<std::int64_t> viewing() const { return viewing_; }
  // Opening selects the photo alone and anchors there and lays the viewer over
  // the content; closing removes it and scrolls the grid back to the photo that
  // was viewed, centred.
  void setViewing(std::optional<std::int64_t> id);
  // The viewer while a photo is viewed.
  PhotoViewer* viewer() const { return viewer_; }

  TimelineGrid& grid() { return *grid_; }
  // The bar over a person's timeline that offers to check its suggestions.
  ReviewBanner& reviewBanner() { return *reviewBanner_; }

  // Where the menu's name prompts go (the window shows them).
  void setPromptHandler(std::function<void(NamePrompt)> handler) { promptHandler_ = std::move(handler); }
  void setPersonEdits(PersonEdits edits) { personEdits_ = std::move(edits); }
  // The context menu of the photo's cell as it would open now; nothing without
  // the organizing commands.
  std::vector<TimelineMenuEntry> menuEntries(std::int64_t id) const;
  QMenu* makeMenu(std::int64_t id, QWidget* parent);
  // A drop of `texts` on the photo's cell; false when it is refused.
  bool drop(std::int64_t target, const std::vector<std::string>& texts);
  // Delete and Backspace in the grid: the selected photos leave the album
  // shown, else they are hidden (shown again among the hidden ones).
  void deleteSelection();
  QToolBar& toolBar() { return *toolBar_; }
  // The information column at the right of the grid, which follows the
  // selection; "Info" (Ctrl+I) shows and hides it, remembered as "showsInspector".
  void setInspector(PhotoInspector* inspector);
  void showInspector(bool shown);
  bool showsInspector() const;
  std::string statusText() const;
  // The running export's progress with its cancel button, shown in the status bar.
  QString exportText() const;
  // The face scan's part of the status bar; nothing while it is hidden.
  std::optional<std::string> faceStatusText() const;
  const EmptyStateText& emptyState() const { return emptyState_; }
  // Whether there are sources may have changed (`Features::hasSources`): the
  // content and the tool bar follow.
  void sourcesChanged();

 Q_SIGNALS:
  // "Neu einlesen": every source is to be read again.
  void refreshRequested();
  void subtitleChanged(const QString& subtitle);
  // "Präsentieren": the gallery is to be shown in its presentation window.
  void presentRequested(qint64 albumID);

 protected:
  // The window closing: a size chosen just before is stored now, so that it goes
  // with the settings' last write before the orderly end.
  void hideEvent(QHideEvent* event) override;

 private:
  // The steps of building the view.
  QToolBar* makeToolBar();
  // The grid with the review banner above it and the status bar below.
  QWidget* makeGridPage();
  QWidget* makeStatusBar(QWidget* parent);
  QWidget* makeReadingPage();
  QWidget* makeEmptyPage();
  // The invitation to connect a first source.
  QWidget* makeConnectPage();
  void followGrid();
  void followThumbnailSize();
  void followModels();

  void filterChanged();
  void sectionsChanged();
  void progressChanged();
  void storeThumbnailSize();
  void showSections();
  void updateContent();
  void updateToolBar();
  void updateStatus();
  void updateExport();
  void updateFaceStatus();
  void selectionChanged();
  std::optional<AlbumKind> albumKind(std::int64_t albumID) const;
  std::optional<std::int64_t> currentAlbumID() const;
  bool syncRuns() const;
  bool hasSources() const;
  void perform(const TimelineMenuEntry& entry, const std::vector<std::int64_t>& targets);
  std::optional<PersonSummary> currentPerson() const;
  void prompt(NamePrompt prompt);
  void openViewer(std::int64_t id);
  void closeViewer();
  void toggleInspector();
  void updateConnectActions();
  // The "Exportieren …" buttons of a gallery and of a person.
  void updateExportActions();
  void exportPerson();

  Features features_;
  ThumbnailLoader& thumbnails_;
  SettingsStore& settings_;
  std::function<void(NamePrompt)> promptHandler_;
  PersonEdits personEdits_;

  TimelineSelection selection_;
  std::optional<std::int64_t> viewing_;
  double thumbnailSize_;
  TimelineContent content_ = TimelineContent::empty;
  EmptyStateText emptyState_;

  QToolBar* toolBar_ = nullptr;
  QAction* collapseAction_ = nullptr;
  QAction* refreshAction_ = nullptr;
  QAction* presentAction_ = nullptr;
  QAction* exportGalleryAction_ = nullptr;
  QAction* exportPersonAction_ = nullptr;
  PhotoViewer* viewer_ = nullptr;
  QSlider* sizeSlider_ = nullptr;
  QTimer* sizeRest_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* body_ = nullptr;
  PhotoInspector* inspector_ = nullptr;
  QAction* infoAction_ = nullptr;
  TimelineGrid* grid_ = nullptr;
  ReviewBanner* reviewBanner_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* faceBar_ = nullptr;
  QLabel* faceStatus_ = nullptr;
  QLabel* galleryHint_ = nullptr;
  QLabel* exportStatus_ = nullptr;
  QPushButton* cancelExport_ = nullptr;
  QLabel* emptySymbol_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptyDescription_ = nullptr;
  // The invitation's button of each account, shown while its service is set up.
  std::vector<std::pair<QPushButton*, SignInAccount*>> connectActions_;
};

}  // namespace pelvaro
