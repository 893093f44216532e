/*
 * Drives the photo queues of AssetIndex against an in-memory database: which photos wait for
 * analysis or for details, in what order, and how state changes move them in and out. The
 * fixture's add() inserts rows and returns their ids, sql() sets the columns add() has no
 * parameter for, and the tests compare what the index returns with those ids. Some tests also log
 * the statements sent to the database, because the number of writes and the query plans are
 * checked as well. Such a log starts after the setup so that it holds just the calls under test.
 */
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "StatementLog.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;
using Pending = AssetIndex::PendingAsset;

constexpr Date kDay1 = dateFromMilliseconds(1'600'000'000'000);
constexpr Date kDay2 = dateFromMilliseconds(1'700'000'000'000);

class AssetIndexQueuesTests : public ::testing::Test {
 protected:
  void SetUp() override { source_ = *index_.addSource(SourceKind::dropbox, "Dropbox", "/", std::nullopt).id; }

  // Inserts a photo of `source` and returns its id.
  std::int64_t add(std::int64_t source, const std::string& remoteID, std::optional<Date> capturedAt = std::nullopt,
                   AnalysisState state = AnalysisState::pending, std::optional<std::string> path = std::nullopt) {
    // Asset::make() takes no state, so it is set before the insert. The insert leaves the new
    // row's id in the object, which is why the id can only be read after it.
    return index_.database().write([&](Connection& c) {
      Asset asset = Asset::make(source, remoteID, std::move(path), capturedAt);
      asset.state = state;
      asset.insert(c);
      return *asset.id;
    });
  }

  void sql(const std::string& statement, const Arguments& arguments = {}) {
    index_.database().write([&](Connection& c) { c.execute(statement, arguments); });
  }

  AnalysisState state(std::int64_t id) { return index_.asset(id)->state; }

  AssetIndex index_{PelvaroDatabase::inMemory()};
  std::int64_t source_ = 0;
};

// Dated photos come newest first, by the camera's date or else the file's; then the undated, and
// copies last of all. With equal dates the higher id wins, which puts old-b before old-a.
TEST_F(AssetIndexQueuesTests, PendingAssetsInQueueOrder) {
  const auto other = *index_.addSource(SourceKind::oneDrive, "OneDrive", "/", std::nullopt).id;
  const auto undated = add(source_, "undated");
  const auto oldA = add(source_, "old-a", kDay1);
  const auto newest = add(source_, "newest", kDay2);
  const auto oldB = add(source_, "old-b", kDay1);
  // An hour later than the photo it will copy: by date alone it would come second, so its last
  // place shows that being a copy outweighs the date.
  const auto copy = add(source_, "copy", kDay2 + std::chrono::hours(1));
  add(source_, "done", kDay2, AnalysisState::thumbnailed);
  add(other, "elsewhere", kDay2);
  sql("UPDATE assets SET duplicateOf = ? WHERE id = ?", {newest, copy});
  // Waiting for their details, by their file's time; the camera's date wins
  // over the file's.
  const auto fileNewest = add(source_, "file-newest");
  const auto fileOld = add(source_, "file-old");
  const auto cameraOld = add(source_, "camera-old", kDay1 - std::chrono::hours(2));
  sql("UPDATE assets SET fileDate = ? WHERE id = ?", {kDay2 + std::chrono::hours(2), fileNewest});
  sql("UPDATE assets SET fileDate = ? WHERE id = ?", {kDay1 - std::chrono::hours(1), fileOld});
  // By its file's time this photo would lead the queue; by the camera's, two hours before kDay1,
  // it comes after file-old, which lies one hour before.
  sql("UPDATE assets SET fileDate = ? WHERE id = ?", {kDay2 + std::chrono::hours(3), cameraOld});

  EXPECT_THAT(index_.pendingAssets(source_, 10),
              ElementsAre(Pending{fileNewest, "file-newest", std::nullopt}, Pending{newest, "newest", std::nullopt},
                          Pending{oldB, "old-b", std::nullopt}, Pending{oldA, "old-a", std::nullopt},
                          Pending{fileOld, "file-old", std::nullopt}, Pending{cameraOld, "camera-old", std::nullopt},
                          Pending{undated, "undated", std::nullopt}, Pending{copy, "copy", std::nullopt}));
  EXPECT_THAT(index_.pendingAssets(source_, 2),
              ElementsAre(Pending{fileNewest, "file-newest", std::nullopt}, Pending{newest, "newest", std::nullopt}));
  // Nine photos belong to the source; the thumbnailed one no longer waits, which leaves eight, the
  // copy included. The other source's photo counts in neither.
  EXPECT_EQ(index_.pendingCount(source_), 8);
  EXPECT_EQ(index_.assetCount(source_), 9);
  EXPECT_EQ(index_.pendingCount(999), 0);
  EXPECT_EQ(index_.assetCount(999), 0);
}

TEST_F(AssetIndexQueuesTests, PendingAmongKeepsTheCallersOrder) {
  const auto other = *index_.addSource(SourceKind::oneDrive, "OneDrive", "/", std::nullopt).id;
  const auto a = add(source_, "a");
  const auto b = add(source_, "b", kDay2, AnalysisState::thumbnailed);
  const auto c = add(source_, "c", kDay1);
  const auto foreign = add(other, "f");
  // b is past pending, foreign belongs to the other source and 4711 has no row, so all three drop
  // out silently; c is listed twice and comes back twice.
  const std::vector<std::int64_t> ids{c, b, a, foreign, 4711, c};
  EXPECT_THAT(index_.pendingAssetsAmong(source_, ids, 10),
              ElementsAre(Pending{c, "c", std::nullopt}, Pending{a, "a", std::nullopt}, Pending{c, "c", std::nullopt}));
  EXPECT_THAT(index_.pendingAssetsAmong(source_, ids, 1), ElementsAre(Pending{c, "c", std::nullopt}));
  EXPECT_TRUE(index_.pendingAssetsAmong(source_, ids, 0).empty());

  testing::StatementLog log(index_.database());
  EXPECT_TRUE(index_.pendingAssetsAmong(source_, {}, 10).empty());
  EXPECT_EQ(log.count(""), 0) << "an empty list reads nothing";
}

TEST_F(AssetIndexQueuesTests, DetailsQueueAndApplyingDetails) {
  const auto newerPending = add(source_, "p", kDay2, AnalysisState::pending, "/p.jpg");
  const auto thumbnailed = add(source_, "t", kDay1, AnalysisState::thumbnailed, "/t.jpg");
  const auto failed = add(source_, "f", std::nullopt, AnalysisState::failed);
  const auto checked = add(source_, "c", kDay2, AnalysisState::thumbnailed);
  // Details that hold nothing still count as checked, so this photo is not in the queue expected
  // below.
  index_.applyDetails({{checked, std::nullopt}});
  // Undated, by its file's time.
  const auto fileDated = add(source_, "d", std::nullopt, AnalysisState::thumbnailed, "/d.jpg");
  sql("UPDATE assets SET fileDate = ? WHERE id = ?", {kDay2, fileDated});

  // Thumbnailed photos go first, even when a pending one is newer: t from kDay1 precedes p from
  // kDay2. Within the thumbnailed the later date wins, and the undated failed photo ends the list.
  EXPECT_THAT(index_.assetsNeedingDetails(source_, 10),
              ElementsAre(Pending{fileDated, "d", "/d.jpg"}, Pending{thumbnailed, "t", "/t.jpg"},
                          Pending{newerPending, "p", "/p.jpg"}, Pending{failed, "f", std::nullopt}));
  EXPECT_EQ(index_.countNeedingDetails(source_), 4);
  EXPECT_EQ(index_.countNeedingDetails(999), 0);

  // Stored values to merge with: the call below brings new pixel sizes for this photo but no
  // location, so 10 x 20 must become 4000 x 3000 while latitude 1 stays.
  sql("UPDATE assets SET pixelWidth = 10, pixelHeight = 20, latitude = 1, longitude = 2 WHERE id = ?", {thumbnailed});
  const Date before = now();
  index_.applyDetails({
      {thumbnailed, RemoteDetails{std::nullopt, std::nullopt, std::nullopt, 4000, 3000}},
      {newerPending, RemoteDetails{kDay1, 48.1, 11.5, std::nullopt, std::nullopt}},
      {failed, std::nullopt},
      {fileDated, std::nullopt},
      {424242, RemoteDetails{kDay1, 1.0, 1.0, 1, 1}},
  });
  const Asset t = *index_.asset(thumbnailed);
  EXPECT_EQ(t.capturedAt, kDay1) << "an absent date keeps the stored one";
  EXPECT_EQ(t.pixelWidth, 4000);
  EXPECT_EQ(t.pixelHeight, 3000);
  EXPECT_EQ(t.latitude, 1.0);
  const Asset p = *index_.asset(newerPending);
  EXPECT_EQ(p.capturedAt, kDay1);
  EXPECT_EQ(p.latitude, 48.1);
  EXPECT_EQ(p.longitude, 11.5);
  const Asset f = *index_.asset(failed);
  EXPECT_EQ(f.capturedAt, std::nullopt);
  ASSERT_TRUE(t.detailsCheckedAt.has_value());
  EXPECT_GE(*t.detailsCheckedAt, before);
  EXPECT_EQ(p.detailsCheckedAt, t.detailsCheckedAt) << "one stamp per call";
  EXPECT_EQ(f.detailsCheckedAt, t.detailsCheckedAt);
  // Photos whose details came back empty leave the queue too; otherwise the same ones would be
  // asked for again and again.
  EXPECT_EQ(index_.countNeedingDetails(source_), 0);
  EXPECT_EQ(index_.asset(424242), std::nullopt);
}

// With the unknown id the list has 1002 entries, which take exactly three UPDATEs; chunks of 500
// would give 500, 500 and 2. The single BEGIN puts all of them in one transaction, so a reader
// sees either no photo changed or all of them.
TEST_F(AssetIndexQueuesTests, SetStateInChunksInsideOneWrite) {
  std::vector<std::int64_t> ids;
  index_.database().write([&](Connection& c) {
    for (int i = 0; i < 1001; ++i) {
      Asset asset = Asset::make(source_, std::to_string(i), std::nullopt, std::nullopt);
      asset.insert(c);
      ids.push_back(*asset.id);
    }
  });
  ids.push_back(99999);  // deleted meanwhile: ignored

  testing::StatementLog log(index_.database());
  index_.setState(AnalysisState::thumbnailed, ids);
  EXPECT_EQ(log.count("UPDATE assets SET state = ? WHERE id IN ("), 3);
  EXPECT_EQ(log.count("BEGIN"), 1);
  EXPECT_EQ(index_.pendingCount(source_), 0);

  log.clear();
  index_.setState(AnalysisState::failed, {});
  EXPECT_EQ(log.count(""), 0);
}

// Each connection keeps every distinct statement text prepared: lists of every
// length must not each make one of their own, yet each must still act on
// exactly its own ids.
TEST_F(AssetIndexQueuesTests, IdListsOfAnyLengthShareAFewPreparedStatements) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 620; ++i) ids.push_back(add(source_, std::to_string(i)));
  const auto cached = [&] { return index_.database().read([](Connection& c) { return c.cachedStatementCount(); }); };
  // Taken after the inserts, so that the statements these prepared are not part of the difference.
  const auto before = cached();
  // Runs through 89 lengths, 1, 8, 15 and so on up to 617. One text per length would soon pass the
  // limit of 30 checked at the end.
  for (std::size_t length = 1; length <= ids.size(); length += 7) {
    const std::span<const std::int64_t> some(ids.data(), length);
    index_.setState(AnalysisState::thumbnailed, some);
    ASSERT_EQ(index_.pendingCount(source_), static_cast<std::int64_t>(ids.size() - length)) << length;
    ASSERT_EQ(index_.orderedAssets({some.begin(), some.end()}).size(), length);
    // Puts the same photos back, so that each round starts with all 620 pending.
    index_.setState(AnalysisState::pending, some);
    ASSERT_EQ(index_.pendingAssetsAmong(source_, some.first(std::min<std::size_t>(length, 500)), 1000).size(),
              std::min<std::size_t>(length, 500));
  }
  EXPECT_LE(cached() - before, 30u);
}

// During a sync of a large library the next batch is chosen, and the sidebar
// counts its sources, copies and hidden photos, many times: each must read an
// index in its own order, never sort the waiting photos or visit every row.
TEST_F(AssetIndexQueuesTests, QueuesAndSidebarCountsReadIndexesInTheirOrder) {
  testing::StatementLog log(index_.database());
  index_.pendingAssets(source_, 48);
  index_.assetsNeedingDetails(source_, 48);
  index_.database().read([](Connection& c) {
    AssetIndex::sourceSummaries(c);
    AssetIndex::duplicateCount(c);
    AssetIndex::hiddenCount(c);
  });
  // The counts of every sync's progress.
  index_.assetCount(source_);
  index_.pendingCount(source_);
  index_.countNeedingDetails(source_);
  // The two sidebar counts each look first whether a source is being removed.
  ASSERT_EQ(log.count("SELECT"), 10);
  // A copy: the plans below are logged too.
  const auto statements = log.statements();
  for (const auto& statement : statements) {
    if (!statement.starts_with("SELECT")) continue;
    const auto plan = index_.database().read([&](Connection& c) {
      std::string details;
      // One value for each parameter. EXPLAIN QUERY PLAN does not run the statement, so any number
      // will do.
      const Arguments anyValues(static_cast<std::size_t>(std::ranges::count(statement, '?')), std::int64_t{1});
      c.forEachRow("EXPLAIN QUERY PLAN " + statement, anyValues,
                   [&](const Row& row) { details += row.get<std::string>("detail") + "\n"; });
      return details;
    });
    // SQLite names a temporary B-tree when it has to sort, SCAN when it visits a whole table or
    // index, and AUTOMATIC when it builds an index for this one query.
    EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("B-TREE"))) << statement;
    EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("SCAN assets"))) << statement;
    EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("AUTOMATIC"))) << statement;
    // A count reads its index alone, or the rows of a queue's index (the photos
    // still waiting), never every photo's row of the source.
    if (statement.starts_with("SELECT COUNT(*) FROM assets")) {
      EXPECT_THAT(plan, ::testing::AnyOf(::testing::HasSubstr("COVERING INDEX"), ::testing::HasSubstr("_queue")))
          << statement;
    }
  }
}

TEST_F(AssetIndexQueuesTests, RetryFailedTouchesOnlyFailedRowsOfTheSource) {
  const auto other = *index_.addSource(SourceKind::oneDrive, "OneDrive", "/", std::nullopt).id;
  const auto failed = add(source_, "f", std::nullopt, AnalysisState::failed);
  const auto done = add(source_, "t", std::nullopt, AnalysisState::thumbnailed);
  const auto foreign = add(other, "o", std::nullopt, AnalysisState::failed);
  index_.retryFailed(source_);
  EXPECT_EQ(state(failed), AnalysisState::pending);
  EXPECT_EQ(state(done), AnalysisState::thumbnailed);
  EXPECT_EQ(state(foreign), AnalysisState::failed);
}

// Whatever its state or source, a photo without a usable thumbnail file goes back to pending; the
// call takes no source, and so resets the photo of the other one too.
TEST_F(AssetIndexQueuesTests, ResetMissingThumbnails) {
  testing::TemporaryDirectory temp;
  const ThumbnailCache cache(temp / "Thumbnails");
  const auto other = *index_.addSource(SourceKind::oneDrive, "OneDrive", "/", std::nullopt).id;
  const auto pending = add(source_, "p");
  const auto withFile = add(source_, "t1", std::nullopt, AnalysisState::thumbnailed);
  const auto withoutFile = add(other, "t2", std::nullopt, AnalysisState::thumbnailed);
  const auto analysed = add(source_, "fd", std::nullopt, AnalysisState::facesDone);
  const auto failed = add(source_, "f", std::nullopt, AnalysisState::failed);
  const auto emptied = add(source_, "e", std::nullopt, AnalysisState::thumbnailed);
  cache.store(Blob{1, 2, 3}, withFile);
  cache.store(Blob{}, emptied);  // as a crash may leave a file that had not reached the disk

  index_.resetMissingThumbnails(cache);
  EXPECT_EQ(state(pending), AnalysisState::pending);
  EXPECT_EQ(state(withFile), AnalysisState::thumbnailed);
  EXPECT_EQ(state(withoutFile), AnalysisState::pending);
  EXPECT_EQ(state(emptied), AnalysisState::pending);
  EXPECT_EQ(state(analysed), AnalysisState::pending);
  EXPECT_EQ(state(failed), AnalysisState::pending);

  testing::StatementLog log(index_.database());
  // All but withFile are pending by now and withFile has its file, so the second run finds nothing
  // to change.
  index_.resetMissingThumbnails(cache);
  EXPECT_EQ(log.count("UPDATE"), 0) << "nothing missing: no write";
}

TEST_F(AssetIndexQueuesTests, AssetReadsTheWholeRow) {
  const auto id = add(source_, "r", kDay1, AnalysisState::thumbnailed, "/r.jpg");
  const auto asset = index_.asset(id);
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->remoteID, "r");
  EXPECT_EQ(asset->path, "/r.jpg");
  EXPECT_EQ(asset->capturedAt, kDay1);
  EXPECT_EQ(asset->state, AnalysisState::thumbnailed);
  EXPECT_EQ(index_.asset(id + 1), std::nullopt);
}

}  // namespace
}  // namespace pelvaro
