/*
 * Repeats the face scan in a loop, follows face edits with a delayed recognition pass, and takes
 * the faces views' reads and writes to worker threads and back. The scanner, the loop number and
 * the timers are handled on the main thread; a worker gets its own copies or shared pointers and
 * returns a continuation for the main thread. A start makes the scanner and begins a run, the end
 * of a run schedules the next one, and a stop raises the loop number so that late results are
 * dropped. Edits are chained by futures, and the pass they ask for needs a running loop.
 */
#include "Pelvaro/Model/FaceRecognition.h"

#include <condition_variable>
#include <utility>

#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/FaceStore.h"
#include "Platform/Cancellation.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr std::int64_t kScanConcurrency = 2;
constexpr std::int64_t kGroupMinimum = 3;
constexpr std::int64_t kGroupLimit = 200;
constexpr std::int64_t kSingleFaceLimit = 300;

// Adapts the concrete scanner to the interface that recognition works with, so that a test can put
// another in its place. It adds only the fixed concurrency.
class ScannerOverFaceStore final : public FaceScanning {
 public:
  ScannerOverFaceStore(const FaceStore& faces, const FaceCropCache& crops, std::shared_ptr<const FaceEmbedder> embedder)
      : scanner_(faces, crops, std::move(embedder), kScanConcurrency) {}
  void run(const FaceScanner::ConnectorProvider& connector, const FaceScanner::ProgressCallback& onProgress,
           std::stop_token stop) override {
    scanner_.run(connector, onProgress, stop);
  }
  void recognize(bool full) override { scanner_.recognize(full); }
  void scanFaces(const RgbaImage& image, std::int64_t assetID) override { scanner_.scanFaces(image, assetID); }

 private:
  FaceScanner scanner_;
};

// Text for the log. The pointer must not be null, since rethrowing a null one is undefined; the
// caller tests it first.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

FaceRecognition::FaceRecognition(FeatureContext context, const FaceStore* faces, Dependencies dependencies)
    : context_(std::move(context)), faces_(faces), dependencies_(std::move(dependencies)) {
  // A factory that was passed in is kept. The default one holds its own copies of the store and
  // the crop cache; when either is missing it stays empty, and start() then does nothing.
  if (!dependencies_.makeScanner && faces_ && dependencies_.crops) {
    dependencies_.makeScanner = [faces = *faces_,
                                 crops = *dependencies_.crops](std::shared_ptr<const FaceEmbedder> embedder) {
      return std::make_unique<ScannerOverFaceStore>(faces, crops, std::move(embedder));
    };
  }
}

FaceRecognition::~FaceRecognition() {
  *alive_ = false;
  // The scan and the pass stop and are joined with `scans_` and `passes_`,
  // which go first, while everything they use is still there.
}

void FaceRecognition::onMain(std::function<void()> work) {
  // Work may come up after the destructor has begun or finished. The flag covers the time while
  // members are still being torn down, the expired weak pointer the time after.
  std::weak_ptr<bool> alive = alive_;
  context_.executor.post([alive, work = std::move(work)] {
    if (auto token = alive.lock(); token && *token) work();
  });
}

void FaceRecognition::changed() {
  ++changeCount_;
  notify(Property::changeCount);
}

void FaceRecognition::requeue() {
  // Ahead of the next scan on its thread, which finds the faces queued; its
  // stop does not skip this.
  scans_.run([faces = *faces_](std::stop_token) {
    try {
      faces.requeueFacesWithoutEmbedding();
    } catch (const std::exception& error) {
      // A failure here is only logged, so the scan queued behind it still runs.
      log::warning("FaceRecognition", std::string("faces without embedding not requeued: ") + error.what());
    }
    return BackgroundTasks::Continuation{};
  });
}

void FaceRecognition::start() {
  if (scanner_ || !faces_ || !dependencies_.crops || !dependencies_.makeScanner) return;
  if (dependencies_.testMode) return;
  // Asked for only after the cheap checks, because each call loads the model anew and a failed
  // load changes the model's state.
  auto embedder = dependencies_.model.makeEmbedder();
  if (!embedder) return;
  requeue();
  scanner_ = dependencies_.makeScanner(std::move(embedder));
  ++loop_;
  notify(Property::isRunning);
  runScan();
}

void FaceRecognition::stop() {
  dependencies_.switchOff();
  dependencies_.model.cancelInstall();
  if (scanner_) {
    // Raised before the scan is stopped, so that whatever the old run still hands back carries an
    // outdated number and neither shows progress nor schedules another run.
    ++loop_;
    // Not waited for: the run ends after its current batch, and the next run
    // comes after it on the same thread, so the window never waits for a scan.
    scans_.stopAll();
    nextScan_.cancel();
    // Drops only this reference. A scan or pass under way holds its own and can finish with the
    // scanner intact.
    scanner_.reset();
    notify(Property::isRunning);
  }
  assign(faceProgress_, FaceScanner::Progress{}, Property::faceProgress);
}

void FaceRecognition::modelInstalled() {
  // The user may have switched recognition off while the model was being installed.
  if (!dependencies_.recognizesFaces()) return;
  // Also needed when a loop already runs, because start() then returns before its own requeue.
  if (faces_) requeue();
  start();
}

void FaceRecognition::runScan() {
  const auto loop = loop_;
  // One run at a time: this one starts once the one before has seen its stop.
  // The run may use this model: the model stops and joins it before it goes.
  scans_.stopAll();
  scans_.run([this, loop, scanner = scanner_](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::exception_ptr error;
    try {
      // A run stopped while it still waited for the thread ends here as a cancellation, without
      // touching the scanner.
      throwIfCancelled(stop);
      scanner->run(
          [this](std::int64_t sourceID, std::stop_token runStop) { return connectorOnMain(sourceID, runStop); },
          [this, loop](const FaceScanner::Progress& progress) {
            // Only the newest value waits for the main thread.
            bool post = false;
            {
              std::lock_guard lock(progressMutex_);
              // An empty slot means that no call to showProgress() is on its way. If 10, 11 and 12
              // are reported before the main thread gets to it, the first posts, the other two
              // just overwrite, and only 12 is shown.
              post = !pendingProgress_.has_value();
              pendingProgress_ = std::pair(loop, progress);
            }
            if (post) onMain([this] { showProgress(); });
          },
          stop);
    } catch (...) {
      error = std::current_exception();
    }
    return [this, loop, error = std::move(error)] { scanEnded(loop, error); };
  });
}

void FaceRecognition::showProgress() {
  std::optional<std::pair<std::uint64_t, FaceScanner::Progress>> pending;
  {
    std::lock_guard lock(progressMutex_);
    // Emptying the slot under the lock makes the next report post again.
    pending = std::exchange(pendingProgress_, std::nullopt);
  }
  // A stopped loop's last reports no longer show.
  if (pending && pending->first == loop_ && scanner_) assign(faceProgress_, pending->second, Property::faceProgress);
}

void FaceRecognition::scanEnded(std::uint64_t loop, std::exception_ptr error) {
  if (loop != loop_ || !scanner_) return;
  if (error) {
    // A cancelled run schedules nothing: whoever stopped it either ended the loop or has already
    // queued the run that replaces it.
    if (isCancellation(error)) return;
    log::warning("FaceRecognition", "face scan failed: " + describe(error));
  }
  changed();
  // Reached after a failed run too, so one failure does not end the loop. The 180 seconds count
  // from here, not from the start: a run of ten minutes is followed by the same pause as one of
  // ten seconds.
  nextScan_ = context_.scheduler.schedule(scanInterval, [this] { runScan(); });
}

// Called on the scan thread, which blocks until the main thread has looked up the connector. Null
// means that there is none for the source or that the run was stopped.
std::shared_ptr<const SourceConnector> FaceRecognition::connectorOnMain(std::int64_t sourceID, std::stop_token stop) {
  struct Handoff {
    std::mutex mutex;
    std::condition_variable_any answered;
    bool done = false;
    std::shared_ptr<const SourceConnector> connector;
  };
  // Shared, because a stopped run may return before the posted work has run, and that work still
  // locks the mutex and writes the answer.
  auto handoff = std::make_shared<Handoff>();
  std::weak_ptr<bool> alive = alive_;
  context_.executor.post([this, alive, handoff, sourceID] {
    std::shared_ptr<const SourceConnector> connector;
    if (auto token = alive.lock(); token && *token) connector = dependencies_.connector(sourceID);
    {
      std::lock_guard lock(handoff->mutex);
      handoff->connector = std::move(connector);
      handoff->done = true;
    }
    handoff->answered.notify_all();
  });
  std::unique_lock lock(handoff->mutex);
  // A stopped run (or a model going away) does not wait for the main thread.
  if (!handoff->answered.wait(lock, stop, [&] { return handoff->done; })) return nullptr;
  return handoff->connector;
}

void FaceRecognition::restartRecognition(bool full) {
  if (!scanner_) return;
  // Full wins over light until a pass takes the flag: a full request followed by a light one still
  // gives a full pass.
  pendingFull_ = pendingFull_ || full;
  passTimer_ = context_.scheduler.schedule(passDelay, [this] { runPass(); });
}

void FaceRecognition::runPass() {
  if (!scanner_) return;
  // Cleared as the pass is queued, so a request made while it runs counts towards the next one.
  const bool full = std::exchange(pendingFull_, false);
  // Passes run one after another on their own thread.
  passes_.run([this, scanner = scanner_, full](std::stop_token) -> BackgroundTasks::Continuation {
    try {
      scanner->recognize(full);
    } catch (const std::exception& error) {
      log::warning("FaceRecognition", std::string("recognition pass failed: ") + error.what());
    }
    return [this] { changed(); };
  });
}

void FaceRecognition::edit(std::string title, std::function<void(const FaceStore&)> write, Pass pass) {
  // Without an index there is nothing to write, and recognition never runs.
  if (!faces_) return;
  // Each edit waits for the one asked before it, so that quick edits end as the
  // user left them.
  auto written = std::make_shared<std::promise<void>>();
  // The new edit takes the old future to wait on and leaves its own for the next. For the first
  // edit the old one is not valid, and there is nothing to wait for.
  auto previous = std::exchange(lastEdit_, written->get_future().share());
  edits_.run([this, faces = *faces_, title = std::move(title), write = std::move(write), pass, previous,
              written](std::stop_token) -> BackgroundTasks::Continuation {
    if (previous.valid()) previous.wait();
    std::exception_ptr error;
    try {
      write(faces);
    } catch (...) {
      error = std::current_exception();
    }
    // Set after a failure as well, or the following edits would wait forever. It comes before the
    // continuation, so finishEdits() can block the main thread without waiting for work that needs
    // that thread.
    written->set_value();
    // On the main thread, and only while the model lives.
    return [this, title, error, pass] {
      // A failed edit also counts as a change, so the views read again and show what is really
      // stored, and its pass is still asked for.
      if (error) context_.showAlert(title, failureMessage(error, "FaceRecognition"));
      changed();
      if (pass != Pass::none) restartRecognition(pass == Pass::full);
    };
  });
}

void FaceRecognition::finishEdits() const {
  // Waiting for the newest edit is enough, since it has itself waited for the one before it, and
  // so on back to the first.
  if (lastEdit_.valid()) lastEdit_.wait();
}

// Like the edits below, this captures its arguments by value, because the write runs after the
// call has returned.
void FaceRecognition::dissolvePerson(std::int64_t personID) {
  if (dependencies_.dissolving) dependencies_.dissolving(personID);
  edit(
      "Die Person ließ sich nicht auflösen", [personID](const FaceStore& faces) { faces.dissolvePerson(personID); },
      Pass::full);
}

void FaceRecognition::nameGroup(std::int64_t clusterID, const std::string& name) {
  edit(
      "Der Name ließ sich nicht speichern",
      [clusterID, name](const FaceStore& faces) { faces.nameGroup(clusterID, name); }, Pass::light);
}

void FaceRecognition::hideGroup(std::int64_t clusterID) {
  edit(
      "Die Gruppe ließ sich nicht ausblenden", [clusterID](const FaceStore& faces) { faces.hideGroup(clusterID); },
      Pass::none);
}

void FaceRecognition::nameFaces(const std::vector<std::int64_t>& faceIDs, const std::string& name) {
  edit(
      "Der Name ließ sich nicht speichern", [faceIDs, name](const FaceStore& faces) { faces.nameFaces(faceIDs, name); },
      Pass::none);
}

void FaceRecognition::hideFaces(const std::vector<std::int64_t>& faceIDs) {
  edit(
      "Die Gesichter ließen sich nicht ausblenden", [faceIDs](const FaceStore& faces) { faces.hideFaces(faceIDs); },
      Pass::none);
}

void FaceRecognition::rejectSuggestions(const std::vector<std::int64_t>& faceIDs, std::int64_t personID) {
  edit(
      "Die Ablehnung ließ sich nicht speichern",
      [faceIDs, personID](const FaceStore& faces) { faces.rejectFaces(faceIDs, personID); }, Pass::light);
}

void FaceRecognition::confirmSuggestions(const std::vector<std::int64_t>& faceIDs, std::int64_t personID) {
  edit(
      "Die Bestätigung ließ sich nicht speichern",
      [faceIDs, personID](const FaceStore& faces) { faces.confirmFaces(faceIDs, personID); }, Pass::light);
}

void FaceRecognition::movePhotos(std::int64_t personID, const std::string& name,
                                 const std::vector<std::int64_t>& assetIDs) {
  edit(
      "Die Fotos ließen sich nicht umhängen",
      [personID, name, assetIDs](const FaceStore& faces) { faces.movePhotos(personID, name, assetIDs); }, Pass::full);
}

// The store takes the person first and the photos second, the reverse of the order here.
void FaceRecognition::removePhotosFromPerson(const std::vector<std::int64_t>& assetIDs, std::int64_t personID) {
  edit(
      "Die Fotos ließen sich nicht aus der Person nehmen",
      [assetIDs, personID](const FaceStore& faces) { faces.removePhotosFromPerson(personID, assetIDs); }, Pass::full);
}

template <class T>
void FaceRecognition::readForView(std::function<T(const FaceStore&)> read, ViewAnswer<T> done) {
  // This answer comes before the call returns, unlike the one after a read, so callers must be
  // ready for both.
  if (!faces_) return done(T{});
  runRequest<T>(
      viewReads_, [faces = *faces_, read = std::move(read)](std::stop_token) { return read(faces); },
      [this, done = std::move(done)](T faces, std::exception_ptr error) {
        if (!error) return done(std::move(faces));
        context_.showAlert("Die Gesichter ließen sich nicht lesen", failureMessage(error, "FaceRecognition"));
        done(std::nullopt);
      });
}

void FaceRecognition::unknownFaces(ViewAnswer<UnknownFaces> done) {
  readForView<UnknownFaces>(
      [](const FaceStore& faces) {
        // One call gives both values, so the groups and the count describe the same state of the
        // index.
        auto [groups, singleCount] = faces.unknownGroupsAndSingleCount(kGroupMinimum, kGroupLimit);
        return UnknownFaces{std::move(groups), singleCount};
      },
      std::move(done));
}

void FaceRecognition::groupFaces(std::int64_t clusterID, ViewAnswer<std::vector<FaceThumb>> done) {
  readForView<std::vector<FaceThumb>>([clusterID](const FaceStore& faces) { return faces.groupFaces(clusterID); },
                                      std::move(done));
}

void FaceRecognition::listedSingleFaces(ViewAnswer<std::vector<FaceThumb>> done) {
  readForView<std::vector<FaceThumb>>([](const FaceStore& faces) { return faces.singleFaces(kSingleFaceLimit); },
                                      std::move(done));
}

void FaceRecognition::suggestedFaces(std::int64_t personID, ViewAnswer<std::vector<FaceThumb>> done) {
  readForView<std::vector<FaceThumb>>([personID](const FaceStore& faces) { return faces.suggestedFaces(personID); },
                                      std::move(done));
}

}  // namespace pelvaro
