#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <mutex>
#include <numeric>
#include <thread>

#include "FakeConnector.h"
#include "IndexPages.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/FileOperations.h"
#include "SmallDisk.h"
#include "SyncEngine/SyncEngine.h"
#include "TemporaryDirectory.h"
#include "TextFiles.h"

namespace pelvaro {
namespace {

using testing::FakeConnector;
using testing::TemporaryDirectory;
using testing::upsert;
using Phase = SyncEngine::Phase;

class SyncEngineTests : public ::testing::Test {
 protected:
  void SetUp() override {
    sourceID_ = *index_.addSource(SourceKind::localFolder, "Bilder", "/bilder", std::nullopt).id;
  }

  SyncEngine engine(std::int64_t batchSize = 48) { return SyncEngine(index_, cache_, 4, batchSize); }

  // A full snapshot of `count` photos named p0, p1, …, p0 the newest.
  void listPhotos(int count) {
    std::vector<RemoteChange> changes;
    for (int i = 0; i < count; ++i)
      changes.push_back(upsert("p" + std::to_string(i), dateFromMilliseconds((1000 - i) * 60'000LL)));
    connector_.pages.insert_or_assign("", ChangeBatch(std::move(changes), "c1", false, true));
  }

  std::vector<AnalysisState> states() {
    return index_.database().read([&](Connection& c) {
      return c.fetchAll<AnalysisState>("SELECT state FROM assets WHERE sourceID = ? ORDER BY remoteID", {sourceID_});
    });
  }

  std::int64_t idOf(const std::string& remoteID) {
    return index_.database().read([&](Connection& c) {
      return *c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE remoteID = ?", {remoteID});
    });
  }

  TemporaryDirectory dir_;
  AssetIndex index_{PelvaroDatabase::inMemory()};
  ThumbnailCache cache_{dir_ / "Thumbnails"};
  FakeConnector connector_;
  std::int64_t sourceID_ = 0;
};

TEST_F(SyncEngineTests, ListsAppliesAndFetchesThumbnailsInPhaseOrder) {
  listPhotos(3);
  std::vector<SyncEngine::Progress> reported;
  auto sut = engine();
  const auto report = sut.sync(sourceID_, connector_, [&](const auto& p) { reported.push_back(p); }, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (SyncEngine::Report{3, 0, 3, 0, {}}));
  EXPECT_EQ(states(), std::vector<AnalysisState>(3, AnalysisState::thumbnailed));
  EXPECT_TRUE(cache_.contains(idOf("p1")));
  EXPECT_EQ(index_.syncCursor(sourceID_), "c1");

  std::vector<Phase> phases;
  for (const auto& p : reported)
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::listing, Phase::thumbnails, Phase::idle}));
  EXPECT_EQ(reported.back().discovered, 3);
  EXPECT_EQ(reported.back().thumbnailsDone, 3);
  EXPECT_EQ(reported.back().detailsTotal, 0) << "no details for a connector without them";
}

// A full disk is no fault of the photos: their thumbnails stay to be fetched,
// and the sync ends with the disk's error, for the user to be told, instead of
// marking every photo as failed.
TEST_F(SyncEngineTests, AFullDiskEndsTheSyncAndLeavesThePhotosPending) {
  testing::SmallDisk disk(dir_ / "small", 64 << 10);
  if (!disk.path()) GTEST_SKIP() << "no mount namespace for a small disk";
  const auto filler = *disk.path() / "filler";
  testing::writeTextFile(filler, std::string(64 << 10, 'x'));
  listPhotos(3);
  SyncEngine sut(index_, ThumbnailCache(*disk.path() / "Thumbnails"), 4, 48);
  try {
    sut.sync(sourceID_, connector_, {}, {});
    ADD_FAILURE() << "synced onto a full disk";
  } catch (const std::exception& error) {
    EXPECT_TRUE(files::isDiskFull(error)) << error.what();
  }
  EXPECT_EQ(states(), std::vector<AnalysisState>(3, AnalysisState::pending));

  std::filesystem::remove(filler);
  ASSERT_TRUE(sut.sync(sourceID_, connector_, {}, {}));
  EXPECT_EQ(states(), std::vector<AnalysisState>(3, AnalysisState::thumbnailed));
}

TEST_F(SyncEngineTests, FollowsPagesWithEachPagesOwnCursor) {
  connector_.pages.insert_or_assign("", ChangeBatch({upsert("a")}, "page2", true, false));
  connector_.pages.insert_or_assign("page2",
                                    ChangeBatch({upsert("b"), RemoteChange::deleted("a")}, "page3", false, false));
  auto sut = engine();
  const auto report = sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(connector_.requestedCursors, (std::vector<std::optional<std::string>>{std::nullopt, "page2"}));
  EXPECT_EQ(report->upserted, 2);
  EXPECT_EQ(report->deleted, 1);
  EXPECT_EQ(index_.syncCursor(sourceID_), "page3");
}

TEST_F(SyncEngineTests, NeverMoreThanFourRequestsAtOnceAndPriorityFirst) {
  listPhotos(48);
  auto sut = engine(12);
  // The oldest photo is asked for first once it is on screen.
  applyPage(index_, connector_.pages.at(""), sourceID_);
  const auto oldest = idOf("p47");
  const std::vector<std::int64_t> priority{oldest};
  sut.setPriority(priority);
  std::latch windowFull(4);
  connector_.onThumbnail = [&](const std::string&) {
    if (windowFull.try_wait()) return;
    windowFull.count_down();
    windowFull.wait();
  };
  sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(connector_.thumbnailRequests.size(), 48u);
  EXPECT_EQ(connector_.peakInFlight.load(), 4);
  const auto& first = connector_.thumbnailRequests;
  EXPECT_NE(std::find(first.begin(), first.begin() + 4, "p47"), first.begin() + 4);
}

TEST_F(SyncEngineTests, FailedPhotoIsMarkedWhileTheOthersFinishAndIsRetriedNextTime) {
  listPhotos(3);
  connector_.outcomes["p1"] = FakeConnector::Outcome::fail;
  connector_.outcomes["p2"] = FakeConnector::Outcome::cancel;  // a request cancelled on its own
  auto sut = engine();
  const auto report = sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(*report, (SyncEngine::Report{3, 0, 1, 1, {}}));
  EXPECT_EQ(states(),
            (std::vector<AnalysisState>{AnalysisState::thumbnailed, AnalysisState::failed, AnalysisState::pending}));
  connector_.outcomes.clear();
  connector_.thumbnailRequests.clear();
  sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(states(), std::vector<AnalysisState>(3, AnalysisState::thumbnailed));
  EXPECT_EQ(connector_.thumbnailRequests.size(), 2u);
}

TEST_F(SyncEngineTests, RequestWhileRunningGivesExactlyOneMoreRound) {
  listPhotos(1);
  auto sut = engine();
  int calls = 0;
  connector_.onChanges = [&] {
    if (++calls != 1) return;
    // Two more requests arrive while the first listing runs.
    for (int i = 0; i < 2; ++i) {
      bool progressed = false;
      auto second = std::async(std::launch::async, [&] {
        return sut.sync(sourceID_, connector_, [&](const auto&) { progressed = true; }, {});
      });
      EXPECT_FALSE(second.get().has_value());
      EXPECT_FALSE(progressed);
    }
  };
  ASSERT_TRUE(sut.sync(sourceID_, connector_, {}, {}).has_value());
  EXPECT_EQ(calls, 2);
  // Nothing is left running: the next call syncs at once.
  EXPECT_TRUE(sut.sync(sourceID_, connector_, {}, {}).has_value());
}

TEST_F(SyncEngineTests, CancellationStopsTheCallAndIsNoFailure) {
  listPhotos(20);
  auto sut = engine(5);
  std::stop_source stop;
  connector_.onThumbnail = [&](const std::string&) { stop.request_stop(); };
  EXPECT_THROW(sut.sync(sourceID_, connector_, {}, stop.get_token()), CancellationError);
  const auto all = states();
  EXPECT_EQ(std::count(all.begin(), all.end(), AnalysisState::failed), 0);
  EXPECT_GT(std::count(all.begin(), all.end(), AnalysisState::pending), 0);
  // A listing that fails ends the call with its error and leaves nothing running.
  connector_.onThumbnail = nullptr;
  connector_.listingError = std::make_exception_ptr(ConnectorError::notAuthorized());
  EXPECT_THROW(sut.sync(sourceID_, connector_, {}, {}), ConnectorError);
  connector_.listingError = nullptr;
  EXPECT_TRUE(sut.sync(sourceID_, connector_, {}, {}).has_value());
  EXPECT_EQ(states(), std::vector<AnalysisState>(20, AnalysisState::thumbnailed));
}

TEST_F(SyncEngineTests, DetailsAreFetchedAlongsideAndStored) {
  connector_.providesDetails_ = true;
  listPhotos(3);
  connector_.detailsByID["p0"] = RemoteDetails{dateFromMilliseconds(5), 48.1, 11.5, 4000, 3000};
  connector_.failingDetails.insert("p2");
  SyncEngine::Progress last;
  auto sut = engine();
  sut.sync(sourceID_, connector_, [&](const auto& p) { last = p; }, {});
  const auto p0 = *index_.asset(idOf("p0"));
  EXPECT_EQ(p0.pixelWidth, 4000);
  EXPECT_EQ(p0.latitude, 48.1);
  EXPECT_TRUE(p0.detailsCheckedAt.has_value());
  EXPECT_TRUE(index_.asset(idOf("p1"))->detailsCheckedAt.has_value()) << "no details is an answer too";
  EXPECT_FALSE(index_.asset(idOf("p2"))->detailsCheckedAt.has_value()) << "a failed request is asked again";
  EXPECT_EQ(last.phase, Phase::idle);
  EXPECT_EQ(last.detailsTotal, 3);
  EXPECT_EQ(last.detailsDone, 2);
}

// Dated, a photo moves to its capture date; the photos on screen keep their
// place until their thumbnails are made, so that the user sees them drawn.
// Before the screen is known nothing is dated beside the thumbnails: the queue
// then runs in the grid's order, and its top would move away as it is drawn.
TEST_F(SyncEngineTests, PhotosOnScreenAreDatedAfterTheThumbnails) {
  connector_.providesDetails_ = true;
  listPhotos(3);
  applyPage(index_, connector_.pages.at(""), sourceID_);
  const std::vector<std::int64_t> onScreen{idOf("p0")};
  auto sut = engine(1);
  sut.setPriority(onScreen);
  sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(connector_.thumbnailRequests, (std::vector<std::string>{"p0", "p1", "p2"}));
  EXPECT_EQ(connector_.detailRequests, (std::vector<std::string>{"p1", "p2", "p0"}));
}

TEST_F(SyncEngineTests, WithNothingOnScreenPhotosAreDatedAfterEveryThumbnail) {
  connector_.providesDetails_ = true;
  listPhotos(3);
  const auto dated = [&] {
    return index_.database().read(
        [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(detailsCheckedAt) FROM assets"); });
  };
  std::vector<std::int64_t> datedBefore;
  connector_.onThumbnail = [&](const std::string&) { datedBefore.push_back(dated()); };
  auto sut = engine(1);
  sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(connector_.thumbnailRequests, (std::vector<std::string>{"p0", "p1", "p2"}));
  EXPECT_EQ(datedBefore, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(dated(), 3);
}

// Duplicate detection reads the whole index: inside a long phase it waits for
// its interval rather than running every few batches; the end of the phase
// still marks what the details revealed.
TEST_F(SyncEngineTests, DuplicatesAreDetectedAfterTheListingAndThePhasesNotEveryFewBatches) {
  const Date taken = dateFromMilliseconds(1'700'000'000'000);
  const auto other = *index_.addSource(SourceKind::dropbox, "Dropbox", "/", std::nullopt).id;
  index_.database().write([&](Connection& c) {
    Asset asset = Asset::make(other, "elsewhere", std::nullopt, taken);
    asset.pixelWidth = 4000;
    asset.pixelHeight = 3000;
    asset.insert(c);
  });
  const auto marked = [&] {
    return index_.database().read(
        [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(duplicateOf) FROM assets"); });
  };
  connector_.providesDetails_ = true;
  listPhotos(45);
  connector_.detailsByID["p0"] = RemoteDetails{taken, std::nullopt, std::nullopt, 4000, 3000};
  // With a photo on screen, details are read beside the thumbnails.
  applyPage(index_, connector_.pages.at(""), sourceID_);
  const std::vector<std::int64_t> onScreen{idOf("p44")};
  std::optional<std::int64_t> markedMidway;
  connector_.onThumbnail = [&](const std::string& remoteID) {
    if (remoteID == "p30") markedMidway = marked();
  };
  auto sut = engine(1);
  sut.setPriority(onScreen);
  sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(markedMidway, 0) << "no detection after the 20th batch";
  EXPECT_EQ(marked(), 1);
}

// A long full snapshot is applied in parts, newest first, and the top of the
// grid gets its thumbnails before the rest is applied; what vanished from the
// folder is deleted only once the whole listing is in. Batches of 2 make the
// first part 40 photos.
class LongSnapshotTests : public SyncEngineTests {
 protected:
  void SetUp() override {
    SyncEngineTests::SetUp();
    applyPage(index_, ChangeBatch({upsert("vanished")}, "c0", false, false), sourceID_);
    // Listed oldest first, as a folder's walk may list them.
    std::vector<RemoteChange> changes;
    for (int i = 99; i >= 0; --i)
      changes.push_back(upsert("p" + std::to_string(i), dateFromMilliseconds((1000 - i) * 60'000LL)));
    // A folder lists everything whatever the cursor.
    connector_.pages.insert_or_assign("c0", ChangeBatch(std::move(changes), "c1", false, true));
    connector_.pages.insert_or_assign("c1", connector_.pages.at("c0"));
  }

  bool knows(const std::string& remoteID) {
    return index_.database().read([&](Connection& c) {
      return c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE remoteID = ?", {remoteID}).has_value();
    });
  }
};

TEST_F(LongSnapshotTests, TopOfTheGridIsDrawnBeforeTheRestIsApplied) {
  std::optional<std::int64_t> photosAtFirstThumbnail;
  bool vanishedAtFirstThumbnail = false;
  // Thumbnails are fetched on several threads at once; the first one looks.
  std::once_flag first;
  connector_.onThumbnail = [&](const std::string&) {
    std::call_once(first, [&] {
      photosAtFirstThumbnail = index_.assetCount(sourceID_);
      vanishedAtFirstThumbnail = knows("vanished");
    });
  };
  auto sut = engine(2);
  const auto report = sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(photosAtFirstThumbnail, 41);
  EXPECT_TRUE(vanishedAtFirstThumbnail);
  // The two photos of a batch are fetched at once, in either order.
  std::vector<std::string> firstBatch(connector_.thumbnailRequests.begin(), connector_.thumbnailRequests.begin() + 2);
  std::sort(firstBatch.begin(), firstBatch.end());
  EXPECT_EQ(firstBatch, (std::vector<std::string>{"p0", "p1"}));
  EXPECT_EQ(*report, (SyncEngine::Report{100, 1, 100, 0, {}}));
  EXPECT_FALSE(knows("vanished"));
  EXPECT_EQ(index_.syncCursor(sourceID_), "c1");
  EXPECT_EQ(states(), std::vector<AnalysisState>(100, AnalysisState::thumbnailed));
}

TEST_F(LongSnapshotTests, CancelledListingDeletesNothingAndTheNextSyncFinishesIt) {
  std::stop_source stop;
  connector_.onThumbnail = [&](const std::string&) { stop.request_stop(); };
  auto sut = engine(2);
  EXPECT_THROW(sut.sync(sourceID_, connector_, {}, stop.get_token()), CancellationError);
  EXPECT_TRUE(knows("vanished"));
  EXPECT_EQ(index_.syncCursor(sourceID_), "c0");
  EXPECT_LT(index_.assetCount(sourceID_), 101);

  connector_.onThumbnail = nullptr;
  sut.sync(sourceID_, connector_, {}, {});
  EXPECT_FALSE(knows("vanished"));
  EXPECT_EQ(index_.syncCursor(sourceID_), "c1");
  EXPECT_EQ(states(), std::vector<AnalysisState>(100, AnalysisState::thumbnailed));
}

// The parts a connector hands over while it lists are in the index at once;
// only the batch that ends the snapshot deletes and stores its cursor, so a
// listing that fails after some parts deletes nothing.
TEST_F(LongSnapshotTests, PartsHandedOverWhileListingAreAppliedAndOnlyTheEndDeletes) {
  connector_.listingParts = {{{upsert("a1"), upsert("a2")}, true}, {{upsert("b1"), upsert("a1")}, true}};
  connector_.pages.insert_or_assign("c0", ChangeBatch({upsert("c1")}, "c2", false, true));
  connector_.listingError = std::make_exception_ptr(ConnectorError::transport("kaputt"));
  auto sut = engine(2);
  EXPECT_THROW(sut.sync(sourceID_, connector_, {}, {}), ConnectorError);
  EXPECT_TRUE(knows("a1") && knows("b1") && knows("vanished"));
  EXPECT_EQ(index_.syncCursor(sourceID_), "c0");

  connector_.listingError = nullptr;
  const auto report = sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(report->upserted, 5);
  EXPECT_EQ(report->deleted, 1);
  EXPECT_FALSE(knows("vanished"));
  EXPECT_TRUE(knows("a1") && knows("a2") && knows("b1") && knows("c1"));
  EXPECT_EQ(index_.syncCursor(sourceID_), "c2");
}

// The parts of a listing of changes add their photos at once; their deletions
// wait for the end, so a listing that fails deletes nothing and keeps its
// cursor, and a photo deleted in one part and added back in a later one stays.
TEST_F(LongSnapshotTests, ChangePartsAddAtOnceAndDeleteOnlyAtTheEnd) {
  applyPage(index_, ChangeBatch({upsert("back")}, "c0", false, false), sourceID_);
  connector_.listingParts = {{{upsert("n1"), RemoteChange::deleted("vanished"), RemoteChange::deleted("back")}, false},
                             {{upsert("n2"), upsert("back")}, false}};
  connector_.pages.insert_or_assign("c0", ChangeBatch({RemoteChange::deleted("n1")}, "c1", false, false));
  connector_.listingError = std::make_exception_ptr(ConnectorError::transport("kaputt"));
  auto sut = engine(2);
  EXPECT_THROW(sut.sync(sourceID_, connector_, {}, {}), ConnectorError);
  EXPECT_TRUE(knows("n1") && knows("n2") && knows("vanished") && knows("back"));
  EXPECT_EQ(index_.syncCursor(sourceID_), "c0");

  connector_.listingError = nullptr;
  const auto report = sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(report->upserted, 3);
  EXPECT_EQ(report->deleted, 2);
  EXPECT_FALSE(knows("vanished") || knows("n1"));
  EXPECT_TRUE(knows("n2") && knows("back"));
  EXPECT_EQ(index_.syncCursor(sourceID_), "c1");
}

// A listing of changes that turns into a full listing after some parts: what
// its changes held is dropped, and the snapshot's end deletes what it did not
// list.
TEST_F(LongSnapshotTests, ChangePartsFollowedByAFullListingEndAsTheSnapshot) {
  connector_.listingParts = {{{upsert("n1"), RemoteChange::deleted("p1")}, false}, {{upsert("p1")}, true}};
  connector_.pages.insert_or_assign("c0", ChangeBatch({upsert("p2")}, "c1", false, true));
  auto sut = engine(2);
  const auto report = sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(report->deleted, 2) << "n1 and vanished";
  EXPECT_TRUE(knows("p1") && knows("p2"));
  EXPECT_FALSE(knows("n1") || knows("vanished"));
  EXPECT_EQ(index_.syncCursor(sourceID_), "c1");
}

// A folder that could not be read is reported, and what the index holds
// below it stays, whole or in parts.
TEST_F(LongSnapshotTests, WhatLiesBelowAnUnreadFolderStaysAndTheFolderIsReported) {
  applyPage(index_, ChangeBatch({upsert("Privat/x.jpg")}, "c0", false, false), sourceID_);
  for (const std::size_t photos : {100u, 3u}) {
    SCOPED_TRACE(photos);
    auto& snapshot = connector_.pages.at("c0");
    snapshot.changes.erase(snapshot.changes.begin() + static_cast<std::ptrdiff_t>(photos), snapshot.changes.end());
    snapshot.unreadFolders = {"Privat"};
    connector_.pages.insert_or_assign("c1", snapshot);
    auto sut = engine(2);
    const auto report = sut.sync(sourceID_, connector_, {}, {});
    EXPECT_EQ(report->unreadFolders, std::vector<std::string>{"Privat"});
    EXPECT_TRUE(knows("Privat/x.jpg"));
    EXPECT_FALSE(knows("vanished"));
  }
}

TEST_F(SyncEngineTests, PageOfAnOldRootIsDroppedAndTheNewRootListed) {
  listPhotos(2);
  int calls = 0;
  connector_.onChanges = [&] {
    if (++calls == 1) index_.setSourceRoot(sourceID_, "/anderswo", std::nullopt);
  };
  auto sut = engine();
  sut.sync(sourceID_, connector_, {}, {});
  EXPECT_EQ(calls, 2) << "the round starts again for the new root";
  EXPECT_EQ(connector_.requestedCursors[1], std::nullopt);
  EXPECT_EQ(index_.syncCursor(sourceID_), "c1");

  // A source removed while its listing runs: the page is dropped and the call ends quietly.
  connector_.onChanges = [&] { index_.removeSource(sourceID_); };
  EXPECT_THROW(sut.sync(sourceID_, connector_, {}, {}), CancellationError);
  EXPECT_TRUE(index_.sources().empty());
}

TEST(SyncEngineSettingsTests, PriorityKeepsTheFirst500AndCountsAreAtLeastOne) {
  TemporaryDirectory dir;
  SyncEngine sut(AssetIndex(PelvaroDatabase::inMemory()), ThumbnailCache(dir / "T"), 0, -3);
  EXPECT_EQ(sut.maxConcurrentRequests(), 1);
  EXPECT_EQ(sut.thumbnailBatchSize(), 1);
  std::vector<std::int64_t> ids(501);
  std::iota(ids.begin(), ids.end(), 1);
  sut.setPriority(ids);
  EXPECT_EQ(sut.priority(), std::vector<std::int64_t>(ids.begin(), ids.end() - 1));
  sut.setPriority({});
  EXPECT_TRUE(sut.priority().empty());
}

}  // namespace
}  // namespace pelvaro
