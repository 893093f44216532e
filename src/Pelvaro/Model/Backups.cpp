/*
 * Exports the index into a backup file and imports one in two steps, with the activity text
 * doubling as the lock that keeps a second piece of work from starting. Export and check both go
 * through run, which does the slow part on the single thread of work_ and returns to the main
 * thread with either a result or an exception; both outcomes clear the activity. A checked import
 * only waits in backupToRestore_. From there confirmRestore stages it and relaunches the
 * application, or cancelRestore discards it.
 */
#include "Pelvaro/Model/Backups.h"

#include <mutex>

#include "Pelvaro/Model/BackupSummary.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "Platform/Cancellation.h"
#include "Platform/Date.h"
#include "Platform/UntrustedDatabase.h"

namespace pelvaro {

namespace {

constexpr const char* kWriting = "Sicherung wird geschrieben …";
constexpr const char* kChecking = "Sicherung wird geprüft …";

// The German text of a failure: a backup's own errors speak German, every
// other (the file system's, the index's) is told in German and logged.
std::string errorText(std::exception_ptr error) {
  // Throwing the exception again is the way to tell its type; what none of the typed handlers
  // takes falls through to failureMessage below.
  try {
    std::rethrow_exception(error);
  } catch (const LibraryBackup::BackupError& own) {
    return own.what();
  } catch (const UntrustedDatabaseError& refused) {
    // Says in German what is wrong with the backup's database.
    return refused.what();
  } catch (const UnknownMigrationError& newer) {
    return newer.what();
  } catch (...) {
  }
  return failureMessage(error, "Backups");
}

// A full disk is told as such, with what it means for this step.
void showFailure(const FeatureContext& context, const char* title, std::exception_ptr error, const char* diskFullText) {
  if (!isDiskFull(error)) return context.showAlert(title, errorText(error));
  try {
    // A BackupError already words the full disk for its own case, so its text wins; diskFullText
    // serves errors of other types, such as those of the file system.
    std::rethrow_exception(error);
  } catch (const LibraryBackup::BackupError& own) {
    return context.showAlert(kDiskFullTitle, own.what());
  } catch (...) {
  }
  context.showAlert(kDiskFullTitle, diskFullText);
}

}  // namespace

// The null pool with one thread gives work_ a pool of its own, whose destruction waits for running
// work. The executor is read from context_, not from the parameter, which has been moved from by
// then.
Backups::Backups(FeatureContext context, Database* database, Dependencies dependencies)
    : context_(std::move(context)),
      database_(database),
      dependencies_(std::move(dependencies)),
      work_(context_.executor, nullptr, 1) {}

// `work_` goes first: it stops the running work and waits for it to end, since
// an export writes from the index.
Backups::~Backups() { *alive_ = false; }

// The result travels in an optional, so Result needs no default constructor, and it is empty
// exactly when error is set. Result must be copyable, because the continuation holding it is
// stored in a std::function.
template <class Result>
void Backups::run(std::function<Result(std::stop_token)> work, std::function<void(Result)> succeeded,
                  std::function<void(std::exception_ptr)> failed) {
  // Only one piece of work runs at a time (the activity says so), on the one
  // thread of `work_`.
  work_.run([work = std::move(work), succeeded = std::move(succeeded),
             failed = std::move(failed)](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::optional<Result> result;
    std::exception_ptr error;
    try {
      result.emplace(work(stop));
    } catch (...) {
      error = std::current_exception();
    }
    // Mutable, so that the result can be moved out to succeeded instead of being copied.
    return [result = std::move(result), error = std::move(error), succeeded, failed]() mutable {
      if (error)
        failed(error);
      else
        succeeded(std::move(*result));
    };
  });
}

void Backups::setActivity(std::optional<std::string> activity) {
  assign(activity_, std::move(activity), Property::activity);
}

bool Backups::busy() const { return activity_ || (dependencies_.exportRuns && dependencies_.exportRuns()); }

// An empty progress_ means that no export is shown, so a count arriving after the end is dropped
// and does not bring the display back.
void Backups::reportProgress(LibraryBackup::Progress progress) {
  if (progress_) assign(progress_, std::optional(progress), Property::progress);
}

// Nothing changes until a file is chosen, so cancelling the dialog needs no cleaning up.
void Backups::exportBackup() {
  if (!database_ || busy() || !dependencies_.chooser) return;
  const auto destination = dependencies_.chooser->chooseExportFile(
      "Sicherung exportieren",
      "Index, Quellen und alle Vorschaubilder in einer Datei. Zugangsdaten gehören nicht dazu.",
      proposedBackupName(now()));
  if (!destination) return;
  setActivity(kWriting);
  // Set to a zero state before the work starts, since reportProgress ignores counts while
  // progress_ is empty.
  assign(progress_, std::optional(LibraryBackup::Progress{}), Property::progress);

  // The archive reports every file; the main thread gets only the newest count,
  // one hand-over at a time.
  struct Mailbox {
    std::mutex mutex;  // guards latest and posted
    LibraryBackup::Progress latest;
    bool posted = false;
  };
  // Shared by the worker's callback and the posted hand-over, either of which may be the last to
  // use it.
  auto mailbox = std::make_shared<Mailbox>();
  std::weak_ptr<bool> alive = alive_;
  // Runs on the worker thread, so it touches only the mailbox and the executor; `this` is merely
  // passed on to the main thread.
  auto onProgress = [this, alive, mailbox, &executor = context_.executor](LibraryBackup::Progress progress) {
    std::lock_guard lock(mailbox->mutex);
    mailbox->latest = progress;
    // A hand-over is already on its way and will pick up the value just stored: reports 1, 2 and 3
    // made before the main thread gets to run cost one post and show 3.
    if (mailbox->posted) return;
    mailbox->posted = true;
    executor.post([this, alive, mailbox] {
      LibraryBackup::Progress latest;
      {
        // Held only for the copy and the flag, so the worker is not kept waiting while observers
        // react to the new count.
        std::lock_guard taking(mailbox->mutex);
        latest = mailbox->latest;
        mailbox->posted = false;
      }
      // This post bypasses work_, which would drop it for a gone owner, so it checks for itself.
      // The flag matters besides the lock because alive_ still exists while the destructor waits
      // for work_.
      if (auto token = alive.lock(); token && *token) reportProgress(latest);
    });
  };

  const auto finish = [this] {
    assign(progress_, std::optional<LibraryBackup::Progress>(), Property::progress);
    setActivity(std::nullopt);
  };
  // Folder, version and file are copied into the work, but the database is only referred to and
  // must live until work_ has been joined.
  run<LibraryBackup::Manifest>(
      [&database = *database_, folder = dependencies_.thumbnailFolder, version = dependencies_.appVersion,
       file = *destination, onProgress](std::stop_token stop) {
        return LibraryBackup::create(database, folder, version, file, onProgress, stop);
      },
      [this, finish, name = destination->filename().string()](LibraryBackup::Manifest manifest) {
        const auto& show = context_.showInformation ? context_.showInformation : context_.showAlert;
        show("Sicherung gespeichert", backupSummary(manifest) + "\n\n" + name);
        finish();
      },
      [this, finish](std::exception_ptr error) {
        // A cancelled export shows no alert but still runs finish; otherwise busy would stay true
        // and block the next export or import.
        if (!isCancellation(error))
          showFailure(context_, "Die Sicherung ließ sich nicht schreiben", error,
                      LibraryBackup::BackupError::noSpaceToWrite().what());
        finish();
      });
}

// Only asks for the stop: the activity stays until the work has ended and its failure handler
// clears it.
void Backups::cancel() {
  if (activity_) work_.stopAll();
}

void Backups::importBackup() {
  if (busy() || !dependencies_.chooser) return;
  const auto file = dependencies_.chooser->chooseImportFile("Sicherung importieren");
  if (!file) return;
  setActivity(kChecking);
  run<LibraryBackup::Prepared>([file = *file](std::stop_token stop) { return LibraryBackup::prepare(file, stop); },
                               [this](LibraryBackup::Prepared prepared) {
                                 // Success does not restore anything yet; the checked backup is
                                 // kept for confirmRestore or cancelRestore.
                                 backupToRestore_ = std::move(prepared);
                                 notify(Property::backupToRestore);
                                 setActivity(std::nullopt);
                               },
                               [this](std::exception_ptr error) {
                                 if (!isCancellation(error))
                                   showFailure(context_, "Die Sicherung ließ sich nicht lesen", error,
                                               "Für das Prüfen der Sicherung ist nicht genug Speicherplatz frei. "
                                               "Schaffe Platz und versuche es erneut.");
                                 setActivity(std::nullopt);
                               });
}

void Backups::confirmRestore() {
  if (!backupToRestore_ || !dependencies_.supportFolder) return;
  std::filesystem::path supportFolder;
  try {
    supportFolder = dependencies_.supportFolder();
  } catch (const std::exception&) {
    // The backup keeps waiting; the user may try again.
    return;
  }
  // Taken out before staging, so observers see the question answered and a second confirmation
  // returns at the first check.
  const auto prepared = std::move(*backupToRestore_);
  backupToRestore_.reset();
  notify(Property::backupToRestore);
  try {
    LibraryBackup::stage(prepared, supportFolder);
  } catch (...) {
    // The member no longer holds this backup, so it has to be discarded here; cancelRestore could
    // not reach it.
    prepared.discard();
    showFailure(context_, "Die Sicherung ließ sich nicht einspielen", std::current_exception(),
                "Auf dem Datenträger ist kein Platz mehr, um die Sicherung bereitzulegen. Schaffe Platz und "
                "versuche es erneut; deine Bibliothek ist unverändert.");
    return;
  }
  if (dependencies_.relaunch) dependencies_.relaunch();
}

void Backups::cancelRestore() {
  if (!backupToRestore_) return;
  backupToRestore_->discard();
  backupToRestore_.reset();
  notify(Property::backupToRestore);
}

}  // namespace pelvaro
