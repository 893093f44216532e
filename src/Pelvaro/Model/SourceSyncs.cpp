#include "Pelvaro/Model/SourceSyncs.h"

#include <algorithm>

#include "Pelvaro/Model/LibraryStatus.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

constexpr auto kPriorityDelay = std::chrono::milliseconds(300);

}  // namespace

SourceSyncs::SourceSyncs(FeatureContext context, SyncEngine* engine, EndHandler ended)
    : context_(std::move(context)), engine_(engine), ended_(std::move(ended)) {}

// `syncThreads_` goes first: it stops the syncs and joins their threads.
SourceSyncs::~SourceSyncs() { *alive_ = false; }

void SourceSyncs::runSync(std::int64_t sourceID, std::shared_ptr<const SourceConnector> connector,
                          const std::string& title) {
  if (!engine_) return;
  if (auto waiting = stopping_.find(sourceID); waiting != stopping_.end()) {
    waiting->second.nextConnector = std::move(connector);
    waiting->second.nextTitle = title;
    return;
  }
  const auto taskID = nextSyncTask_++;
  threadSources_[taskID] = sourceID;
  const auto kind = connector->kind();
  // The sync runs to its end before the syncs go (their destructor joins its
  // thread), so it may use the engine and hand progress on through this object.
  syncJobs_[taskID] = syncThreads_.run([this, taskID, sourceID, kind, title, connector = std::move(connector),
                                        engine = engine_](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::exception_ptr error;
    std::optional<SyncEngine::Report> report;
    try {
      report = engine->sync(
          sourceID, *connector, [this, sourceID](const SyncEngine::Progress& p) { reportProgress(sourceID, p); }, stop);
    } catch (...) {
      error = std::current_exception();
    }
    // A failed sync leaves an idle progress behind, whatever happens next.
    if (error && !isCancellation(error)) reportProgress(sourceID, SyncEngine::Progress{});
    if (report && !report->unreadFolders.empty())
      error = std::make_exception_ptr(UnreadFoldersNotice(report->unreadFolders));
    return [this, taskID, sourceID, kind, title, error = std::move(error)] {
      syncEnded(taskID, sourceID, kind, title, error);
    };
  });
  if (!syncTasks_.contains(sourceID)) {
    syncTasks_[sourceID] = taskID;
    notify(Property::syncTasks);
  }
}

void SourceSyncs::syncEnded(std::uint64_t taskID, std::int64_t sourceID, SourceKind kind, const std::string& title,
                            std::exception_ptr error) {
  syncJobs_.erase(taskID);
  threadSources_.erase(taskID);
  if (auto waiting = stopping_.find(sourceID); waiting != stopping_.end() && !hasThreads(sourceID)) {
    auto stopped = std::move(waiting->second);
    stopping_.erase(waiting);
    for (auto& action : stopped.whenStopped) action();
    if (stopped.nextConnector) runSync(sourceID, std::move(stopped.nextConnector), stopped.nextTitle);
  }
  // A newer sync kept after a cancel stays kept.
  if (auto kept = syncTasks_.find(sourceID); kept != syncTasks_.end() && kept->second == taskID) {
    syncTasks_.erase(kept);
    notify(Property::syncTasks);
  }

  if (error && isCancellation(error)) {
    // A cancelled sync shows no progress. What it reported before it noticed
    // the cancel may have arrived after cancelSync forgot the entry; left there
    // it would show a sync that no longer runs. All of it has been drained by
    // now (the executor keeps order); a newer kept sync keeps its entry.
    if (!syncTasks_.contains(sourceID) && progressBySource_.erase(sourceID) > 0) notify(Property::progressBySource);
    return;
  }
  ended_(sourceID, kind, title, error);
}

bool SourceSyncs::hasThreads(std::int64_t sourceID) const {
  return std::any_of(threadSources_.begin(), threadSources_.end(),
                     [&](const auto& entry) { return entry.second == sourceID; });
}

void SourceSyncs::cancelSync(std::int64_t sourceID, std::function<void()> whenStopped) {
  for (const auto& [taskID, source] : threadSources_)
    if (source == sourceID) syncThreads_.stop(syncJobs_.at(taskID));
  if (syncTasks_.erase(sourceID) > 0) notify(Property::syncTasks);
  if (progressBySource_.erase(sourceID) > 0) notify(Property::progressBySource);
  if (!hasThreads(sourceID)) {
    if (whenStopped) whenStopped();
    return;
  }
  auto& waiting = stopping_[sourceID];
  // A sync asked for before this cancel is cancelled too.
  waiting.nextConnector.reset();
  if (whenStopped) waiting.whenStopped.push_back(std::move(whenStopped));
}

void SourceSyncs::reportProgress(std::int64_t sourceID, const SyncEngine::Progress& progress) {
  std::weak_ptr<bool> alive = alive_;
  progressStream_->push(sourceID, progress, context_.executor, [this, alive] {
    if (auto token = alive.lock(); token && *token) drainProgress();
  });
}

void SourceSyncs::drainProgress() {
  for (auto& [sourceID, progress] : progressStream_->takeAll()) {
    // Every stored value notifies, also an unchanged one.
    progressBySource_[sourceID] = progress;
    notify(Property::progressBySource);
  }
}

SyncEngine::Progress SourceSyncs::combinedProgress() const {
  std::vector<SyncEngine::Progress> values;
  for (const auto& [id, progress] : progressBySource_) values.push_back(progress);
  return pelvaro::combinedProgress(values);
}

std::string SourceSyncs::statusText(std::int64_t photoCount) const {
  return pelvaro::statusText(combinedProgress(), photoCount, displayLocale());
}

void SourceSyncs::setThumbnailVisible(std::int64_t assetID, bool visible) {
  std::erase(visibleWaiting_, assetID);
  if (visible) visibleWaiting_.push_back(assetID);
  // Each report replaces the pending hand-over, so a burst of scrolling reaches
  // the engine once, after it settles.
  priorityTask_ = context_.scheduler.schedule(kPriorityDelay, [this] {
    if (engine_) engine_->setPriority(visibleWaiting_);
  });
}

}  // namespace pelvaro
