/*
 * Assembles the window from its views and the narrow parts of the library, then keeps both sides
 * in step. Model changes arrive through bridges and lead to refresh methods, which read the
 * model's present state anew. Choices in the sidebar and the menus go the other way, through
 * `setSelection` and `perform`. A chosen row sets the timeline's filter and a changed filter comes
 * back as a selection; the equality test in `setSelection` ends that circle. Name prompts carry an
 * id, so the closing of a replaced dialog does not touch its successor.
 */
#include "Pelvaro/App/MainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Pelvaro/App/Accounts/AccountDialogs.h"
#include "Pelvaro/App/AlbumSidebar.h"
#include "Pelvaro/App/BackupModals.h"
#include "Pelvaro/App/DissolvePersonConfirmation.h"
#include "Pelvaro/App/Faces/ReviewBanner.h"
#include "Pelvaro/App/Faces/SuggestionsSheet.h"
#include "Pelvaro/App/Faces/UnknownFacesView.h"
#include "Pelvaro/App/Inspector/PhotoInspector.h"
#include "Pelvaro/App/LibraryViews.h"
#include "Pelvaro/App/Map/MapTiles.h"
#include "Pelvaro/App/Map/PhotoMapView.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/NamePromptDialog.h"
#include "Pelvaro/App/Settings/SettingsWindow.h"
#include "Pelvaro/App/Sidebar.h"
#include "Pelvaro/App/SidebarContent.h"
#include "Pelvaro/App/Suggestions/AlbumSuggestionsView.h"
#include "Pelvaro/App/Timeline/TimelineView.h"
#include "Pelvaro/App/Viewer/PresentationWindows.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

namespace pelvaro {

namespace {

// The minimum size is set on the splitter that fills the window; at the minimum width the
// sidebar's 230 leave 670 for the detail column.
constexpr int kWindowMinimumWidth = 900;
constexpr int kWindowMinimumHeight = 600;
constexpr int kSidebarWidth = 230;

// The map's tiles: the server from the configuration (none means a plain
// grid), cached on disk among the program's caches.
MapTiles::Options mapTileOptions(const Configuration& configuration) {
  MapTiles::Options options;
  options.urlTemplate = configuration.string("MapTileURL").value_or("");
  options.attribution = configuration.string("MapTileAttribution").value_or("");
  options.userAgent = std::string("Pelvaro/") + PELVARO_VERSION + " (Fotoprogramm für Linux)";
  // Finding the cache folder may fail. The address template is then emptied again, so the map
  // shows its plain grid rather than loading tiles it has no folder for.
  try {
    options.cacheFolder = paths::cacheHome() / "Pelvaro" / "MapTiles";
  } catch (const std::exception& e) {
    log::warning("Map", std::string("Kein Ordner für Kartenkacheln: ") + e.what());
    options.urlTemplate.clear();
  }
  return options;
}

QLabel* titleLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setBold(true);
  // Relative to the label's own font, so the title follows the desktop's size: 10 points become
  // 15.
  font.setPointSizeF(font.pointSizeF() * 1.5);
  label->setFont(font);
  return label;
}

}  // namespace

// Members are initialised in the order the header declares them, which fits their needs: `detail_`
// before `timelinePane_`, and that before the labels and the timeline placed in it. The steps in
// the body depend on each other too: `makeSheetsAndAlbums` creates the albums and the confirmation
// that `connectViews` connects and `refreshSidebar` reads. The refreshes at the end fill the
// window once, as the bridges only report later changes.
MainWindow::MainWindow(Library& library, QWidget* parent)
    : QMainWindow(parent),
      library_(library),
      modals_(new ModalPresenter(this)),
      sidebar_(new Sidebar(this)),
      detail_(new QStackedWidget(this)),
      timelinePane_(new QWidget(detail_)),
      title_(titleLabel(timelinePane_)),
      subtitle_(new QLabel(timelinePane_)),
      timeline_(new TimelineView(timelineFeatures(library), library.thumbnails(), library.settings(), timelinePane_)),
      mapTiles_(new MapTiles(mapTileOptions(library.configuration()), this)) {
  setWindowTitle(QStringLiteral("Pelvaro"));
  makeTimelinePane();
  layOutWindow();
  makeSheetsAndAlbums();
  followModels();
  connectViews();

  refreshSidebar();
  refreshDetail();
  refreshStatus();
  refreshMenus();
}

// Routes what the timeline does not finish alone: name prompts from it and from its inspector end
// in `setPrompt`, suggestion sheets in the presenter, and edits of a person's photos in the
// recognition model. Title, subtitle and timeline are then stacked into the pane.
void MainWindow::makeTimelinePane() {
  timeline_->setPromptHandler([this](NamePrompt prompt) { setPrompt(std::move(prompt)); });
  timeline_->setInspector(
      new PhotoInspector(inspectorContext(library_, [this](NamePrompt prompt) { setPrompt(std::move(prompt)); })));
  timeline_->reviewBanner().setSheets({[this](const PersonSummary& person) -> QDialog* {
                                         // The sheet is returned so that the banner can hand the
                                         // same one to the second function when it has to go.
                                         auto* sheet = new SuggestionsSheet(facesFeatures(library_), person);
                                         modals_->present(sheet);
                                         return sheet;
                                       },
                                       // The banner may outlive the presenter while the window goes.
                                       [modals = QPointer<ModalPresenter>(modals_)](QDialog* sheet) {
                                         if (modals) modals->withdraw(sheet);
                                       }});
  timeline_->setPersonEdits(
      {[this](std::int64_t personID, const std::string& name, const std::vector<std::int64_t>& assetIDs) {
         library_.recognition().movePhotos(personID, name, assetIDs);
       },
       [this](const std::vector<std::int64_t>& assetIDs, std::int64_t personID) {
         library_.recognition().removePhotosFromPerson(assetIDs, personID);
       }});

  auto* timelineLayout = new QVBoxLayout(timelinePane_);
  timelineLayout->setContentsMargins(0, 0, 0, 0);
  title_->setContentsMargins(12, 8, 12, 0);
  subtitle_->setContentsMargins(12, 0, 12, 0);
  subtitle_->setForegroundRole(QPalette::PlaceholderText);
  // Hidden while empty, so it takes no height; the handler of `subtitleChanged` shows it once
  // there is text.
  subtitle_->hide();
  timelineLayout->addWidget(title_);
  timelineLayout->addWidget(subtitle_);
  timelineLayout->addWidget(timeline_, 1);
  detail_->addWidget(timelinePane_);
}

void MainWindow::layOutWindow() {
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(sidebar_);
  split->addWidget(detail_);
  // The sidebar cannot be dragged shut, and the stretch factor lets the detail column take the
  // extra width.
  split->setCollapsible(0, false);
  split->setStretchFactor(1, 1);
  split->setSizes({kSidebarWidth, kWindowMinimumWidth - kSidebarWidth});
  split->setMinimumSize(kWindowMinimumWidth, kWindowMinimumHeight);
  setCentralWidget(split);
}

// The albums take the sidebar and the dialogs take the presenter by reference, so both must exist
// by now. It is the same presenter that shows the window's alerts and prompts.
void MainWindow::makeSheetsAndAlbums() {
  albums_ = new AlbumSidebar(*sidebar_, albumSidebarFeatures(library_), this);
  albums_->setPromptHandler([this](NamePrompt prompt) { setPrompt(std::move(prompt)); });
  dissolveConfirmation_ = new DissolvePersonConfirmation(library_.sidebar(), library_.recognition(), *modals_, this);
  // Owned by the window; it follows the backups by itself.
  new BackupModals(library_.backups(), *modals_, this, library_.photoLibrary().isOffered());
  accountDialogs_ = new AccountDialogs(library_.dropbox(), library_.cloudSources(), AppWindow::main, *modals_, this);
  presentations_ = new PresentationWindows(library_.images(), library_.scheduler(), library_.settings(), this);
}

// Each bridge is a child of the window and lives as long as it does, so none is kept in a member.
// Several properties may lead to the same refresh: `refreshMenus` and `refreshStatus` return early
// when what they show has not changed.
void MainWindow::followModels() {
  auto& library = library_;
  auto* model = new ModelBridge(library, this);
  model->on(Library::Property::alert, this, &MainWindow::showModelAlert);
  // The sources are read off the main thread at the start: until they are
  // known the timeline reads rather than inviting to add one.
  model->on({Library::Property::started, Library::Property::sourcesStarted}, this, [this] {
    timeline_->sourcesChanged();
    refreshMenus();
  });
  model->on(Library::Property::recognizesFaces, this, [this] {
    refreshSidebar();
    // Both exist only at times: the faces view while it is chosen, the settings window after its
    // first use.
    if (unknownFacesView_) unknownFacesView_->refreshEmptyState();
    if (settingsWindow_) settingsWindow_->facesTab()->refresh();
  });

  auto* timeline = new ModelBridge(library.timeline(), this);
  timeline->on(TimelineModel::Property::filter, this, &MainWindow::filterChanged);
  timeline->on(TimelineModel::Property::photoCount, this, &MainWindow::refreshStatus);
  timeline->on(TimelineModel::Property::hasLoaded, this, &MainWindow::refreshStatus);
  timeline->on(TimelineModel::Property::hasLoaded, this, &MainWindow::refreshMenus);

  auto* syncs = new ModelBridge(library.syncs(), this);
  syncs->on(SourceSyncs::Property::progressBySource, this, &MainWindow::refreshStatus);
  // The loading line of a source shows only while its sync runs.
  syncs->on(SourceSyncs::Property::syncTasks, this, &MainWindow::refreshSidebar);

  auto* sidebar = new ModelBridge(library.sidebar(), this);
  sidebar->on({SidebarModel::Property::sourceSummaries, SidebarModel::Property::duplicateCount,
               SidebarModel::Property::hiddenCount, SidebarModel::Property::albums, SidebarModel::Property::persons},
              this, [this] {
                refreshSidebar();
                // The title takes names from the albums, persons and sources, so a renamed album
                // shows here without a new selection.
                refreshTitle();
              });
  sidebar->on(SidebarModel::Property::unknownGroupCount, this, &MainWindow::refreshSidebar);

  (new ModelBridge(library.localFolders(), this))->on(LocalFolders::Property::folders, this, &MainWindow::refreshMenus);
  // Backups and the export of originals share one activity.
  (new ModelBridge(library.backups(), this))->on(Backups::Property::activity, this, &MainWindow::refreshMenus);
  (new ModelBridge(library.originalExport(), this))
      ->on(OriginalExport::Property::activity, this, &MainWindow::refreshMenus);
  (new ModelBridge(library.photoLibrary(), this))->on(PhotoLibrarySource::Property::access, this, [this] {
    refreshMenus();
    refreshSidebar();
  });
  // The source items follow the accounts and their chosen folders.
  (new ModelBridge(library.dropbox(), this))->on(DropboxSource::Property::folder, this, &MainWindow::refreshMenus);
  (new ModelBridge(library.cloudSources(), this))->on(CloudSources::Property::sources, this, &MainWindow::refreshMenus);
  // The state of each account is part of the menu state, so every one is followed by a bridge of
  // its own.
  for (auto* account : signInAccounts(library.dropbox(), library.cloudSources()))
    (new ModelBridge(*account, this))->on(SignInAccount::Property::state, this, &MainWindow::refreshMenus);
  (new ModelBridge(library.albumSuggestions(), this))
      ->on(AlbumSuggestions::Property::albumSuggestions, this, &MainWindow::refreshSidebar);
  (new ModelBridge(library.recognition(), this))
      ->on(FaceRecognition::Property::faceProgress, this, &MainWindow::refreshSidebar);
}

// Connects the views to each other and to the window. It has to run after `makeSheetsAndAlbums`,
// because `connect` needs the albums and the confirmation to exist.
void MainWindow::connectViews() {
  connect(albums_, &AlbumSidebar::dissolveRequested, dissolveConfirmation_, &DissolvePersonConfirmation::ask);
  connect(albums_, &AlbumSidebar::selectionRequested, this,
          [this](const SidebarSelection& selection) { setSelection(selection); });
  connect(timeline_, &TimelineView::subtitleChanged, this, [this](const QString& subtitle) {
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
  });
  connect(timeline_, &TimelineView::refreshRequested, this, [this] { library_.refreshAllSources(); });
  connect(sidebar_, &Sidebar::chosen, this, &MainWindow::setSelection);
  // One function serves both senders, so a presentation opens the same way from the timeline and
  // from the sidebar.
  const auto present = [this](qint64 albumID) { presentations_->open(albumID); };
  connect(timeline_, &TimelineView::presentRequested, this, present);
  connect(albums_, &AlbumSidebar::presentRequested, this, present);
}

MainWindow::~MainWindow() = default;

// The updater comes after construction, so the menus are brought up to date at once. It must
// outlive the window, which keeps only its address, and belongs here before the settings window is
// first made: that one gets the pointer held at that moment.
void MainWindow::setUpdates(Updates& updates) {
  updates_ = &updates;
  (new ModelBridge(updates, this))->on(Updates::Property::canCheck, this, &MainWindow::refreshMenus);
  refreshMenus();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored, and need no start.
  if (event->spontaneous()) return;
  // The model runs its launch sequence once per process; later calls do nothing.
  library_.start();
  // An alert set while the window was hidden was passed over by `showModelAlert`; it is shown now.
  showModelAlert();
}

// Storing a row sets the filter, the filter's change runs `filterChanged`, and that calls this
// method again; an equal selection returns here. The value is stored before the refreshes, which
// read `selection_`, and before the filter is set, so that the nested call compares with the new
// row.
void MainWindow::setSelection(std::optional<SidebarSelection> selection) {
  if (selection == selection_) return;
  selection_ = selection;
  refreshSidebar();
  refreshDetail();
  selectionChanged();
}

void MainWindow::selectionChanged() {
  // Deselecting keeps the filter: the timeline goes on showing what it showed.
  if (selection_) library_.timeline().setFilter(filterFor(*selection_));
}

// The title is refreshed here as well, because `setSelection` returns early when the selection
// stays the same although the filter has changed.
void MainWindow::filterChanged() {
  setSelection(selectionAfterFilterChange(selection_, library_.timeline().filter()));
  refreshTitle();
}

QString MainWindow::timelineTitle() const {
  // The qualified name is needed: inside the class, `timelineTitle` alone would find this member
  // and not the free function that takes arguments.
  return QString::fromStdString(pelvaro::timelineTitle(library_.timeline().filter(), library_.sidebar().albums(),
                                                       library_.sidebar().persons(),
                                                       library_.sidebar().sourceSummaries()));
}

// `isVisible` is also false while a parent is hidden, so this is empty before the window is shown
// and while another pane covers the timeline.
QString MainWindow::timelineSubtitle() const { return subtitle_->isVisible() ? subtitle_->text() : QString(); }

void MainWindow::refreshTitle() { title_->setText(timelineTitle()); }

// Rebuilds the list as a whole, the library's sections first and those of the albums after them.
// The selection goes along each time, since the rows that carried it are replaced.
void MainWindow::refreshSidebar() {
  const auto& model = library_.sidebar();
  SidebarCounts counts{model.sourceSummaries(), model.duplicateCount(), model.hiddenCount()};
  counts.photoLibraryNote = library_.photoLibrary().unavailableReason();
  auto sections = librarySections(counts, selection_, displayLocale());
  for (auto& section : albums_->sections(selection_)) sections.push_back(std::move(section));
  sidebar_->showSections(sections, selection_);
}

// First discards the panes that no longer fit the selection, then makes or reuses the one that
// does. From the map to the suggestions, the map is removed and a suggestions pane made; a further
// call with the suggestions still chosen keeps that pane and only sets it current again. The
// timeline pane is never discarded here.
void MainWindow::refreshDetail() {
  const auto kind = detailFor(selection_);
  // The map and the suggestions pane are made anew for each visit; typed
  // suggestion titles live as long as their pane.
  if (kind != DetailKind::map && map_) {
    // `removeWidget` takes the pane out of the stack but does not delete it. Deletion waits for
    // the event loop, as the change may come from a signal of the pane itself, and the null
    // pointer makes the next visit build a new one.
    detail_->removeWidget(map_);
    map_->deleteLater();
    map_ = nullptr;
  }
  if (kind != DetailKind::suggestions && suggestionsView_) {
    detail_->removeWidget(suggestionsView_);
    suggestionsView_->deleteLater();
    suggestionsView_ = nullptr;
  }
  if (kind != DetailKind::unknownFaces && unknownFacesView_) {
    detail_->removeWidget(unknownFacesView_);
    unknownFacesView_->deleteLater();
    unknownFacesView_ = nullptr;
  }
  if (kind == DetailKind::map) {
    if (!map_) {
      // The inspector's prompt function is left empty here; the map gets the window's prompt
      // through the handler set right after.
      map_ = new PhotoMapView({library_.mapPlaces(), timelineFeatures(library_), library_.thumbnails(),
                               library_.settings(), inspectorContext(library_, {})},
                              *mapTiles_, detail_);
      map_->setPromptHandler([this](NamePrompt prompt) { setPrompt(std::move(prompt)); });
      detail_->addWidget(map_);
    }
    detail_->setCurrentWidget(map_);
  } else if (kind == DetailKind::suggestions) {
    if (!suggestionsView_) {
      suggestionsView_ = new AlbumSuggestionsView(library_.albumSuggestions(), library_.thumbnails(),
                                                  library_.photoLibrary().isOffered(), detail_);
      detail_->addWidget(suggestionsView_);
    }
    detail_->setCurrentWidget(suggestionsView_);
  } else if (kind == DetailKind::unknownFaces) {
    if (!unknownFacesView_) {
      unknownFacesView_ = new UnknownFacesView(facesFeatures(library_), *modals_, detail_);
      detail_->addWidget(unknownFacesView_);
    }
    detail_->setCurrentWidget(unknownFacesView_);
  } else {
    detail_->setCurrentWidget(timelinePane_);
  }
  refreshTitle();
}

void MainWindow::refreshStatus() {
  // The timeline view shows the line; the log lets a session (and the smoke test) follow it.
  const auto text = QString::fromStdString(timeline_->statusText());
  // Sync progress also ends up here, and comparing with the last text keeps an unchanged line from
  // filling the log.
  if (text == lastStatus_) return;
  lastStatus_ = text;
  log::info("App", "Statuszeile: " + text.toStdString());
}

// Collects what the menus depend on into a plain state, lets `menuTable` turn it into a table and
// rebuilds the bar only when that differs from the table shown. The first call always builds,
// since `menus_` is still empty and an empty optional equals no table.
void MainWindow::refreshMenus() {
  const auto& photos = library_.photoLibrary();
  MenuState state;
  state.hasSources = library_.hasSources();
  state.backupRunning = library_.backups().activity().has_value() || library_.originalExport().activity().has_value();
  state.hasLoaded = library_.timeline().hasLoaded();
  // Both must hold: a photo library that is already connected is not offered again, nor is one
  // that cannot be connected.
  state.offersPhotoLibrary = photos.access() == PhotoLibrarySource::Access::notConnected && photos.canConnect();
  state.canCheckForUpdates = updates_ && updates_->canCheck();
  auto& dropbox = library_.dropbox();
  state.dropbox = {dropbox.account().state(), dropbox.folder().has_value()};
  const auto& cloud = library_.cloudSources();
  // Both drives get an entry whether or not they are in use. The inner pair is the account's state
  // and whether a folder is chosen; a drive absent from `sources` counts as having none.
  for (const auto kind : {SourceKind::googleDrive, SourceKind::oneDrive}) {
    const auto& account = cloud.account(kind);
    const auto source = cloud.sources().find(kind);
    state.clouds.push_back({kind,
                            account.serviceName(),
                            account.providerName(),
                            {account.state(), source != cloud.sources().end() && source->second.folderID}});
  }
  auto menus = menuTable(state);
  if (menus == menus_) return;
  // A menu may be rebuilt from inside one of its own actions, so the old ones go
  // only once control is back in the event loop.
  for (auto* old : menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
  // The bar is empty at once, while the old menus exist until their deferred deletion.
  menuBar()->clear();
  for (const auto& menu : menus) {
    auto* entry = menuBar()->addMenu(QString::fromStdString(menu.title));
    for (const auto& item : menu.items) {
      // An item without a command stands for a separator.
      if (!item.command) {
        entry->addSeparator();
        continue;
      }
      auto* action = entry->addAction(QString::fromStdString(item.text));
      action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
      action->setEnabled(item.enabled);
      // Command and drive are copied into the function, because the action outlives the local
      // table it was made from.
      connect(action, &QAction::triggered, this,
              [this, command = *item.command, kind = item.cloudKind] { perform(command, kind); });
    }
  }
  // Stored last, as the loops above still read the table.
  menus_ = std::move(menus);
}

// Passes a menu command to the model it belongs to. Commands that lead to a dialog of this window
// bring it forward first; refreshing and cancelling a sign-in open none and leave the window where
// it is.
void MainWindow::perform(MenuCommand command, std::optional<SourceKind> cloudKind) {
  // The cloud items always carry their drive.
  const auto kind = cloudKind.value_or(SourceKind::googleDrive);
  switch (command) {
    case MenuCommand::connectPhotos:
      bringForward();
      library_.photoLibrary().connectPhotos();
      break;
    case MenuCommand::addLocalFolders:
      bringForward();
      library_.localFolders().addLocalFolders();
      break;
    case MenuCommand::exportBackup:
      bringForward();
      library_.backups().exportBackup();
      break;
    case MenuCommand::importBackup:
      bringForward();
      library_.backups().importBackup();
      break;
    case MenuCommand::refreshAllSources:
      library_.refreshAllSources();
      break;
    case MenuCommand::quit:
      // Asks the windows to close instead of ending the program directly, so each can still
      // refuse.
      QApplication::closeAllWindows();
      break;
    case MenuCommand::showSettings:
      showSettings();
      break;
    case MenuCommand::checkForUpdates:
      if (updates_) updates_->checkForUpdates();
      break;
    case MenuCommand::connectDropbox:
      bringForward();
      // The sign-in is addressed to this window; its account dialogs were made with the same
      // `AppWindow::main`.
      library_.dropbox().showSignIn(AppWindow::main);
      break;
    case MenuCommand::cancelDropboxSignIn:
      library_.dropbox().account().cancelSignIn();
      break;
    case MenuCommand::chooseDropboxFolder:
      bringForward();
      library_.dropbox().showFolderPicker(AppWindow::main);
      break;
    case MenuCommand::connectCloud:
      bringForward();
      library_.cloudSources().showSignIn(kind, AppWindow::main);
      break;
    case MenuCommand::cancelCloudSignIn:
      library_.cloudSources().account(kind).cancelSignIn();
      break;
    case MenuCommand::chooseCloudFolder:
      bringForward();
      library_.cloudSources().showFolderPicker(kind, AppWindow::main);
      break;
  }
}

// The window is made at the first call and kept, so later calls only present it again. Its models
// and the updater are handed over at that first call.
void MainWindow::showSettings() {
  if (!settingsWindow_)
    settingsWindow_ = new SettingsWindow(library_.sourceModels(), facesSettingsFeatures(library_), updates_, this);
  settingsWindow_->present();
}

// The file dialogs belong to this window, so it comes forward first.
void MainWindow::bringForward() {
  // `show` brings back a hidden window, `raise` puts it above the others, and `activateWindow`
  // asks for the keyboard focus.
  show();
  raise();
  activateWindow();
}

// Brings the message box in line with the model's alert: no alert withdraws the box, a first one
// opens it, and a newer one changes the box already there. Nothing happens while the window is
// hidden; `showEvent` calls this again.
void MainWindow::showModelAlert() {
  if (!isVisible()) return;
  const auto& alert = library_.alert();
  if (!alert) {
    if (alertDialog_) modals_->withdraw(alertDialog_);
    return;
  }
  // A newer alert replaces the one shown or waiting.
  const auto title = QString::fromStdString(alert->title);
  const auto message = QString::fromStdString(alert->message);
  const auto icon = alert->information ? QMessageBox::Information : QMessageBox::Warning;
  // Changing the box in place keeps a single one, with its turn at the presenter. If alert B comes
  // while A is still open, the box shows B, and closing it clears B from the model.
  if (alertDialog_) {
    alertDialog_->setIcon(icon);
    alertDialog_->setWindowTitle(title);
    alertDialog_->setText(title);
    alertDialog_->setInformativeText(message);
    return;
  }
  auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, this);
  box->setInformativeText(message);
  box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  alertDialog_ = box;
  modals_->present(box);
  connect(box, &QDialog::finished, this, [this, box] {
    // Closing the box counts as having read the alert, so the model's copy is cleared. The pointer
    // goes first: `setAlert` can lead back to `showModelAlert`, which then finds neither an alert
    // nor a box and does nothing. If the model took the alert back itself, nothing is left to
    // clear.
    if (alertDialog_ == box) alertDialog_ = nullptr;
    if (library_.alert()) library_.setAlert(std::nullopt);
  });
}

// `prompt_` is replaced before the old dialog is withdrawn, and the order matters: if prompt A
// gives way to B, a `finished` signal from A's dialog arrives with A's id, no longer matches
// `prompt_` and is ignored by `promptFinished`. Without a new prompt the method only closes the
// one shown.
void MainWindow::setPrompt(std::optional<NamePrompt> prompt) {
  prompt_ = std::move(prompt);
  if (promptDialog_) {
    // The member is cleared before the withdrawal, so whatever runs during it no longer sees the
    // old dialog.
    auto* replaced = promptDialog_.data();
    promptDialog_ = nullptr;
    modals_->withdraw(replaced);
  }
  if (!prompt_) return;
  auto* dialog = new NamePromptDialog(*prompt_, this);
  // A copy of the id ties the signals below to this prompt, whatever `prompt_` holds when they
  // come.
  const auto id = prompt_->id;
  // What the user types goes straight into `prompt_`, where `promptFinished` finds it.
  // `textEdited` does not fire for text set by the program.
  connect(dialog->field(), &QLineEdit::textEdited, this, [this, id](const QString& text) {
    if (prompt_ && prompt_->id == id) prompt_->text = text.toStdString();
  });
  promptDialog_ = dialog;
  modals_->present(dialog);
  connect(dialog, &QDialog::finished, this,
          [this, id](int result) { promptFinished(id, result == QDialog::Accepted); });
}

void MainWindow::promptFinished(const std::string& promptID, bool confirmed) {
  // A prompt that was replaced or cleared in the meantime ends here and is not committed.
  if (!prompt_ || prompt_->id != promptID) return;
  // Cleared first, so that a commit that calls `setPrompt` does not withdraw the dialog that has
  // just finished.
  promptDialog_ = nullptr;
  // The commit runs before the prompt is cleared, and may store a new one; it
  // works on a copy so that replacing the prompt does not destroy it mid-call.
  const NamePrompt prompt = *prompt_;
  if (confirmed) commitPrompt(prompt);
  // The id tells whether the commit stored a new prompt: if A is still there it is cleared, while
  // a new B stays. A cancelled prompt skips the commit and is cleared here too.
  if (prompt_ && prompt_->id == promptID) prompt_.reset();
}

}  // namespace pelvaro
