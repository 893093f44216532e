#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Connectors/CloudSupport.h"
#include "Pelvaro/Model/AppWindow.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/CloudAccount.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/Source.h"
#include "Pelvaro/Model/SourceRemoval.h"
#include "Pelvaro/Model/SourceSyncs.h"

namespace pelvaro {

// The chosen folder of one cloud drive, as its source row holds it.
struct CloudSource {
  std::int64_t sourceID = 0;
  std::optional<std::string> folderID;    // the folder's id at the service
  std::optional<std::string> folderName;  // its path as the folder picker showed it
  bool missing = false;                   // the last check found the folder gone
  friend bool operator==(const CloudSource&, const CloudSource&) = default;
};

// A sign-in prompt or folder picker of one drive and the window that shows it.
struct CloudDialog {
  SourceKind kind;
  AppWindow window;
  friend bool operator==(const CloudDialog&, const CloudDialog&) = default;
};

class SourceStore;

enum class CloudSourcesProperty { sources, signInPrompt, folderPicker };

// The Google Drive and OneDrive sources: at most one chosen folder per drive,
// synced like every other source. Each sync is preceded by a look at the
// folder: a folder that is gone is reported once and its photos stay, a
// refused sign-in marks the account expired. While a folder is bound, it is
// read again every 180 s when its account is signed in. Main thread only;
// requests run on threads of their own, the waits on the injected scheduler.
// Operations over both drives visit Google Drive first, then OneDrive.
class CloudSources final : public Observable<CloudSourcesProperty>, public Source {
 public:
  // A folder as the pickers show it, by its id at the service.
  using Folder = CloudSupport::Folder;
  using Folders = std::vector<Folder>;

  // The sources' rows and roots are kept in `sources`; none when the index
  // could not be opened.
  CloudSources(FeatureContext context, const SourceStore* sources, SourceSyncs& syncs, SourceRemoval& removal,
               std::unique_ptr<CloudAccount> googleDrive, std::unique_ptr<CloudAccount> oneDrive);
  ~CloudSources();

  CloudAccount& googleDrive() { return *googleDrive_; }
  CloudAccount& oneDrive() { return *oneDrive_; }
  // googleDrive's account for googleDrive, oneDrive's for any other kind.
  CloudAccount& account(SourceKind kind) { return kind == SourceKind::googleDrive ? *googleDrive_ : *oneDrive_; }
  const CloudAccount& account(SourceKind kind) const {
    return kind == SourceKind::googleDrive ? *googleDrive_ : *oneDrive_;
  }

  // The source of each drive that has one.
  const std::map<SourceKind, CloudSource>& sources() const { return sources_; }
  const std::optional<CloudDialog>& signInPrompt() const { return signInPrompt_; }
  const std::optional<CloudDialog>& folderPicker() const { return folderPicker_; }
  bool isWatching(SourceKind kind) const { return watches_.contains(kind); }

  bool serves(SourceKind kind) const override {
    return kind == SourceKind::googleDrive || kind == SourceKind::oneDrive;
  }
  // At launch, with every source row: the first row of each drive becomes its
  // source; a signed-in drive is read and watched; the account names are fetched.
  void start(const std::vector<SourceAccount>& rows) override;
  bool isConnected() const override { return !sources_.empty(); }
  // Opens the sign-in prompt in `window` unless the account is unavailable or signing in.
  void showSignIn(SourceKind kind, AppWindow window);
  void closeSignIn();
  // The prompt's continue button: signs in, then reads a bound folder again or
  // opens the folder picker in `window`. A failure becomes an alert, a cancel nothing.
  void signIn(SourceKind kind, AppWindow window);
  void showFolderPicker(SourceKind kind, AppWindow window);
  void closeFolderPicker();
  // The picker's choice (the folder's id and the path it showed): records it
  // as the drive's source (another folder is listed from scratch, after the
  // old one's sync has ended), then reads and watches it.
  void chooseFolder(SourceKind kind, const std::string& folderID, const std::string& folderPath);
  // For the picker, told on the main thread: a folder (nothing when it is gone
  // or without tokens) and the folders inside one (empty without tokens).
  void folder(SourceKind kind, const std::string& id,
              std::function<void(std::optional<CloudSupport::Folder>, std::exception_ptr)> done);
  void subfolders(SourceKind kind, const std::string& id, std::function<void(Folders, std::exception_ptr)> done);
  // Removes the drive's source with its photos and thumbnails (see
  // SourceRemoval) and, once it is marked, closes its picker and signs the
  // account out. When the index refuses the mark, an alert says so and the
  // source and its sign-in stay.
  void disconnect(SourceKind kind);
  // A folder is bound and the account is signed in.
  bool isReady(SourceKind kind) const;
  // Checks the bound folder, then syncs it.
  void sync(SourceKind kind);
  // (Re)starts the drive's loop: a read every 180 s while it is ready.
  void watch(SourceKind kind);
  // "Neu einlesen": reads every ready drive.
  void refresh() override;
  // A connector for photos of a drive's source; nothing for another source or without tokens.
  std::shared_ptr<const SourceConnector> connector(std::int64_t sourceID) const override;
  // A failed sync (not cancelled): a refused sign-in marks the account
  // expired, a bound folder that the listing found gone is marked missing as
  // by a check; both say no more. Anything else is for the library.
  bool syncEnded(std::int64_t sourceID, SourceKind kind, const std::string& title, std::exception_ptr error) override;
  bool signInRefused(SourceKind kind) override { return account(kind).markExpired(); }

 private:
  enum class Check { found, gone, refused, failed };

  void checked(SourceKind kind, const CloudSource& entry, std::shared_ptr<const SourceConnector> connector,
               Check outcome);
  // The bound folder is gone: told once; no sync, so its photos stay.
  void markMissing(SourceKind kind, CloudSource& entry);
  void setPicker(std::optional<CloudDialog> picker);
  void forgetAndSignOut(SourceKind kind);

  FeatureContext context_;
  const SourceStore* sourceStore_;
  SourceSyncs& syncs_;
  SourceRemoval& removal_;
  std::unique_ptr<CloudAccount> googleDrive_;
  std::unique_ptr<CloudAccount> oneDrive_;
  std::map<SourceKind, CloudSource> sources_;
  std::optional<CloudDialog> signInPrompt_;
  std::optional<CloudDialog> folderPicker_;
  std::map<SourceKind, TimerHandle> watches_;
  // Ends with this object: a removal that ends later says nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // On the library's network threads; on a pool of its own (tests) last, so
  // that the requests end before the rest goes.
  BackgroundTasks requests_;
  // The writes of the sources' rows, one at a time in the order asked.
  BackgroundTasks writes_{context_.executor, nullptr, 1};
};

}  // namespace pelvaro
