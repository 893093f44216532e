#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/FaceModel.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "PelvaroCore/FaceCropCache.h"
#include "PelvaroCore/FaceRecords.h"
#include "Platform/RgbaImage.h"
#include "SyncEngine/FaceScanner.h"

namespace pelvaro {

class FaceStore;

enum class FaceRecognitionProperty { faceProgress, changeCount, isRunning };

// The list of the unknown-faces view, read from one state of the index.
struct UnknownFaces {
  std::vector<UnknownGroup> groups;
  std::int64_t singleCount = 0;
};

// What recognition asks of the face scanner: a scan run, single passes and the
// faces of one picture (found, embedded and stored, the photo stamped as
// scanned). All block their (worker) thread.
class FaceScanning {
 public:
  virtual ~FaceScanning() = default;
  virtual void run(const FaceScanner::ConnectorProvider& connector, const FaceScanner::ProgressCallback& onProgress,
                   std::stop_token stop) = 0;
  virtual void recognize(bool full) = 0;
  virtual void scanFaces(const RgbaImage& image, std::int64_t assetID) = 0;
};

// Face recognition while the user has it switched on: the face scan runs at
// start and again three minutes after each run ends, its progress reaches the
// views, and a recognition pass follows the user's face edits 0.8 s after the
// last one. Also the edits and reads of the faces views.
//
// Lives on the main thread. Scan runs and passes run on threads of their own; a
// new run first waits for the run before it to end, and a new pass for the pass
// before it, so that one scanner never overlaps another.
class FaceRecognition final : public Observable<FaceRecognitionProperty> {
 public:
  using ScannerFactory = std::function<std::unique_ptr<FaceScanning>(std::shared_ptr<const FaceEmbedder> embedder)>;

  struct Dependencies {
    FaceModel& model;
    // Where face crops go; without it recognition does not start.
    std::optional<FaceCropCache> crops;
    // The connector of a source on the main thread, or nothing.
    std::function<std::shared_ptr<const SourceConnector>(std::int64_t sourceID)> connector;
    // Whether the user has recognition on, and switching it off (which is stored).
    std::function<bool()> recognizesFaces;
    std::function<void()> switchOff;
    // Told before a person is dissolved, so that a timeline showing it can let go.
    std::function<void(std::int64_t personID)> dissolving;
    // Nothing starts (test runs of the application).
    bool testMode = false;
    // The real scanner unless a test gives another.
    ScannerFactory makeScanner;
  };

  static constexpr auto scanInterval = std::chrono::seconds(180);
  static constexpr auto passDelay = std::chrono::milliseconds(800);

  // The faces, persons and groups are read and written in `faces`, which the
  // scanner also works on; none when the index could not be opened.
  FaceRecognition(FeatureContext context, const FaceStore* faces, Dependencies dependencies);
  // Stops the runs and passes and waits for their threads.
  ~FaceRecognition();

  const FaceScanner::Progress& faceProgress() const { return faceProgress_; }
  // Grows after every scan run, pass and edit: the faces views read again.
  std::int64_t changeCount() const { return changeCount_; }
  // A scan loop is on (until stop()).
  bool isRunning() const { return scanner_ != nullptr; }
  // The scanner of the running loop, for the faces of single photos off the
  // main thread; nothing while recognition is off or has no model.
  std::shared_ptr<FaceScanning> scanner() const { return scanner_; }

  // Starts the scan loop, unless it runs, there is no index or no crop store,
  // the model gives no embedder, or in test mode.
  void start();
  // Switches recognition off: cancels the model's install and the scan loop,
  // and shows no progress. A pass after an edit is left alone.
  void stop();
  // After the model was installed: starts when recognition is still wanted.
  void modelInstalled();
  // A pass 0.8 s after the last request; full when any request since the last
  // pass asked for a full one.
  void restartRecognition(bool full);

  // The edits of the faces views return at once and are written off the main
  // thread, one after another in the order asked. Once written, an edit shows
  // its own alert when it failed, counts one change and asks for its pass.
  void dissolvePerson(std::int64_t personID);
  void nameGroup(std::int64_t clusterID, const std::string& name);
  void hideGroup(std::int64_t clusterID);
  void nameFaces(const std::vector<std::int64_t>& faceIDs, const std::string& name);
  void hideFaces(const std::vector<std::int64_t>& faceIDs);
  void rejectSuggestions(const std::vector<std::int64_t>& faceIDs, std::int64_t personID);
  void confirmSuggestions(const std::vector<std::int64_t>& faceIDs, std::int64_t personID);
  void movePhotos(std::int64_t personID, const std::string& name, const std::vector<std::int64_t>& assetIDs);
  void removePhotosFromPerson(const std::vector<std::int64_t>& assetIDs, std::int64_t personID);
  // Blocks until every edit asked so far has been written (at quit, once the
  // window has closed); their outcomes are not handed back.
  void finishEdits() const;

  template <class T>
  using ViewAnswer = std::function<void(std::optional<T>)>;

  // The reads of the faces views, run off the main thread and answered on it.
  // Without an index they answer an empty list at once; a failed read shows the
  // alert "Die Gesichter ließen sich nicht lesen" and answers nothing, so that a
  // view never mistakes it for an empty list. Answers in flight when the model
  // goes are dropped.
  void unknownFaces(ViewAnswer<UnknownFaces> done);
  void groupFaces(std::int64_t clusterID, ViewAnswer<std::vector<FaceThumb>> done);
  void listedSingleFaces(ViewAnswer<std::vector<FaceThumb>> done);
  void suggestedFaces(std::int64_t personID, ViewAnswer<std::vector<FaceThumb>> done);
  // Reads of the views that have not answered yet.
  std::size_t runningViewReads() const { return viewReads_.running(); }
  // Edits that have not been written and told yet.
  std::size_t runningEdits() const { return edits_.running(); }

 private:
  template <class T>
  void readForView(std::function<T(const FaceStore&)> read, ViewAnswer<T> done);
  enum class Pass { none, light, full };
  void edit(std::string title, std::function<void(const FaceStore&)> write, Pass pass);
  void requeue();
  void runScan();
  void scanEnded(std::uint64_t loop, std::exception_ptr error);
  void runPass();
  void showProgress();
  void changed();
  std::shared_ptr<const SourceConnector> connectorOnMain(std::int64_t sourceID, std::stop_token stop);
  // Runs `work` on the main thread unless the model is gone by then.
  void onMain(std::function<void()> work);

  FeatureContext context_;
  const FaceStore* faces_;
  Dependencies dependencies_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  FaceScanner::Progress faceProgress_;
  std::int64_t changeCount_ = 0;

  std::shared_ptr<FaceScanning> scanner_;
  // Bumped by every start and stop: what a run of an earlier loop reports is dropped.
  std::uint64_t loop_ = 0;
  TimerHandle nextScan_;

  std::mutex progressMutex_;  // guards pendingProgress_, set by the scan thread
  std::optional<std::pair<std::uint64_t, FaceScanner::Progress>> pendingProgress_;

  bool pendingFull_ = false;
  TimerHandle passTimer_;
  // The faces views' reads and edits, on the shared threads of the background
  // reads; each edit waits for the one before it.
  BackgroundTasks viewReads_{context_.executor, context_.background};
  BackgroundTasks edits_{context_.executor, context_.background};
  std::shared_future<void> lastEdit_;
  // The scans and the recognition passes, each on one thread of its own, one
  // after another. Last: stopped and joined before anything they use goes.
  BackgroundTasks scans_{context_.executor, nullptr, 1};
  BackgroundTasks passes_{context_.executor, nullptr, 1};
};

}  // namespace pelvaro
