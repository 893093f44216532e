#include "Pelvaro/Model/Library.h"

#include <cstdlib>

#include "Connectors/OriginalStaging.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/TimelineSections.h"
#include "Platform/Calendar.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

namespace pelvaro {

namespace {

constexpr std::int64_t kConcurrentRequests = 4;
constexpr std::int64_t kThumbnailBatchSize = 48;
constexpr auto kTimelinePause = std::chrono::seconds(1);

// The timeline of one filter: grouped by day, or a gallery as one section in its
// own order.
std::vector<TimelineSection> fetchTimeline(Connection& db, const TimelineFilter& filter, bool collapsesSimilar) {
  auto items = AssetIndex::timeline(db, filter, collapsesSimilar);
  if (const auto* album = std::get_if<TimelineFilter::Album>(&filter.value())) {
    const auto kind = db.fetchOne<std::string>("SELECT kind FROM albums WHERE id = ?", {album->albumID});
    if (kind == "gallery") {
      if (items.empty()) return {};
      return {TimelineSection{std::nullopt, std::move(items)}};
    }
  }
  return TimelineSections::group(std::move(items), Calendar::current());
}

}  // namespace

std::string Library::describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unbekannter Fehler.";
  }
}

void Library::onMain(std::function<void()> work) {
  std::weak_ptr<bool> alive = alive_;
  executor_.post([alive, work = std::move(work)] {
    if (auto token = alive.lock(); token && *token) work();
  });
}

Library::Environment Library::Environment::standard(MainExecutor& executor, Scheduler& scheduler,
                                                    SettingsStore& settings, Configuration configuration) {
  Environment environment;
  environment.executor = &executor;
  environment.scheduler = &scheduler;
  environment.settings = &settings;
  environment.configuration = std::move(configuration);
  environment.testMode = std::getenv("PELVARO_TEST_MODE") != nullptr;
  environment.openDatabase = [] { return PelvaroDatabase::open(); };
  environment.openThumbnails = [] { return ThumbnailCache::openThumbnails(); };
  environment.originalsDirectory = [] { return OriginalStaging::originalsDirectory(); };
  return environment;
}

Library::Library(Environment environment)
    : environment_(std::move(environment)),
      executor_(*environment_.executor),
      scheduler_(*environment_.scheduler),
      settings_(*environment_.settings) {
  collapsesSimilar_ = settings_.boolValue("collapsesSimilar", true);
  recognizesFaces_ = settings_.boolValue("recognizesFaces", false);

  // Without a thumbnail store the application cannot run: that failure ends the
  // launch with its error.
  thumbnailCache_ = environment_.openThumbnails();
  faceCropCache_ = ThumbnailCache::openFaceCrops(*thumbnailCache_);
  thumbnails_ = std::make_unique<ThumbnailLoader>(*thumbnailCache_, executor_);
  faceCrops_ = std::make_unique<ThumbnailLoader>(faceCropCache_.value_or(*thumbnailCache_), executor_);

  try {
    auto database = environment_.testMode ? PelvaroDatabase::inMemory() : environment_.openDatabase();
    index_.emplace(std::move(database));
    engine_ = std::make_unique<SyncEngine>(*index_, *thumbnailCache_, kConcurrentRequests, kThumbnailBatchSize,
                                           SyncEngine::similarityHashStep());
  } catch (const std::exception& error) {
    index_.reset();
    showAlert("Die Datenbank ließ sich nicht öffnen", error.what());
  }

  // The cache folder is disposable: photos whose thumbnail file went missing are
  // fetched again by the next sync.
  if (index_) {
    try {
      index_->resetMissingThumbnails(*thumbnailCache_);
    } catch (const std::exception& error) {
      log::warning("Library", std::string("missing thumbnails not reset: ") + error.what());
    }
  }

  if (environment_.originalsDirectory) {
    try {
      std::error_code ignored;
      std::filesystem::remove_all(environment_.originalsDirectory(), ignored);
    } catch (const std::exception&) {
      // Nothing to clean when the folder cannot even be named.
    }
  }
}

Library::~Library() {
  *alive_ = false;
  stopSyncThreads();
  observation_.reset();
  sidebarObservation_.reset();
  timelinePause_.cancel();
}

void Library::start() {
  if (started_ || !index_ || environment_.testMode) return;
  started_ = true;
  notify(Property::started);
  observeTimeline();
  startSidebar();

  // Without readable source rows the model starts with no sources; the
  // observations still run.
  std::vector<SourceAccount> rows;
  try {
    rows = index_->sources();
  } catch (const std::exception& error) {
    log::warning("Library", std::string("sources not read: ") + error.what());
  }
  std::vector<SourceAccount> folders;
  for (auto& row : rows)
    if (row.kind == SourceKind::localFolder) folders.push_back(std::move(row));
  restoreLocalFolders(folders);
}

int Library::addObserver(Observer observer) {
  observers_[nextObserverToken_] = std::move(observer);
  return nextObserverToken_++;
}

void Library::removeObserver(int token) { observers_.erase(token); }

void Library::notify(Property property) {
  // Observers may add or remove observers while they are told.
  auto current = observers_;
  for (auto& [token, observer] : current) observer(property);
}

void Library::setFilter(const TimelineFilter& filter) {
  const auto previous = filter_;
  assign(filter_, filter, Property::filter);
  filterChanged(previous);
}

void Library::setCollapsesSimilar(bool collapses) {
  const bool previous = collapsesSimilar_;
  assign(collapsesSimilar_, collapses, Property::collapsesSimilar);
  collapsesSimilarChanged(previous);
}

void Library::setRecognizesFaces(bool recognizes) {
  assign(recognizesFaces_, recognizes, Property::recognizesFaces);
  settings_.setValue("recognizesFaces", recognizes);
}

void Library::setAlert(std::optional<Alert> alert) {
  alert_ = std::move(alert);
  notify(Property::alert);
}

void Library::showAlert(const std::string& title, const std::string& message) {
  setAlert(Alert{paths::randomUUID(), title, message});
}

SyncEngine::Progress Library::combinedProgress() const {
  std::vector<SyncEngine::Progress> values;
  for (const auto& [id, progress] : progressBySource_) values.push_back(progress);
  return pelvaro::combinedProgress(values);
}

std::string Library::statusText() const { return pelvaro::statusText(combinedProgress(), photoCount_, displayLocale()); }

void Library::reportProgress(std::int64_t sourceID, const SyncEngine::Progress& progress) {
  std::weak_ptr<bool> alive = alive_;
  progressStream_->push(sourceID, progress, executor_, [this, alive] {
    if (auto token = alive.lock(); token && *token) drainProgress();
  });
}

void Library::drainProgress() {
  for (auto& [sourceID, progress] : progressStream_->takeAll()) {
    // Every stored value notifies, also an unchanged one.
    progressBySource_[sourceID] = progress;
    notify(Property::progressBySource);
  }
}

// MARK: Timeline observation

void Library::observeTimeline() {
  observation_.reset();
  timelinePause_.cancel();
  timelinePaused_ = false;
  waitingSections_.reset();
  const auto generation = ++observationGeneration_;
  const auto filter = filter_;
  const bool collapses = collapsesSimilar_;
  observation_ = index_->database().observe<std::vector<TimelineSection>>(
      [filter, collapses](Connection& db) { return fetchTimeline(db, filter, collapses); },
      [this, generation](std::vector<TimelineSection> sections) {
        onMain([this, generation, sections = std::move(sections)]() mutable {
          deliverTimeline(generation, std::move(sections));
        });
      },
      [this, generation](std::exception_ptr error) {
        onMain([this, generation, message = describe(error)] { timelineFailed(generation, message); });
      });
}

void Library::deliverTimeline(std::uint64_t generation, std::vector<TimelineSection> sections) {
  if (generation != observationGeneration_) return;
  // While the pause after a delivery runs, only the newest list is kept.
  if (timelinePaused_) {
    waitingSections_ = std::move(sections);
    return;
  }
  showTimeline(std::move(sections));
  timelinePaused_ = true;
  timelinePause_ = scheduler_.schedule(kTimelinePause, [this, generation] {
    timelinePaused_ = false;
    if (generation != observationGeneration_ || !waitingSections_) return;
    auto newest = std::move(*waitingSections_);
    waitingSections_.reset();
    deliverTimeline(generation, std::move(newest));
  });
}

void Library::showTimeline(std::vector<TimelineSection> sections) {
  std::int64_t count = 0;
  for (const auto& section : sections) count += static_cast<std::int64_t>(section.items.size());
  assign(sections_, std::move(sections), Property::sections);
  assign(photoCount_, count, Property::photoCount);
  assign(hasLoaded_, true, Property::hasLoaded);
}

void Library::timelineFailed(std::uint64_t generation, const std::string& message) {
  if (generation != observationGeneration_) return;
  // The observation ends with its first failure; a new filter or setting starts
  // the next one.
  ++observationGeneration_;
  observation_.reset();
  timelinePause_.cancel();
  timelinePaused_ = false;
  waitingSections_.reset();
  showAlert("Die Zeitleiste ließ sich nicht lesen", message);
}

void Library::filterChanged(const TimelineFilter& previous) {
  if (filter_ == previous || !index_) return;
  if (started_) observeTimeline();
}

void Library::collapsesSimilarChanged(bool previous) {
  settings_.setValue("collapsesSimilar", collapsesSimilar_);
  if (collapsesSimilar_ == previous || !index_) return;
  if (started_) observeTimeline();
}

}  // namespace pelvaro
