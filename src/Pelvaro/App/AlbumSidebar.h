#pragma once

#include <optional>
#include <vector>

#include <QObject>
#include <QPoint>

#include "Pelvaro/App/SidebarAlbums.h"
#include "Pelvaro/Model/Library.h"

class QMenu;

namespace pelvaro {

class MainWindow;

// The sidebar's albums and persons: their sections, the "+" buttons, the rows'
// context menus and the name prompts they open. Changes reach the sidebar
// through the model's observation, never by editing its rows here.
class AlbumSidebar final : public QObject {
  Q_OBJECT

 public:
  AlbumSidebar(MainWindow& window, Library& library);

  std::vector<SidebarSection> sections(const std::optional<SidebarSelection>& selection) const;
  // The context menu of an album or person row; nothing for other rows.
  QMenu* makeMenu(const SidebarSelection& selection, QWidget* parent);

  void newAlbum(AlbumKind kind);
  // Creates the album and selects it once written; a failure leaves the
  // selection alone.
  void createAlbum(const std::string& name, AlbumKind kind);

 Q_SIGNALS:
  // Galleries are shown in the presentation window, persons dissolved after a
  // confirmation, by whoever listens; without a listener the items are disabled.
  void presentRequested(qint64 albumID);
  void dissolveRequested(qint64 personID);

 private:
  void perform(SidebarMenuItem::Action action, const SidebarSelection& selection);
  std::optional<AlbumSummary> album(std::int64_t id) const;
  std::optional<PersonSummary> person(std::int64_t id) const;

  MainWindow& window_;
  Library& library_;
};

}  // namespace pelvaro
