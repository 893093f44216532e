/*
 * Tests when FaceRecognition scans, how it writes edits and answers reads, and then how Library
 * wires it to the sidebar and the photo images. A scripted scanner replaces the real one and notes
 * what it was asked to do in a ScanLog shared with the test. Scans, reads and edits work off the
 * main thread and report back through `executor_`, while the waits between runs and passes hang on
 * a manual scheduler. A test therefore alternates between advancing that clock and running the
 * executor. The fixture for FaceRecognition uses `changeCount()` as its signal: it rises after a
 * finished run, a written edit and a recognition pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeFaceDetectionBackend.h"
#include "IndexBuilder.h"
#include "ManualScheduler.h"
#include "ModelFixture.h"
#include "OnnxModels.h"
#include "Pelvaro/Model/FaceRecognition.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Cancellation.h"
#include "Platform/Concurrency.h"
#include "Platform/SettingsStore.h"
#include "TemporaryDirectory.h"

namespace pelvaro::testing {
namespace {

using namespace std::chrono_literals;

// What the scripted scanners of one test did, seen from every thread.
struct ScanLog {
  std::atomic<int> created{0};
  std::atomic<int> runs{0};
  std::atomic<int> running{0};
  // The highest value `running` has reached. It stays at 1 as long as no two runs overlap.
  std::atomic<int> mostRunning{0};
  // While set, a run waits (until it is stopped) before it ends.
  std::atomic<bool> hold{false};
  // Guards the two vectors below. The counters above are atomic and need no lock.
  std::mutex mutex;
  std::vector<bool> passes;           // `full` of each recognition pass
  std::vector<std::int64_t> scanned;  // photos whose faces were scanned one by one

  // Returns a copy made under the lock, so a test can compare it while scanner threads go on
  // appending.
  std::vector<bool> passesSoFar() {
    std::lock_guard lock(mutex);
    return passes;
  }
  std::vector<std::int64_t> scannedSoFar() {
    std::lock_guard lock(mutex);
    return scanned;
  }
};

class ScriptedScanner final : public FaceScanning {
 public:
  // Counts scanners, not runs, which lets a test see that one scanner is kept for several runs.
  explicit ScriptedScanner(std::shared_ptr<ScanLog> log) : log_(std::move(log)) { ++log_->created; }

  // Reports {0, 5, true}, waits while `hold` is set, then either ends with {5, 5, false} or throws
  // CancellationError if it was stopped. It touches no database, so the connector provider goes
  // unused.
  void run(const FaceScanner::ConnectorProvider&, const FaceScanner::ProgressCallback& onProgress,
           std::stop_token stop) override {
    ++log_->runs;
    const int now = ++log_->running;
    int most = log_->mostRunning.load();
    // Raises the maximum without a lock. A failed exchange reloads `most`, so the loop ends once
    // `now` is stored or another thread has stored at least as much. With `now` 2 and `most` 1 it
    // stores 2; with both at 1 it does nothing.
    while (now > most && !log_->mostRunning.compare_exchange_weak(most, now)) {
    }
    onProgress({0, 5, true});
    while (log_->hold && !stop.stop_requested()) waitFor(stop, 2ms);
    if (stop.stop_requested()) {
      // A run takes a while to notice its stop: a new run starting meanwhile
      // would overlap it.
      std::this_thread::sleep_for(50ms);
      // Lowered before the throw, otherwise the next run would count as a second one and
      // `mostRunning` would show an overlap that never happened.
      --log_->running;
      throw CancellationError();
    }
    onProgress({5, 5, false});
    --log_->running;
  }
  void recognize(bool full) override {
    std::lock_guard lock(log_->mutex);
    log_->passes.push_back(full);
  }
  void scanFaces(const RgbaImage&, std::int64_t assetID) override {
    std::lock_guard lock(log_->mutex);
    log_->scanned.push_back(assetID);
  }

 private:
  std::shared_ptr<ScanLog> log_;
};

class FaceRecognitionTest : public ::testing::Test {
 protected:
  // Builds the object under test around the fixture's own state: `recognizes_` stands for the
  // user's setting, which recognition can read and switch off, and alerts and dissolved persons
  // are collected in vectors. A null `index` or `testMode` keeps `start()` from doing anything.
  std::unique_ptr<FaceRecognition> makeRecognition(AssetIndex* index, bool testMode = false) {
    FeatureContext context{executor_,
                           scheduler_,
                           settings_,
                           [this](const std::string& title, const std::string&) { alerts_.push_back(title); },
                           {}};
    FaceRecognition::Dependencies dependencies{model_,
                                               FaceCropCache(dir_ / "Faces"),
                                               [](std::int64_t) { return nullptr; },
                                               [this] { return recognizes_; },
                                               [this] { recognizes_ = false; },
                                               [this](std::int64_t personID) { dissolving_.push_back(personID); },
                                               testMode,
                                               [log = log_](std::shared_ptr<const FaceEmbedder> embedder) {
                                                 // The scanner is only made with a loaded model, so a
                                                 // null embedder here means the model file could not
                                                 // be used.
                                                 EXPECT_NE(embedder, nullptr);
                                                 return std::make_unique<ScriptedScanner>(log);
                                               }};
    return std::make_unique<FaceRecognition>(std::move(context), index, std::move(dependencies));
  }

  // Runs the main thread until `count` changes have been told.
  void waitForChanges(FaceRecognition& recognition, std::int64_t count) {
    // Waits for at least `count` but then demands exactly `count`, so a surplus change that
    // arrived meanwhile fails the test. The number is the total since the object was made, not an
    // increment.
    ASSERT_TRUE(executor_.runUntil([&] { return recognition.changeCount() >= count; }));
    EXPECT_EQ(recognition.changeCount(), count);
  }

  TemporaryDirectory dir_;
  QueueExecutor executor_;
  ManualScheduler scheduler_;
  MemorySettingsStore settings_;
  AssetIndex index_{PelvaroDatabase::openAt(dir_ / "Index.sqlite")};
  // Installed: the model is written before the installer looks for it.
  std::filesystem::path modelFile_ = writeEmbeddingModel(dir_ / "AuraFace-v1.onnx");
  // Without address and digest this model cannot download anything. It is ready only because
  // `modelFile_`, declared before it, has already been written.
  FaceModel model_{executor_, FaceModel::Settings{std::nullopt, std::nullopt, modelFile_, dir_.path()}};
  std::shared_ptr<ScanLog> log_ = std::make_shared<ScanLog>();
  bool recognizes_ = true;
  std::vector<std::string> alerts_;
  std::vector<std::int64_t> dissolving_;
};

TEST_F(FaceRecognitionTest, TheViewsReadsAnswerOnTheMainThreadAndTellAFailureFromAnEmptyList) {
  auto recognition = makeRecognition(&index_, true);
  std::vector<std::optional<std::vector<FaceThumb>>> answers;
  const auto record = [&](std::optional<std::vector<FaceThumb>> faces) { answers.push_back(std::move(faces)); };
  recognition->listedSingleFaces(record);
  recognition->groupFaces(7, record);
  EXPECT_TRUE(answers.empty()) << "read off the main thread, answered through it";
  ASSERT_TRUE(executor_.runUntil([&] { return answers.size() == 2; }));
  // An optional holding an empty list means the read worked and found nothing. A failed read gives
  // an empty optional.
  EXPECT_EQ(answers[0], std::vector<FaceThumb>{});
  EXPECT_EQ(answers[1], std::vector<FaceThumb>{});
  EXPECT_TRUE(alerts_.empty());

  // Takes the table away so that the next read fails inside the database.
  index_.database().write([](Connection& c) { c.execute("ALTER TABLE faces RENAME TO faces_gone"); });
  // The outer optional tells whether an answer came at all, the inner one whether the read
  // succeeded.
  std::optional<std::optional<UnknownFaces>> unknown;
  recognition->unknownFaces([&](std::optional<UnknownFaces> faces) { unknown = std::move(faces); });
  ASSERT_TRUE(executor_.runUntil([&] { return unknown.has_value(); }));
  EXPECT_FALSE(unknown->has_value());
  EXPECT_EQ(alerts_, std::vector<std::string>{"Die Gesichter ließen sich nicht lesen"});

  // An answer still on its way when the model goes is dropped.
  recognition->suggestedFaces(1, record);
  // Destroys the object while its read may still be running. The count staying at 2 shows that
  // `record` was not called for it.
  recognition.reset();
  executor_.runPending();
  EXPECT_EQ(answers.size(), 2u);
}

TEST_F(FaceRecognitionTest, ScansOnceAtStartThenThreeMinutesAfterEachRun) {
  auto recognition = makeRecognition(&index_);
  recognition->start();
  // A second start while running changes nothing: one scanner and one run are expected below.
  recognition->start();
  EXPECT_TRUE(recognition->isRunning());
  waitForChanges(*recognition, 1);
  EXPECT_EQ(log_->created, 1);
  EXPECT_EQ(log_->runs, 1);
  EXPECT_EQ(recognition->faceProgress(), (FaceScanner::Progress{5, 5, false}));

  // 179 s is one second short of the three minutes, so nothing may start yet. The further second
  // makes 180 s and brings the second run, done by the same scanner.
  scheduler_.advance(179s);
  executor_.runPending();
  EXPECT_EQ(log_->runs, 1);
  scheduler_.advance(1s);
  waitForChanges(*recognition, 2);
  EXPECT_EQ(log_->runs, 2);
  EXPECT_EQ(log_->created, 1);
}

TEST_F(FaceRecognitionTest, StartsOnlyWithIndexModelAndOutsideTestRuns) {
  auto withoutIndex = makeRecognition(nullptr);
  withoutIndex->start();
  EXPECT_FALSE(withoutIndex->isRunning());
  // The views' reads: an empty list at once, not a failure.
  std::optional<UnknownFaces> unknown;
  withoutIndex->unknownFaces([&](std::optional<UnknownFaces> faces) { unknown = std::move(faces); });
  // Answered within the call, as the executor has not been run. With no index there is nothing to
  // read on another thread.
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->groups.empty());
  std::optional<std::vector<FaceThumb>> suggested;
  withoutIndex->suggestedFaces(1, [&](std::optional<std::vector<FaceThumb>> faces) { suggested = std::move(faces); });
  EXPECT_EQ(suggested, std::vector<FaceThumb>{});

  auto inTestRun = makeRecognition(&index_, true);
  inTestRun->start();
  EXPECT_FALSE(inTestRun->isRunning());

  // Takes away the model shared by the fixture, so this case has to come after those that need it.
  model_.remove();
  auto withoutModel = makeRecognition(&index_);
  withoutModel->start();
  EXPECT_FALSE(withoutModel->isRunning());
  // Holds for the three cases together: none got as far as making a scanner.
  EXPECT_EQ(log_->created, 0);
}

TEST_F(FaceRecognitionTest, StoppingAndStartingAtOnceNeverRunsTwoScans) {
  // Keeps the first run going until it is stopped; otherwise it could finish before `stop()` is
  // called.
  log_->hold = true;
  auto recognition = makeRecognition(&index_);
  recognition->start();
  ASSERT_TRUE(executor_.runUntil([&] { return recognition->faceProgress().isRunning; }));

  recognition->stop();
  EXPECT_FALSE(recognition->isRunning());
  // Stopping also switches the user's setting off, which is why the test sets it again before the
  // next start.
  EXPECT_FALSE(recognizes_);
  EXPECT_EQ(recognition->faceProgress(), FaceScanner::Progress{});
  // The stopped run's reports and end change nothing.
  recognizes_ = true;
  recognition->start();
  // Released only after the stop, so the first run ends by cancellation and the second can run
  // through.
  log_->hold = false;
  // Only the second run counts as a change; the cancelled one adds none.
  waitForChanges(*recognition, 1);
  EXPECT_EQ(log_->runs, 2);
  // The stopped run lingers for 50 ms, so a new run that did not wait for it would have raised
  // this to 2.
  EXPECT_EQ(log_->mostRunning, 1);
  EXPECT_EQ(recognition->faceProgress(), (FaceScanner::Progress{5, 5, false}));

  // Stopped while waiting for the next run: no run follows.
  recognition->stop();
  // Well past the three minutes, so a timer left over from the last run would have fired.
  scheduler_.advance(10min);
  executor_.runPending();
  EXPECT_EQ(log_->runs, 2);
  EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(FaceRecognitionTest, EditsAskForOnePassAfterTheLastAndNeverDowngradeAFullOne) {
  auto recognition = makeRecognition(&index_);
  // Recognition off: the edit writes and tells, but no pass follows.
  recognition->confirmSuggestions({}, 1);
  waitForChanges(*recognition, 1);
  EXPECT_EQ(scheduler_.pendingCount(), 0u);

  recognition->start();
  waitForChanges(*recognition, 2);

  // Three confirmations 0.3 s apart: one light pass 0.8 s after the last.
  for (int i = 0; i < 3; ++i) {
    recognition->confirmSuggestions({}, 1);
    waitForChanges(*recognition, 3 + i);
    scheduler_.advance(300ms);
  }
  EXPECT_TRUE(log_->passesSoFar().empty());
  scheduler_.advance(500ms);
  // The pass itself counts as the sixth change.
  waitForChanges(*recognition, 6);
  EXPECT_EQ(log_->passesSoFar(), std::vector<bool>{false});

  // A full pass asked for first stays full when a light one follows.
  recognition->dissolvePerson(7);
  EXPECT_EQ(dissolving_, std::vector<std::int64_t>{7});
  waitForChanges(*recognition, 7);
  scheduler_.advance(400ms);
  recognition->nameGroup(3, "Anna");
  waitForChanges(*recognition, 8);
  scheduler_.advance(800ms);
  waitForChanges(*recognition, 9);
  EXPECT_EQ(log_->passesSoFar(), (std::vector<bool>{false, true}));

  // Hiding a group and naming single faces ask for none; a failed edit shows
  // its alert once written and still counts.
  recognition->hideGroup(3);
  recognition->nameFaces({}, "Anna");
  recognition->movePhotos(7, "  ", {1});
  // The failure is not known yet: the edits' results arrive only once the executor runs.
  EXPECT_TRUE(alerts_.empty());
  waitForChanges(*recognition, 12);
  EXPECT_EQ(alerts_, std::vector<std::string>{"Die Fotos ließen sich nicht umhängen"});
  scheduler_.advance(800ms);
  // The three edits bring the count to 12 and a single pass makes it 13. As the first two ask for
  // none, this full pass comes from `movePhotos`, even though that edit failed.
  waitForChanges(*recognition, 13);
  EXPECT_EQ(log_->passesSoFar(), (std::vector<bool>{false, true, true}));
}

// Edits are written off the main thread: quick ones end as the user left them,
// and each is told only once it is written.
TEST_F(FaceRecognitionTest, QuickEditsAreWrittenInTheOrderAskedAndToldOnceWritten) {
  auto recognition = makeRecognition(&index_, true);
  const testing::IndexBuilder build(index_);
  const auto asset = build.photos(build.source(), 1).at(0);
  const auto face = index_.database().write([&](Connection& c) {
    c.execute(
        "INSERT INTO faces (assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding) "
        "VALUES (?, 0.1, 0.1, 0.2, 0.2, 0.9, x'')",
        {asset});
    return c.lastInsertRowID();
  });
  // The index is busy with another write while the edits are asked for: they
  // all find it free at once.
  std::latch busy(1);
  std::latch release(1);
  // Declared after the latches, so the thread is joined before they are destroyed.
  std::jthread other([&] {
    index_.database().write([&](Connection&) {
      busy.count_down();
      release.wait();
    });
  });
  busy.wait();
  for (const char* name : {"Anna", "Berta", "Clara", "Dora"}) recognition->nameFaces({face}, name);
  // Nothing may be told while the index is still held by the other write.
  EXPECT_EQ(recognition->changeCount(), 0);
  release.count_down();
  waitForChanges(*recognition, 4);
  const auto named = index_.database().read([&](Connection& c) {
    return c.fetchOne<std::string>(
        "SELECT p.name FROM face_assignments a JOIN persons p ON p.id = a.personID WHERE a.faceID = ?", {face});
  });
  // The last name asked for wins. Edits written in any order that does not end with the last one
  // would leave another name here.
  EXPECT_EQ(named, "Dora");
  EXPECT_TRUE(alerts_.empty());
}

// Runs the same scripted scanner inside a whole Library, to check what the library passes on to
// recognition and what it does with the results.
class LibraryFacesTest : public ModelTest {
 protected:
  // Recognition on, the model installed and the scanner scripted.
  Library::Environment recognizingEnvironment() {
    settings_.setValue("recognizesFaces", true);
    auto env = environment();
    // Captures the fixture, so a library made from this environment must not outlive the test. The
    // tests keep theirs in a local variable.
    env.faceModelSettings = [this] { return FaceModel::Settings{std::nullopt, std::nullopt, modelFile_, dir_.path()}; };
    env.makeFaceScanner = [log = log_](std::shared_ptr<const FaceEmbedder>) {
      return std::make_unique<ScriptedScanner>(log);
    };
    return env;
  }

  std::filesystem::path modelFile_ = writeEmbeddingModel(dir_ / "AuraFace-v1.onnx");
  std::shared_ptr<ScanLog> log_ = std::make_shared<ScanLog>();
};

TEST_F(LibraryFacesTest, RecognitionStartsAtLaunchWhenOnAndTheSidebarCountsUnknownGroups) {
  const auto log = log_;
  auto library = makeLibrary(recognizingEnvironment());
  EXPECT_EQ(library->faceModel().state(), FaceModel::State::ready());
  // Building the library starts nothing; recognition waits for `library->start()`.
  EXPECT_FALSE(library->recognition().isRunning());

  addPhotos(*library, 1);
  // Three faces share cluster 9 and belong to no person, so they form one unknown group and the
  // sidebar must say 1, not 3.
  testing::permitted(library->index())->database().write([](Connection& c) {
    for (int i = 0; i < 3; ++i)
      c.execute(
          "INSERT INTO faces (assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding, clusterID) "
          "VALUES (1, 0.1, 0.1, 0.2, 0.2, 0.9, x'', 9)");
  });
  library->start();
  EXPECT_TRUE(library->recognition().isRunning());
  settle();
  EXPECT_EQ(library->sidebar().unknownGroupCount(), 1);
  EXPECT_EQ(notifications_[SidebarProperty::unknownGroupCount], 1);
  EXPECT_EQ(log->runs, 1);

  library->recognition().stop();
  EXPECT_FALSE(library->recognizesFaces());
  // The default passed in is true, so a false result proves that the setting was really stored and
  // is not just missing.
  EXPECT_FALSE(settings_.boolValue("recognizesFaces", true));
}

TEST_F(LibraryFacesTest, ShownAndTurnedPhotosAreScannedByTheRunningScannerElsePlainlyDetected) {
  // Declared before the library, which works with a plain pointer to it and so has to be destroyed
  // first.
  FakeFaceDetectionBackend backend;
  FaceObservation face;
  face.boundingBox = {0.1, 0.2, 0.3, 0.3};
  backend.faces = {face};
  backend.scores = {0.9f};
  auto env = recognizingEnvironment();
  env.faceDetectionBackend = &backend;
  for (const auto* name : {"a.jpg", "b.jpg", "c.jpg"}) addPhoto(photos_, name);
  auto library = makeLibrary(std::move(env));
  library->start();
  library->localFolders().addLocalFolder(photos_);
  finishSyncs(*library);
  ASSERT_TRUE(library->recognition().isRunning());
  const auto ids = testing::permitted(library->index())->database().read([](Connection& c) {
    return c.fetchAll<std::int64_t>("SELECT id FROM assets ORDER BY id");
  });
  ASSERT_EQ(ids.size(), 3u);
  // Asks for the faces of one photo and runs the main thread until the answer is there, so the
  // checks after each call see finished work.
  auto detect = [&](std::int64_t id) {
    bool answered = false;
    library->images().detectFaces(id, [&](PhotoImages::Image image) {
      EXPECT_NE(image, nullptr);
      answered = true;
    });
    ASSERT_TRUE(executor_.runUntil([&] { return answered; }));
  };

  // The photo shown is scanned by recognition's scanner, which stores and stamps.
  detect(ids[0]);
  EXPECT_EQ(log_->scannedSoFar(), std::vector<std::int64_t>{ids[0]});
  EXPECT_FALSE(testing::permitted(library->index())->asset(ids[0])->facesScannedAt)
      << "nothing stored beside the scanner";

  // A turn clears the stamp: the turned photos are scanned again at once.
  testing::permitted(library->index())->saveFaces(ids[1], {});
  const auto before = library->organizing().changeCount();
  library->images().rotate({ids[1], ids[2]}, 90);
  ASSERT_TRUE(executor_.runUntil([&] { return library->organizing().changeCount() == before + 1 + 2 + 1; }));
  EXPECT_EQ(log_->scannedSoFar(), (std::vector<std::int64_t>{ids[0], ids[1], ids[2]}));

  // Recognition off: the face kit's boxes are stored without embeddings.
  library->recognition().stop();
  // `ids[0]` still has no stamp, since the scripted scanner stored nothing for it. This time the
  // fake backend supplies the box, the scanner's list stays at 3 and the result is stored with a
  // stamp.
  detect(ids[0]);
  EXPECT_EQ(log_->scannedSoFar().size(), 3u);
  EXPECT_TRUE(testing::permitted(library->index())->asset(ids[0])->facesScannedAt);
  const auto faces = testing::permitted(library->index())->details(ids[0])->faces;
  ASSERT_EQ(faces.size(), 1u);
  // The width set on the fake backend's face above, which shows that the stored box came from
  // there.
  EXPECT_DOUBLE_EQ(faces[0].boxWidth, 0.3);
}

}  // namespace
}  // namespace pelvaro::testing
