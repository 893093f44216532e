#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/ProgressStream.h"
#include "SyncEngine/SyncEngine.h"

namespace pelvaro {

enum class SyncProperty { progressBySource, syncTasks };

// A sync that succeeded but could not read some folders of its source (the
// engine's Report): handed to the end handler in place of an error, so that
// the source can say so.
class UnreadFoldersNotice : public std::runtime_error {
 public:
  explicit UnreadFoldersNotice(std::vector<std::string> folders)
      : std::runtime_error("unread folders"), folders_(std::move(folders)) {}
  const std::vector<std::string>& folders() const { return folders_; }

 private:
  std::vector<std::string> folders_;
};

// The hand-off from the sources to the sync engine: every sync runs on a thread
// of its own, its progress comes back to the main thread per source, and its
// outcome goes to the handler the owner gives. Also hands the photos on screen
// to the engine, so that their thumbnails come first.
class SourceSyncs final : public Observable<SyncProperty> {
 public:
  // Told on the main thread of every sync that ended: `error` is empty when it
  // succeeded, an UnreadFoldersNotice when it succeeded without reading every
  // folder. A cancelled sync is not told.
  using EndHandler =
      std::function<void(std::int64_t sourceID, SourceKind kind, const std::string& title, std::exception_ptr error)>;

  // Without an engine no sync starts.
  SourceSyncs(FeatureContext context, SyncEngine* engine, EndHandler ended);
  // Stops every sync and waits for them to end: they write to the index.
  ~SourceSyncs();

  // Syncs a source on a thread of its own. A sync asked for while one of the
  // source runs costs one short call: the engine runs one more round. The first
  // sync of a source is kept so that it can be cancelled. `title` heads the
  // alert of a failure.
  void runSync(std::int64_t sourceID, std::shared_ptr<const SourceConnector> connector, const std::string& title);
  // Stops every sync of the source and forgets its progress. Until they have
  // ended, a new sync of the source waits (it would otherwise become one more
  // round of the stopped sync, with that sync's connector); `whenStopped` runs
  // on the main thread once they have, at once when none runs.
  void cancelSync(std::int64_t sourceID, std::function<void()> whenStopped = {});
  // A sync of the source is kept (observable as Property::syncTasks).
  bool isSyncing(std::int64_t sourceID) const { return syncTasks_.contains(sourceID); }
  // Sync threads that have not handed back their outcome yet, kept or not.
  std::size_t runningSyncCount() const { return threadSources_.size(); }

  const std::map<std::int64_t, SyncEngine::Progress>& progressBySource() const { return progressBySource_; }
  // Any thread: hands one source's progress to the main thread.
  void reportProgress(std::int64_t sourceID, const SyncEngine::Progress& progress);
  // The combined progress of all sources and the status line for it.
  SyncEngine::Progress combinedProgress() const;
  std::string statusText(std::int64_t photoCount) const;

  // Grid cells report when they come on screen and leave it, in the grid's
  // order; 0.3 s after the last report the engine gets the photos on screen in
  // that order, so that the first screen fills from its top.
  void setThumbnailVisible(std::int64_t assetID, bool visible);

 private:
  void drainProgress();
  bool hasThreads(std::int64_t sourceID) const;
  void syncEnded(std::uint64_t taskID, std::int64_t sourceID, SourceKind kind, const std::string& title,
                 std::exception_ptr error);

  FeatureContext context_;
  SyncEngine* engine_;
  EndHandler ended_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::map<std::int64_t, SyncEngine::Progress> progressBySource_;
  std::shared_ptr<ProgressStream> progressStream_ = std::make_shared<ProgressStream>();
  // Every sync that has not handed back its outcome, kept or not.
  std::map<std::uint64_t, std::uint64_t> syncJobs_;      // task id -> its work in `syncThreads_`
  std::map<std::int64_t, std::uint64_t> syncTasks_;      // source id -> kept task id
  std::map<std::uint64_t, std::int64_t> threadSources_;  // task id -> source id
  // Sources whose stopped syncs have not ended yet, with what waits for them.
  struct Stopping {
    std::vector<std::function<void()>> whenStopped;
    std::shared_ptr<const SourceConnector> nextConnector;  // the sync asked for meanwhile
    std::string nextTitle;
  };
  std::map<std::int64_t, Stopping> stopping_;
  std::uint64_t nextSyncTask_ = 0;
  std::vector<std::int64_t> visibleWaiting_;
  TimerHandle priorityTask_;
  // A thread for every sync that runs at once; they stay for the next syncs.
  // Last: its syncs are stopped and joined before anything they use goes.
  BackgroundTasks syncThreads_{context_.executor, nullptr, BackgroundPool::unlimited};
};

}  // namespace pelvaro
