#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/BackupFileChooser.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "PelvaroCore/LibraryBackup.h"

namespace pelvaro {

class Database;

enum class BackupProperty { activity, progress, backupToRestore };

// Writing the index into a backup file and reading one back: the file dialogs,
// the archive work on a thread of its own, the activity text the window shows
// meanwhile, and the checked backup that waits for the user's confirmation. A
// confirmed backup is staged and the application starts anew; the next start
// swaps it in.
class Backups final : public Observable<BackupProperty> {
 public:
  struct Dependencies {
    // Without one, neither export nor import asks for a file.
    BackupFileChooser* chooser = nullptr;
    std::filesystem::path thumbnailFolder;
    std::string appVersion;
    // The support folder (made when missing); throws when there is none.
    std::function<std::filesystem::path()> supportFolder;
    // Ends this instance and starts a new one.
    std::function<void()> relaunch;
    // Whether an export of originals runs: the two share one activity, so
    // neither backup nor import starts meanwhile.
    std::function<bool()> exportRuns = nullptr;
  };

  // A backup copies the whole `database` (the index); none when the index
  // could not be opened.
  Backups(FeatureContext context, Database* database, Dependencies dependencies);
  // Stops and joins running archive work.
  ~Backups();

  // "Sicherung wird geschrieben …" or "Sicherung wird geprüft …" while the work
  // runs; no export or import starts meanwhile, nor while originals are exported.
  const std::optional<std::string>& activity() const { return activity_; }
  // How far a running export has come; nothing while none runs.
  const std::optional<LibraryBackup::Progress>& progress() const { return progress_; }
  // An export or a check can be stopped half-way.
  bool canCancel() const { return activity_.has_value(); }
  // A read and checked backup waiting for the user's confirmation.
  const std::optional<LibraryBackup::Prepared>& backupToRestore() const { return backupToRestore_; }

  void exportBackup();
  // Stops a running export (the chosen file stays as it was) or check (the
  // backup is left unread); neither is told as a failure.
  void cancel();
  void importBackup();
  void confirmRestore();
  void cancelRestore();

 private:
  // Runs `work` on a thread of its own and hands its outcome (nothing, or the
  // exception) to `finished` on the main thread.
  template <class Result>
  void run(std::function<Result(std::stop_token)> work, std::function<void(Result)> succeeded,
           std::function<void(std::exception_ptr)> failed);
  void setActivity(std::optional<std::string> activity);
  bool busy() const;
  void reportProgress(LibraryBackup::Progress progress);

  FeatureContext context_;
  Database* database_;
  Dependencies dependencies_;
  std::optional<std::string> activity_;
  std::optional<LibraryBackup::Progress> progress_;
  std::optional<LibraryBackup::Prepared> backupToRestore_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last: its work is stopped and its thread joined before the rest goes.
  BackgroundTasks work_;
};

}  // namespace pelvaro
