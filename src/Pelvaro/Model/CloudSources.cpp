/*
 * Binds one folder of each cloud drive to a source in the index and keeps it synced. A sync first
 * checks on a request thread that the folder still exists; checked then takes the outcome on the
 * main thread and hands the connector to syncs_, marks the folder missing or marks the sign-in
 * expired. Since the user may choose another folder or disconnect meanwhile, results that come
 * back are compared with sources_, which holds the current binding per drive. A timer repeats the
 * sync, and syncEnded handles failures found only during the listing.
 */
#include "Pelvaro/Model/CloudSources.h"

#include <algorithm>

#include "Connectors/ConnectorError.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/SourceStore.h"
#include "Platform/Cancellation.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr auto kWatchInterval = std::chrono::seconds(180);
constexpr SourceKind kKinds[] = {SourceKind::googleDrive, SourceKind::oneDrive};

// How a listing says that the chosen folder itself is gone: notFound with its id.
bool isFolderGone(std::exception_ptr error, const std::string& folderID) {
  // Comparing the id matters: a notFound for some other item inside the folder must not count as
  // the loss of the folder itself.
  try {
    std::rethrow_exception(error);
  } catch (const ConnectorError& failure) {
    return failure.kind() == ConnectorError::Kind::notFound && failure.text() == folderID;
  } catch (...) {
    return false;
  }
}

}  // namespace

CloudSources::CloudSources(FeatureContext context, const SourceStore* sources, SourceSyncs& syncs,
                           SourceRemoval& removal, std::unique_ptr<CloudAccount> googleDrive,
                           std::unique_ptr<CloudAccount> oneDrive)
    : context_(std::move(context)),
      sourceStore_(sources),
      syncs_(syncs),
      removal_(removal),
      googleDrive_(std::move(googleDrive)),
      oneDrive_(std::move(oneDrive)),
      requests_(context_.executor, context_.network) {}

CloudSources::~CloudSources() = default;

void CloudSources::start(const std::vector<SourceAccount>& rows) {
  for (const auto kind : kKinds) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const SourceAccount& r) { return r.kind == kind; });
    // A drive without a stored row has nothing to resume; it gets its entry once a folder is
    // chosen.
    if (row == rows.end() || !row->id) continue;
    sources_[kind] = CloudSource{*row->id, row->rootFolderID, row->rootPath, false};
    notify(Property::sources);
    // When not signed in, the folder stays listed without a timer, and a later signIn starts both
    // sync and watch.
    if (isReady(kind)) {
      sync(kind);
      watch(kind);
    }
    account(kind).refreshAccountName(false);
  }
}

void CloudSources::showSignIn(SourceKind kind, AppWindow window) {
  const auto state = account(kind).state();
  // There is nothing to prompt for without a configured provider, and a sign-in already running
  // must not be offered again.
  if (state == AccountState::unavailable || state == AccountState::signingIn) return;
  assign(signInPrompt_, std::optional(CloudDialog{kind, window}), Property::signInPrompt);
}

void CloudSources::closeSignIn() { assign(signInPrompt_, std::optional<CloudDialog>(), Property::signInPrompt); }

void CloudSources::showFolderPicker(SourceKind kind, AppWindow window) { setPicker(CloudDialog{kind, window}); }

void CloudSources::closeFolderPicker() { setPicker(std::nullopt); }

void CloudSources::setPicker(std::optional<CloudDialog> picker) {
  assign(folderPicker_, std::move(picker), Property::folderPicker);
}

// The prompt closes before the browser flow starts. Success leads on to syncing or to the folder
// picker, a cancelled sign-in ends silently, and other errors are told.
void CloudSources::signIn(SourceKind kind, AppWindow window) {
  closeSignIn();
  auto& signingIn = account(kind);
  signingIn.signIn([this, kind, window, provider = signingIn.providerName()](std::exception_ptr error) {
    if (!error) {
      // A renewed sign-in resumes a bound folder at once.
      if (const auto found = sources_.find(kind); found != sources_.end() && found->second.folderID) {
        sync(kind);
        watch(kind);
      } else {
        showFolderPicker(kind, window);
      }
      return;
    }
    if (isCancellation(error)) return;
    context_.showAlert("Die Anmeldung bei " + provider + " hat nicht geklappt", userMessage(error, kind));
  });
}

void CloudSources::chooseFolder(SourceKind kind, const std::string& folderID, const std::string& folderPath) {
  const auto& chosen = account(kind);
  const auto service = chosen.serviceName();
  // Checked before the picker closes, so without an index the picker stays as it is.
  if (!sourceStore_) {
    context_.showAlert("Der Ordner bei " + service + " ließ sich nicht einbinden", kNoIndexMessage);
    return;
  }
  closeFolderPicker();
  struct Bound {
    std::int64_t id = 0;
    bool rerooted = false;
  };
  runRequest<std::optional<Bound>>(
      writes_,
      [store = *sourceStore_, kind, folderID, folderPath, name = chosen.accountName(),
       service](std::stop_token) -> std::optional<Bound> {
        const auto row = store.findOrCreateSource(kind, name.value_or(service));
        if (!row.id) return std::nullopt;
        // With folder A stored, choosing B gives true and starts the listing afresh; choosing A
        // again gives false, so the cursor is kept and a running sync goes on.
        const bool rerooted = row.rootFolderID != folderID;
        // A new root clears the cursor: a sync of the old folder still running
        // stores nothing of its listing.
        if (rerooted) store.setSourceRoot(*row.id, folderPath, folderID);
        // An existing row may still carry the service's name or an older account name; without a
        // known name it is left alone.
        if (name) store.renameSource(*row.id, *name);
        return Bound{*row.id, rerooted};
      },
      [this, kind, folderID, folderPath, service](std::optional<Bound> bound, std::exception_ptr error) {
        if (error) {
          context_.showAlert("Der Ordner bei " + service + " ließ sich nicht einbinden", userMessage(error, kind));
          return;
        }
        if (!bound) return;
        if (bound->rerooted) {
          // The old timer goes first, so it cannot start another sync while the old folder's is
          // being cancelled.
          watches_.erase(kind);
          // The new folder's sync waits until the old folder's has ended.
          syncs_.cancelSync(bound->id);
        }
        // Replaced before the new sync starts: a check of the old folder that returns later finds
        // a different folder id and is dropped.
        sources_[kind] = CloudSource{bound->id, folderID, folderPath, false};
        notify(Property::sources);
        sync(kind);
        watch(kind);
      });
}

void CloudSources::folder(SourceKind kind, const std::string& id,
                          std::function<void(std::optional<CloudSupport::Folder>, std::exception_ptr)> done) {
  const auto connector = account(kind).connector(id);
  // Without tokens `done` is called at once, before this method returns, with neither folder nor
  // error; callers must take that pair as "not signed in", not as a failure.
  if (!connector) {
    done(std::nullopt, nullptr);
    return;
  }
  runRequest<std::optional<CloudSupport::Folder>>(
      requests_, [connector, id](std::stop_token stop) { return connector->folder(id, stop); }, std::move(done));
}

void CloudSources::subfolders(SourceKind kind, const std::string& id,
                              std::function<void(Folders, std::exception_ptr)> done) {
  const auto connector = account(kind).connector(id);
  // Here too an empty list without an error can mean that there are no tokens, not just that the
  // folder has no subfolders.
  if (!connector) {
    done({}, nullptr);
    return;
  }
  runRequest<Folders>(
      requests_, [connector, id](std::stop_token stop) { return connector->subfolders(id, stop); }, std::move(done));
}

void CloudSources::disconnect(SourceKind kind) {
  const auto found = sources_.find(kind);
  if (found == sources_.end()) {
    forgetAndSignOut(kind);
    return;
  }
  const auto id = found->second.sourceID;
  // Stops the timer so that no new round begins while the source is being removed; a failed
  // removal starts it again below.
  watches_.erase(kind);
  removal_.remove(id, [this, alive = std::weak_ptr(alive_), kind, id](std::exception_ptr error) {
    // The removal is not one of this object's own tasks, so its answer may come after the object
    // is gone and has to check first.
    if (!alive.lock()) return;
    const auto current = sources_.find(kind);
    // A different source may have been bound to the drive during the removal; its entry must be
    // neither erased nor given a second timer.
    const bool same = current != sources_.end() && current->second.sourceID == id;
    if (error) {
      // Signed out, the photos would stay in the timeline with no way to remove them.
      context_.showAlert(account(kind).serviceName() + " ließ sich nicht trennen", userMessage(error, kind));
      if (same) watch(kind);
      return;
    }
    if (same) {
      sources_.erase(current);
      notify(Property::sources);
    }
    forgetAndSignOut(kind);
  });
}

void CloudSources::forgetAndSignOut(SourceKind kind) {
  // The picker lists folders with the account's tokens, so it closes before they go.
  if (folderPicker_ && folderPicker_->kind == kind) closeFolderPicker();
  account(kind).signOut();
}

bool CloudSources::isReady(SourceKind kind) const {
  const auto found = sources_.find(kind);
  return found != sources_.end() && found->second.folderID && account(kind).state() == AccountState::signedIn;
}

void CloudSources::sync(SourceKind kind) {
  const auto found = sources_.find(kind);
  if (found == sources_.end() || !found->second.folderID) return;
  // A copy, because the main thread may change or erase the entry while the check runs; checked
  // later compares it with the current one.
  const auto entry = found->second;
  auto connector = account(kind).connector(*entry.folderID);
  if (!connector) return;
  requests_.run([this, kind, entry, connector](std::stop_token stop) -> BackgroundTasks::Continuation {
    auto outcome = Check::failed;
    try {
      // An empty answer means the folder is gone, while an exception says nothing about the folder
      // itself, so the two are kept apart.
      outcome = connector->folder(*entry.folderID, stop) ? Check::found : Check::gone;
    } catch (const std::exception& error) {
      // The log line is written for a refused sign-in as well; only the outcome differs.
      outcome = isNotAuthorized(std::current_exception()) ? Check::refused : Check::failed;
      log::info("CloudSources", std::string("folder not checked: ") + error.what());
    }
    return [this, kind, entry, connector, outcome] { checked(kind, entry, connector, outcome); };
  });
}

void CloudSources::checked(SourceKind kind, const CloudSource& entry, std::shared_ptr<const SourceConnector> connector,
                           Check outcome) {
  const auto current = sources_.find(kind);
  // Another folder was chosen, or the drive disconnected, while the check ran:
  // this connector lists the old folder and must not sync the source now.
  const bool same = current != sources_.end() && current->second.sourceID == entry.sourceID &&
                    current->second.folderID == entry.folderID;
  const auto title = account(kind).serviceName() + " ließ sich nicht lesen";
  switch (outcome) {
    case Check::found:
      if (!same) return;
      // The folder is back, for instance out of the trash. Clearing the mark also lets markMissing
      // alert again should it vanish once more.
      if (current->second.missing) {
        current->second.missing = false;
        notify(Property::sources);
      }
      syncs_.runSync(entry.sourceID, std::move(connector), title);
      return;
    case Check::gone:
      if (same) markMissing(kind, current->second);
      return;
    // Applies even when the binding has changed, since a refusal concerns the account and not the
    // folder.
    case Check::refused:
      account(kind).markExpired();
      return;
    case Check::failed:
      // Offline, rate limited, a server error: the sync meets it and reports for itself.
      if (same) syncs_.runSync(entry.sourceID, std::move(connector), title);
      return;
  }
}

void CloudSources::markMissing(SourceKind kind, CloudSource& entry) {
  // The timer repeats the check every three minutes; this return keeps the user from getting the
  // same alert each time.
  if (entry.missing) return;
  entry.missing = true;
  notify(Property::sources);
  const auto service = account(kind).serviceName();
  context_.showAlert("Ordner bei " + service + " nicht gefunden",
                     "„" + entry.folderName.value_or(entry.folderID.value_or("")) +
                         "“ gibt es nicht mehr oder er liegt im Papierkorb. Wähle unter Datei > " +
                         folderOfService(service) + " ändern einen anderen. Die Fotos bleiben bis dahin sichtbar.");
}

// Each round schedules the next, also when the drive is not ready, so syncing resumes by itself
// after a renewed sign-in. Assigning to the drive's slot replaces the earlier timer, which leaves
// one per drive however often this is called.
void CloudSources::watch(SourceKind kind) {
  watches_[kind] = context_.scheduler.schedule(kWatchInterval, [this, kind] {
    if (isReady(kind)) sync(kind);
    watch(kind);
  });
}

void CloudSources::refresh() {
  for (const auto kind : kKinds)
    if (isReady(kind)) sync(kind);
}

// Gives nothing for a source that belongs to neither drive, has no folder or whose account has no
// tokens.
std::shared_ptr<const SourceConnector> CloudSources::connector(std::int64_t sourceID) const {
  for (const auto kind : kKinds) {
    const auto found = sources_.find(kind);
    if (found != sources_.end() && found->second.sourceID == sourceID && found->second.folderID)
      return account(kind).connector(*found->second.folderID);
  }
  return nullptr;
}

// Returns true when the failure was dealt with here, as an expired sign-in or a missing folder,
// and false when there was no error or it is left to the caller.
bool CloudSources::syncEnded(std::int64_t, SourceKind kind, const std::string&, std::exception_ptr error) {
  if (!error) return false;
  if (isNotAuthorized(error)) {
    account(kind).markExpired();
    return true;
  }
  // The folder went after the check before the sync found it: the listing
  // failed without deleting anything, and the user hears of it as from a check.
  const auto current = sources_.find(kind);
  // Compared with the folder bound now, so a late failure of a folder chosen earlier does not mark
  // the new one missing.
  if (current == sources_.end() || !current->second.folderID || !isFolderGone(error, *current->second.folderID))
    return false;
  markMissing(kind, current->second);
  return true;
}

}  // namespace pelvaro
