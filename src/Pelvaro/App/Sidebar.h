#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include <QTreeWidget>

#include "Pelvaro/App/SidebarContent.h"

namespace pelvaro {

// The sidebar list: section headers with their rows, one selectable row per
// entry, a trailing badge and a loading line under sources still loading. It
// draws what it is given and reports the user's choice; the window owns the
// selection.
class Sidebar final : public QTreeWidget {
  Q_OBJECT

 public:
  explicit Sidebar(QWidget* parent = nullptr);

  // Shows the rows and marks `selection` without reporting it. Rows that stay
  // are updated where they stand, keeping the scroll position.
  void showSections(const std::vector<SidebarSection>& sections, const std::optional<SidebarSelection>& selection);
  void select(const std::optional<SidebarSelection>& selection);

  QTreeWidgetItem* itemFor(const SidebarSelection& selection) const;
  const std::vector<SidebarSection>& sections() const { return sections_; }

 Q_SIGNALS:
  // The user chose a row, or deselected the chosen one (nothing).
  void chosen(std::optional<pelvaro::SidebarSelection> selection);
  // The "+" button of an album section.
  void addAlbumRequested(pelvaro::AlbumKind kind);
  // A row's context menu, at a point on the screen.
  void menuRequested(pelvaro::SidebarSelection selection, QPoint globalPosition);

 private:
  void addHeader(QTreeWidgetItem* header, const SidebarSection& section);
  void addRow(QTreeWidgetItem* section, const SidebarRow& row);
  void fillRow(QTreeWidgetItem* item, const SidebarRow& row);
  // Rows with a loading line take the height their wrapped text needs at the
  // present width.
  void fitRowHeights();
  void reportSelection();

  std::vector<SidebarSection> sections_;
  std::unordered_map<SidebarSelection, QTreeWidgetItem*> items_;
  std::unordered_map<const QTreeWidgetItem*, SidebarSelection> selections_;
};

}  // namespace pelvaro
