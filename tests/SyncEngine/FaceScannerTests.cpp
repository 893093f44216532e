/*
 * Drives whole runs of the scan loop and judges them from outside, by the progress reports, the
 * requests the fake connector has recorded, the scan marks in the database and the SQL statements
 * in a log. Photos are small generated pictures and no embedder is used, so what varies is which
 * fetches fail, when a run is stopped and how many photos there are. A run reports its start, goes
 * through the pending photos batch by batch with recognition passes in between, and closes with a
 * report that it has ended. The last test calls the passes directly on faces it stores itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "FakeConnector.h"
#include "FakeFaceDetectionBackend.h"
#include "ImageFixtures.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/FaceVector.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Cancellation.h"
#include "StatementLog.h"
#include "SyncEngine/FaceScanner.h"
#include "TemporaryDirectory.h"

// The scan loop over scripted sources and a scripted detector: which photos are
// fetched, what is reported, when the recognition passes run and when the run ends.
namespace pelvaro {
namespace {

using testing::FakeConnector;
using testing::TemporaryDirectory;
using Progress = FaceScanner::Progress;

class FaceScannerRunTests : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = *index_.addSource(SourceKind::localFolder, "Fotos", "/fotos", std::nullopt).id;
    connector_->thumbnailData = testing::makeJPEG(64, 48);
  }

  // `count` thumbnailed photos named prefix0, prefix1, …, prefix0 the newest,
  // all older than the photos added before.
  void addPhotos(int count, const std::string& prefix = "p", std::int64_t sourceID = 0) {
    // added_ goes on counting from call to call, and each photo is dated one minute before the
    // previous one: the first at minute 1,000,000, the next at 999,999. The order of the calls
    // thus sets the order of the scan. The LL is needed, since 1,000,000 × 60,000 does not fit
    // into 32 bits.
    index_.database().write([&](Connection& c) {
      for (int i = 0; i < count; ++i) {
        Asset asset = Asset::make(sourceID ? sourceID : source_, prefix + std::to_string(i), "",
                                  dateFromMilliseconds((1'000'000 - added_++) * 60'000LL));
        asset.state = AnalysisState::thumbnailed;
        asset.insert(c);
      }
    });
  }

  std::int64_t scannedCount() {
    return index_.database().read([](Connection& c) {
      return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets WHERE facesScannedAt IS NOT NULL");
    });
  }

  // Knows only source_; for another source it returns null, which the scanner counts as a failed
  // photo. The counter is atomic because the scanner may ask from several threads at once.
  FaceScanner::ConnectorProvider provider() {
    return [this](std::int64_t sourceID, std::stop_token) -> std::shared_ptr<const SourceConnector> {
      ++providerCalls_;
      return sourceID == source_ ? connector_ : nullptr;
    };
  }

  // Runs a scanner with the given concurrency; the reports land in reports_.
  void run(std::int64_t concurrency = 2, std::stop_token stop = {}) {
    FaceScanner scanner(index_, crops_, nullptr, concurrency, &backend_);
    scanner.run(
        provider(), [this](const Progress& p) { reports_.push_back(p); }, stop);
  }

  // Passes leave no other trace, so they are told apart by their SQL. Clearing clusterID belongs
  // to full passes alone, while both kinds delete the old suggestions; hence light passes are the
  // deletions less the full passes.
  int fullPasses() const { return log_.count("UPDATE faces SET clusterID = NULL"); }
  int lightPasses() const {
    return log_.count("DELETE FROM face_assignments WHERE origin = 'suggested'") - fullPasses();
  }

  TemporaryDirectory dir_;
  // index_ has to come before log_, which is attached to its database, and dir_ before crops_.
  AssetIndex index_{PelvaroDatabase::inMemory()};
  FaceCropCache crops_{dir_ / "Faces"};
  testing::FakeFaceDetectionBackend backend_;
  std::shared_ptr<FakeConnector> connector_ = std::make_shared<FakeConnector>();
  testing::StatementLog log_{index_.database()};
  std::vector<Progress> reports_;
  std::atomic<int> providerCalls_{0};
  std::int64_t source_ = 0;
  int added_ = 0;
};

TEST_F(FaceScannerRunTests, NothingToScanRunsTheStartAndEndPasses) {
  run();
  // With no photos there is no batch and so no report between the first and the last, yet the pass
  // at the start and the one at the end both run.
  EXPECT_EQ(reports_, (std::vector<Progress>{{0, 0, true}, {0, 0, false}}));
  EXPECT_EQ(fullPasses(), 2);
  EXPECT_EQ(lightPasses(), 0);
}

TEST_F(FaceScannerRunTests, ScansNewestFirstInBatchesAndReportsAfterEachBatch) {
  addPhotos(10);
  // The first request waits until a second one is in flight: two at once,
  // however the threads are scheduled.
  std::mutex mutex;
  // The condition stays true once two requests have come in, so only the first one really waits.
  // The limit of ten seconds lets a scanner that fetches one at a time fail on the peak below
  // instead of hanging.
  std::condition_variable entered;
  int requests = 0;
  connector_->onThumbnail = [&](const std::string&) {
    std::unique_lock lock(mutex);
    ++requests;
    entered.notify_all();
    entered.wait_for(lock, std::chrono::seconds(10), [&] { return requests >= 2; });
  };
  run(2);
  EXPECT_EQ(scannedCount(), 10);
  // A batch is four times the concurrency, here 8, so ten photos make batches of 8 and 2. The end
  // changes only the flag, which is why {10, 10} appears twice.
  EXPECT_EQ(reports_, (std::vector<Progress>{{0, 10, true}, {8, 10, true}, {10, 10, true}, {10, 10, false}}));
  ASSERT_EQ(connector_->thumbnailRequests.size(), 10u);
  EXPECT_EQ(connector_->peakInFlight.load(), 2);
  EXPECT_EQ(fullPasses(), 2);

  // A second run finds everything scanned and starts from the stored counts.
  reports_.clear();
  run(2);
  EXPECT_EQ(reports_, (std::vector<Progress>{{10, 10, true}, {10, 10, false}}));
}

TEST_F(FaceScannerRunTests, ConcurrencyBelowTwoScansOnePhotoAtATimeInBatchesOfFour) {
  for (const std::int64_t concurrency : {0, 1}) {
    SCOPED_TRACE(concurrency);
    // Empties the index so that the counts start from 0 in the second round too; the prefix keeps
    // the names of the rounds apart.
    index_.database().write([](Connection& c) { c.execute("DELETE FROM assets"); });
    reports_.clear();
    addPhotos(6, "c" + std::to_string(concurrency));
    run(concurrency);
    EXPECT_EQ(reports_, (std::vector<Progress>{{0, 6, true}, {4, 6, true}, {6, 6, true}, {6, 6, false}}));
    EXPECT_EQ(connector_->peakInFlight.load(), 1);
  }
}

TEST_F(FaceScannerRunTests, LightAndFullPassesFollowTheScannedCount) {
  // Batches of 8: after 104 photos a light pass, after 208 another, after 304 a
  // full pass and no light one with it.
  struct Case {
    int photos;
    int light;
    int full;
  };
  // The two full passes in the first cases are those at the start and the end of a run. 96 photos,
  // or twelve batches, are still too few for a light pass; the thirteenth batch brings 104.
  for (const Case c : {Case{96, 0, 2}, Case{104, 1, 2}, Case{304, 2, 3}}) {
    SCOPED_TRACE(c.photos);
    index_.database().write([](Connection& db) { db.execute("DELETE FROM assets"); });
    addPhotos(c.photos, "n" + std::to_string(c.photos) + "-");
    // Must come before run(), or the passes of the previous case would be counted again.
    log_.clear();
    run(2);
    EXPECT_EQ(lightPasses(), c.light);
    EXPECT_EQ(fullPasses(), c.full);
  }
}

TEST_F(FaceScannerRunTests, GivesUpOnlyWhenFailuresPileUpAndAWholeBatchFails) {
  // 505 newer photos of a source without connector: each fails once, and after
  // the 63rd batch of failures (504) the run ends with its final pass; the three
  // older photos of a reachable source are left for the next run.
  const auto gone = *index_.addSource(SourceKind::localFolder, "Weg", "/weg", std::nullopt).id;
  addPhotos(505, "gone", gone);
  addPhotos(3, "here");
  run(2);
  EXPECT_EQ(scannedCount(), 0);
  // The provider is asked once per photo, so 504 means that no photo was tried twice and that
  // neither the 505th nor the three reachable ones were tried. After 62 batches the count was 496,
  // not yet enough to give up.
  EXPECT_EQ(providerCalls_.load(), 504);
  EXPECT_EQ(reports_.back(), (Progress{0, 508, false}));
  EXPECT_EQ(fullPasses(), 2);
}

TEST_F(FaceScannerRunTests, ABatchWithOneSuccessKeepsTheRunGoing) {
  const auto gone = *index_.addSource(SourceKind::localFolder, "Weg", "/weg", std::nullopt).id;
  // Scanning newest first in batches of 8, each round of this loop becomes exactly one batch:
  // seven failures and then one success. The failures pass 504, where the test above gives up, but
  // no batch fails as a whole.
  for (int i = 0; i < 80; ++i) {
    addPhotos(7, "gone" + std::to_string(i) + "-", gone);
    addPhotos(1, "here" + std::to_string(i) + "-");
  }
  run(2);
  EXPECT_EQ(scannedCount(), 80) << "every reachable photo, after 560 failures";
  EXPECT_EQ(reports_.back(), (Progress{80, 640, false}));
}

TEST_F(FaceScannerRunTests, AFailedFetchOrAnUndecodablePhotoIsTriedAgainByTheNextRun) {
  addPhotos(3);
  connector_->outcomes["p1"] = FakeConnector::Outcome::fail;
  // With concurrency 1 the photos are fetched one after another, which makes the order of requests
  // below certain.
  run(1);
  EXPECT_EQ(scannedCount(), 2);
  EXPECT_EQ(reports_.back(), (Progress{2, 3, false}));

  connector_->outcomes.clear();
  connector_->thumbnailData = {0xFF, 0xD8, 0xFF, 0xD9};
  reports_.clear();
  run(1);
  EXPECT_EQ(reports_.back(), (Progress{2, 3, false})) << "fetched again, but no picture in it";
  // The connector keeps its list over both runs: p0, p1, p2 from the first, then p1 alone, as the
  // other two are already scanned.
  EXPECT_EQ(connector_->thumbnailRequests, (std::vector<std::string>{"p0", "p1", "p2", "p1"}));
}

TEST_F(FaceScannerRunTests, ADetectionErrorLeavesThePhotoUnscanned) {
  addPhotos(2);
  backend_.fails = true;
  // run() does not pass a detection error on as scanFaces does. It treats the photo as failed,
  // carries on, and leaves it pending.
  run(2);
  EXPECT_EQ(scannedCount(), 0);
  EXPECT_EQ(reports_.back(), (Progress{0, 2, false}));
}

TEST_F(FaceScannerRunTests, TotalGrowsWithPhotosAddedDuringTheRun) {
  addPhotos(2);
  connector_->onThumbnail = [this](const std::string& remoteID) {
    // The late photos are added during the first batch, after the pending photos for it were read.
    // Reaching 5 of 5 needs both the list and the total to be read again as the run goes on.
    if (remoteID == "p0") addPhotos(3, "late");
  };
  run(2);
  EXPECT_EQ(scannedCount(), 5);
  for (const Progress& p : reports_) EXPECT_LE(p.done, p.total);
  EXPECT_EQ(reports_.back(), (Progress{5, 5, false}));
}

TEST_F(FaceScannerRunTests, CancellationDuringABatchKeepsWhatWasScannedAndSkipsTheRest) {
  addPhotos(20);
  std::stop_source stop;
  connector_->onThumbnail = [&](const std::string& remoteID) {
    if (remoteID == "p0") stop.request_stop();
  };
  // The stop comes while p0 is being fetched. By then at most one other photo is in flight; these
  // are finished, no new one is begun, and run() ends by throwing.
  EXPECT_THROW(run(2, stop.get_token()), CancellationError);
  // The last report repeats the last counts sent, with the flag off. It says 0 done although one
  // or two photos were scanned, because the broken-off batch gets no report of its own.
  EXPECT_EQ(reports_, (std::vector<Progress>{{0, 20, true}, {0, 20, false}}));
  EXPECT_EQ(fullPasses(), 1) << "no pass after the cancellation";
  const auto fetched = connector_->thumbnailRequests.size();
  EXPECT_GE(fetched, 1u);
  EXPECT_LE(fetched, 2u) << "only the photos in flight";
  EXPECT_EQ(scannedCount(), static_cast<std::int64_t>(fetched)) << "the fetched photos were scanned to their end";
}

TEST_F(FaceScannerRunTests, AFailingCountReadEndsTheRunBeforeAnyReport) {
  // Without the assets table the first count fails. No start has been reported yet, so no closing
  // report is owed either.
  index_.database().write([](Connection& c) { c.execute("ALTER TABLE assets RENAME TO gone"); });
  EXPECT_ANY_THROW(run(2));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(FaceScannerRunTests, AFailingPassEndsTheRunWithAFinalReport) {
  addPhotos(2);
  index_.database().write([](Connection& c) { c.execute("DROP TABLE face_assignments"); });
  EXPECT_ANY_THROW(run(2));
  // The counts work here and the start is reported, then the first pass fails on the missing
  // table. The closing report must still be sent before the error leaves run(), or a listener
  // would go on showing a running scan.
  EXPECT_EQ(reports_, (std::vector<Progress>{{0, 2, true}, {0, 2, false}}));
}

TEST_F(FaceScannerRunTests, ALightPassRenewsSuggestionsAndAFullPassRegroups) {
  addPhotos(1);
  const std::int64_t photo = index_.pendingFaceScans(1, {}).at(0).id;
  const auto face = [&](std::vector<float> vector) {
    return index_.database().write([&](Connection& c) {
      Face f{std::nullopt, photo, 0.1, 0.1, 0.2, 0.2, 0.9, FaceVector::encode(vector), std::nullopt};
      f.insert(c);
      return *f.id;
    });
  };
  // The order of these calls fixes the positions used below: rows 0 to 2 are the three equal
  // faces, 3 is Ada's and 4 the one like hers. (1, 0) and (0, 1) are at right angles, so the two
  // sets cannot be taken for each other.
  const std::vector<std::int64_t> alike{face({1, 0}), face({1, 0}), face({1, 0})};
  index_.assignFace(face({0, 1}), "Ada");
  const auto likeAda = face({0, 1});
  const auto clusters = [&] {
    return index_.database().read([](Connection& c) {
      return c.fetchAll<std::optional<std::int64_t>>("SELECT clusterID FROM faces ORDER BY id");
    });
  };
  const auto suggested = [&] {
    return index_.database().read([](Connection& c) {
      return c.fetchAll<std::int64_t>("SELECT faceID FROM face_assignments WHERE origin = 'suggested'");
    });
  };

  FaceScanner scanner(index_, crops_, nullptr, 2, &backend_);
  scanner.recognize(false);
  EXPECT_EQ(suggested(), std::vector<std::int64_t>{likeAda});
  EXPECT_EQ(clusters(), std::vector<std::optional<std::int64_t>>(5, std::nullopt)) << "no groups in a light pass";

  // The full pass starts from the suggestion the light pass left. The same single entry must come
  // out again, so old suggestions are replaced and not added to.
  scanner.recognize(true);
  EXPECT_EQ(suggested(), std::vector<std::int64_t>{likeAda});
  const auto grouped = clusters();
  ASSERT_TRUE(grouped[0].has_value());
  EXPECT_EQ(grouped[1], grouped[0]);
  EXPECT_EQ(grouped[2], grouped[0]);
  EXPECT_EQ(grouped[4], std::nullopt) << "a face with a suggestion joins no group";
  EXPECT_EQ(alike.size(), 3u);
}

}  // namespace
}  // namespace pelvaro
