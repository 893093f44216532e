#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/ProgressStream.h"
#include "Pelvaro/Model/Scheduler.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Configuration.h"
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

    static Environment standard(MainExecutor& executor, Scheduler& scheduler, SettingsStore& settings,
                                Configuration configuration);
  };

  explicit Library(Environment environment);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Starts the timeline observation and the progress consumer, once. Does
  // nothing without an index or in test mode.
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

  // The combined progress of all sources and the status line for it.
  SyncEngine::Progress combinedProgress() const;
  std::string statusText() const;

  // Any thread: hands one source's progress to the main thread.
  void reportProgress(std::int64_t sourceID, const SyncEngine::Progress& progress);

 private:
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
  std::optional<AssetIndex> index_;
  std::unique_ptr<SyncEngine> engine_;
  std::shared_ptr<ProgressStream> progressStream_ = std::make_shared<ProgressStream>(8);

  // The timeline observation: one at a time; deliveries of a replaced one are
  // recognised by their generation and dropped.
  std::unique_ptr<DatabaseObservation> observation_;
  std::uint64_t observationGeneration_ = 0;
  TimerHandle timelinePause_;
  bool timelinePaused_ = false;
  std::optional<std::vector<TimelineSection>> waitingSections_;

  std::map<int, Observer> observers_;
  int nextObserverToken_ = 0;
};

}  // namespace pelvaro
