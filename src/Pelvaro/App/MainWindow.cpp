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

#include "Pelvaro/App/LibraryBridge.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/NamePromptDialog.h"
#include "Pelvaro/App/Sidebar.h"
#include "Pelvaro/App/SidebarContent.h"
#include "Pelvaro/App/Timeline/TimelineView.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr int kMinimumWidth = 900;
constexpr int kMinimumHeight = 600;
constexpr int kSidebarWidth = 230;

QLabel* titleLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.5);
  label->setFont(font);
  return label;
}

// What the timeline asks of the model. Hiding, albums and opening originals come
// with their own operations; until then the view offers nothing for them.
TimelineView::Operations timelineOperations(Library& library) {
  TimelineView::Operations operations;
  operations.setThumbnailVisible = [&library](std::int64_t id, bool visible) {
    library.setThumbnailVisible(id, visible);
  };
  operations.albumKind = [&library](std::int64_t albumID) -> std::optional<AlbumKind> {
    for (const auto& album : library.albums())
      if (album.id == albumID) return album.kind;
    return std::nullopt;
  };
  return operations;
}

}  // namespace

MainWindow::MainWindow(Library& library, QWidget* parent)
    : QMainWindow(parent),
      library_(library),
      bridge_(new LibraryBridge(library, this)),
      modals_(new ModalPresenter(this)),
      sidebar_(new Sidebar(this)),
      detail_(new QStackedWidget(this)),
      timelinePane_(new QWidget(detail_)),
      emptyPane_(new QWidget(detail_)),
      title_(titleLabel(timelinePane_)),
      timeline_(new TimelineView("Zeitleiste", library, library.thumbnails(), library.settings(),
                                 timelineOperations(library), timelinePane_)) {
  setWindowTitle(QStringLiteral("Pelvaro"));

  auto* timelineLayout = new QVBoxLayout(timelinePane_);
  timelineLayout->setContentsMargins(0, 0, 0, 0);
  title_->setContentsMargins(12, 8, 12, 0);
  timelineLayout->addWidget(title_);
  timelineLayout->addWidget(timeline_, 1);
  detail_->addWidget(timelinePane_);
  detail_->addWidget(emptyPane_);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(sidebar_);
  split->addWidget(detail_);
  split->setCollapsible(0, false);
  split->setStretchFactor(1, 1);
  split->setSizes({kSidebarWidth, kMinimumWidth - kSidebarWidth});
  split->setMinimumSize(kMinimumWidth, kMinimumHeight);
  setCentralWidget(split);

  connect(bridge_, &LibraryBridge::changed, this, &MainWindow::libraryChanged);
  connect(sidebar_, &Sidebar::chosen, this, &MainWindow::setSelection);

  refreshSidebar();
  refreshDetail();
  refreshStatus();
  refreshMenus();
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (event->spontaneous()) return;
  // The model runs its launch sequence once per process; later calls do nothing.
  library_.start();
  showModelAlert();
}

// MARK: Selection and filter

void MainWindow::setSelection(std::optional<SidebarSelection> selection) {
  if (selection == selection_) return;
  selection_ = selection;
  refreshSidebar();
  refreshDetail();
  selectionChanged();
}

void MainWindow::selectionChanged() {
  // Deselecting keeps the filter: the timeline goes on showing what it showed.
  if (selection_) library_.setFilter(filterFor(*selection_));
}

void MainWindow::filterChanged() {
  setSelection(selectionAfterFilterChange(selection_, library_.filter()));
  title_->setText(timelineTitle());
}

QString MainWindow::timelineTitle() const {
  return QString::fromStdString(
      pelvaro::timelineTitle(library_.filter(), library_.albums(), library_.persons(), library_.sourceSummaries()));
}

// MARK: Model changes

void MainWindow::libraryChanged(Library::Property property) {
  switch (property) {
    case Library::Property::filter:
      filterChanged();
      break;
    case Library::Property::photoCount:
    case Library::Property::progressBySource:
      refreshStatus();
      break;
    case Library::Property::alert:
      showModelAlert();
      break;
    case Library::Property::sourceSummaries:
    case Library::Property::duplicateCount:
    case Library::Property::hiddenCount:
      refreshSidebar();
      title_->setText(timelineTitle());
      break;
    case Library::Property::syncTasks:
      refreshSidebar();
      break;
    case Library::Property::albums:
    case Library::Property::persons:
      title_->setText(timelineTitle());
      break;
    case Library::Property::localFolders:
      refreshMenus();
      break;
    default:
      break;
  }
}

void MainWindow::refreshSidebar() {
  SidebarCounts counts{library_.sourceSummaries(), library_.duplicateCount(), library_.hiddenCount()};
  for (const auto& summary : counts.sources)
    if (library_.isSyncing(summary.id)) counts.syncing.insert(summary.id);
  sidebar_->showSections(librarySections(counts, selection_, displayLocale()), selection_);
}

void MainWindow::refreshDetail() {
  detail_->setCurrentWidget(detailFor(selection_) == DetailKind::timeline ? timelinePane_ : emptyPane_);
  title_->setText(timelineTitle());
}

void MainWindow::refreshStatus() {
  // The timeline view shows the line; the log lets a session (and the smoke test) follow it.
  const auto text = QString::fromStdString(library_.statusText());
  if (text == lastStatus_) return;
  lastStatus_ = text;
  log::info("App", "Statuszeile: " + text.toStdString());
}

// MARK: Menus

void MainWindow::refreshMenus() {
  auto menus = menuTable(MenuState{library_.hasSources()});
  if (menus == menus_) return;
  // A menu may be rebuilt from inside one of its own actions, so the old ones go
  // only once control is back in the event loop.
  for (auto* old : menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
  menuBar()->clear();
  for (const auto& menu : menus) {
    auto* entry = menuBar()->addMenu(QString::fromStdString(menu.title));
    for (const auto& item : menu.items) {
      if (!item.command) {
        entry->addSeparator();
        continue;
      }
      auto* action = entry->addAction(QString::fromStdString(item.text));
      action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
      action->setEnabled(item.enabled);
      connect(action, &QAction::triggered, this, [this, command = *item.command] { perform(command); });
    }
  }
  menus_ = std::move(menus);
}

void MainWindow::perform(MenuCommand command) {
  switch (command) {
    case MenuCommand::addLocalFolders:
      // The chooser belongs to this window, so the window comes forward first.
      show();
      raise();
      activateWindow();
      library_.addLocalFolders();
      break;
    case MenuCommand::refreshAllSources:
      library_.refreshAllSources();
      break;
    case MenuCommand::quit:
      QApplication::closeAllWindows();
      break;
  }
}

// MARK: Alerts and prompts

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
  if (alertDialog_) {
    alertDialog_->setWindowTitle(title);
    alertDialog_->setText(title);
    alertDialog_->setInformativeText(message);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
  box->setInformativeText(message);
  box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  alertDialog_ = box;
  modals_->present(box);
  connect(box, &QDialog::finished, this, [this, box] {
    if (alertDialog_ == box) alertDialog_ = nullptr;
    if (library_.alert()) library_.setAlert(std::nullopt);
  });
}

void MainWindow::setPrompt(std::optional<NamePrompt> prompt) {
  prompt_ = std::move(prompt);
  if (promptDialog_) {
    auto* replaced = promptDialog_.data();
    promptDialog_ = nullptr;
    modals_->withdraw(replaced);
  }
  if (!prompt_) return;
  auto* dialog = new NamePromptDialog(*prompt_, this);
  const auto id = prompt_->id;
  connect(dialog->field(), &QLineEdit::textEdited, this, [this, id](const QString& text) {
    if (prompt_ && prompt_->id == id) prompt_->text = text.toStdString();
  });
  promptDialog_ = dialog;
  modals_->present(dialog);
  connect(dialog, &QDialog::finished, this,
          [this, id](int result) { promptFinished(id, result == QDialog::Accepted); });
}

void MainWindow::promptFinished(const std::string& promptID, bool confirmed) {
  if (!prompt_ || prompt_->id != promptID) return;
  promptDialog_ = nullptr;
  // The commit runs before the prompt is cleared, and may store a new one; it
  // works on a copy so that replacing the prompt does not destroy it mid-call.
  const NamePrompt prompt = *prompt_;
  if (confirmed) commitPrompt(prompt);
  if (prompt_ && prompt_->id == promptID) prompt_.reset();
}

}  // namespace pelvaro
