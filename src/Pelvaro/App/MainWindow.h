#pragma once

#include <optional>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "Pelvaro/App/MenuCommands.h"
#include "Pelvaro/App/NamePrompt.h"
#include "Pelvaro/App/SidebarSelection.h"
#include "Pelvaro/Model/Library.h"
#include "Pelvaro/Model/Updates.h"

class QLabel;
class QMessageBox;
class QStackedWidget;

namespace pelvaro {

class AccountDialogs;
class AlbumSidebar;
class DissolvePersonConfirmation;
class MapTiles;
class ModalPresenter;
class NamePromptDialog;
class AlbumSuggestionsView;
class PhotoMapView;
class PresentationWindows;
class SettingsWindow;
class Sidebar;
class TimelineView;
class UnknownFacesView;

// The main window "Pelvaro": the sidebar beside the detail column, the menu bar,
// and the window's alerts. It owns the sidebar selection and keeps it and the
// model's filter in step; it starts the model when it is first shown.
class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(Library& library, QWidget* parent = nullptr);
  ~MainWindow() override;

  const std::optional<SidebarSelection>& selection() const { return selection_; }
  // As if the user chose the row (or deselected with nothing).
  void setSelection(std::optional<SidebarSelection> selection);

  const std::optional<NamePrompt>& prompt() const { return prompt_; }
  // Shows the text-entry alert; a prompt already shown is replaced.
  void setPrompt(std::optional<NamePrompt> prompt);

  // The updater behind "Nach Updates suchen …"; without one the entry stays disabled.
  void setUpdates(Updates& updates);

  QString timelineTitle() const;
  // "<n> ausgewählt" under the title while photos are selected.
  QString timelineSubtitle() const;
  Sidebar* sidebar() const { return sidebar_; }
  AlbumSidebar* albums() const { return albums_; }
  DissolvePersonConfirmation* dissolveConfirmation() const { return dissolveConfirmation_; }
  ModalPresenter* modals() const { return modals_; }
  // The sign-in prompts and folder pickers addressed to this window.
  AccountDialogs* accountDialogs() const { return accountDialogs_; }
  TimelineView* timeline() const { return timeline_; }
  // The map pane while "Karte" is chosen; made anew each time.
  PhotoMapView* map() const { return map_; }
  // The settings window once it was asked for; made on first use.
  SettingsWindow* settingsWindow() const { return settingsWindow_; }
  void showSettings();

  // The unknown faces while "Unbekannte Gesichter" is chosen; made anew each time.
  UnknownFacesView* unknownFacesView() const { return unknownFacesView_; }
  // One presentation window per gallery.
  PresentationWindows* presentations() const { return presentations_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The steps of building the window, in their order.
  void makeTimelinePane();
  void layOutWindow();
  void makeSheetsAndAlbums();
  // Bridges from the models to what the window shows of them.
  void followModels();
  void connectViews();

  void selectionChanged();
  void filterChanged();
  void refreshSidebar();
  void refreshTitle();
  void refreshDetail();
  void refreshStatus();
  void refreshMenus();
  void perform(MenuCommand command, std::optional<SourceKind> cloudKind);
  void bringForward();
  void showModelAlert();
  void promptFinished(const std::string& promptID, bool confirmed);

  Library& library_;
  ModalPresenter* modals_;
  Sidebar* sidebar_;
  QStackedWidget* detail_;
  QWidget* timelinePane_;
  AlbumSuggestionsView* suggestionsView_ = nullptr;
  UnknownFacesView* unknownFacesView_ = nullptr;
  QLabel* title_;
  QLabel* subtitle_;
  TimelineView* timeline_;
  AccountDialogs* accountDialogs_ = nullptr;

  AlbumSidebar* albums_ = nullptr;
  DissolvePersonConfirmation* dissolveConfirmation_ = nullptr;
  MapTiles* mapTiles_;
  PhotoMapView* map_ = nullptr;
  SettingsWindow* settingsWindow_ = nullptr;
  PresentationWindows* presentations_ = nullptr;

  std::optional<SidebarSelection> selection_ = SidebarSelection::timeline();
  std::optional<NamePrompt> prompt_;
  QPointer<NamePromptDialog> promptDialog_;
  QPointer<QMessageBox> alertDialog_;
  std::optional<std::vector<Menu>> menus_;
  QString lastStatus_;
  Updates* updates_ = nullptr;
};

}  // namespace pelvaro
