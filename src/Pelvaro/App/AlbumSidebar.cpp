/*
 * Gathers albums, persons and counts from the models into sidebar sections, and turns clicks back
 * into model calls. A menu request goes through makeMenu, which looks the row up and builds its
 * items; a triggered item ends in perform, which calls a model, emits a signal or opens a name
 * prompt. Rows are read from the models at each call and not cached, so an id can have vanished
 * between opening a menu and acting on it.
 */
#include "Pelvaro/App/AlbumSidebar.h"

#include <QMenu>
#include <QMetaMethod>
#include <QPointer>

#include "Pelvaro/App/Sidebar.h"
#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro {

// The sidebar and the models in `features` are held by reference, so they must stay alive as long
// as this object is used.
AlbumSidebar::AlbumSidebar(Sidebar& sidebar, Features features, QObject* parent)
    : QObject(parent), sidebar_(sidebar), features_(std::move(features)) {
  connect(&sidebar, &Sidebar::addAlbumRequested, this, &AlbumSidebar::newAlbum);
  connect(&sidebar, &Sidebar::menuRequested, this, [this](const SidebarSelection& selection, const QPoint& position) {
    if (auto* menu = makeMenu(selection, &sidebar_)) {
      // popup returns at once and nobody keeps the pointer, so the menu has to delete itself when
      // it closes.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(position);
    }
  });
}

std::vector<SidebarSection> AlbumSidebar::sections(const std::optional<SidebarSelection>& selection) const {
  AlbumSidebarInput input;
  input.categories = features_.organizing.categories();
  input.galleries = features_.organizing.galleries();
  input.persons = features_.sidebar.persons();
  input.suggestionCount = static_cast<std::int64_t>(features_.suggestions.albumSuggestions().size());
  input.recognizesFaces = features_.recognizesFaces();
  input.unknownGroupCount = features_.sidebar.unknownGroupCount();
  const auto& progress = features_.recognition.faceProgress();
  input.faceProgress = {progress.done, progress.total, progress.isRunning};
  // An unset offersPhotoLibrary counts as no photo library. recognizesFaces is called above
  // without such a check, so it has to be set.
  input.photoLibrary = features_.offersPhotoLibrary && features_.offersPhotoLibrary();
  return albumSections(input, selection, displayLocale());
}

// Returns a copy, so that the result stays valid when the model replaces its list; empty when the
// id is not listed.
std::optional<AlbumSummary> AlbumSidebar::album(std::int64_t id) const {
  for (const auto& album : features_.sidebar.albums())
    if (album.id == id) return album;
  return std::nullopt;
}

std::optional<PersonSummary> AlbumSidebar::person(std::int64_t id) const {
  for (const auto& person : features_.sidebar.persons())
    if (person.id == id) return person;
  return std::nullopt;
}

QMenu* AlbumSidebar::makeMenu(const SidebarSelection& selection, QWidget* parent) {
  std::vector<SidebarMenuItem> items;
  if (selection.kind() == SidebarSelection::Case::album) {
    if (const auto found = album(selection.id())) items = albumMenu(*found);
  } else if (selection.kind() == SidebarSelection::Case::person) {
    if (const auto found = person(selection.id())) items = personMenu(*found);
  }
  // A row that has vanished since the click, or one that is neither an album nor a person, yields
  // no items and therefore no menu.
  if (items.empty()) return nullptr;
  auto* menu = new QMenu(parent);
  menu->setToolTipsVisible(true);
  for (const auto& item : items) {
    if (item.action == SidebarMenuItem::Action::separator) {
      menu->addSeparator();
      continue;
    }
    auto* action = menu->addAction(QString::fromStdString(item.text));
    action->setToolTip(QString::fromStdString(item.help));
    // Presenting and dissolving are only signals here, so without a connected listener a click
    // would have no effect. The check is made once, while the menu is built: a listener connected
    // later does not enable an open menu.
    bool handled = true;
    if (item.action == SidebarMenuItem::Action::present)
      handled = isSignalConnected(QMetaMethod::fromSignal(&AlbumSidebar::presentRequested));
    if (item.action == SidebarMenuItem::Action::dissolvePerson)
      handled = isSignalConnected(QMetaMethod::fromSignal(&AlbumSidebar::dissolveRequested));
    action->setEnabled(item.enabled && handled);
    // Kind and selection are captured by value, because the menu is still open after this call has
    // returned and `items` is gone.
    connect(action, &QAction::triggered, this, [this, kind = item.action, selection] { perform(kind, selection); });
  }
  return menu;
}

void AlbumSidebar::perform(SidebarMenuItem::Action action, const SidebarSelection& selection) {
  using Action = SidebarMenuItem::Action;
  const auto id = selection.id();
  switch (action) {
    case Action::present:
      Q_EMIT presentRequested(id);
      break;
    case Action::exportGallery:
      features_.originalExport.exportGallery(id);
      break;
    // Albums and persons are looked up in separate lists, so the selection's kind decides which
    // list the id belongs to. The present name fills the prompt, and a row that has vanished opens
    // none. The closure keeps just the id, as the answer comes after the found copy is gone.
    case Action::rename:
      if (selection.kind() == SidebarSelection::Case::album) {
        if (const auto found = album(id))
          prompt(NamePrompt::make(renameAlbumTitle(found->kind), "Umbenennen", found->name,
                                  [this, id](const std::string& name) { features_.organizing.renameAlbum(id, name); }));
      } else if (const auto found = person(id)) {
        prompt(NamePrompt::make("Person umbenennen", "Umbenennen", found->name,
                                [this, id](const std::string& name) { features_.organizing.renamePerson(id, name); }));
      }
      break;
    case Action::remove:
      features_.organizing.deleteAlbum(id);
      break;
    case Action::exportPerson:
      features_.originalExport.exportPerson(id);
      break;
    case Action::dissolvePerson:
      Q_EMIT dissolveRequested(id);
      break;
    case Action::separator:
      break;
  }
}

void AlbumSidebar::newAlbum(AlbumKind kind) {
  prompt(NamePrompt::make(newAlbumTitle(kind), "Anlegen", "",
                          [this, kind](const std::string& name) { createAlbum(name, kind); }));
}

void AlbumSidebar::createAlbum(const std::string& name, AlbumKind kind) {
  // The sidebar may be gone by the time the album is written.
  features_.organizing.createAlbum(name, kind, {}, [self = QPointer<AlbumSidebar>(this)](std::int64_t albumID) {
    if (self) Q_EMIT self->selectionRequested(SidebarSelection::album(albumID));
  });
}

void AlbumSidebar::prompt(NamePrompt prompt) {
  if (promptHandler_) promptHandler_(std::move(prompt));
}

}  // namespace pelvaro
