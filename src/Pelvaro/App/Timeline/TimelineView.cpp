/*
 * Puts the photo timeline on screen: a toolbar over a stack of four pages (grid, reading, empty,
 * connect), with an optional inspector beside it and a viewer laid over it. State lives in the
 * models; bridges report a changed property, and the handlers read the models afresh and update
 * the widgets, so an update function can run again at no harm. Grid, menu, viewer and inspector
 * meet in `selection_`, and code that changes it calls `selectionChanged` afterwards to spread the
 * change. The constructor first builds the widgets, then connects them, then runs the updates
 * once, since the later steps use widgets made in the earlier ones.
 */
#include "Pelvaro/App/Timeline/TimelineView.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

#include "Pelvaro/App/Faces/ReviewBanner.h"
#include "Pelvaro/App/Inspector/PhotoInspector.h"
#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/QtText.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/App/Timeline/TimelineGrid.h"
#include "Pelvaro/App/Timeline/TimelineTexts.h"
#include "Pelvaro/App/Viewer/PhotoViewer.h"
#include "Pelvaro/App/WrappedLabel.h"
#include "Pelvaro/Model/Backups.h"
#include "Pelvaro/Model/CloudSources.h"
#include "Pelvaro/Model/DropboxSource.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Pelvaro/Model/PhotoLibrarySource.h"

namespace pelvaro {

namespace {

constexpr const char* kThumbnailSizeKey = "thumbnailSize";
// Used when nothing is stored under the key or when what is stored is not a number.
constexpr double kDefaultThumbnailSize = 160;
// The thumbnail size is stored once the slider has rested this long.
constexpr auto kSizeRest = std::chrono::milliseconds(500);

// The width of the descriptions under an empty state's title.
constexpr int kDescriptionWidth = 460;

// Mutes a label by giving its own text colour the opacity `alpha`, so hue and theme stay as they
// are. A caller that needs a special label, such as a wrapping one, passes it in; `parent` is then
// unused. Without one a plain label is created as a child of `parent`.
QLabel* secondaryLabel(QWidget* parent, double alpha, QLabel* label = nullptr) {
  if (!label) label = new QLabel(parent);
  QPalette palette = label->palette();
  QColor colour = palette.color(QPalette::WindowText);
  colour.setAlphaF(static_cast<float>(alpha));
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// The title of an empty state: larger, and bold.
QFont titleFont(const QWidget* label) {
  QFont font = label->font();
  // Scaled from the label's own font, so the title follows the user's font size: 10 pt becomes 14
  // pt.
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setWeight(QFont::Bold);
  return font;
}

// The large, muted symbol above an empty state's title.
QPixmap symbolPixmap(const std::string& symbol) {
  constexpr int kSymbolSize = 56;
  // The disabled mode of the icon supplies the muted look, so no second set of symbols is needed.
  return symbolIcon(symbol).pixmap(kSymbolSize, kSymbolSize, QIcon::Disabled);
}

// The items of every section in display order, as the viewer pages through them.
std::vector<TimelineItem> displayItems(const std::vector<TimelineSection>& sections) {
  // The sections are joined front to back, so paging past the last photo of one section leads to
  // the first of the next. The result is a copy and has to be handed to the viewer again when the
  // sections change.
  std::vector<TimelineItem> items;
  for (const auto& section : sections) items.insert(items.end(), section.items.begin(), section.items.end());
  return items;
}

}  // namespace

// Builds, connects, then fills. The page makers store the labels and buttons that the update
// functions write to, so an update called before them would work on pointers not yet set.
TimelineView::TimelineView(Features features, ThumbnailLoader& thumbnails, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), features_(features), thumbnails_(thumbnails), settings_(settings) {
  const auto stored = settings_.value(kThumbnailSizeKey);
  thumbnailSize_ = stored && stored->is_number() ? stored->get<double>() : kDefaultThumbnailSize;
  // A stored number may lie outside the range the slider offers; clamped here, slider and grid
  // start from the same size.
  thumbnailSize_ = std::clamp(thumbnailSize_, kMinimumThumbnailSize, kMaximumThumbnailSize);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The size must be settled by now, as the toolbar sets the slider from it and the grid page
  // passes it to the grid.
  layout->addWidget(makeToolBar());
  // The body holds the pages and, beside them, the inspector; the viewer is
  // laid over it while a photo is viewed.
  body_ = new QWidget(this);
  auto* bodyLayout = new QHBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);
  pages_ = new QStackedWidget(body_);
  // The stretch of 1 gives the pages the spare width; the inspector joins this layout later
  // without a stretch.
  bodyLayout->addWidget(pages_, 1);
  layout->addWidget(body_, 1);
  // In the order of `TimelineContent`.
  pages_->addWidget(makeGridPage());
  // The position in the stack is what `updateContent` selects by, so a page inserted between two
  // others shifts those behind it and needs the same change in the enum.
  pages_->addWidget(makeReadingPage());
  pages_->addWidget(makeEmptyPage());
  pages_->addWidget(makeConnectPage());

  followGrid();
  followThumbnailSize();
  followModels();

  // Brings the present state of the models on screen once; from here on the connections made above
  // keep it current.
  showSections();
  updateToolBar();
  updateStatus();
  updateExport();
  updateFaceStatus();
  updateContent();
}

// Creates the actions in the order they appear. Which of them show and can be used is decided
// later by `updateToolBar` and `updateExportActions`, apart from the info action, which
// `setInspector` reveals.
QToolBar* TimelineView::makeToolBar() {
  toolBar_ = new QToolBar(this);
  // Titles beside the symbols: "Präsentieren" or "Neu einlesen" alone as a
  // symbol tells a new user little.
  toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  presentAction_ = toolBar_->addAction(symbolIcon("play.fill"), QString::fromUtf8("Pr\u00e4sentieren"));
  presentAction_->setToolTip(QString::fromUtf8("Galerie bildschirmf\u00fcllend zeigen"));
  // The album is looked up at the click, not when the action is made, so the action follows the
  // filter. With no known album nothing is emitted.
  QObject::connect(presentAction_, &QAction::triggered, this, [this] {
    if (const auto album = currentAlbumID()) Q_EMIT presentRequested(*album);
  });
  exportGalleryAction_ =
      toolBar_->addAction(symbolIcon("square.and.arrow.up"), QString::fromUtf8("Exportieren \u2026"));
  exportGalleryAction_->setToolTip(
      QString::fromUtf8("Originale in Reihenfolge in einen Ordner laden, etwa f\u00fcr Ausdrucke"));
  QObject::connect(exportGalleryAction_, &QAction::triggered, this, [this] {
    if (const auto album = currentAlbumID(); album && features_.originalExport)
      features_.originalExport->exportGallery(*album);
  });
  exportPersonAction_ = toolBar_->addAction(symbolIcon("square.and.arrow.up"), QString::fromUtf8("Exportieren \u2026"));
  // No tooltip is set here: it names the person or speaks of the selected photos, so
  // `updateExportActions` writes it.
  QObject::connect(exportPersonAction_, &QAction::triggered, this, &TimelineView::exportPerson);
  collapseAction_ = toolBar_->addAction(symbolIcon("square.stack"), QString::fromUtf8("\u00c4hnliche zusammenfassen"));
  collapseAction_->setCheckable(true);
  // `toggled` also fires when `updateToolBar` sets the check mark from the model. The comparison
  // stops that echo from being written back to the model.
  QObject::connect(collapseAction_, &QAction::toggled, this, [this](bool on) {
    if (on != features_.timeline.collapsesSimilar()) features_.timeline.setCollapsesSimilar(on);
  });
  sizeSlider_ = new QSlider(Qt::Horizontal, toolBar_);
  sizeSlider_->setRange(static_cast<int>(kMinimumThumbnailSize), static_cast<int>(kMaximumThumbnailSize));
  // The slider counts in whole numbers: a stored 160.6 shows as 161, while `thumbnailSize_` keeps
  // its fraction until the slider is moved.
  sizeSlider_->setValue(static_cast<int>(std::lround(thumbnailSize_)));
  sizeSlider_->setFixedWidth(160);
  sizeSlider_->setToolTip(QString::fromUtf8("Gr\u00f6\u00dfe der Vorschaubilder"));
  sizeSlider_->setAccessibleName(sizeSlider_->toolTip());
  toolBar_->addWidget(sizeSlider_);
  refreshAction_ = toolBar_->addAction(symbolIcon("arrow.clockwise"), QStringLiteral("Neu einlesen"));
  refreshAction_->setToolTip(QStringLiteral("Alle Quellen neu einlesen"));
  QObject::connect(refreshAction_, &QAction::triggered, this, [this] { Q_EMIT refreshRequested(); });
  infoAction_ = toolBar_->addAction(symbolIcon("info.circle"), QStringLiteral("Info"));
  infoAction_->setCheckable(true);
  infoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
  infoAction_->setShortcutContext(Qt::WindowShortcut);
  infoAction_->setToolTip(QStringLiteral("Informationen zum Foto zeigen oder ausblenden (Strg+I)"));
  // Hidden until `setInspector` supplies a column that it can open.
  infoAction_->setVisible(false);
  // `triggered`, unlike `toggled`, does not fire on `setChecked`, so `showInspector` can set the
  // check mark without calling itself again.
  QObject::connect(infoAction_, &QAction::triggered, this, [this](bool on) { showInspector(on); });
  return toolBar_;
}

// Stacks the review banner, the grid and the status bar; the grid has the stretch and takes the
// remaining height. The grid is handed `selection_`, the same selection this class changes from
// its menu, shortcut and viewer.
QWidget* TimelineView::makeGridPage() {
  auto* gridPage = new QWidget(pages_);
  auto* gridLayout = new QVBoxLayout(gridPage);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  gridLayout->setSpacing(0);
  grid_ = new TimelineGrid(thumbnails_, selection_, gridPage);
  grid_->setThumbnailSize(thumbnailSize_);
  reviewBanner_ = new ReviewBanner(features_.timeline, features_.sidebar, gridPage);
  gridLayout->addWidget(reviewBanner_);
  gridLayout->addWidget(grid_, 1);
  gridLayout->addWidget(makeStatusBar(gridPage));
  return gridPage;
}

// Creates the widgets without deciding whether they show: `updateStatus`, `updateFaceStatus`,
// `updateExport` and `showSections` each look after their own part.
QWidget* TimelineView::makeStatusBar(QWidget* parent) {
  auto* statusBar = new QWidget(parent);
  statusBar->setAutoFillBackground(true);
  auto* statusLayout = new QHBoxLayout(statusBar);
  statusLayout->setContentsMargins(12, 6, 12, 6);
  statusLayout->setSpacing(8);
  spinner_ = new QProgressBar(statusBar);
  // Minimum and maximum both 0 turn a QProgressBar into a busy indicator without a fraction,
  // fitting for a sync whose end is not shown here.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(16, 16);
  status_ = secondaryLabel(statusBar, 0.55);
  galleryHint_ = secondaryLabel(statusBar, 0.3);
  galleryHint_->setText(QString::fromUtf8("Ziehen \u00e4ndert die Reihenfolge"));
  faceBar_ = new QProgressBar(statusBar);
  faceBar_->setTextVisible(false);
  faceBar_->setFixedSize(80, 10);
  faceStatus_ = secondaryLabel(statusBar, 0.55);
  faceStatus_->setToolTip(QStringLiteral("Pelvaro sucht im Hintergrund Gesichter, die neuesten Fotos zuerst"));
  statusLayout->addWidget(spinner_);
  statusLayout->addWidget(status_);
  // The stretch keeps the sync status at the left edge and pushes faces, gallery hint and export
  // to the right.
  statusLayout->addStretch(1);
  statusLayout->addWidget(faceBar_);
  statusLayout->addWidget(faceStatus_);
  statusLayout->addWidget(galleryHint_);
  // A running export tells its progress here and can be stopped.
  exportStatus_ = secondaryLabel(statusBar, 0.55);
  cancelExport_ = new QPushButton(QStringLiteral("Abbrechen"), statusBar);
  cancelExport_->setToolTip(QStringLiteral("Export abbrechen; was kopiert ist, bleibt"));
  statusLayout->addWidget(exportStatus_);
  // Its click is connected in `followModels`, and there only if the export of originals is
  // available; without it `updateExport` keeps the button hidden.
  statusLayout->addWidget(cancelExport_);
  return statusBar;
}

// Nothing on this page changes, so no member keeps its widgets; the page's parent, the stack, owns
// it.
QWidget* TimelineView::makeReadingPage() {
  auto* readingPage = new QWidget(pages_);
  auto* readingLayout = new QVBoxLayout(readingPage);
  readingLayout->addStretch(1);
  auto* busy = new QProgressBar(readingPage);
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedWidth(120);
  readingLayout->addWidget(busy, 0, Qt::AlignHCenter);
  readingLayout->addWidget(new QLabel(QString::fromUtf8("Fotos werden gelesen \u2026"), readingPage), 0,
                           Qt::AlignHCenter);
  readingLayout->addStretch(1);
  return readingPage;
}

// Symbol, title and description stay blank here, because they depend on the filter;
// `updateContent` fills them.
QWidget* TimelineView::makeEmptyPage() {
  auto* emptyPage = new QWidget(pages_);
  auto* emptyLayout = new QVBoxLayout(emptyPage);
  emptyLayout->addStretch(1);
  emptySymbol_ = new QLabel(emptyPage);
  emptyLayout->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
  emptyTitle_ = new QLabel(emptyPage);
  emptyTitle_->setFont(titleFont(emptyTitle_));
  // Centred, at most as wide as a comfortable line, narrower in a narrow pane.
  emptyDescription_ = secondaryLabel(emptyPage, 0.55, new WrappedLabel({}, emptyPage));
  emptyDescription_->setAlignment(Qt::AlignHCenter);
  emptyDescription_->setMaximumWidth(kDescriptionWidth);
  emptyLayout->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
  emptyLayout->addWidget(emptyDescription_, 0, Qt::AlignHCenter);
  emptyLayout->addStretch(1);
  return emptyPage;
}

QWidget* TimelineView::makeConnectPage() {
  // No source yet: the invitation to connect one: the accounts' services that
  // this build has set up, and folders.
  auto* connectPage = new QWidget(pages_);
  auto* connectLayout = new QVBoxLayout(connectPage);
  connectLayout->addStretch(1);
  // Asked once while the page is built: a later change in whether the photo library is offered
  // does not alter this text.
  const auto prompt = connectionPrompt(features_.photoLibrary && features_.photoLibrary->isOffered());
  auto* connectSymbol = new QLabel(connectPage);
  connectSymbol->setPixmap(symbolPixmap(prompt.symbol));
  connectLayout->addWidget(connectSymbol, 0, Qt::AlignHCenter);
  auto* connectTitle = new QLabel(qtText(prompt.title), connectPage);
  connectTitle->setFont(titleFont(connectTitle));
  auto* connectDescription = secondaryLabel(connectPage, 0.55, new WrappedLabel({}, connectPage));
  connectDescription->setAlignment(Qt::AlignHCenter);
  connectDescription->setMaximumWidth(kDescriptionWidth);
  connectDescription->setText(qtText(prompt.description));
  auto* addFolders = new QPushButton(QString::fromUtf8("Ordner hinzuf\u00fcgen \u2026"), connectPage);
  QObject::connect(addFolders, &QPushButton::clicked, this, [this] { features_.folders.addLocalFolders(); });
  connectLayout->addWidget(connectTitle, 0, Qt::AlignHCenter);
  connectLayout->addWidget(connectDescription, 0, Qt::AlignHCenter);
  connectLayout->addSpacing(12);
  // The service buttons need both the Dropbox source and the cloud sources; if either is absent,
  // the page offers folders alone.
  if (features_.dropbox && features_.cloudSources) {
    auto* dropbox = new QPushButton(QString::fromUtf8("Dropbox verbinden \u2026"), connectPage);
    QObject::connect(dropbox, &QPushButton::clicked, this, [this] { features_.dropbox->showSignIn(AppWindow::main); });
    // Button and account are kept as a pair, so that `updateConnectActions` can show or hide a
    // button by the state of its own account.
    connectActions_.emplace_back(dropbox, &features_.dropbox->account());
    for (const auto kind : {SourceKind::googleDrive, SourceKind::oneDrive}) {
      auto& account = features_.cloudSources->account(kind);
      auto* button = new QPushButton(qtText(account.serviceName() + " verbinden \u2026"), connectPage);
      QObject::connect(button, &QPushButton::clicked, this,
                       [this, kind] { features_.cloudSources->showSignIn(kind, AppWindow::main); });
      connectActions_.emplace_back(button, &account);
    }
    // Runs once the list is complete and treats the services alike: it places the button and
    // watches its account's state.
    for (auto& [button, account] : connectActions_) {
      connectLayout->addWidget(button, 0, Qt::AlignHCenter);
      (new ModelBridge(*account, this))->on(SignInAccount::Property::state, this, &TimelineView::updateConnectActions);
    }
    // Applies the present states, so a service that is unavailable from the start shows no button.
    updateConnectActions();
  }
  // Added last, so the folder button stands below the services although it was created before
  // them.
  connectLayout->addWidget(addFolders, 0, Qt::AlignHCenter);
  connectLayout->addStretch(1);
  return connectPage;
}

// Connects the grid's requests to this view. What a missing service would have to carry out stays
// unconnected, so without `organizing` there is no context menu, no reordering by drop and no
// deleting from the grid.
void TimelineView::followGrid() {
  QObject::connect(grid_, &TimelineGrid::selectionChanged, this, &TimelineView::selectionChanged);
  QObject::connect(grid_, &TimelineGrid::viewRequested, this, [this](qint64 id) { setViewing(id); });
  if (features_.originals)
    QObject::connect(grid_, &TimelineGrid::openOriginalRequested, this,
                     [originals = features_.originals](qint64 id) { originals->openOriginal(id); });
  if (features_.organizing) {
    QObject::connect(grid_, &TimelineGrid::contextMenuRequested, this, [this](qint64 id, QPoint position) {
      // No menu comes back when there are no entries, and then nothing opens.
      if (auto* menu = makeMenu(id, this)) {
        // `popup` returns at once while the menu is still open, so the menu has to live on the
        // heap; this attribute deletes it when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(position);
      }
    });
    // The returned bool tells the grid whether the drop was taken: `drop` refuses outside a
    // gallery.
    grid_->setDropHandler(
        [this](std::int64_t target, const std::vector<std::string>& texts) { return drop(target, texts); });
    QObject::connect(grid_, &TimelineGrid::deleteRequested, this, &TimelineView::deleteSelection);
  }
  // Cells also leave while the view is being destroyed: the report goes
  // straight to the syncs, which outlive it.
  QObject::connect(grid_, &TimelineGrid::thumbnailVisibilityChanged, grid_,
                   [&syncs = features_.syncs](qint64 id, bool visible) { syncs.setThumbnailVisible(id, visible); });
  // Select All works wherever the focus is in the window.
  auto* selectAll = new QShortcut(QKeySequence::SelectAll, this);
  selectAll->setContext(Qt::WindowShortcut);
  // The selection is changed directly here and not by the grid, so the report has to be made by
  // hand.
  QObject::connect(selectAll, &QShortcut::activated, this, [this] {
    selection_.selectAll(features_.timeline.sections());
    selectionChanged();
  });
}

// The grid follows the slider at once, but the setting waits for it to rest. A start restarts a
// running timer: with moves at 0, 300 and 600 ms the size is stored once, at about 1100 ms.
void TimelineView::followThumbnailSize() {
  sizeRest_ = new QTimer(this);
  sizeRest_->setSingleShot(true);
  sizeRest_->setInterval(kSizeRest);
  QObject::connect(sizeRest_, &QTimer::timeout, this, &TimelineView::storeThumbnailSize);
  QObject::connect(sizeSlider_, &QSlider::valueChanged, this, [this](int value) {
    thumbnailSize_ = value;
    grid_->setThumbnailSize(thumbnailSize_);
    sizeRest_->start();
  });
}

// Ties model properties to the update functions that read them. An update function that begins to
// read another property needs a line here too, or it shows old values until something else
// triggers it. The bridges are children of the view and go with it.
void TimelineView::followModels() {
  auto* timeline = new ModelBridge(features_.timeline, this);
  auto* syncs = new ModelBridge(features_.syncs, this);
  auto* folders = new ModelBridge(features_.folders, this);
  auto* recognition = new ModelBridge(features_.recognition, this);
  // The face text depends on the progress and on whether recognition runs, so a change of either
  // one updates it.
  recognition->on(FaceRecognition::Property::faceProgress, this, &TimelineView::updateFaceStatus);
  recognition->on(FaceRecognition::Property::isRunning, this, &TimelineView::updateFaceStatus);
  timeline->on(TimelineModel::Property::filter, this, &TimelineView::filterChanged);
  timeline->on(TimelineModel::Property::sections, this, &TimelineView::sectionsChanged);
  timeline->on(TimelineModel::Property::photoCount, this, &TimelineView::progressChanged);
  timeline->on(TimelineModel::Property::hasLoaded, this, &TimelineView::progressChanged);
  syncs->on(SourceSyncs::Property::progressBySource, this, &TimelineView::progressChanged);
  timeline->on(TimelineModel::Property::collapsesSimilar, this, &TimelineView::updateToolBar);
  auto* sidebar = new ModelBridge(features_.sidebar, this);
  sidebar->on(SidebarModel::Property::albums, this, &TimelineView::updateToolBar);
  // The person's name and photo count go into the export action's tooltip and into whether it can
  // be used.
  sidebar->on(SidebarModel::Property::persons, this, &TimelineView::updateExportActions);
  // A running backup blocks the export of a person, so its start and end have to reach the action.
  if (features_.backups)
    (new ModelBridge(*features_.backups, this))
        ->on(Backups::Property::activity, this, &TimelineView::updateExportActions);
  // Cloud sources come and go with the sidebar's list of sources.
  sidebar->on(SidebarModel::Property::sourceSummaries, this, &TimelineView::sourcesChanged);
  // Refreshing is barred while a sync runs, so a change in the tasks re-evaluates the toolbar.
  syncs->on(SourceSyncs::Property::syncTasks, this, &TimelineView::updateToolBar);
  folders->on(LocalFolders::Property::folders, this, &TimelineView::sourcesChanged);

  if (features_.originals) {
    auto* originals = new ModelBridge(*features_.originals, this);
    originals->on(Originals::Property::opening, this, [this] { grid_->setOpening(features_.originals->opening()); });
  }
  if (features_.originalExport) {
    auto* exporting = new ModelBridge(*features_.originalExport, this);
    // The activity is followed twice: once for the text and the cancel button in the status bar,
    // once for the toolbar, where a running export disables another one.
    exporting->on(OriginalExport::Property::activity, this, &TimelineView::updateExport);
    exporting->on(OriginalExport::Property::activity, this, &TimelineView::updateExportActions);
    QObject::connect(cancelExport_, &QPushButton::clicked, this, [this] { features_.originalExport->cancel(); });
  }
}

// `isVisible` also asks the parents, so the result is empty not just without an export but also
// while the grid page or the window is hidden.
QString TimelineView::exportText() const { return exportStatus_->isVisible() ? exportStatus_->text() : QString(); }

void TimelineView::updateExport() {
  // The conditional yields a temporary optional, and the const reference keeps it alive to the end
  // of the function.
  const auto& activity = features_.originalExport ? features_.originalExport->activity() : std::nullopt;
  exportStatus_->setText(activity ? qtText(*activity) : QString());
  exportStatus_->setVisible(activity.has_value());
  cancelExport_->setVisible(activity.has_value());
}

// The timer is a child of the view and is deleted by the base class afterwards, so it can still be
// used here.
TimelineView::~TimelineView() {
  // A size chosen just before the view goes is still stored.
  if (sizeRest_->isActive()) storeThumbnailSize();
}

void TimelineView::hideEvent(QHideEvent* event) {
  // Hiding must not lose a size whose rest time is still running. Storing stops the timer, so the
  // destructor does not write the same size again.
  if (sizeRest_->isActive()) storeThumbnailSize();
  QWidget::hideEvent(event);
}

void TimelineView::storeThumbnailSize() {
  // Stopped first, as this is also called before the time is up; otherwise the timer would store
  // the size a second time.
  sizeRest_->stop();
  // The settings store writes its file off the calling thread.
  settings_.setValue(kThumbnailSizeKey, thumbnailSize_);
}

// Selection and viewed photo belong to the former filter and go before the new sections are shown.
// `viewing_` is reset directly and not through `setViewing`, which would also scroll the grid to
// the old photo and move the focus.
void TimelineView::filterChanged() {
  selection_.reset();
  selectionChanged();
  viewing_.reset();
  closeViewer();
  sectionsChanged();
}

// Besides the grid and viewer, the toolbar (the slider needs sections) and the choice of page
// depend on whether there are photos.
void TimelineView::sectionsChanged() {
  showSections();
  updateToolBar();
  updateContent();
}

void TimelineView::sourcesChanged() {
  updateToolBar();
  updateContent();
}

// The sections themselves are untouched, so the grid is not filled again; a sync can report often,
// and that would repeat the costly part.
void TimelineView::progressChanged() {
  updateStatus();
  updateContent();
  updateToolBar();
}

// Empty for an album that the sidebar does not list, such as one just deleted.
std::optional<AlbumKind> TimelineView::albumKind(std::int64_t albumID) const {
  for (const auto& album : features_.sidebar.albums())
    if (album.id == albumID) return album.kind;
  return std::nullopt;
}

// Empty for a filter that is no album, and also for an album the sidebar does not list. Callers
// can therefore rely on `albumKind` finding a kind for the id they get.
std::optional<std::int64_t> TimelineView::currentAlbumID() const {
  const auto* album = std::get_if<TimelineFilter::Album>(&features_.timeline.filter().value());
  if (!album || !albumKind(album->albumID)) return std::nullopt;
  return album->albumID;
}

// The callback decides if one is set; otherwise having a source means having at least one local
// folder.
bool TimelineView::hasSources() const {
  return features_.hasSources ? features_.hasSources() : !features_.folders.folders().empty();
}

bool TimelineView::syncRuns() const { return features_.syncs.combinedProgress().phase != SyncEngine::Phase::idle; }

std::string TimelineView::statusText() const {
  // The newest photos show before the whole timeline is read and counted.
  if (!features_.timeline.hasLoaded() && !syncRuns()) return {};
  return features_.syncs.statusText(features_.timeline.photoCount());
}

void TimelineView::showSections() {
  const auto album = currentAlbumID();
  // Comparing an empty optional with a kind gives false, so an album of unknown kind does not
  // count as a gallery.
  const bool gallery = album && albumKind(*album) == AlbumKind::gallery;
  grid_->setSections(features_.timeline.sharedSections(), gallery);
  galleryHint_->setVisible(gallery);
  // An open viewer gets the new list as well, or it would go on paging through the photos of
  // before.
  if (viewer_) viewer_->setItems(displayItems(features_.timeline.sections()));
}

// Picks the page from sources, sections, filter, loading and sync. The empty page's texts are
// written even when another page shows, so they already fit when it is chosen.
void TimelineView::updateContent() {
  content_ = timelineContent(hasSources(), !features_.timeline.sections().empty(), features_.timeline.filter(),
                             features_.timeline.hasLoaded(), syncRuns());
  const auto album = currentAlbumID();
  emptyState_ = emptyStateText(features_.timeline.filter(), album ? albumKind(*album) : std::nullopt);
  emptySymbol_->setPixmap(symbolPixmap(emptyState_.symbol));
  emptyTitle_->setText(qtText(emptyState_.title));
  emptyDescription_->setText(qtText(emptyState_.description));
  // The enum's value is the page's index in the stack, in the order the constructor added the
  // pages.
  pages_->setCurrentIndex(static_cast<int>(content_));
}

void TimelineView::updateToolBar() {
  // Grouping similar photos is offered in the view of all photos and in no other filter.
  const bool all = std::holds_alternative<TimelineFilter::All>(features_.timeline.filter().value());
  collapseAction_->setVisible(all);
  const bool collapses = features_.timeline.collapsesSimilar();
  // May fire `toggled`; the handler finds the model already at this value and does nothing.
  collapseAction_->setChecked(collapses);
  collapseAction_->setToolTip(
      collapses ? QString::fromUtf8("Sehr \u00e4hnliche Fotos (Serien) sind zusammengefasst: nur das beste "
                                    "erscheint. Klicken zeigt alle.")
                : QString::fromUtf8("Alle Fotos werden gezeigt. Klicken fasst sehr \u00e4hnliche Fotos (Serien) "
                                    "zusammen."));
  const auto album = currentAlbumID();
  const auto kind = album ? albumKind(*album) : std::nullopt;
  presentAction_->setVisible(kind == AlbumKind::gallery);
  bool hasPhotos = false;
  for (const auto& summary : features_.sidebar.albums())
    if (album && summary.id == *album) hasPhotos = summary.count > 0;
  // A gallery without photos keeps the button in sight but disabled; the count comes from the
  // sidebar, not from the sections loaded so far.
  presentAction_->setEnabled(kind == AlbumKind::gallery && hasPhotos);
  sizeSlider_->setEnabled(!features_.timeline.sections().empty());
  refreshAction_->setEnabled(hasSources() && !syncRuns());
  updateExportActions();
}

// Called from `updateToolBar`, and by itself when the selection, the persons or a running activity
// changes, since those leave the rest of the toolbar alone.
void TimelineView::updateExportActions() {
  const bool exports = features_.originalExport != nullptr;
  const auto album = currentAlbumID();
  std::int64_t albumCount = 0;
  for (const auto& summary : features_.sidebar.albums())
    if (album && summary.id == *album) albumCount = summary.count;
  const bool gallery = exports && album && albumKind(*album) == AlbumKind::gallery;
  exportGalleryAction_->setVisible(gallery);
  exportGalleryAction_->setEnabled(gallery && albumCount > 0);

  const auto person = exports ? currentPerson() : std::nullopt;
  exportPersonAction_->setVisible(person.has_value());
  // For a hidden action, tooltip and state do not matter. Past this line the export service is
  // known to exist, because the person is looked up only with it; the code below uses it
  // unchecked.
  if (!person) return;
  exportPersonAction_->setToolTip(
      selection_.ids().empty() ? qtText("Alle Fotos von " + person->name + " im Original in einen Ordner laden")
                               : QStringLiteral("Die ausgew\u00e4hlten Fotos im Original in einen Ordner laden"));
  // Backups and the export of originals share one activity.
  const bool busy =
      features_.originalExport->activity() || (features_.backups && features_.backups->activity().has_value());
  exportPersonAction_->setEnabled(person->count > 0 && !busy);
}

void TimelineView::exportPerson() {
  const auto person = currentPerson();
  if (!person || !features_.originalExport) return;
  // The same rule as in the tooltip: without a selection the person's photos are exported as a
  // whole, with one just the selected photos.
  if (selection_.ids().empty())
    features_.originalExport->exportPerson(person->id);
  else
    features_.originalExport->exportFiltered({selection_.ids().begin(), selection_.ids().end()});
}

void TimelineView::updateStatus() {
  spinner_->setVisible(syncRuns());
  status_->setText(qtText(statusText()));
}

std::optional<std::string> TimelineView::faceStatusText() const {
  return TimelineTexts::faceScanText(features_.recognition.faceProgress(), features_.recognition.isRunning(),
                                     displayLocale());
}

void TimelineView::updateFaceStatus() {
  const auto text = faceStatusText();
  faceBar_->setVisible(text.has_value());
  faceStatus_->setVisible(text.has_value());
  if (!text) return;
  const auto& progress = features_.recognition.faceProgress();
  // QProgressBar counts in int; the fraction is what the bar shows.
  constexpr int kSteps = 1000;
  faceBar_->setRange(0, kSteps);
  // Multiplied before dividing, because whole-number division would otherwise drop the fraction:
  // 250 of 2000 gives 250000 / 2000 = 125 of 1000 steps. The lower bound of 1 avoids dividing by
  // zero when the total is 0.
  faceBar_->setValue(static_cast<int>(kSteps * progress.done / std::max<std::int64_t>(progress.total, 1)));
  faceStatus_->setText(QString::fromStdString(*text));
}

// Takes a column that must not be null and puts it beside the pages. `body_` becomes its parent
// and so its owner. It opens or stays closed as the setting says, which may have been changed
// before the column existed.
void TimelineView::setInspector(PhotoInspector* inspector) {
  inspector_ = inspector;
  inspector_->setParent(body_);
  inspector_->setMinimumWidth(280);
  inspector_->setMaximumWidth(420);
  inspector_->resize(320, inspector_->height());
  body_->layout()->addWidget(inspector_);
  infoAction_->setVisible(true);
  showInspector(settings_.boolValue("showsInspector", false));
}

// `isVisibleTo` asks whether the column would show if this view did, so an open column counts as
// open even while the window is hidden.
bool TimelineView::showsInspector() const { return inspector_ && inspector_->isVisibleTo(this); }

void TimelineView::showInspector(bool shown) {
  // Written only when the value differs, and before the check for a column, so the wish is kept
  // even if there is none yet.
  if (settings_.boolValue("showsInspector", false) != shown) settings_.setValue("showsInspector", shown);
  if (!inspector_) return;
  infoAction_->setChecked(shown);
  // A closed column forgets its photo; opening it again starts afresh.
  inspector_->setSelection(shown ? selection_.ids() : std::set<std::int64_t>{});
  inspector_->setVisible(shown);
}

// Has to run after a change to `selection_`: it repaints the cells, updates the export actions,
// passes the ids to an open inspector and reports the new subtitle.
void TimelineView::selectionChanged() {
  grid_->viewport()->update();
  updateExportActions();
  if (showsInspector()) inspector_->setSelection(selection_.ids());
  Q_EMIT subtitleChanged(QString::fromStdString(subtitle()));
}

// The one way in and out of the viewer, used by the grid, the menu and the viewer's own callback.
// While viewing, the selection follows the photo, so the inspector shows the same one; an empty id
// closes the viewer.
void TimelineView::setViewing(std::optional<std::int64_t> id) {
  if (id == viewing_) return;
  // Kept because `viewing_` is overwritten next, while closing still needs the last photo to
  // scroll the grid to it.
  const auto previous = viewing_;
  viewing_ = id;
  if (id) {
    selection_.selectOnly(*id);
    selectionChanged();
    openViewer(*id);
  } else {
    closeViewer();
    if (previous) grid_->scrollTo(*previous);
    // The viewer is gone, so the keyboard is handed back to the grid.
    grid_->setFocus(Qt::OtherFocusReason);
  }
}

void TimelineView::openViewer(std::int64_t id) {
  // An open viewer is kept and just moves to the other photo.
  if (viewer_) return viewer_->setCurrent(id);
  // Without images or a scheduler there is nothing to run a viewer with, and none is created.
  if (!features_.images || !features_.scheduler) return;
  PhotoViewer::Services services;
  services.image = [images = features_.images](std::int64_t photo, bool full, auto done) {
    images->viewerImage(photo, full, std::move(done));
  };
  services.memoryThumbnail = [&thumbnails = thumbnails_](std::int64_t photo) {
    return thumbnails.memory().peek(photo);
  };
  services.rotate = [images = features_.images](std::int64_t photo, int degrees) { images->rotate({photo}, degrees); };
  // Left unset without the originals service, so the callback's presence tells whether originals
  // can be opened.
  if (features_.originals)
    services.openOriginal = [originals = features_.originals](std::int64_t photo) { originals->openOriginal(photo); };
  services.toggleInspector = [this] { toggleInspector(); };
  services.scheduler = features_.scheduler;
  services.background = [images = features_.images](std::function<void()> job) {
    images->runInBackground(std::move(job));
  };
  // Over the whole content (grid, status bar and the other states), under the toolbar.
  viewer_ = new PhotoViewer(
      std::move(services), [this](std::optional<std::int64_t> chosen) { setViewing(chosen); }, pages_);
  // The list goes in before the current photo, which is named by its id within that list.
  viewer_->setItems(displayItems(features_.timeline.sections()));
  viewer_->setCurrent(id);
  viewer_->raise();
  viewer_->show();
}

void TimelineView::closeViewer() {
  if (!viewer_) return;
  // The viewer may be in one of its own handlers: it goes once control is back
  // in the event loop, and nothing it asked for arrives before.
  viewer_->stop();
  viewer_->hide();
  viewer_->deleteLater();
  // Cleared at once although the object lives on until the event loop deletes it, so opening
  // another photo in the meantime builds a fresh viewer.
  viewer_ = nullptr;
}

void TimelineView::toggleInspector() {
  if (inspector_) return showInspector(!showsInspector());
  // Without a column there is nothing to show, so the stored wish is flipped and `setInspector`
  // applies it later.
  settings_.setValue("showsInspector", !settings_.boolValue("showsInspector", false));
}

// Returns a copy, which stays valid if the sidebar's list changes afterwards. Empty when the
// filter is no person or the sidebar does not list the person.
std::optional<PersonSummary> TimelineView::currentPerson() const {
  const auto* person = std::get_if<TimelineFilter::Person>(&features_.timeline.filter().value());
  if (!person) return std::nullopt;
  for (const auto& summary : features_.sidebar.persons())
    if (summary.id == person->personID) return summary;
  return std::nullopt;
}

// Gathers what the menu depends on and lets `timelineMenu` decide the entries. Without
// `organizing` the list is empty, which makes `makeMenu` return no menu.
std::vector<TimelineMenuEntry> TimelineView::menuEntries(std::int64_t id) const {
  if (!features_.organizing) return {};
  TimelineMenuContext context;
  context.targets = selection_.menuTargets(id, features_.timeline.sections());
  context.filter = features_.timeline.filter();
  if (const auto album = currentAlbumID())
    for (const auto& summary : features_.sidebar.albums())
      if (summary.id == *album) context.currentAlbum = summary;
  context.currentPerson = currentPerson();
  context.categories = features_.organizing->categories();
  context.galleries = features_.organizing->galleries();
  context.persons = features_.sidebar.persons();
  // `perform` calls both callbacks without checking them, so editing persons is offered only when
  // both are set.
  context.editsPersons = personEdits_.movePhotos && personEdits_.removePhotosFromPerson;
  return timelineMenu(context);
}

namespace {

// Builds the menu by calling itself for each submenu. Entries at every depth lead to the same
// `perform`, which tells them apart by the entry it is given.
void addEntries(QMenu* menu, const std::vector<TimelineMenuEntry>& entries,
                const std::function<void(const TimelineMenuEntry&)>& perform) {
  for (const auto& entry : entries) {
    switch (entry.command) {
      case TimelineMenuEntry::Command::divider:
        menu->addSeparator();
        break;
      case TimelineMenuEntry::Command::submenu:
        addEntries(menu->addMenu(qtText(entry.text)), entry.entries, perform);
        break;
      default:
        // Entry and callback are captured by value, since the list they come from is gone by the
        // time of the click. With the menu as context the connection ends when the menu does.
        QObject::connect(menu->addAction(qtText(entry.text)), &QAction::triggered, menu,
                         [perform, entry] { perform(entry); });
    }
  }
}

}  // namespace

// The caller receives a menu owned by `parent`, or null when there is nothing to offer.
QMenu* TimelineView::makeMenu(std::int64_t id, QWidget* parent) {
  const auto entries = menuEntries(id);
  if (entries.empty()) return nullptr;
  // The commands act on the photos of the moment the menu opened.
  const auto targets = selection_.menuTargets(id, features_.timeline.sections());
  auto* menu = new QMenu(parent);
  addEntries(menu, entries, [this, targets](const TimelineMenuEntry& entry) { perform(entry, targets); });
  return menu;
}

void TimelineView::prompt(NamePrompt prompt) {
  // Without a handler no name can be asked for, and the command that needed it has no effect.
  if (promptHandler_) promptHandler_(std::move(prompt));
}

// Carries out a menu entry on the targets fixed when the menu opened. Viewing, opening and
// inspecting take the first target, so the list must not be empty for them.
void TimelineView::perform(const TimelineMenuEntry& entry, const std::vector<std::int64_t>& targets) {
  using Command = TimelineMenuEntry::Command;
  // Dereferenced unchecked: without `organizing` there are no entries and so no menu that could
  // lead here.
  auto& organizing = *features_.organizing;
  // For commands that take photos out of what is shown, so they do not stay selected unseen. The
  // targets are captured by value, because the name prompt may call this after `perform` has
  // returned.
  const auto leaveSelection = [this, targets] {
    if (selection_.ids().empty()) return;
    selection_.deselect(targets);
    selectionChanged();
  };
  switch (entry.command) {
    case Command::view:
      setViewing(targets.front());
      break;
    case Command::openOriginal:
      if (features_.originals) features_.originals->openOriginal(targets.front());
      break;
    case Command::inspect:
      // Selected before the column opens, because `showInspector` hands it the selection of that
      // moment.
      selection_.selectAlone(targets.front());
      showInspector(true);
      selectionChanged();
      break;
    case Command::exportOriginals:
      if (features_.originalExport) features_.originalExport->exportFiltered(targets);
      break;
    case Command::rotateLeft:
    case Command::rotateRight:
      // Degrees are clockwise for the right turn: 90, and -90 for the left.
      if (features_.images) features_.images->rotate(targets, entry.command == Command::rotateLeft ? -90 : 90);
      break;
    case Command::addToAlbum:
      organizing.addToAlbum(targets, entry.id);
      break;
    case Command::newAlbum:
      // The album is created once a name comes back; kind and targets travel in the callback by
      // value, as entry and list may be gone by then.
      prompt(NamePrompt::make(entry.kind == AlbumKind::category ? "Neue Kategorie" : "Neue Galerie", "Anlegen", "",
                              [&organizing, kind = entry.kind, targets](const std::string& name) {
                                organizing.createAlbum(name, kind, targets);
                              }));
      break;
    case Command::removeFromAlbum:
      organizing.removeFromAlbum(targets, entry.id);
      break;
    case Command::moveToPerson:
      // Read anew at the click: if the filter has left the person since the menu opened, nothing
      // is moved.
      if (const auto person = currentPerson()) {
        personEdits_.movePhotos(person->id, entry.name, targets);
        leaveSelection();
      }
      break;
    case Command::newPerson:
      if (const auto person = currentPerson()) {
        // The title follows the number of targets, singular for one. The person's id is stored in
        // the callback, so the photos move away from this person even if the filter changes while
        // the prompt is open.
        prompt(NamePrompt::make(targets.size() == 1 ? "Wer ist auf dem Foto?" : "Wer ist auf den Fotos?", "Zuweisen",
                                "", [this, from = person->id, targets, leaveSelection](const std::string& name) {
                                  personEdits_.movePhotos(from, name, targets);
                                  leaveSelection();
                                }));
      }
      break;
    case Command::removeFromPerson:
      personEdits_.removePhotosFromPerson(targets, entry.id);
      leaveSelection();
      break;
    case Command::hide:
      organizing.setHidden(true, targets);
      leaveSelection();
      break;
    case Command::show:
      organizing.setHidden(false, targets);
      break;
    // `addEntries` connects no action to these two; they are listed to cover the commands of the
    // switch.
    case Command::divider:
    case Command::submenu:
      break;
  }
}

void TimelineView::deleteSelection() {
  // Copied first, because the selection is cleared below while the ids are still needed for the
  // calls.
  const std::vector<std::int64_t> ids(selection_.ids().begin(), selection_.ids().end());
  if (ids.empty() || !features_.organizing) return;
  // Out of the album shown; elsewhere hidden, and in the hidden photos shown again.
  if (const auto album = currentAlbumID())
    features_.organizing->removeFromAlbum(ids, *album);
  else
    features_.organizing->setHidden(
        !std::holds_alternative<TimelineFilter::Hidden>(features_.timeline.filter().value()), ids);
  // The photos leave what is shown, so none of them may stay selected.
  selection_.clear();
  selectionChanged();
}

// Moves photos within a gallery, the one kind of album that can be reordered here. False leaves
// the drop untaken.
bool TimelineView::drop(std::int64_t target, const std::vector<std::string>& texts) {
  const auto album = currentAlbumID();
  if (!features_.organizing || !album || albumKind(*album) != AlbumKind::gallery) return false;
  std::vector<std::int64_t> selected;
  // Collected in display order and not by id: with photos shown as 7, 3, 9 and both 3 and 7
  // selected, the list is 7, 3, so the moved photos keep their order among themselves.
  for (const auto id : displayOrder(features_.timeline.sections()))
    if (selection_.contains(id)) selected.push_back(id);
  features_.organizing->reorderGallery(droppedMove(texts, selected), target, *album);
  return true;
}

// Goes through the whole list on a change of one account, which spares the handler from knowing
// which account reported.
void TimelineView::updateConnectActions() {
  for (auto& [button, account] : connectActions_) button->setHidden(account->state() == AccountState::unavailable);
}

}  // namespace pelvaro
