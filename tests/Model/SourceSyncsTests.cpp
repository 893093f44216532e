/*
 * Drives the model's syncs with connectors that fail, block or record what they are asked, and
 * checks progress, joining, cancelling and the order of thumbnails. Progress may be reported from
 * any thread and is gathered until the main thread drains it, which happens here only when a test
 * runs executor_. Visible cells go to the engine after a pause on scheduler_, and a sync started
 * later takes its first thumbnails from them. Tests that start a sync let it finish before they
 * check its outcome.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "IndexPages.h"
#include "ModelFixture.h"
#include "Platform/Cancellation.h"
#include "Platform/Concurrency.h"
#include "Platform/Http/HttpError.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::FailingConnector;

class SourceSyncsTests : public testing::ModelTest {};

TEST_F(SourceSyncsTests, ProgressFromAnyThreadReachesTheStatusLine) {
  auto library = makeLibrary(environment());
  startLibrary(*library);
  std::thread([&] {
    library->syncs().reportProgress(1, SyncEngine::Progress{SyncEngine::Phase::thumbnails, 0, 3, 10});
    library->syncs().reportProgress(2, SyncEngine::Progress{SyncEngine::Phase::idle, 0, 0, 0, 2});
  }).join();
  // The reports were made and the thread joined before this, yet they show only once the executor
  // has run.
  ASSERT_TRUE(executor_.runUntil([&] { return library->syncs().progressBySource().size() == 2; }));
  // Source 2 is idle, so the line speaks only of source 1.
  EXPECT_EQ(library->syncs().statusText(library->timeline().photoCount()), "Vorschaubilder: 3 von 10");
}

TEST_F(SourceSyncsTests, EverySourcesNewestProgressSurvivesABurstOfReports) {
  auto library = makeLibrary();
  auto& syncs = library->syncs();
  const SyncEngine::Progress listing{SyncEngine::Phase::listing};
  std::thread([&] {
    // The first source ends while a dozen others report before the main thread drains.
    syncs.reportProgress(1, listing);
    // A default Progress is idle, which is how a source reports its end. It must replace the
    // listing reported just before, or the source would seem to be reading for good.
    syncs.reportProgress(1, SyncEngine::Progress{});
    for (int round = 0; round < 3; ++round)
      for (std::int64_t source = 2; source <= 13; ++source) syncs.reportProgress(source, listing);
  }).join();
  // The 2 reports of source 1 and 3 times 12 of the others, 38 in all, leave one task and 13
  // values.
  EXPECT_EQ(executor_.runPending(), 1) << "one drain for the whole burst";
  ASSERT_EQ(syncs.progressBySource().size(), 13u);
  EXPECT_EQ(syncs.progressBySource().at(1).phase, SyncEngine::Phase::idle);
  EXPECT_EQ(notifications_[SyncProperty::progressBySource], 13) << "one value per source";

  for (std::int64_t source = 2; source <= 13; ++source) syncs.reportProgress(source, SyncEngine::Progress{});
  executor_.runPending();
  EXPECT_EQ(syncs.combinedProgress().phase, SyncEngine::Phase::idle);
  EXPECT_EQ(syncs.statusText(0), "0 Fotos") << "the status line is not left reading";
}

TEST_F(SourceSyncsTests, ASecondRequestJoinsTheRunningSyncAndCancelStopsIt) {
  auto library = makeLibrary();
  startLibrary(*library);
  const auto id =
      *testing::permitted(library->index())->addSource(SourceKind::dropbox, "Dropbox", std::nullopt, std::nullopt).id;
  auto blocked = std::make_shared<FailingConnector>(SourceKind::dropbox,
                                                    std::make_exception_ptr(ConnectorError::transport("nie")), true);
  library->syncs().runSync(id, blocked, "T");
  // Waits until the sync is inside the connector, so that the second request surely meets a
  // running one.
  blocked->entered.wait();
  library->syncs().runSync(id, blocked, "T");
  // The joining call counts as running too until the executor lets it return.
  EXPECT_EQ(library->syncs().runningSyncCount(), 2u);
  ASSERT_TRUE(executor_.runUntil([&] { return library->syncs().runningSyncCount() == 1; }))
      << "the second call returns at once";
  EXPECT_TRUE(library->syncs().isSyncing(id)) << "the first sync stays kept";
  // Joining does not notify syncTasks; the one notification is from the first start.
  EXPECT_EQ(notifications_[SyncProperty::syncTasks], 1);

  library->syncs().cancelSync(id);
  // The cancel shows at once, although the sync itself may still be ending; finishSyncs waits for
  // that.
  EXPECT_FALSE(library->syncs().isSyncing(id));
  EXPECT_FALSE(library->syncs().progressBySource().contains(id));
  finishSyncs(*library);
  EXPECT_FALSE(library->alert().has_value()) << "a cancelled sync is no failure";

  // Progress still on its way when the cancel comes does not bring the entry back.
  auto again = std::make_shared<FailingConnector>(SourceKind::dropbox,
                                                  std::make_exception_ptr(ConnectorError::transport("nie")), true);
  library->syncs().runSync(id, again, "T");
  again->entered.wait();
  // The executor has not run since the sync began, so progress it has posted is still waiting when
  // the cancel removes the entry.
  library->syncs().cancelSync(id);
  finishSyncs(*library);
  EXPECT_FALSE(library->syncs().progressBySource().contains(id));

  // Without an engine nothing starts.
  auto env = environment();
  // The database fails to open, which leaves this library without an engine.
  env.openDatabase = []() -> std::shared_ptr<Database> { throw DatabaseError(26, 26, "kaputt"); };
  Library broken(std::move(env));
  broken.syncs().runSync(id, blocked, "T");
  EXPECT_EQ(broken.syncs().runningSyncCount(), 0u);
  broken.localFolders().addLocalFolder(photos_);
  EXPECT_TRUE(broken.localFolders().folders().empty());
}

TEST_F(SourceSyncsTests, VisibleThumbnailsReachTheEngineInTheGridsOrderAfterThePause) {
  auto library = makeLibrary();
  // The pause is 300 ms from the last report. Reports at 0 and 200 ms move its end to 500 ms, so
  // at 499 ms the engine still has nothing. Cell 3 appears and goes within the pause and is left
  // out.
  library->syncs().setThumbnailVisible(1, true);
  library->syncs().setThumbnailVisible(2, true);
  scheduler_.advance(200ms);
  library->syncs().setThumbnailVisible(3, true);
  library->syncs().setThumbnailVisible(4, true);
  library->syncs().setThumbnailVisible(3, false);
  scheduler_.advance(299ms);
  EXPECT_TRUE(library->engine()->priority().empty()) << "each report restarts the pause";
  scheduler_.advance(1ms);
  EXPECT_EQ(library->engine()->priority(), (std::vector<std::int64_t>{1, 2, 4}));
}

// A listed source of `count` photos, p0 the newest, that records the order in
// which its thumbnails are asked for.
class ListedConnector final : public SourceConnector {
 public:
  // Each photo is a minute older than the one before, so p0 to p119 have distinct dates and one
  // clear order.
  explicit ListedConnector(int count) {
    for (int i = 0; i < count; ++i)
      listing_.push_back(RemoteChange::upsert(
          RemoteItem{"p" + std::to_string(i), std::nullopt, dateFromMilliseconds(1'700'000'000'000 - i * 60'000LL),
                     std::nullopt, std::nullopt, "r1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  }
  SourceKind kind() const override { return SourceKind::dropbox; }
  // Ignores the cursor and gives the whole listing each time.
  ChangeBatch changes(const std::optional<std::string>&, std::stop_token) const override { return listing(); }
  ChangeBatch listing() const { return ChangeBatch(listing_, "c1", false, true); }
  std::vector<std::uint8_t> thumbnail(const std::string& remoteID, ThumbnailSize, std::stop_token) const override {
    // Thumbnails may be asked for on several threads, and the interface makes this method const,
    // hence the mutable mutex and list.
    std::lock_guard lock(mutex_);
    asked_.push_back(remoteID);
    return picture_;
  }
  std::filesystem::path original(const std::string& remoteID, std::stop_token) const override {
    throw ConnectorError::notFound(remoteID);
  }
  bool providesDetails() const override { return false; }
  std::vector<std::string> asked() const {
    // Returns a copy made under the lock, so the caller can read it while more thumbnails are
    // asked for.
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::vector<RemoteChange> listing_;
  std::vector<std::uint8_t> picture_ = testing::makeJPEG(8, 8);
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

// The cells on screen are made first, from the top of the grid: a screen that
// holds more than one batch of 48 starts with its first rows, not its last.
TEST_F(SourceSyncsTests, AFirstSyncMakesTheScreenFirstFromItsTop) {
  auto library = makeLibrary();
  const auto id =
      *testing::permitted(library->index())->addSource(SourceKind::dropbox, "Dropbox", std::nullopt, std::nullopt).id;
  auto connector = std::make_shared<ListedConnector>(120);
  // The photos are put into the index before the sync, because cells are reported by local id and
  // the rows must exist to have one.
  applyPage(*library->index(), connector->listing(), id);
  const auto idOf = [&](int photo) {
    // Turns a photo's number into its local id. The result is dereferenced unchecked, so the photo
    // must already be in the index.
    return testing::permitted(library->index())->database().read([&](Connection& c) {
      return *c.fetchOne<std::int64_t>("SELECT id FROM assets WHERE remoteID = ?", {"p" + std::to_string(photo)});
    });
  };
  // The grid shows photos 50 to 109, reported top to bottom.
  for (int photo = 50; photo < 110; ++photo) library->syncs().setThumbnailVisible(idOf(photo), true);
  // Lets the pause run out, so the engine knows the screen before the sync starts.
  scheduler_.advance(300ms);

  library->syncs().runSync(id, connector, "T");
  finishSyncs(*library);
  const auto asked = connector->asked();
  // Every photo is asked for once, and the assertion also guards the step of 48 below.
  ASSERT_EQ(asked.size(), 120u);
  // Compared as a set, since the order within a batch is not promised. Of the 60 cells on screen,
  // the first batch must be p50 to p97, leaving p98 to p109 for later.
  const std::set<std::string> firstBatch(asked.begin(), asked.begin() + 48);
  std::set<std::string> screenTop;
  for (int photo = 50; photo < 98; ++photo) screenTop.insert("p" + std::to_string(photo));
  EXPECT_EQ(firstBatch, screenTop);
}

}  // namespace
}  // namespace pelvaro
