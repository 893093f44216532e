#pragma once

#include <QWidget>

#include <cstdint>
#include <set>

#include "Pelvaro/App/Inspector/InspectorContext.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace pelvaro {

class SinglePhotoInspector;

// The actions on several selected photos at once: adding them to a category or
// gallery (a new one too) and hiding or showing them. Photos go into an album
// in the order the timeline shows them.
class MultiPhotoInspector : public QWidget {
  Q_OBJECT

 public:
  MultiPhotoInspector(std::set<std::int64_t> ids, InspectorContext context, QWidget* parent = nullptr);

  // The selected photos in timeline order, as the actions pass them on.
  std::vector<std::int64_t> orderedIDs() const;
  QPushButton& hideButton() { return *hide_; }
  QPushButton& categoryButton() { return *categories_; }
  QPushButton& galleryButton() { return *galleries_; }
  // Fills the two album menus from the albums of now.
  void refreshMenus();

 private:
  void refreshHideButton();
  void newAlbum(AlbumKind kind);

  std::set<std::int64_t> ids_;
  InspectorContext context_;
  QPushButton* categories_;
  QPushButton* galleries_;
  QPushButton* hide_;
};

// The column beside the timeline: a hint while no photo is selected, the
// inspector of the one selected photo, or the actions on several.
class PhotoInspector : public QWidget {
  Q_OBJECT

 public:
  explicit PhotoInspector(InspectorContext context, QWidget* parent = nullptr);

  // A single photo keeps its inspector while it stays the one selected.
  void setSelection(const std::set<std::int64_t>& ids);

  SinglePhotoInspector* single() const;
  MultiPhotoInspector* multiple() const;
  bool showsHint() const;

 private:
  InspectorContext context_;
  std::set<std::int64_t> ids_;
  QStackedLayout* stack_;
  QWidget* hint_;
  QWidget* current_ = nullptr;
};

}  // namespace pelvaro
