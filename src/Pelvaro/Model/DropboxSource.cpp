/*
 * Keeps one Dropbox folder bound to a source row, synced and watched for changes. Starting,
 * signing in and choosing a folder lead to a sync, which first looks the folder up and follows it
 * if it has moved, and to a watch loop that alternates long polls with waits. Requests and index
 * writes run in the background and hand their results to continuations that change the shared
 * state. Because the binding or the loop may have changed by then, late results are compared with
 * the current source or loop id before they are used.
 */
#include "Pelvaro/Model/DropboxSource.h"

#include <algorithm>
#include <cmath>

#include "Connectors/ConnectorError.h"
#include "Connectors/ServiceErrors.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/SourceStore.h"
#include "Platform/Cancellation.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr const char* kDropboxReadTitle = "Dropbox ließ sich nicht lesen";
constexpr const char* kUpdateTitle = "Der Dropbox-Ordner ließ sich nicht aktualisieren";
// While the row has no cursor, the loop asks for a sync and looks for the cursor again after this
// wait.
constexpr auto kNoCursorWait = std::chrono::seconds(30);
constexpr auto kFailedPollWait = std::chrono::seconds(60);
// Added to the back-off that Dropbox asks for, not used in its place.
constexpr auto kAfterChangesWait = std::chrono::seconds(5);
// Seconds; a larger back-off of the answer is taken as this (it would not fit the clock).
constexpr double kLongestBackoff = 24 * 3600;

// A refusal of Dropbox in its own words (409); `rootMoved` for the root gone.
std::optional<DropboxError::Kind> dropboxError(std::exception_ptr error) {
  // Rethrowing is the way to see the type behind the pointer. The pointer must not be null; both
  // callers test it first.
  try {
    std::rethrow_exception(error);
  } catch (const DropboxError& dropbox) {
    return dropbox.kind();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

DropboxSource::DropboxSource(FeatureContext context, const SourceStore* sources, SourceSyncs& syncs,
                             SourceRemoval& removal, std::unique_ptr<DropboxAccount> account)
    : context_(std::move(context)),
      sources_(sources),
      syncs_(syncs),
      removal_(removal),
      account_(std::move(account)),
      requests_(context_.executor, context_.network) {}

DropboxSource::~DropboxSource() {
  // Destroying a stop source does not request a stop, so a long poll in flight has to be told
  // here.
  if (watch_) watch_->stop.request_stop();
}

void DropboxSource::start(const std::vector<SourceAccount>& rows) {
  for (const auto& row : rows) {
    // A row without an id cannot be synced and is passed over; the first usable Dropbox row wins.
    if (row.kind != SourceKind::dropbox || !row.id) continue;
    assign(sourceID_, row.id, Property::sourceID);
    // A row without a root path counts as bound to "", the whole Dropbox. An empty optional would
    // mean that no folder is bound.
    assign(folder_, std::optional(row.rootPath.value_or("")), Property::folder);
    assign(folderID_, row.rootFolderID, Property::folderID);
    break;
  }
  if (sourceID_ && account_->state() == AccountState::signedIn) {
    sync(false);
    watch();
  }
  account_->refreshAccountName(false);
}

void DropboxSource::showSignIn(AppWindow window) {
  const auto state = account_->state();
  if (state == AccountState::unavailable || state == AccountState::signingIn) return;
  assign(signInPrompt_, std::optional(window), Property::signInPrompt);
}

void DropboxSource::closeSignIn() { assign(signInPrompt_, std::optional<AppWindow>(), Property::signInPrompt); }

void DropboxSource::showFolderPicker(AppWindow window) {
  assign(folderPicker_, std::optional(window), Property::folderPicker);
}

void DropboxSource::closeFolderPicker() { assign(folderPicker_, std::optional<AppWindow>(), Property::folderPicker); }

void DropboxSource::signIn(AppWindow window) {
  closeSignIn();
  account_->signIn([this, window](std::exception_ptr error) {
    if (!error) {
      // A source that stayed bound while the sign-in had expired goes on at once.
      if (sourceID_ && folder_) {
        sync(false);
        watch();
      } else {
        showFolderPicker(window);
      }
      return;
    }
    if (isCancellation(error)) return;
    context_.showAlert("Die Anmeldung bei Dropbox hat nicht geklappt", userMessage(error, SourceKind::dropbox));
  });
}

void DropboxSource::chooseFolder(const std::string& picked) {
  if (!sources_) {
    context_.showAlert("Der Dropbox-Ordner ließ sich nicht einbinden", kNoIndexMessage);
    return;
  }
  closeFolderPicker();
  const auto path = DropboxConnector::normalizedPath(picked);
  // The whole Dropbox has no folder id to look up, and without tokens no lookup is possible. Both
  // cases bind by path at once.
  const auto whole = path.empty() ? nullptr : account_->connector("");
  if (!whole) {
    bind(path, std::nullopt);
    return;
  }
  requests_.run([this, whole, path](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::optional<std::string> id;
    try {
      if (const auto found = whole->folder(path, stop)) id = found->folderID;
    } catch (const std::exception& error) {
      // Bound by path alone; the check before each sync looks again.
      log::info("DropboxSource", std::string("folder id not found: ") + error.what());
    }
    return [this, path, id] { bind(path, id); };
  });
}

// Writes the row first and takes the folder over in memory only after the write has succeeded, so
// on an error the previous folder stays bound here.
void DropboxSource::bind(const std::string& path, const std::optional<std::string>& foundID) {
  struct Bound {
    std::int64_t id = 0;
    std::optional<std::string> folderID;
  };
  runRequest<std::optional<Bound>>(
      writes_,
      [store = *sources_, path, foundID, name = account_->accountName(),
       bound = folder_.has_value()](std::stop_token) -> std::optional<Bound> {
        const auto row = store.findOrCreateSource(SourceKind::dropbox, name.value_or("Dropbox"));
        if (!row.id) return std::nullopt;
        Bound result{*row.id, foundID};
        // A new root clears the cursor: a sync of the old one still running
        // stores nothing of its listing.
        if (!row.rootPath || *row.rootPath != path || !bound) {
          // Taken for a row without a root, for another path, or when no folder was bound at the
          // time of the call. With "/a" bound and "/a" picked again it is skipped and the cursor
          // survives; picking "/b" comes here.
          store.setSourceRoot(*row.id, path, foundID);
        } else if (foundID) {
          store.setRootFolderID(*row.id, foundID);
        } else {
          // Same folder, but the lookup gave no id: the id already in the row is carried back, so
          // that memory does not lose it.
          result.folderID = row.rootFolderID;
        }
        if (name) store.renameSource(*row.id, *name);
        return result;
      },
      [this, path](std::optional<Bound> bound, std::exception_ptr error) {
        if (error) {
          context_.showAlert("Der Dropbox-Ordner ließ sich nicht einbinden", failureMessage(error, "DropboxSource"));
          return;
        }
        if (!bound) return;
        // The old sync and watch loop use connectors made for the previous folder, so they end
        // before the new path is set and the new ones start.
        stopSync(bound->id);
        assign(sourceID_, std::optional(bound->id), Property::sourceID);
        assign(folder_, std::optional(path), Property::folder);
        assign(folderID_, bound->folderID, Property::folderID);
        assign(folderMissing_, false, Property::folderMissing);
        sync(false);
        watch();
      });
}

void DropboxSource::subfolders(const std::string& path, std::function<void(Folders, std::exception_ptr)> done) {
  const auto whole = account_->connector("");
  if (!whole) {
    // Without tokens the answer comes before this method returns.
    done({}, nullptr);
    return;
  }
  runRequest<Folders>(
      requests_, [whole, path](std::stop_token stop) { return whole->subfolders(path, stop); }, std::move(done));
}

// With afterFolderError set, the sync that follows does not start another one if the root is
// reported gone again. This keeps syncEnded from repeating check and sync endlessly.
void DropboxSource::sync(bool afterFolderError) {
  checkFolder([this, afterFolderError](bool goAhead) {
    if (goAhead) runSync(!afterFolderError);
  });
}

void DropboxSource::runSync(bool recheckFolder) {
  // The check may have changed or dropped the folder.
  if (!sourceID_ || !folder_) return;
  auto connector = account_->connector(*folder_);
  if (!connector) return;
  // Kept as a member because syncEnded, which decides by it, is not told how the sync was started.
  // It is set before the sync begins, so that even an early end reads the right value.
  recheckFolder_ = recheckFolder;
  syncs_.runSync(*sourceID_, std::move(connector), kDropboxReadTitle);
}

// Tells done whether a sync may go ahead: false when nothing is bound, tokens are missing or the
// folder is gone. It may call done before returning, so callers must not count on a delay.
void DropboxSource::checkFolder(std::function<void(bool)> done) {
  if (!sources_ || !sourceID_ || !folder_) {
    done(false);
    return;
  }
  // The root of the Dropbox can neither move nor disappear, so no request is spent on it.
  if (folder_->empty()) {
    done(true);
    return;
  }
  const auto whole = account_->connector("");
  if (!whole) {
    done(false);
    return;
  }
  // Dropbox takes a folder id in place of a path: a moved folder is found by it.
  const auto lookup = folderID_.value_or(*folder_);
  requests_.run([this, whole, lookup, done = std::move(done)](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::optional<DropboxConnector::Folder> found;
    bool failed = false;
    try {
      found = whole->folder(lookup, stop);
    } catch (const std::exception& error) {
      log::info("DropboxSource", std::string("folder not checked: ") + error.what());
      failed = true;
    }
    return [this, found, failed, done] { folderChecked(found, failed, done); };
  });
}

// Turns the lookup into a decision: a failed one lets the sync go ahead, a missing folder stops
// it, and a found one may first update the row. A folder found unchanged needs no write.
void DropboxSource::folderChecked(const std::optional<DropboxConnector::Folder>& found, bool failed,
                                  const std::function<void(bool)>& done) {
  // Disconnected meanwhile.
  if (!sourceID_ || !folder_) {
    done(false);
    return;
  }
  // A failed lookup, such as one without a network, does not prove that the folder is gone.
  // folderMissing_ therefore keeps its value.
  if (failed) {
    done(true);
    return;
  }
  if (!found) {
    // The flag limits the alert to the first check that misses the folder. Finding it again clears
    // the flag, so a later loss is told anew.
    if (!folderMissing_) {
      assign(folderMissing_, true, Property::folderMissing);
      context_.showAlert("Dropbox-Ordner nicht gefunden",
                         "„" + *folder_ +
                             "“ gibt es in deiner Dropbox nicht mehr. Wähle unter Datei > Dropbox-Ordner ändern den "
                             "neuen Ort. Fotos, die du nur verschoben hast, behalten ihre Vorschaubilder.");
    }
    done(false);
    return;
  }
  assign(folderMissing_, false, Property::folderMissing);
  const auto id = *sourceID_;
  // A folder bound by path alone gets its id at the first successful check; from then on it can be
  // followed when it moves.
  const bool learnsID = !folderID_ && found->folderID;
  const auto folderID = learnsID ? found->folderID : folderID_;
  // Example: "/a" is bound with an id and the lookup by that id returns "/b". The row's root
  // becomes "/b", the id stays, and the user is told of the move.
  const bool moved = found->path != *folder_;
  if (!learnsID && !moved) {
    done(true);
    return;
  }
  // Moved or renamed in Dropbox: the found path becomes the root, listed from
  // scratch; the photos keep their rows, since their ids are Dropbox file ids.
  if (moved) stopSync(id);
  runRequest<bool>(
      writes_,
      [store = *sources_, id, learnsID, moved, path = found->path, folderID](std::stop_token) {
        if (learnsID) store.setRootFolderID(id, folderID);
        if (moved) store.setSourceRoot(id, path, folderID);
        return true;
      },
      [this, id, learnsID, moved, path = found->path, folderID, done](bool, std::exception_ptr error) {
        if (error) {
          context_.showAlert(kUpdateTitle, failureMessage(error, "DropboxSource"));
          done(false);
          return;
        }
        // Disconnected or bound elsewhere meanwhile.
        if (sourceID_ != id || !folder_) {
          done(false);
          return;
        }
        if (learnsID) assign(folderID_, folderID, Property::folderID);
        if (moved) {
          const auto old = *folder_;
          // The new path has to be in place before watch() and done(true), since the loop and the
          // sync both build their connectors from folder_.
          assign(folder_, std::optional(path), Property::folder);
          context_.showAlert("Dropbox-Ordner umgezogen",
                             "„" + old + "“ liegt jetzt unter „" + path +
                                 "“. Pelvaro folgt ihm; die Vorschaubilder bleiben erhalten.");
          watch();
        }
        done(true);
      });
}

// Leaves no loop or sync working on the old root. An answer that still arrives from the loop is
// dropped, because its id no longer matches.
void DropboxSource::stopSync(std::int64_t sourceID) {
  stopWatch();
  syncs_.cancelSync(sourceID);
}

void DropboxSource::disconnect() {
  if (!sourceID_) {
    forgetFolderAndSignOut();
    return;
  }
  const auto id = *sourceID_;
  // Stopped before the removal, so that no reported change starts a sync of a source that is being
  // removed. If the removal fails, the loop is started again below.
  stopWatch();
  removal_.remove(id, [this, alive = std::weak_ptr(alive_), id](std::exception_ptr error) {
    // The removal can end after this object is gone; members may be touched only while alive_
    // still exists.
    if (!alive.lock()) return;
    if (error) {
      // Signed out, the photos would stay in the timeline with no way to remove them.
      context_.showAlert("Dropbox ließ sich nicht trennen", userMessage(error, SourceKind::dropbox));
      if (sourceID_ == id) watch();
      return;
    }
    if (sourceID_ == id) assign(sourceID_, std::optional<std::int64_t>(), Property::sourceID);
    forgetFolderAndSignOut();
  });
}

// Clearing the folder also makes checks still under way end with false, as folderChecked finds
// nothing bound.
void DropboxSource::forgetFolderAndSignOut() {
  assign(folder_, std::optional<std::string>(), Property::folder);
  assign(folderID_, std::optional<std::string>(), Property::folderID);
  assign(folderMissing_, false, Property::folderMissing);
  closeFolderPicker();
  account_->signOut();
}

void DropboxSource::refresh() {
  if (sourceID_ && account_->state() == AccountState::signedIn) sync(false);
}

std::shared_ptr<const SourceConnector> DropboxSource::connector(std::int64_t sourceID) const {
  // An empty sourceID_ equals no id, so this also covers the time when nothing is bound.
  if (sourceID_ != sourceID || !folder_) return nullptr;
  return account_->connector(*folder_);
}

// Returns true when the error has been dealt with here and false to leave it to the caller. A
// refused sign-in is handled only in part: the account is marked expired and watching ends, yet
// the result is still false.
bool DropboxSource::syncEnded(std::int64_t, SourceKind, const std::string&, std::exception_ptr error) {
  if (!error) return false;
  if (dropboxError(error) == DropboxError::Kind::rootMoved) {
    // First report of a lost root: sync(true) looks the folder up by its id and reads it at its
    // new place. If that sync reports the same, recheckFolder_ is false and only the check runs,
    // which can record a move or mark the folder missing without syncing again.
    if (recheckFolder_) {
      if (sourceID_) sync(true);
    } else {
      checkFolder([](bool) {});
    }
    return true;
  }
  if (isNotAuthorized(error)) {
    account_->markExpired();
    stopWatch();
  }
  return false;
}

// The watch loop: a long poll on a thread of its own, the waits on the scheduler.

void DropboxSource::watch() {
  stopWatch();
  if (!sources_ || !sourceID_ || !folder_) return;
  auto connector = account_->connector(*folder_);
  if (!connector) return;
  // Each loop gets a fresh number. Answers and timers carry the number they were started with, so
  // those of an earlier loop are ignored even if the same source is watched again.
  watch_.emplace(Watch{++nextWatch_, *sourceID_, std::move(connector), {}, {}});
  notify(Property::watching);
  watchHead(watch_->id);
}

void DropboxSource::stopWatch() {
  if (!watch_) return;
  // The request holds a token of this stop source, which stays valid after the reset. The stop
  // must be requested first, because the reset alone would leave the poll running.
  watch_->stop.request_stop();
  watch_.reset();
  notify(Property::watching);
}

// One round of the loop: reads the stored cursor and, if there is one, waits in a long poll for
// changes after it. Reading it anew each round picks up the cursor that the latest sync stored.
void DropboxSource::watchHead(std::uint64_t id) {
  if (!watch_ || watch_->id != id) return;
  requests_.run([this, id, store = *sources_, sourceID = watch_->sourceID, connector = watch_->connector,
                 loopStop = watch_->stop.get_token()](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::optional<std::string> cursor;
    try {
      // A cursor that cannot be read is treated like a missing one: a sync is asked for and the
      // next round follows after 30 s.
      cursor = store.syncCursor(sourceID);
    } catch (const std::exception& error) {
      log::warning("DropboxSource", std::string("cursor not read: ") + error.what());
    }
    if (!cursor) {
      return [this, id] {
        if (!watch_ || watch_->id != id) return;
        // Never listed, or a new root: a sync stores the cursor to wait on.
        if (sourceID_) sync(false);
        watchWait(id, kNoCursorWait);
      };
    }
    // The poll takes a single token, but both the request's owner and the loop must be able to end
    // it. Either stop is passed on to this source, which is declared first so that it outlives the
    // two callbacks.
    std::stop_source either;
    std::stop_callback byOwner(stop, [&] { either.request_stop(); });
    std::stop_callback byLoop(loopStop, [&] { either.request_stop(); });
    std::optional<DropboxConnector::LongpollResult> answer;
    std::exception_ptr error;
    try {
      answer = connector->longpoll(*cursor, either.get_token());
    } catch (...) {
      // Caught whatever its type, so that the continuation can tell a cancel from a refusal or a
      // network failure.
      error = std::current_exception();
    }
    return [this, id, answer, error] { watchAnswered(id, answer, error); };
  });
}

void DropboxSource::watchAnswered(std::uint64_t id, const std::optional<DropboxConnector::LongpollResult>& answer,
                                  std::exception_ptr error) {
  // A stopped loop's request, also one that ended in another error than a cancel.
  if (!watch_ || watch_->id != id) return;
  if (error) {
    // No wait is scheduled after a cancel, so the loop goes no further.
    if (isCancellation(error)) return;
    // Dropbox refuses the cursor (409, a reset): polling it again would fail
    // every minute until some other sync stored a new one. A listing from
    // scratch stores a fresh cursor.
    if (dropboxError(error) && sourceID_ && folder_) {
      // Storing the same root again is what clears the refused cursor; path and folder id stay as
      // they are.
      runRequest<bool>(
          writes_,
          [store = *sources_, sourceID = *sourceID_, folder = *folder_, folderID = folderID_](std::stop_token) {
            try {
              store.setSourceRoot(sourceID, folder, folderID);
              return true;
            } catch (const std::exception& failure) {
              log::warning("DropboxSource", std::string("cursor not reset: ") + failure.what());
              return false;
            }
          },
          [this, sourceID = *sourceID_](bool reset, std::exception_ptr) {
            // Without a successful reset the refused cursor would still be in the row, and by now
            // another source may be bound or none.
            if (reset && sourceID_ == sourceID) sync(false);
          });
    }
    // Other failures come straight here. After a refused cursor the wait starts without waiting
    // for the reset, and the next round reads whatever cursor is stored by then.
    watchWait(id, kFailedPollWait);
    return;
  }
  if (answer->changes && sourceID_) sync(false);
  Scheduler::Duration wait{0};
  // Back-offs that are missing, not finite or not positive count as none, since rounding a value
  // that is not finite has no defined result. Example: a back-off of 2.5 with changes gives 2500
  // ms plus 5 s, so 7.5 s in all; 100000 is cut to 86400 s.
  if (answer->backoff && std::isfinite(*answer->backoff) && *answer->backoff > 0)
    wait += Scheduler::Duration(std::llround(std::min(*answer->backoff, kLongestBackoff) * 1000));
  if (answer->changes) wait += kAfterChangesWait;
  if (wait.count() > 0) {
    watchWait(id, wait);
  } else {
    // With no changes and no back-off the next poll starts at once; the poll itself does the
    // waiting, so this does not spin.
    watchHead(id);
  }
}

// Needs a running loop, since watch_ is dereferenced; the callers check that first. The timer goes
// through watchHead, which compares the id again, so one that fires for a stopped loop does
// nothing.
void DropboxSource::watchWait(std::uint64_t id, Scheduler::Duration duration) {
  watch_->wait = context_.scheduler.schedule(duration, [this, id] { watchHead(id); });
}

}  // namespace pelvaro
