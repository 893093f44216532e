#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Pelvaro/Model/SignInAccount.h"
#include "PelvaroCore/Records.h"

namespace pelvaro {

// The menu bar as a table computed from the model's state; the window turns it
// into actions and rebuilds it whenever that state changes. Items whose
// subsystem the application lacks are left out, not disabled.
enum class MenuCommand {
  connectPhotos,
  addLocalFolders,
  exportBackup,
  importBackup,
  refreshAllSources,
  quit,
  showSettings,
  checkForUpdates,
  connectDropbox,
  cancelDropboxSignIn,
  chooseDropboxFolder,
  // The cloud commands act on the item's `cloudKind`.
  connectCloud,
  cancelCloudSignIn,
  chooseCloudFolder,
};

struct MenuItem {
  std::string text;
  std::string shortcut;  // portable key text ("Ctrl+R"), empty for none
  bool enabled = true;
  // No command: a divider.
  std::optional<MenuCommand> command;
  std::optional<SourceKind> cloudKind = std::nullopt;

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
  friend bool operator==(const Menu&, const Menu&) = default;
};

// An account that connects a source: its state and whether a folder is bound.
struct AccountMenuState {
  AccountState state = AccountState::unavailable;
  bool hasFolder = false;
};

struct CloudMenuState {
  SourceKind kind = SourceKind::googleDrive;
  std::string service;   // "Google Drive"
  std::string provider;  // "Google"
  AccountMenuState account{};
};

struct MenuState {
  bool hasSources = false;
  // A backup is written or checked: no second one starts.
  bool backupRunning = false;
  // The timeline has been read once (else the index cannot be written either).
  bool hasLoaded = false;
  // The photo library is not connected and could be (not on a system without one).
  bool offersPhotoLibrary = false;
  // The updater can start a check now (never in a build without a feed and key).
  bool canCheckForUpdates = false;
  AccountMenuState dropbox{};
  // Google Drive, then OneDrive.
  std::vector<CloudMenuState> clouds{};
};

std::vector<Menu> menuTable(const MenuState& state);

}  // namespace pelvaro
