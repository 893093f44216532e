/*
 * Computes the menu bar as plain data from one MenuState, without keeping anything between calls.
 * menuTable() appends the items in display order and asks accountItem() for the one step each
 * account can take next. Dropbox and the clouds share that function and differ only in the words,
 * commands and kind they pass in.
 */
#include "Pelvaro/App/MenuCommands.h"

namespace pelvaro {

namespace {

// The words and commands of one account's item.
struct AccountItemTexts {
  std::string connect;
  std::string cancel;
  std::string folder;  // before " wählen …"
  std::string renew;
};
// connect serves both a first sign-in and the renewal of an expired one; only the item's text
// differs.
struct AccountCommands {
  MenuCommand connect;
  MenuCommand cancel;
  MenuCommand chooseFolder;
};

// The item that takes an account's source one step further; nothing while the
// service is not set up in this build.
std::optional<MenuItem> accountItem(const AccountMenuState& account, const AccountItemTexts& texts,
                                    const AccountCommands& commands, std::optional<SourceKind> kind) {
  // The kind travels with every item built here. Clouds share their three commands, so it alone
  // tells which service is meant; Dropbox has commands of its own and passes none.
  const auto item = [&](std::string text, MenuCommand command) {
    return MenuItem{std::move(text), "", true, command, kind};
  };
  switch (account.state) {
    case AccountState::unavailable:
      return std::nullopt;
    case AccountState::signedOut:
      return item(texts.connect, commands.connect);
    case AccountState::signingIn:
      return item(texts.cancel, commands.cancel);
    case AccountState::signedIn:
      // Only the ending depends on the folder: " ändern …" when one is bound, " wählen …" when
      // not. The command is the same.
      return item(texts.folder + (account.hasFolder ? " ändern …" : " wählen …"), commands.chooseFolder);
    case AccountState::expired:
      return item(texts.renew, commands.connect);
  }
  return std::nullopt;
}

}  // namespace

std::vector<Menu> menuTable(const MenuState& state) {
  Menu file{"Datei", {}};
  if (state.offersPhotoLibrary)
    file.items.push_back({"Fotos-Mediathek verbinden …", "", true, MenuCommand::connectPhotos});
  if (auto item =
          accountItem(state.dropbox,
                      {"Dropbox verbinden …", "Dropbox-Anmeldung abbrechen", folderOfService("Dropbox"),
                       "Bei Dropbox neu anmelden …"},
                      {MenuCommand::connectDropbox, MenuCommand::cancelDropboxSignIn, MenuCommand::chooseDropboxFolder},
                      std::nullopt))
    file.items.push_back(std::move(*item));
  // The items follow the order of state.clouds, and an unavailable service leaves no gap.
  for (const auto& cloud : state.clouds) {
    if (auto item = accountItem(
            cloud.account,
            {cloud.service + " verbinden …", cloud.provider + "-Anmeldung abbrechen", folderOfService(cloud.service),
             "Bei " + cloud.provider + " neu anmelden …"},
            {MenuCommand::connectCloud, MenuCommand::cancelCloudSignIn, MenuCommand::chooseCloudFolder}, cloud.kind))
      file.items.push_back(std::move(*item));
  }
  file.items.push_back({"Ordner hinzufügen …", "", true, MenuCommand::addLocalFolders});
  // An item without a command is a divider.
  file.items.push_back({"", "", true, std::nullopt});
  // Export also waits for the first read of the timeline, whereas import only needs no backup to
  // be running.
  file.items.push_back(
      {"Sicherung exportieren …", "", !state.backupRunning && state.hasLoaded, MenuCommand::exportBackup});
  file.items.push_back({"Sicherung importieren …", "", !state.backupRunning, MenuCommand::importBackup});
  file.items.push_back({"", "", true, std::nullopt});
  file.items.push_back({"Einstellungen …", "Ctrl+,", true, MenuCommand::showSettings});
  file.items.push_back({"", "", true, std::nullopt});
  file.items.push_back({"Beenden", "Ctrl+Q", true, MenuCommand::quit});

  Menu view{"Ansicht", {}};
  // Without sources this item stays visible but disabled.
  view.items.push_back({"Neu einlesen", "Ctrl+R", state.hasSources, MenuCommand::refreshAllSources});

  // The application menu's place on this desktop: "Hilfe", where "Über …" goes.
  Menu help{"Hilfe", {}};
  help.items.push_back({"Nach Updates suchen …", "", state.canCheckForUpdates, MenuCommand::checkForUpdates});
  return {std::move(file), std::move(view), std::move(help)};
}

}  // namespace pelvaro
