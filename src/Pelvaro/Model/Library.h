#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "Pelvaro/Model/AccountEnvironment.h"
#include "Pelvaro/Model/AlbumSuggestions.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/BackupFileChooser.h"
#include "Pelvaro/Model/Backups.h"
#include "Pelvaro/Model/CloudSources.h"
#include "Pelvaro/Model/DesktopServices.h"
#include "Pelvaro/Model/DropboxSource.h"
#include "Pelvaro/Model/FaceModel.h"
#include "Pelvaro/Model/FaceRecognition.h"
#include "Pelvaro/Model/FolderChooser.h"
#include "Pelvaro/Model/LocalFolders.h"
#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/MapPlaces.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/Organizing.h"
#include "Pelvaro/Model/OriginalExport.h"
#include "Pelvaro/Model/Originals.h"
#include "Pelvaro/Model/PhotoImages.h"
#include "Pelvaro/Model/PhotoLibrarySource.h"
#include "Pelvaro/Model/PlaceNames.h"
#include "Pelvaro/Model/Scheduler.h"
#include "Pelvaro/Model/SidebarModel.h"
#include "Pelvaro/Model/SourceModels.h"
#include "Pelvaro/Model/SourceRemoval.h"
#include "Pelvaro/Model/SourceSyncs.h"
#include "Pelvaro/Model/ThumbnailLoader.h"
#include "Pelvaro/Model/TimelineModel.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "PelvaroCore/ThumbnailCacheSeal.h"
#include "Platform/Configuration.h"
#include "Platform/InstanceLock.h"
#include "Platform/MountInfo.h"
#include "Platform/SettingsStore.h"
#include "SyncEngine/SyncEngine.h"

namespace pelvaro {

class AssetIndex;

enum class LibraryProperty { started, alert, recognizesFaces, sourcesStarted };

// The application's model and its composition root. It opens the index and the
// thumbnail store, owns the sync engine and the feature models (each with its
// own state and observers), wires them to one another, and holds the window's
// alert. A new feature gets a model of its own beside the others, built here
// from the `FeatureContext`, rather than more members here. Every member runs
// on the main thread; work elsewhere hands its results back through the
// injected executor, and timers come from the injected scheduler.
class Library final : public Observable<LibraryProperty> {
 public:
  struct Alert {
    std::string id;  // fresh for every alert
    std::string title;
    std::string message;
    // A success the user is told about; otherwise a warning.
    bool information = false;
  };

  // What the model needs from its surroundings; `standard` fills in the real
  // folders and the index file, tests replace what they must.
  struct Environment {
    MainExecutor* executor = nullptr;
    Scheduler* scheduler = nullptr;
    SettingsStore* settings = nullptr;
    // The feature models' observation spacing (FeatureContext); `standard`
    // spaces them, so that a sync's stream of batches costs a few reads a second.
    std::chrono::milliseconds observationSpacing{};
    Configuration configuration;
    // An in-memory index, and start() does nothing (PELVARO_TEST_MODE set).
    bool testMode = false;
    std::function<std::shared_ptr<Database>()> openDatabase;
    std::function<ThumbnailCache()> openThumbnails;
    // Waits until what was written to the file system of a folder is on the
    // disk, before the thumbnail cache is recorded whole at a clean end.
    ThumbnailCacheSeal::Flush flushFileSystem = ThumbnailCache::flushFileSystem;
    // The folder of fetched originals, emptied at every launch.
    std::function<std::filesystem::path()> originalsDirectory;
    // Asks the user for folders to add; without one, adding through the
    // chooser does nothing.
    FolderChooser* folderChooser = nullptr;
    // Opens originals, shows export folders and asks where to export; without
    // it neither happens.
    DesktopServices* desktop = nullptr;
    // Replaces the face scanner (tests).
    FaceRecognition::ScannerFactory makeFaceScanner;
    // Replaces the process-wide face detector of the photos scanned while
    // recognition is off (tests).
    const FaceDetectionBackend* faceDetectionBackend = nullptr;
    // Whether a folder lies on a network share (read less often).
    std::function<bool(const std::filesystem::path&)> isNetworkVolume = pelvaro::isNetworkVolume;
    // The mounted volumes now: a folder whose volume is no longer mounted is missing.
    std::function<std::vector<MountEntry>()> mounts = pelvaro::currentMounts;
    // The folder of the index, where a restore is staged; nothing skips the
    // staged restore. Throws when it cannot be had.
    std::function<std::filesystem::path()> supportFolder;
    // The lock this instance holds: a staged restore replaces the index files
    // only while no other instance can have them open.
    const InstanceLock* instanceLock = nullptr;
    // Asks for backup files; without one, backups are neither written nor read.
    BackupFileChooser* backupChooser = nullptr;
    // Ends this instance and starts a new one (after a restore was staged).
    std::function<void()> relaunch;
    std::string appVersion;
    // The system photo library; nothing means this system's (none on Linux).
    std::shared_ptr<PhotoLibrary> photoLibrary;
    // Where the face model comes from and goes; by default nothing is configured.
    std::function<FaceModel::Settings()> faceModelSettings;
    // The geocoder of place names (trips, the information sidebar); `standard`
    // builds it from the configuration, with its answers kept beside the index.
    std::function<std::shared_ptr<ReverseGeocoder>()> makeGeocoder;
    // The cloud accounts' secret store, browser and hosts; `standard` gives
    // them the desktop's Secret Service.
    AccountEnvironment accounts;

    static Environment standard(MainExecutor& executor, Scheduler& scheduler, SettingsStore& settings,
                                Configuration configuration);
  };

  explicit Library(Environment environment);
  ~Library();

  // Starts the timeline and sidebar observations and reads the sources, once.
  // Does nothing without an index or in test mode.
  void start();
  // The writes of an orderly end, once the window has closed and the writes the
  // user asked for have landed: the thumbnail cache's stores close and its
  // clean end is recorded, and the index's log is copied into it and cut to
  // nothing. Waits for the disk and for the index's reads and write under way,
  // not for a decode or a network request, which run on until the model is
  // destroyed (and are not waited for when the process ends first). Work that
  // writes to the index afterwards still may; nothing stores thumbnails.
  void end();
  bool started() const { return started_; }
  // Whether the sources have their rows, read off the main thread at the start
  // (told as `sourcesStarted`).
  bool sourcesStarted() const { return sourcesStarted_; }

  TimelineModel& timeline() { return *timeline_; }
  SidebarModel& sidebar() { return *sidebar_; }
  MapPlaces& mapPlaces() { return *mapPlaces_; }
  SourceSyncs& syncs() { return *syncs_; }
  SourceRemoval& sourceRemoval() { return *removal_; }
  LocalFolders& localFolders() { return *localFolders_; }
  Backups& backups() { return *backups_; }
  PhotoLibrarySource& photoLibrary() { return *photoLibrary_; }
  Organizing& organizing() { return *organizing_; }
  PhotoImages& images() { return *images_; }
  Originals& originals() { return *originals_; }
  OriginalExport& originalExport() { return *originalExport_; }
  FaceModel& faceModel() { return *faceModel_; }
  FaceRecognition& recognition() { return *recognition_; }
  AlbumSuggestions& albumSuggestions() { return *albumSuggestions_; }
  DropboxSource& dropbox() { return *dropbox_; }
  CloudSources& cloudSources() { return *cloudSources_; }
  // What the sources views show and call.
  SourceModels sourceModels() {
    return {*photoLibrary_, *dropbox_, *localFolders_, *cloudSources_, *syncs_, [this] { refreshAllSources(); }};
  }

  PlaceNames& placeNames() { return *placeNames_; }

  bool recognizesFaces() const { return recognizesFaces_; }
  void setRecognizesFaces(bool recognizes);

  const std::optional<Alert>& alert() const { return alert_; }
  // Always notifies: two alerts are never the same.
  void setAlert(std::optional<Alert> alert);
  void showAlert(const std::string& title, const std::string& message);
  void showInformation(const std::string& title, const std::string& message);

  // Absent when the database could not be opened.
  // Nothing when it could not be opened.
  AssetIndex* index() const { return index_.get(); }
  SyncEngine* engine() const { return engine_.get(); }
  const ThumbnailCache& thumbnailCache() const { return *thumbnailCache_; }
  // The grid's pictures.
  ThumbnailLoader& thumbnails() { return *thumbnails_; }
  // The faces views' crops; nothing when their folder could not be made.
  ThumbnailLoader* faceCrops() { return faceCrops_.get(); }
  SettingsStore& settings() { return settings_; }
  Scheduler& scheduler() { return *environment_.scheduler; }
  const Configuration& configuration() const { return environment_.configuration; }

  // Over every kind of source (`sources_`): whether any is connected (the
  // empty state then invites the user to add one; while the rows are read at
  // the start, so that no invitation shows before they are known), reading
  // them all again,
  // and the connector of one for fetching a photo (nothing for a source that
  // cannot be reached in this run).
  bool hasSources() const;
  void refreshAllSources();
  std::shared_ptr<const SourceConnector> connector(std::int64_t sourceID) const;

 private:
  FeatureContext featureContext();
  // Swaps in a backup staged by the previous run, before the index is opened.
  void applyStagedRestore(const std::filesystem::path& thumbnailFolder);
  // Albums, hiding, pictures, originals and their export.
  void makeOrganizingFeatures();
  // The Dropbox source and the Google Drive and OneDrive sources with their accounts.
  void makeCloudFeatures();
  // Where the end of a sync goes: to the source of its kind first; a failure
  // left to the library is dropped when offline and otherwise becomes an alert
  // headed by `title`. An answer too slow is told once until the source's next
  // successful sync.
  void syncEnded(std::int64_t sourceID, SourceKind kind, const std::string& title, std::exception_ptr error);
  // A grid thumbnail that did not decode (its file is gone): its photo goes
  // back to "pending" and its source is synced, so that it is made again and
  // drawn while the application runs.
  void refetchThumbnail(std::int64_t id);
  void refetchWaitingThumbnails();

  Environment environment_;
  SettingsStore& settings_;
  bool recognizesFaces_ = false;
  bool started_ = false;
  bool sourcesStarted_ = false;
  std::optional<Alert> alert_;
  // Sources whose last syncs ended with an answer too slow, told already.
  std::set<std::int64_t> slowSources_;

  // Before everything that stores or removes thumbnails, so that it goes after
  // them all: at a clean end it records that the cache reached the disk.
  struct SealAtEnd {
    std::unique_ptr<ThumbnailCacheSeal> seal;
    SealAtEnd() = default;
    SealAtEnd(const SealAtEnd&) = delete;
    SealAtEnd& operator=(const SealAtEnd&) = delete;
    ~SealAtEnd();
  } cacheSeal_;
  // The threads of the accounts' token refreshes (one per service at once),
  // apart from `network_`, whose requests wait for tokens: a refresh queued
  // behind them would never run. Before everything that can hold a token
  // object, so that a refresh never outlives them.
  BackgroundPool refreshes_{3};

  std::optional<ThumbnailCache> thumbnailCache_;
  std::unique_ptr<ThumbnailLoader> thumbnails_;
  std::unique_ptr<ThumbnailLoader> faceCrops_;
  std::unique_ptr<AssetIndex> index_;
  // Why the index could not be opened, told again when the user tries to add a folder.
  std::string indexError_;
  std::unique_ptr<SyncEngine> engine_;
  // The shared threads of the feature models' background reads and network
  // requests. After the index and the engine, before the feature models: work
  // that outlives its model may use the index until the pools go, and they go
  // (joining what still runs, stopped) before the index. Of this instance, not
  // of the process: a forked process (a test) gets its own threads.
  BackgroundPool background_;
  BackgroundPool network_;
  std::unique_ptr<FaceModel> faceModel_;

  std::unique_ptr<TimelineModel> timeline_;
  std::unique_ptr<SidebarModel> sidebar_;
  std::unique_ptr<MapPlaces> mapPlaces_;
  std::unique_ptr<SourceSyncs> syncs_;
  std::unique_ptr<SourceRemoval> removal_;
  std::unique_ptr<LocalFolders> localFolders_;
  std::unique_ptr<Backups> backups_;
  std::unique_ptr<PhotoLibrarySource> photoLibrary_;
  std::unique_ptr<Organizing> organizing_;
  std::unique_ptr<PhotoImages> images_;
  std::unique_ptr<Originals> originals_;
  std::unique_ptr<OriginalExport> originalExport_;
  std::unique_ptr<FaceRecognition> recognition_;
  std::unique_ptr<AlbumSuggestions> albumSuggestions_;
  std::unique_ptr<DropboxSource> dropbox_;
  std::unique_ptr<CloudSources> cloudSources_;
  // Every kind of source, in the order they start, are read and are asked for
  // a connector. A new kind is added here.
  std::vector<Source*> sources_;

  std::unique_ptr<PlaceNames> placeNames_;
  // The first search for suggestions, a while after the start.
  TimerHandle suggestionsStart_;

  std::set<std::int64_t> refetched_;
  std::vector<std::int64_t> refetchWaiting_;
  bool refetching_ = false;
  // The library's own reads and writes of the index (the sources at the
  // start, thumbnail repairs), on `background_`; its answers, which start
  // syncs, end with it.
  std::unique_ptr<BackgroundTasks> indexWork_;

  // Last, so that they are stopped and joined before anything else goes.
  std::jthread missingThumbnails_;
  std::jthread cacheCleanup_;
};

}  // namespace pelvaro
