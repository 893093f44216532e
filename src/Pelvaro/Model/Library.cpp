#include "Pelvaro/Model/Library.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "Connectors/OriginalStaging.h"
#include "Connectors/PhotoKitConnector.h"
#include "Pelvaro/Model/BackupSummary.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/PhotoSimilarity.h"
#include "Platform/Http/NominatimGeocoder.h"
#include "Platform/LocalTime.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/PlaceCache.h"

namespace pelvaro {

namespace {

constexpr std::int64_t kConcurrentRequests = 4;
constexpr std::int64_t kThumbnailBatchSize = 48;
constexpr auto kSuggestionsDelay = std::chrono::seconds(20);
// A user sees no more than a few refreshes a second.
constexpr auto kObservationSpacing = std::chrono::milliseconds(500);

}  // namespace

Library::Environment Library::Environment::standard(MainExecutor& executor, Scheduler& scheduler,
                                                    SettingsStore& settings, Configuration configuration) {
  Environment environment;
  environment.executor = &executor;
  environment.scheduler = &scheduler;
  environment.settings = &settings;
  environment.observationSpacing = kObservationSpacing;
  environment.configuration = std::move(configuration);
  environment.testMode = std::getenv("PELVARO_TEST_MODE") != nullptr;
  environment.openDatabase = [] { return PelvaroDatabase::open(); };
  environment.openThumbnails = [] { return ThumbnailCache::openThumbnails(); };
  environment.originalsDirectory = [] { return OriginalStaging::originalsDirectory(); };
  environment.supportFolder = [] { return PelvaroDatabase::supportDirectory(); };
  environment.faceModelSettings = [configuration = environment.configuration] {
    return FaceModel::Settings::standard(configuration);
  };
  environment.accounts.secrets = SecretStore::system();
  if (auto options = NominatimGeocoder::options(environment.configuration)) {
    // Answers are kept beside the index: a position is asked of the service once.
    std::shared_ptr<PlaceCache> places;
    try {
      places = std::make_shared<PlaceCache>(PelvaroDatabase::supportDirectory() / "Places.json");
    } catch (const std::exception& error) {
      log::warning("places", error.what());
    }
    environment.makeGeocoder = [options = *options, client = std::make_shared<HttpClient>(),
                                places]() -> std::shared_ptr<ReverseGeocoder> {
      auto geocoder = std::make_shared<NominatimGeocoder>(options, client);
      if (!places) return geocoder;
      return std::make_shared<CachingGeocoder>(std::move(geocoder), places);
    };
  }
  return environment;
}

Library::Library(Environment environment) : environment_(std::move(environment)), settings_(*environment_.settings) {
  recognizesFaces_ = settings_.boolValue("recognizesFaces", false);

  // Without a thumbnail store the application cannot run: that failure ends the
  // launch with its error.
  thumbnailCache_ = environment_.openThumbnails();
  // Before anything reads the thumbnail folder or the index, which it may replace.
  if (!environment_.testMode) applyStagedRestore(thumbnailCache_->directory());
  std::filesystem::path supportFolder;
  if (!environment_.testMode && environment_.supportFolder) {
    try {
      supportFolder = environment_.supportFolder();
    } catch (const std::exception&) {
      // Opening the index reports a support folder that cannot be had.
    }
  }
  // Before the cache is handed to anyone who stores: stores wait until the
  // record of the last clean end is taken (below, off the main thread).
  if (!environment_.testMode) {
    std::vector<std::filesystem::path> indexFolder;
    if (!supportFolder.empty()) indexFolder.push_back(supportFolder);
    cacheSeal_.seal =
        std::make_unique<ThumbnailCacheSeal>(*thumbnailCache_, std::move(indexFolder), environment_.flushFileSystem);
  }
  thumbnails_ = std::make_unique<ThumbnailLoader>(*thumbnailCache_, *environment_.executor);
  if (const auto crops = FaceCropCache::open(*thumbnailCache_))
    faceCrops_ = std::make_unique<ThumbnailLoader>(crops->files(), *environment_.executor);
  // Half-written files of a killed run; reading every subfolder of a large cache
  // takes a while, so it runs beside the start, and not at all after a clean
  // end, which leaves none. Files of this run's stores are newer and stay. The
  // work copies of backups a killed run left go too, but only while no other
  // instance may be writing one.
  const bool backupLeftovers = environment_.instanceLock != nullptr && !environment_.testMode;
  cacheCleanup_ = std::jthread(
      [thumbnails = *thumbnailCache_, seal = cacheSeal_.seal.get(), backupLeftovers, supportFolder,
       before = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2)](std::stop_token stop) {
        if (!seal || !seal->open()) {
          thumbnails.removeStrayTemporaryFiles(before, stop);
          if (seal && !stop.stop_requested()) seal->lookDone(ThumbnailCacheSeal::Look::strayFiles);
        }
        if (!backupLeftovers || stop.stop_requested()) return;
        try {
          LibraryBackup::removeLeftovers(before, supportFolder);
        } catch (const std::exception& error) {
          log::warning("Library", std::string("backup leftovers not removed: ") + error.what());
        }
      });

  try {
    auto database = environment_.testMode ? PelvaroDatabase::inMemory() : environment_.openDatabase();
    index_ = std::make_unique<AssetIndex>(std::move(database));
    engine_ = std::make_unique<SyncEngine>(*index_, *thumbnailCache_, kConcurrentRequests, kThumbnailBatchSize,
                                           SyncEngine::similarityHashStep());
  } catch (const std::exception& error) {
    index_.reset();
    indexError_ = failureMessage(error, "Library");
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

  faceModel_ = std::make_unique<FaceModel>(*environment_.executor, environment_.faceModelSettings
                                                                       ? environment_.faceModelSettings()
                                                                       : FaceModel::Settings{});

  timeline_ = std::make_unique<TimelineModel>(featureContext(), index_.get());
  sidebar_ = std::make_unique<SidebarModel>(featureContext(), index_.get());
  mapPlaces_ = std::make_unique<MapPlaces>(featureContext(), index_.get());
  syncs_ = std::make_unique<SourceSyncs>(featureContext(), engine_.get(),
                                         [this](std::int64_t sourceID, SourceKind kind, const std::string& title,
                                                std::exception_ptr error) { syncEnded(sourceID, kind, title, error); });
  removal_ = std::make_unique<SourceRemoval>(
      featureContext(), index_.get(),
      SourceRemoval::Dependencies{*syncs_, *thumbnailCache_, FaceCropCache::open(*thumbnailCache_)});
  localFolders_ = std::make_unique<LocalFolders>(
      featureContext(), index_.get(),
      LocalFolders::Dependencies{*syncs_, *removal_, environment_.folderChooser, environment_.isNetworkVolume,
                                 environment_.mounts, indexError_});
  backups_ = std::make_unique<Backups>(
      featureContext(), index_ ? &index_->database() : nullptr,
      Backups::Dependencies{environment_.backupChooser, thumbnailCache_->directory(), environment_.appVersion,
                            environment_.supportFolder, environment_.relaunch,
                            [this] { return originalExport_->activity().has_value(); }});
  photoLibrary_ = std::make_unique<PhotoLibrarySource>(
      featureContext(), index_.get(), *syncs_,
      environment_.photoLibrary ? environment_.photoLibrary : PhotoLibrary::system());
  recognition_ = std::make_unique<FaceRecognition>(
      featureContext(), index_.get(),
      FaceRecognition::Dependencies{*faceModel_, FaceCropCache::open(*thumbnailCache_),
                                    [this](std::int64_t sourceID) { return connector(sourceID); },
                                    [this] { return recognizesFaces_; }, [this] { setRecognizesFaces(false); },
                                    [this](std::int64_t personID) {
                                      if (timeline_->filter() == TimelineFilter::person(personID))
                                        timeline_->setFilter(TimelineFilter::all());
                                    },
                                    environment_.testMode, environment_.makeFaceScanner});
  albumSuggestions_ = std::make_unique<AlbumSuggestions>(
      featureContext(), index_.get(),
      AlbumSuggestions::Dependencies{[] { return PhotoKitConnector().albums(); }, environment_.makeGeocoder,
                                     [] { return Calendar::current(); }, [] { return displayLocale(); },
                                     [this] { return sidebar_->albums(); }, [this] { organizing_->noteChange(); }});
  placeNames_ =
      std::make_unique<PlaceNames>(*environment_.executor, environment_.makeGeocoder, displayLocale(), &network_);
  makeOrganizingFeatures();
  makeCloudFeatures();
  sources_ = {photoLibrary_.get(), dropbox_.get(), localFolders_.get(), cloudSources_.get()};
  indexWork_ = std::make_unique<BackgroundTasks>(*environment_.executor, &background_);
  thumbnails_->setUndecodableHandler([this](std::int64_t id) { refetchThumbnail(id); });
}

void Library::refetchThumbnail(std::int64_t id) {
  // Once per photo and run: a source that keeps sending a picture that does
  // not decode is not asked again and again.
  if (!index_ || !refetched_.insert(id).second) return;
  refetchWaiting_.push_back(id);
  if (!refetching_) refetchWaitingThumbnails();
}

void Library::refetchWaitingThumbnails() {
  refetching_ = true;
  indexWork_->run([this, index = *index_,
                   ids = std::exchange(refetchWaiting_, {})](std::stop_token) -> BackgroundTasks::Continuation {
    std::vector<std::int64_t> sources;
    try {
      sources = index.resetThumbnails(ids);
    } catch (const std::exception& error) {
      log::warning("Library", std::string("unusable thumbnails not reset: ") + error.what());
    }
    return [this, sources] {
      refetching_ = false;
      for (const auto sourceID : sources)
        if (auto sourceConnector = connector(sourceID))
          syncs_->runSync(sourceID, std::move(sourceConnector), "Vorschaubilder ließen sich nicht neu laden");
      if (!refetchWaiting_.empty()) refetchWaitingThumbnails();
    };
  });
}

void Library::makeCloudFeatures() {
  const auto& accounts = environment_.accounts;
  const Keychain keychain(accounts.secrets);
  auto dropboxAccount = std::make_unique<DropboxAccount>(
      *environment_.executor, environment_.configuration,
      DropboxAccount::Services{keychain, std::make_shared<HttpClient>(), accounts.dropbox, accounts.openURL,
                               accounts.activate, &network_, &refreshes_});
  dropbox_ =
      std::make_unique<DropboxSource>(featureContext(), index_.get(), *syncs_, *removal_, std::move(dropboxAccount));
  // One HTTP client for both drives and everything they build.
  const auto session = std::make_shared<HttpClient>();
  const auto cloudAccount = [&](SourceKind kind) {
    return std::make_unique<CloudAccount>(
        *environment_.executor, kind,
        CloudAccount::Services{keychain, session, accounts.provider(kind, environment_.configuration),
                               accounts.googleDrive, accounts.graphOrigin, accounts.openURL, accounts.activate,
                               &network_, &refreshes_});
  };
  cloudSources_ =
      std::make_unique<CloudSources>(featureContext(), index_.get(), *syncs_, *removal_,
                                     cloudAccount(SourceKind::googleDrive), cloudAccount(SourceKind::oneDrive));
}

void Library::makeOrganizingFeatures() {
  auto connector = [this](std::int64_t sourceID) { return this->connector(sourceID); };
  std::function<void()> regroup;
  if (index_) regroup = [index = *index_] { PhotoSimilarity::regroup(index.database()); };
  organizing_ = std::make_unique<Organizing>(
      featureContext(), Organizing::Stores{index_.get(), index_.get()},
      Organizing::Dependencies{*timeline_, *sidebar_, [this] { recognition_->restartRecognition(false); },
                               std::move(regroup)});
  // Photos shown or turned have their faces scanned by recognition's scanner
  // while it runs, else plainly detected.
  // A refused sign-in marks the accounts of its kind expired; true when one was
  // signed in until now.
  const auto signInRefused = [this](SourceKind kind) {
    bool marked = false;
    for (auto* source : sources_)
      if (source->serves(kind)) marked = source->signInRefused(kind) || marked;
    return marked;
  };
  // Pictures are asked for photo after photo: only the first refusal asks the
  // user to sign in again.
  const auto pictureSignInRefused = [this, signInRefused](SourceKind kind) {
    if (signInRefused(kind))
      showAlert("Die Anmeldung ist abgelaufen",
                userMessage(std::make_exception_ptr(ConnectorError::notAuthorized()), kind));
  };
  auto faceScan = [this]() -> PhotoImages::FaceScan {
    auto scanner = recognition_->scanner();
    if (!scanner) return nullptr;
    return [scanner](const RgbaImage& image, std::int64_t assetID) { scanner->scanFaces(image, assetID); };
  };
  images_ = std::make_unique<PhotoImages>(
      featureContext(), PhotoImages::Stores{index_.get(), index_.get(), index_.get(), index_.get()},
      PhotoImages::Dependencies{connector, [this] { organizing_->noteChange(); }, faceScan,
                                PhotoImages::plainDetection(environment_.faceDetectionBackend), pictureSignInRefused});
  originals_ = std::make_unique<Originals>(featureContext(), index_.get(),
                                           Originals::Dependencies{connector, environment_.desktop, signInRefused});
  originalExport_ = std::make_unique<OriginalExport>(
      featureContext(), OriginalExport::Stores{index_.get(), index_.get()},
      OriginalExport::Dependencies{
          *sidebar_, *timeline_, connector, environment_.desktop, displayLocale(), currentTimeZoneID(),
          [] { return now(); },
          [this] { return backups_->activity().has_value() || backups_->backupToRestore().has_value(); },
          signInRefused});
}

void Library::applyStagedRestore(const std::filesystem::path& thumbnailFolder) {
  if (!environment_.supportFolder) return;
  std::filesystem::path supportFolder;
  try {
    supportFolder = environment_.supportFolder();
  } catch (const std::exception&) {
    // Opening the index reports a support folder that cannot be had.
    return;
  }
  if (!LibraryBackup::hasPendingRestore(supportFolder)) return;
  // Another instance may still have the index open: replacing its files now
  // could corrupt both, so the backup waits for a start that holds the lock.
  if (!environment_.instanceLock) {
    showAlert("Die Sicherung wartet noch",
              "Ein anderes Pelvaro hatte die Datenbank noch geöffnet. Beende alle Pelvaro-Fenster und starte "
              "Pelvaro neu, dann wird die Sicherung eingespielt.");
    return;
  }
  const auto outcome = LibraryBackup::applyPendingRestore(supportFolder, thumbnailFolder, *environment_.instanceLock);
  switch (outcome.kind) {
    case LibraryBackup::RestoreOutcome::Kind::restored: {
      std::string message = backupSummary(outcome.manifest) +
                            "\n\nPelvaro gleicht die Quellen jetzt ab und lädt nur nach, was seit der Sicherung "
                            "dazugekommen ist.";
      // A backup can name any folder: one that is not the very same folder here
      // stays unread until the user picks it.
      if (std::any_of(outcome.manifest.sources.begin(), outcome.manifest.sources.end(),
                      [](const auto& source) { return source.kind == SourceKind::localFolder; }))
        message +=
            " Ordner aus der Sicherung, die es auf diesem Computer nicht mehr genau so gibt, liest Pelvaro erst, "
            "wenn du sie mit „Ordner hinzufügen …“ noch einmal auswählst.";
      showInformation("Sicherung eingespielt", message);
      break;
    }
    case LibraryBackup::RestoreOutcome::Kind::failed:
      // The text says what became of the previous state; the cause is in the log.
      showAlert(outcome.diskFull ? kDiskFullTitle : "Die Sicherung ließ sich nicht einspielen", outcome.failure);
      break;
    case LibraryBackup::RestoreOutcome::Kind::nothingPending:
      break;
  }
}

// The feature models go in reverse order of their making: the syncs stop and
// join their threads, then the shared pools end their running work, before the
// engine and the index go.
Library::~Library() = default;

void Library::end() {
  if (cacheSeal_.seal) cacheSeal_.seal->end();
  if (index_) index_->database().truncateLog();
}

Library::SealAtEnd::~SealAtEnd() {
  if (seal) seal->end();
}

FeatureContext Library::featureContext() {
  return FeatureContext{
      *environment_.executor,
      *environment_.scheduler,
      settings_,
      [this](const std::string& title, const std::string& message) { showAlert(title, message); },
      [this](const std::string& title, const std::string& message) { showInformation(title, message); },
      environment_.observationSpacing,
      &background_,
      &network_};
}

void Library::start() {
  if (started_ || !index_ || environment_.testMode) return;
  started_ = true;
  // From here on the window is up: its thread waits on nothing, the index least.
  index_->database().refuseThread(std::this_thread::get_id());
  notify(Property::started);
  timeline_->start();
  sidebar_->start();

  // The cache folder is disposable: photos whose thumbnail file went missing are
  // fetched again by a sync. Looking at every file of a large library takes a
  // while, so it runs beside the first paint; a sync that starts meanwhile
  // fetches them the next time.
  missingThumbnails_ = std::jthread(
      [index = *index_, thumbnails = *thumbnailCache_, seal = cacheSeal_.seal.get()](std::stop_token stop) {
        try {
          if (seal && seal->wholeAtStart()) return;
          index.resetMissingThumbnails(thumbnails, stop);
          if (seal && !stop.stop_requested()) seal->lookDone(ThumbnailCacheSeal::Look::missingFiles);
        } catch (const std::exception& error) {
          log::warning("Library", std::string("missing thumbnails not reset: ") + error.what());
        }
      });

  // Without readable source rows the model starts with no sources; the
  // observations still run.
  indexWork_->run([this, index = *index_](std::stop_token) {
    std::vector<SourceAccount> rows;
    try {
      rows = index.sources();
    } catch (const std::exception& error) {
      log::warning("Library", std::string("sources not read: ") + error.what());
    }
    return [this, rows] {
      sourcesStarted_ = true;
      for (auto* source : sources_) source->start(rows);
      notify(Property::sourcesStarted);
    };
  });
  // Sources whose removal a quit or a crash cut off: marked, so shown nowhere.
  removal_->resume();

  if (recognizesFaces_ && faceModel_->state().kind == FaceModel::State::Case::ready) recognition_->start();
  suggestionsStart_ =
      environment_.scheduler->schedule(kSuggestionsDelay, [this] { albumSuggestions_->loadAlbumSuggestions(); });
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

void Library::showInformation(const std::string& title, const std::string& message) {
  setAlert(Alert{paths::randomUUID(), title, message, true});
}

bool Library::hasSources() const {
  if (started_ && !sourcesStarted_) return true;
  return std::any_of(sources_.begin(), sources_.end(), [](const Source* source) { return source->isConnected(); });
}

void Library::refreshAllSources() {
  for (auto* source : sources_) source->refresh();
}

std::shared_ptr<const SourceConnector> Library::connector(std::int64_t sourceID) const {
  for (const auto* source : sources_)
    if (auto connector = source->connector(sourceID)) return connector;
  return nullptr;
}

void Library::syncEnded(std::int64_t sourceID, SourceKind kind, const std::string& title, std::exception_ptr error) {
  if (!error) slowSources_.erase(sourceID);
  for (auto* source : sources_)
    if (source->serves(kind) && source->syncEnded(sourceID, kind, title, error)) return;
  if (!error || isOfflineError(error)) return;
  // A service that trickles does so sync after sync: one alert says it.
  if (isTooSlowError(error) && !slowSources_.insert(sourceID).second) return;
  showAlert(isDiskFull(error) ? kDiskFullTitle : title, syncFailureMessage(error, kind));
}

}  // namespace pelvaro
