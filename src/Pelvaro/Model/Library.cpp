#include "Pelvaro/Model/Library.h"

#include <chrono>
#include <cstdlib>

#include "Connectors/OriginalStaging.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

namespace pelvaro {

namespace {

constexpr std::int64_t kConcurrentRequests = 4;
constexpr std::int64_t kThumbnailBatchSize = 48;

}  // namespace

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

Library::Library(Environment environment) : environment_(std::move(environment)), settings_(*environment_.settings) {
  recognizesFaces_ = settings_.boolValue("recognizesFaces", false);

  // Without a thumbnail store the application cannot run: that failure ends the
  // launch with its error.
  thumbnailCache_ = environment_.openThumbnails();
  thumbnails_ = std::make_unique<ThumbnailLoader>(*thumbnailCache_, *environment_.executor);
  // Half-written files of a killed run; reading every subfolder of a large cache
  // takes a while, so it runs beside the start. Files of this run's stores are
  // newer and stay.
  cacheCleanup_ = std::jthread([thumbnails = *thumbnailCache_, before = std::filesystem::file_time_type::clock::now() -
                                                                        std::chrono::seconds(2)](std::stop_token stop) {
    thumbnails.removeStrayTemporaryFiles(before, stop);
  });

  try {
    auto database = environment_.testMode ? PelvaroDatabase::inMemory() : environment_.openDatabase();
    index_.emplace(std::move(database));
    engine_ = std::make_unique<SyncEngine>(*index_, *thumbnailCache_, kConcurrentRequests, kThumbnailBatchSize,
                                           SyncEngine::similarityHashStep());
  } catch (const std::exception& error) {
    index_.reset();
    indexError_ = error.what();
    showAlert("Die Datenbank ließ sich nicht öffnen", indexError_);
  }

  if (environment_.originalsDirectory) {
    try {
      std::error_code ignored;
      std::filesystem::remove_all(environment_.originalsDirectory(), ignored);
    } catch (const std::exception&) {
      // Nothing to clean when the folder cannot even be named.
    }
  }

  timeline_ = std::make_unique<TimelineModel>(featureContext());
  sidebar_ = std::make_unique<SidebarModel>(featureContext());
  syncs_ = std::make_unique<SourceSyncs>(featureContext(), engine_.get(),
                                         [this](std::int64_t sourceID, SourceKind kind, const std::string& title,
                                                std::exception_ptr error) { syncEnded(sourceID, kind, title, error); });
  localFolders_ = std::make_unique<LocalFolders>(
      featureContext(), LocalFolders::Dependencies{*syncs_, *thumbnails_, environment_.folderChooser,
                                                   environment_.isNetworkVolume, environment_.mounts, indexError_});
}

// The feature models go in reverse order of their making: the syncs stop and
// join their threads before the engine and the index go.
Library::~Library() = default;

FeatureContext Library::featureContext() {
  return FeatureContext{*environment_.executor, *environment_.scheduler, settings_, index_ ? &*index_ : nullptr,
                        [this](const std::string& title, const std::string& message) { showAlert(title, message); }};
}

void Library::start() {
  if (started_ || !index_ || environment_.testMode) return;
  started_ = true;
  notify(Property::started);
  timeline_->start();
  sidebar_->start();

  // The cache folder is disposable: photos whose thumbnail file went missing are
  // fetched again by a sync. Looking at every file of a large library takes a
  // while, so it runs beside the first paint; a sync that starts meanwhile
  // fetches them the next time.
  missingThumbnails_ = std::jthread([index = *index_, thumbnails = *thumbnailCache_](std::stop_token stop) {
    try {
      index.resetMissingThumbnails(thumbnails, stop);
    } catch (const std::exception& error) {
      log::warning("Library", std::string("missing thumbnails not reset: ") + error.what());
    }
  });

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
  localFolders_->restore(folders);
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

void Library::refreshAllSources() { localFolders_->readAll(); }

std::shared_ptr<const SourceConnector> Library::connector(std::int64_t sourceID) const {
  return localFolders_->connector(sourceID);
}

void Library::syncEnded(std::int64_t sourceID, SourceKind kind, const std::string& title, std::exception_ptr error) {
  if (kind == SourceKind::localFolder) {
    localFolders_->syncEnded(sourceID, title, error);
    return;
  }
  if (!error || isOfflineError(error)) return;
  showAlert(title, userMessage(error, kind));
}

}  // namespace pelvaro
