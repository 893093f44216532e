#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPoint>

#include "Pelvaro/App/NamePrompt.h"
#include "Pelvaro/App/SidebarAlbums.h"
#include "Pelvaro/Model/AlbumSuggestions.h"
#include "Pelvaro/Model/FaceRecognition.h"
#include "Pelvaro/Model/Organizing.h"
#include "Pelvaro/Model/OriginalExport.h"
#include "Pelvaro/Model/SidebarModel.h"

class QMenu;

namespace pelvaro {

class Sidebar;

// The sidebar's albums and persons: their sections, the "+" buttons, the rows'
// context menus and the name prompts they open. Changes reach the sidebar
// through the model's observation, never by editing its rows here.
class AlbumSidebar final : public QObject {
  Q_OBJECT

 public:
  // What the sections list and the menus change.
  struct Features {
    Organizing& organizing;
    SidebarModel& sidebar;
    // The count of the "Vorschläge" row.
    AlbumSuggestions& suggestions;
    // The unknown faces' row and the scan's progress.
    FaceRecognition& recognition;
    OriginalExport& originalExport;
    std::function<bool()> recognizesFaces;
    std::function<bool()> offersPhotoLibrary;
  };

  // Follows the "+" buttons and context menu requests of `sidebar`.
  AlbumSidebar(Sidebar& sidebar, Features features, QObject* parent = nullptr);

  // Shows the name prompts; without a handler the prompts go nowhere.
  void setPromptHandler(std::function<void(NamePrompt)> handler) { promptHandler_ = std::move(handler); }

  std::vector<SidebarSection> sections(const std::optional<SidebarSelection>& selection) const;
  // The context menu of an album or person row; nothing for other rows.
  QMenu* makeMenu(const SidebarSelection& selection, QWidget* parent);

  void newAlbum(AlbumKind kind);
  // Creates the album and asks for it to be selected once written; a failure
  // leaves the selection alone.
  void createAlbum(const std::string& name, AlbumKind kind);

 Q_SIGNALS:
  // Galleries are shown in the presentation window, persons dissolved after a
  // confirmation, by whoever listens; without a listener the items are disabled.
  void presentRequested(qint64 albumID);
  void dissolveRequested(qint64 personID);
  // A new album is written and is to be shown.
  void selectionRequested(const pelvaro::SidebarSelection& selection);

 private:
  void perform(SidebarMenuItem::Action action, const SidebarSelection& selection);
  std::optional<AlbumSummary> album(std::int64_t id) const;
  std::optional<PersonSummary> person(std::int64_t id) const;
  void prompt(NamePrompt prompt);

  Sidebar& sidebar_;
  Features features_;
  std::function<void(NamePrompt)> promptHandler_;
};

}  // namespace pelvaro
