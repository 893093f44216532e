#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Pelvaro/App/SidebarContent.h"
#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

// The face scan's progress as the sidebar's footer shows it.
struct FaceScanProgress {
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool isRunning = false;
};

// What the sidebar's album and person sections are made of.
struct AlbumSidebarInput {
  std::vector<AlbumSummary> categories;
  std::vector<AlbumSummary> galleries;
  std::vector<PersonSummary> persons;  // named persons, by name
  std::int64_t suggestionCount = 0;
  bool recognizesFaces = false;
  std::int64_t unknownGroupCount = 0;
  FaceScanProgress faceProgress = {};
  bool photoLibrary = false;  // this system offers a photo library to connect
};

// "Kategorien" (with the "Vorschläge" row while there are suggestions or it is
// selected) and "Galerien" always, each with its "+" button; "Personen" while
// there is a named person or recognition is on, with "Unbekannte Gesichter"
// while it is on and the scan's progress under it while the scan runs.
std::vector<SidebarSection> albumSections(const AlbumSidebarInput& input,
                                          const std::optional<SidebarSelection>& selection,
                                          const std::string& localeID);

// Tooltip of a person row: plain digits and "Fotos" for every count.
std::string personHelp(const PersonSummary& person);

// The prompts for albums of a kind: "Neue Kategorie" / "Neue Galerie" and
// "Kategorie umbenennen" / "Galerie umbenennen".
std::string newAlbumTitle(AlbumKind kind);
std::string renameAlbumTitle(AlbumKind kind);

// One item of a sidebar row's context menu.
struct SidebarMenuItem {
  enum class Action { present, exportGallery, rename, remove, exportPerson, dissolvePerson, separator };
  Action action = Action::separator;
  std::string text;
  bool enabled = true;
  bool destructive = false;
  std::string help;
  friend bool operator==(const SidebarMenuItem&, const SidebarMenuItem&) = default;
};

std::vector<SidebarMenuItem> albumMenu(const AlbumSummary& album);
std::vector<SidebarMenuItem> personMenu(const PersonSummary& person);

}  // namespace pelvaro
