#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "Pelvaro/Model/FolderChooser.h"
#include "Pelvaro/Model/LocalFolder.h"
#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/ProgressStream.h"
#include "Pelvaro/Model/Scheduler.h"
#include "Pelvaro/Model/ThumbnailLoader.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Configuration.h"
#include "Platform/FolderBookmark.h"
#include "Platform/MountInfo.h"
#include "Platform/SettingsStore.h"
#include "SyncEngine/SyncEngine.h"

namespace pelvaro {

// The one model of the application. It opens the index, owns the sync engine,
// keeps the timeline of the current filter and the progress of every source,
// and reports failures as alerts. Every member runs on the main thread; work
// elsewhere hands its results back through the injected executor, and timers
// come from the injected scheduler. Views learn of changes through observers.
class Library {
 public:
  struct Alert {
    std::string id;  // fresh for every alert
    std::string title;
    std::string message;
  };

  // The observable properties; an observer is told which one changed.
  enum class Property {
    filter,
    collapsesSimilar,
    sections,
    photoCount,
    hasLoaded,
    started,
    progressBySource,
    alert,
    changeCount,
    recognizesFaces,
    syncTasks,
    localFolders,
    sourceSummaries,
    albums,
    persons,
    hiddenCount,
    duplicateCount,
  };
  using Observer = std::function<void(Property)>;

  // What the model needs from its surroundings; `standard` fills in the real
  // folders and the index file, tests replace what they must.
  struct Environment {
    MainExecutor* executor = nullptr;
    Scheduler* scheduler = nullptr;
    SettingsStore* settings = nullptr;
    Configuration configuration;
    // An in-memory index, and start() does nothing (PELVARO_TEST_MODE set).
    bool testMode = false;
    std::function<std::shared_ptr<Database>()> openDatabase;
    std::function<ThumbnailCache()> openThumbnails;
    // The folder of fetched originals, emptied at every launch.
    std::function<std::filesystem::path()> originalsDirectory;
    // Asks the user for folders to add; without one, adding through the
    // chooser does nothing.
    FolderChooser* folderChooser = nullptr;
    // Whether a folder lies on a network share (read less often).
    std::function<bool(const std::filesystem::path&)> isNetworkVolume = pelvaro::isNetworkVolume;
    // The mounted volumes now: a folder whose volume is no longer mounted is missing.
    std::function<std::vector<MountEntry>()> mounts = pelvaro::currentMounts;

    static Environment standard(MainExecutor& executor, Scheduler& scheduler, SettingsStore& settings,
                                Configuration configuration);
  };

  explicit Library(Environment environment);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Starts the timeline and sidebar observations and the progress consumer,
  // and reads the sources, once. Does nothing without an index or in test mode.
  void start();

  int addObserver(Observer observer);
  void removeObserver(int token);

  const TimelineFilter& filter() const { return filter_; }
  void setFilter(const TimelineFilter& filter);
  bool collapsesSimilar() const { return collapsesSimilar_; }
  void setCollapsesSimilar(bool collapses);
  bool recognizesFaces() const { return recognizesFaces_; }
  void setRecognizesFaces(bool recognizes);

  const std::vector<TimelineSection>& sections() const { return sections_; }
  std::int64_t photoCount() const { return photoCount_; }
  bool hasLoaded() const { return hasLoaded_; }
  bool started() const { return started_; }
  const std::map<std::int64_t, SyncEngine::Progress>& progressBySource() const { return progressBySource_; }
  std::int64_t changeCount() const { return changeCount_; }

  const std::optional<Alert>& alert() const { return alert_; }
  // Always notifies: two alerts are never the same.
  void setAlert(std::optional<Alert> alert);
  void showAlert(const std::string& title, const std::string& message);

  // Absent when the database could not be opened.
  const std::optional<AssetIndex>& index() const { return index_; }
  SyncEngine* engine() const { return engine_.get(); }
  const ThumbnailCache& thumbnailCache() const { return *thumbnailCache_; }
  // Absent when the face-crop folder could not be made; crops then come from
  // the thumbnail store.
  const std::optional<ThumbnailCache>& faceCropCache() const { return faceCropCache_; }
  const std::filesystem::path& thumbnailDirectory() const { return thumbnailCache_->directory(); }
  // The grid's pictures (over the thumbnail store) and the faces' pictures (over
  // the face-crop store, or the thumbnail store when there is none).
  ThumbnailLoader& thumbnails() { return *thumbnails_; }
  ThumbnailLoader& faceCrops() { return *faceCrops_; }
  SettingsStore& settings() { return settings_; }

  // The combined progress of all sources and the status line for it.
  SyncEngine::Progress combinedProgress() const;
  std::string statusText() const;

  // Any thread: hands one source's progress to the main thread.
  void reportProgress(std::int64_t sourceID, const SyncEngine::Progress& progress);

  // MARK: Source syncs

  // Syncs a folder source on a thread of its own. A sync asked for while one of
  // the source runs costs one short call: the engine runs one more round. The
  // first sync of a source is kept so that it can be cancelled. A failure marks
  // the folder unreachable and, unless the folder is simply gone, is told once
  // in an alert headed `title` (again only after a sync of it succeeded).
  void runLocalFolderSync(std::int64_t sourceID, std::shared_ptr<const SourceConnector> connector,
                          const std::string& title);
  // Stops the source's kept sync and forgets its progress.
  void cancelSync(std::int64_t sourceID);
  // Reads every folder source again.
  void refreshAllSources();
  // The connector of a source for fetching one photo; nothing for a source
  // that cannot be reached in this run.
  std::shared_ptr<const SourceConnector> connector(std::int64_t sourceID) const;
  // Grid cells report when they come on screen and leave it; 0.3 s after the
  // last report the engine gets the photos on screen, newest report first.
  void setThumbnailVisible(std::int64_t assetID, bool visible);
  // A sync of the source is kept (observable as Property::syncTasks).
  bool isSyncing(std::int64_t sourceID) const { return syncTasks_.contains(sourceID); }
  // Sync threads that have not handed back their outcome yet, kept or not.
  std::size_t runningSyncCount() const { return syncThreads_.size(); }

  // MARK: Local folders

  // Whether any source is connected: the empty state then invites the user to
  // add one. Local folders are the only kind the application has so far.
  bool hasSources() const { return !localFolders_.empty(); }
  const std::vector<LocalFolder>& localFolders() const { return localFolders_; }
  // Lets the user choose folders and adds each of them; without an index it
  // says why nothing can be added instead.
  void addLocalFolders();
  // Adds the folder as a source and reads it; a folder that is a source already
  // is read again instead.
  void addLocalFolder(const std::filesystem::path& folder);
  // Finds the folder (resolving its bookmark when it has no location yet),
  // marks whether it is there (on the volume it was found on) and, when it is,
  // syncs it.
  void readLocalFolder(std::int64_t sourceID);
  void setLocalFolderMissing(std::int64_t sourceID, bool missing);
  // Stops its sync and deletes the source with its photos and thumbnails;
  // nothing in the folder itself is touched.
  void removeLocalFolder(std::int64_t sourceID);

  // MARK: Sidebar

  const std::vector<SourceSummary>& sourceSummaries() const { return sourceSummaries_; }
  const std::vector<AlbumSummary>& albums() const { return albums_; }
  const std::vector<PersonSummary>& persons() const { return persons_; }
  std::int64_t hiddenCount() const { return hiddenCount_; }
  std::int64_t duplicateCount() const { return duplicateCount_; }

 private:
  // One read of everything the sidebar shows.
  struct Sidebar {
    std::vector<SourceSummary> sources;
    std::vector<AlbumSummary> albums;
    std::vector<PersonSummary> persons;
    std::int64_t hidden = 0;
    std::int64_t duplicates = 0;
  };

  static std::string describe(std::exception_ptr error);
  // Runs `work` on the main thread unless the model is gone by then.
  void onMain(std::function<void()> work);
  void notify(Property property);
  template <class T>
  void assign(T& field, T value, Property property) {
    if (field == value) return;
    field = std::move(value);
    notify(property);
  }

  void observeTimeline();
  void deliverTimeline(std::uint64_t generation, std::vector<TimelineSection> sections);
  void showTimeline(std::vector<TimelineSection> sections);
  void timelineFailed(std::uint64_t generation, const std::string& message);
  void filterChanged(const TimelineFilter& previous);
  void collapsesSimilarChanged(bool previous);
  void drainProgress();

  void runSync(std::int64_t sourceID, std::shared_ptr<const SourceConnector> connector, const std::string& title);
  void syncEnded(std::uint64_t taskID, std::int64_t sourceID, SourceKind kind, const std::string& title,
                 std::exception_ptr error);
  void stopSyncThreads();

  void restoreLocalFolders(const std::vector<SourceAccount>& rows);
  void resolveBookmark(LocalFolder& folder);
  void startLocalFolderWatch();
  void checkLocalFolders();
  LocalFolder* localFolder(std::int64_t sourceID);

  void startSidebar();
  void deliverSidebar(Sidebar sidebar);
  void showSidebar(Sidebar sidebar);
  void sidebarFailed(const std::string& message);

  Environment environment_;
  MainExecutor& executor_;
  Scheduler& scheduler_;
  SettingsStore& settings_;
  // Tasks posted to the main thread check this before they touch the model.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  TimelineFilter filter_ = TimelineFilter::all();
  bool collapsesSimilar_ = true;
  bool recognizesFaces_ = false;
  std::vector<TimelineSection> sections_;
  std::int64_t photoCount_ = 0;
  bool hasLoaded_ = false;
  bool started_ = false;
  std::map<std::int64_t, SyncEngine::Progress> progressBySource_;
  std::optional<Alert> alert_;
  std::int64_t changeCount_ = 0;

  std::optional<ThumbnailCache> thumbnailCache_;
  std::optional<ThumbnailCache> faceCropCache_;
  std::unique_ptr<ThumbnailLoader> thumbnails_;
  std::unique_ptr<ThumbnailLoader> faceCrops_;
  std::optional<AssetIndex> index_;
  // Why the index could not be opened, told again when the user tries to add a folder.
  std::string indexError_;
  std::unique_ptr<SyncEngine> engine_;
  std::shared_ptr<ProgressStream> progressStream_ = std::make_shared<ProgressStream>(8);

  // The timeline observation: one at a time; deliveries of a replaced one are
  // recognised by their generation and dropped.
  std::unique_ptr<DatabaseObservation> observation_;
  std::uint64_t observationGeneration_ = 0;
  TimerHandle timelinePause_;
  bool timelinePaused_ = false;
  std::optional<std::vector<TimelineSection>> waitingSections_;

  // Every sync thread by task id, kept or not; a thread is joined once it has
  // handed back its outcome, and all are stopped and joined with the model.
  std::map<std::uint64_t, std::jthread> syncThreads_;
  std::map<std::int64_t, std::uint64_t> syncTasks_;  // source id -> kept task id
  std::uint64_t nextSyncTask_ = 0;
  std::vector<std::int64_t> visibleWaiting_;
  TimerHandle priorityTask_;

  std::vector<LocalFolder> localFolders_;
  std::map<std::int64_t, std::filesystem::path> localFolderURLs_;
  // The bookmark of each folder with a location, checked at every read: an
  // unmounted share leaves an empty folder at the path.
  std::map<std::int64_t, FolderBookmark> localFolderBookmarks_;
  std::map<std::int64_t, Scheduler::Clock::time_point> localFolderLastRead_;
  TimerHandle localWatchTask_;
  // Folders whose failed sync has been told; told again only after a success.
  std::set<std::int64_t> localFolderFailures_;

  std::vector<SourceSummary> sourceSummaries_;
  std::vector<AlbumSummary> albums_;
  std::vector<PersonSummary> persons_;
  std::int64_t hiddenCount_ = 0;
  std::int64_t duplicateCount_ = 0;
  std::unique_ptr<DatabaseObservation> sidebarObservation_;
  TimerHandle sidebarPause_;
  bool sidebarPaused_ = false;
  std::optional<Sidebar> waitingSidebar_;

  std::map<int, Observer> observers_;
  int nextObserverToken_ = 0;

  // Last, so that it is stopped and joined before anything else goes.
  std::jthread cacheCleanup_;
};

}  // namespace pelvaro
