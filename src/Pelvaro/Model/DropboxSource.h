#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Connectors/DropboxConnector.h"
#include "Pelvaro/Model/AppWindow.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/DropboxAccount.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/Source.h"
#include "Pelvaro/Model/SourceRemoval.h"
#include "Pelvaro/Model/SourceSyncs.h"

namespace pelvaro {

class SourceStore;

enum class DropboxSourceProperty { sourceID, folder, folderID, folderMissing, folderPicker, signInPrompt, watching };

// The one Dropbox source: a folder of the user's Dropbox (or all of it, the
// empty path) synced like every other source. Before each sync the chosen
// folder is looked up by its Dropbox id, so a folder moved or renamed in
// Dropbox is followed (its photos keep their rows and thumbnails) and a
// deleted one is reported once instead of emptying the source. While a folder
// is bound and the account holds tokens, a watch loop long-polls Dropbox and
// starts a sync when something changed. Main thread only; requests run on
// threads of their own, waits on the injected scheduler.
class DropboxSource final : public Observable<DropboxSourceProperty>, public Source {
 public:
  using Folders = std::vector<DropboxConnector::Folder>;

  // The source's row, root and cursor are kept in `sources`; none when the
  // index could not be opened.
  DropboxSource(FeatureContext context, const SourceStore* sources, SourceSyncs& syncs, SourceRemoval& removal,
                std::unique_ptr<DropboxAccount> account);
  ~DropboxSource();

  DropboxAccount& account() { return *account_; }
  const DropboxAccount& account() const { return *account_; }
  // The source row; nothing while no folder was ever bound.
  const std::optional<std::int64_t>& sourceID() const { return sourceID_; }
  // The bound folder's path as stored ("" is the whole Dropbox); nothing when none is bound.
  const std::optional<std::string>& folder() const { return folder_; }
  const std::optional<std::string>& folderID() const { return folderID_; }
  // The last check found the bound folder gone; no sync runs until it is back.
  bool folderMissing() const { return folderMissing_; }
  // Where the folder picker and the sign-in prompt are to be shown; nothing when closed.
  const std::optional<AppWindow>& folderPicker() const { return folderPicker_; }
  const std::optional<AppWindow>& signInPrompt() const { return signInPrompt_; }
  bool isWatching() const { return watch_.has_value(); }

  bool serves(SourceKind kind) const override { return kind == SourceKind::dropbox; }
  // At launch: takes the first Dropbox row of the index, syncs and watches it
  // when the account is signed in, and fetches the account's name.
  void start(const std::vector<SourceAccount>& rows) override;
  bool isConnected() const override { return sourceID_.has_value(); }
  // Opens the sign-in prompt in `window`, unless the account is unavailable or signing in.
  void showSignIn(AppWindow window);
  void closeSignIn();
  // The prompt's "Weiter zu Dropbox": signs in, then syncs the bound folder or
  // opens the folder picker in `window`. A failure becomes an alert, a cancel nothing.
  void signIn(AppWindow window);
  void showFolderPicker(AppWindow window);
  void closeFolderPicker();
  // The picker's choice: closes the picker, looks the folder's id up, binds the
  // folder as the source's root (a new root is listed from scratch), then
  // checks, syncs and watches it. Without an index nothing happens.
  void chooseFolder(const std::string& path);
  // The folders inside `path` for the picker, told on the main thread (empty
  // without tokens, or the error).
  void subfolders(const std::string& path, std::function<void(Folders, std::exception_ptr)> done);
  // Checks the bound folder, then syncs it (see checkFolder).
  void sync(bool afterFolderError);
  // Tells whether a sync may go ahead: no for a folder that is gone (one alert
  // until it is found again); a moved folder becomes the new root (an alert
  // says so); a failed lookup lets the sync meet the problem itself.
  void checkFolder(std::function<void(bool)> done);
  // Stops the watch loop and the source's sync.
  void stopSync(std::int64_t sourceID);
  // Removes the source with its photos and thumbnails (see SourceRemoval)
  // and, once it is marked, signs the account out. When the index refuses the
  // mark, an alert says so and the source and its sign-in stay.
  void disconnect();
  // (Re)starts the watch loop; without index, source, folder or tokens it only stops it.
  void watch();
  // "Neu einlesen": checks and syncs a bound source of a signed-in account.
  void refresh() override;
  // A connector for photos of the source; nothing for another source or without tokens.
  std::shared_ptr<const SourceConnector> connector(std::int64_t sourceID) const override;
  // A failed sync (not cancelled): a moved root is checked (again followed by
  // a sync unless the failed sync came from one) and says no more; a refused
  // sign-in marks the account expired and stops the watch loop.
  bool syncEnded(std::int64_t sourceID, SourceKind kind, const std::string& title, std::exception_ptr error) override;
  bool signInRefused(SourceKind) override { return account_->markExpired(); }

 private:
  struct Watch {
    std::uint64_t id;
    std::int64_t sourceID;
    std::shared_ptr<const DropboxConnector> connector;
    std::stop_source stop;
    TimerHandle wait;
  };

  void bind(const std::string& path, const std::optional<std::string>& foundID);
  void folderChecked(const std::optional<DropboxConnector::Folder>& found, bool failed,
                     const std::function<void(bool)>& done);
  void runSync(bool recheckFolder);
  void stopWatch();
  void watchHead(std::uint64_t id);
  void watchAnswered(std::uint64_t id, const std::optional<DropboxConnector::LongpollResult>& answer,
                     std::exception_ptr error);
  void watchWait(std::uint64_t id, Scheduler::Duration duration);
  void forgetFolderAndSignOut();

  FeatureContext context_;
  const SourceStore* sources_;
  SourceSyncs& syncs_;
  SourceRemoval& removal_;
  std::unique_ptr<DropboxAccount> account_;
  std::optional<std::int64_t> sourceID_;
  std::optional<std::string> folder_;
  std::optional<std::string> folderID_;
  bool folderMissing_ = false;
  std::optional<AppWindow> folderPicker_;
  std::optional<AppWindow> signInPrompt_;
  // Whether a failure of the running sync with a moved root checks and syncs again.
  bool recheckFolder_ = false;
  std::optional<Watch> watch_;
  std::uint64_t nextWatch_ = 0;
  // Ends with this object: a removal that ends later says nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // On the library's network threads; on a pool of its own (tests) last, so
  // that the requests end before the rest goes.
  BackgroundTasks requests_;
  // The writes of the source's row, one at a time in the order asked.
  BackgroundTasks writes_{context_.executor, nullptr, 1};
};

}  // namespace pelvaro
