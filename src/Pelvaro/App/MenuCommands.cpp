#include "Pelvaro/App/MenuCommands.h"

namespace pelvaro {

std::vector<Menu> menuTable(const MenuState& state) {
  Menu file{"Datei", {}};
  if (state.offersPhotoLibrary)
    file.items.push_back({"Fotos-Mediathek verbinden …", "", true, MenuCommand::connectPhotos});
  file.items.push_back({"Ordner hinzufügen …", "", true, MenuCommand::addLocalFolders});
  file.items.push_back({"", "", true, std::nullopt});
  file.items.push_back(
      {"Sicherung exportieren …", "", !state.backupRunning && state.hasLoaded, MenuCommand::exportBackup});
  file.items.push_back({"Sicherung importieren …", "", !state.backupRunning, MenuCommand::importBackup});
  file.items.push_back({"", "", true, std::nullopt});
  file.items.push_back({"Einstellungen …", "Ctrl+,", true, MenuCommand::showSettings});
  file.items.push_back({"", "", true, std::nullopt});
  file.items.push_back({"Beenden", "Ctrl+Q", true, MenuCommand::quit});

  Menu view{"Ansicht", {}};
  view.items.push_back({"Neu einlesen", "Ctrl+R", state.hasSources, MenuCommand::refreshAllSources});

  // The application menu's place on this desktop: "Hilfe", where "Über …" goes.
  Menu help{"Hilfe", {}};
  help.items.push_back({"Nach Updates suchen …", "", state.canCheckForUpdates, MenuCommand::checkForUpdates});
  return {std::move(file), std::move(view), std::move(help)};
}

}  // namespace pelvaro
