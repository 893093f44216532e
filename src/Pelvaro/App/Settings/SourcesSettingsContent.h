#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Pelvaro/Model/CloudSources.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Pelvaro/Model/LocalFolder.h"
#include "Pelvaro/Model/PhotoLibrarySource.h"

namespace pelvaro {

// The rules of the sources tab of the settings window; the widgets only draw them.

struct SettingsSectionTexts {
  std::string header;
  std::string footer;
};
SettingsSectionTexts photoLibrarySectionTexts();
SettingsSectionTexts folderSectionTexts();
SettingsSectionTexts dropboxSectionTexts();
// `service` and `provider` are the drive account's names ("Google Drive", "Google").
SettingsSectionTexts cloudSectionTexts(const std::string& service, const std::string& provider);

enum class PhotoLibraryAction { connect, refreshAllSources };

struct PhotoLibraryRow {
  std::string title;
  std::string status;
  // No button when there is nothing the user can do here.
  std::optional<std::string> buttonText;
  std::optional<PhotoLibraryAction> action;
  bool buttonEnabled = true;
  // Why the library cannot be read, as the row's help text; empty otherwise.
  std::string helpText;

  friend bool operator==(const PhotoLibraryRow&, const PhotoLibraryRow&) = default;
};

// The row of the system photo library. `combined` is the progress of every
// source folded into one: "Neu einlesen" waits while any source is read.
// `canConnect` is false on a system without a photo library, which then reads
// as restricted. `unavailableReason` is the model's explanation when the
// library cannot be read.
PhotoLibraryRow photoLibraryRow(PhotoLibrarySource::Access access, bool canConnect,
                                const SyncEngine::Progress& combined,
                                const std::optional<std::string>& unavailableReason);

struct FolderRow {
  std::int64_t id = 0;
  // The name, with " (Netzlaufwerk)" for a folder on a network share.
  std::string title;
  std::string symbol;
  // The path, or "Nicht erreichbar: " or "Bitte den Ordner erneut wählen: " and the path.
  std::string pathLine;
  // The path line is a warning (drawn in orange).
  bool unreachable = false;

  friend bool operator==(const FolderRow&, const FolderRow&) = default;
};
FolderRow folderRow(const LocalFolder& folder);

// What a button of an account row asks of the model.
enum class AccountAction { connect, cancelSignIn, chooseFolder, disconnect };

struct AccountButton {
  std::string text;
  AccountAction action;
  std::string helpText;
  friend bool operator==(const AccountButton&, const AccountButton&) = default;
};

// The row of the Dropbox account or of one drive's account: the title with the
// account's name, the status line, and the buttons of the account's state
// (after a small spinner while the browser sign-in runs).
struct AccountRow {
  std::string title;
  std::string status;
  bool spinner = false;
  std::vector<AccountButton> buttons;
  friend bool operator==(const AccountRow&, const AccountRow&) = default;
};

// `folder` is the bound Dropbox folder ("" the whole Dropbox); `folderMissing`
// wins over it.
AccountRow dropboxRow(AccountState state, const std::optional<std::string>& accountName,
                      const std::optional<std::string>& folder, bool folderMissing);
// `source` is the drive's entry among the cloud sources, if it has one.
AccountRow cloudSourceRow(AccountState state, const std::string& service, const std::string& provider,
                          const std::optional<std::string>& accountName, const std::optional<CloudSource>& source);

}  // namespace pelvaro
