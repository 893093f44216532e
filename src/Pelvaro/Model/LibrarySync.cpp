#include <algorithm>

#include "Connectors/LocalFolderConnector.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "Pelvaro/Model/Library.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

constexpr auto kPriorityDelay = std::chrono::milliseconds(300);

bool isCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isFolderGone(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ConnectorError& connectorError) {
    return connectorError.kind() == ConnectorError::Kind::notFound;
  } catch (...) {
    return false;
  }
}

}  // namespace

void Library::runLocalFolderSync(std::int64_t sourceID, std::shared_ptr<const SourceConnector> connector,
                                 const std::string& title) {
  runSync(sourceID, std::move(connector), title);
}

void Library::runSync(std::int64_t sourceID, std::shared_ptr<const SourceConnector> connector,
                      const std::string& title) {
  if (!engine_) return;
  const auto taskID = nextSyncTask_++;
  const auto kind = connector->kind();
  // The thread runs to its end before the model goes (~Library joins it), so it
  // may use the engine and hand progress on through the model.
  syncThreads_.emplace(taskID, std::jthread([this, taskID, sourceID, kind, title, connector = std::move(connector),
                                             engine = engine_.get()](std::stop_token stop) {
    std::exception_ptr error;
    try {
      engine->sync(
          sourceID, *connector, [this, sourceID](const SyncEngine::Progress& p) { reportProgress(sourceID, p); },
          stop);
    } catch (...) {
      error = std::current_exception();
    }
    // A failed sync leaves an idle progress behind, whatever happens next.
    if (error && !isCancellation(error)) reportProgress(sourceID, SyncEngine::Progress{});
    onMain([this, taskID, sourceID, kind, title, error] { syncEnded(taskID, sourceID, kind, title, error); });
  }));
  if (!syncTasks_.contains(sourceID)) {
    syncTasks_[sourceID] = taskID;
    notify(Property::syncTasks);
  }
}

void Library::syncEnded(std::uint64_t taskID, std::int64_t sourceID, SourceKind kind, const std::string& title,
                        std::exception_ptr error) {
  // The thread has nothing left to do but return.
  syncThreads_.erase(taskID);
  // A newer sync kept after a cancel stays kept.
  if (auto kept = syncTasks_.find(sourceID); kept != syncTasks_.end() && kept->second == taskID) {
    syncTasks_.erase(kept);
    notify(Property::syncTasks);
  }

  if (!error) {
    if (kind == SourceKind::localFolder) localFolderFailures_.erase(sourceID);
    return;
  }
  if (isCancellation(error)) {
    // A cancelled sync shows no progress. What it reported before it noticed
    // the cancel may have arrived after cancelSync forgot the entry; left there
    // it would show a sync that no longer runs. All of it has been drained by
    // now (the executor keeps order); a newer kept sync keeps its entry.
    if (!syncTasks_.contains(sourceID) && progressBySource_.erase(sourceID) > 0) notify(Property::progressBySource);
    return;
  }
  // A folder that cannot be read is shown as unreachable. A folder that is gone
  // says no more (shares come and go); any other failure (a subfolder that may
  // not be read, a full disk) would otherwise stop the sync unseen, so it is
  // told once, until a sync of the folder succeeds again.
  if (kind == SourceKind::localFolder) {
    setLocalFolderMissing(sourceID, true);
    if (!isFolderGone(error) && !isOfflineError(error) && localFolderFailures_.insert(sourceID).second)
      showAlert(title, userMessage(error, kind));
    return;
  }
  if (isOfflineError(error)) return;
  showAlert(title, userMessage(error, kind));
}

void Library::stopSyncThreads() {
  for (auto& [taskID, thread] : syncThreads_) thread.request_stop();
  syncThreads_.clear();
}

void Library::cancelSync(std::int64_t sourceID) {
  if (auto kept = syncTasks_.find(sourceID); kept != syncTasks_.end()) {
    if (auto thread = syncThreads_.find(kept->second); thread != syncThreads_.end()) thread->second.request_stop();
    syncTasks_.erase(kept);
    notify(Property::syncTasks);
  }
  if (progressBySource_.erase(sourceID) > 0) notify(Property::progressBySource);
}

void Library::refreshAllSources() {
  std::vector<std::int64_t> folders;
  for (const auto& folder : localFolders_) folders.push_back(folder.id);
  for (auto id : folders) readLocalFolder(id);
}

std::shared_ptr<const SourceConnector> Library::connector(std::int64_t sourceID) const {
  if (auto url = localFolderURLs_.find(sourceID); url != localFolderURLs_.end())
    return std::make_shared<LocalFolderConnector>(url->second);
  return nullptr;
}

void Library::setThumbnailVisible(std::int64_t assetID, bool visible) {
  std::erase(visibleWaiting_, assetID);
  if (visible) visibleWaiting_.push_back(assetID);
  // Each report replaces the pending hand-over, so a burst of scrolling reaches
  // the engine once, after it settles.
  priorityTask_ = scheduler_.schedule(kPriorityDelay, [this] {
    if (!engine_) return;
    const std::vector<std::int64_t> newestFirst(visibleWaiting_.rbegin(), visibleWaiting_.rend());
    engine_->setPriority(newestFirst);
  });
}

}  // namespace pelvaro
