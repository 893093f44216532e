/*
 * Runs the photo library source of the model against a fake photo library whose permission, answer
 * to a request and contents each test sets. The tests follow one chain: permission and recorded
 * source decide the access, access decides whether a sync may run, and a change in the fake leads
 * to a delayed sync. Work from other threads arrives only when the test runs executor_, and the
 * delay passes only when it advances scheduler_. Expected sync counts are read as differences in
 * the syncTasks notifications.
 */
#include <gtest/gtest.h>

#include "FakePhotoLibrary.h"
#include "ModelFixture.h"

namespace pelvaro {
namespace {

using Access = PhotoLibrarySource::Access;
using Status = PhotoLibraryAuthorizationStatus;
using testing::FakePhoto;
using testing::FakePhotoLibrary;
using testing::FakeResource;

// The second is added to a fixed base, so photo("B", 2) is dated 1'700'000'002'000 ms, and photos
// with different seconds have different dates. The asset's pixel size matches the JPEG made for
// its resource.
FakePhoto photo(const std::string& id, std::int64_t second) {
  FakePhoto result;
  result.asset.localIdentifier = id;
  result.asset.creationDate = dateFromMilliseconds(1'700'000'000'000 + second * 1000);
  result.asset.pixelWidth = 64;
  result.asset.pixelHeight = 48;
  result.resources.push_back(FakeResource{PhotoResourceType::photo, id + ".jpg", testing::makeJPEG(64, 48)});
  return result;
}

class PhotoLibrarySourceTests : public testing::ModelTest {
 protected:
  // Hides the base class's makeLibrary, so each test here has to say which photo library the model
  // gets.
  std::unique_ptr<Library> makeLibrary(std::shared_ptr<PhotoLibrary> photoLibrary) {
    auto env = environment();
    env.photoLibrary = std::move(photoLibrary);
    return ModelTest::makeLibrary(std::move(env));
  }

  // The comparison is added as 0 or 1, so other kinds of source leave the count as it is.
  static std::int64_t photoSources(Library& library) {
    std::int64_t count = 0;
    for (const auto& source : testing::permitted(library.index())->sources())
      count += source.kind == SourceKind::photoKit;
    return count;
  }

  // Waits until the watcher's thread has handed a change to the main thread
  // (nothing else posts there once the model has settled).
  void waitForHandOver() {
    // Real time, unlike scheduler_: the watcher's thread runs on its own, and the limit keeps a
    // lost change from hanging the test. The function returns void because ASSERT_LT needs that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (executor_.runPending() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The fixture keeps its own reference, so a test can change the fake while the model uses it and
  // still question it after the model is gone.
  std::shared_ptr<FakePhotoLibrary> fake_ = std::make_shared<FakePhotoLibrary>();
};

TEST_F(PhotoLibrarySourceTests, AccessFollowsThePermissionAndAskingNeedsASourceOrForce) {
  // The last row casts a bare 7 to Status and expects it to be treated as denied in both columns.
  const struct {
    Status status;
    Access withoutSource;  // forced
    Access withSource;
  } cases[] = {
      {Status::notDetermined, Access::notConnected, Access::notConnected},
      {Status::restricted, Access::restricted, Access::restricted},
      {Status::denied, Access::denied, Access::denied},
      {Status::authorized, Access::notConnected, Access::connected},
      {Status::limited, Access::notConnected, Access::connected},
      {static_cast<Status>(7), Access::denied, Access::denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    fake_->setAuthorization(c.status);
    auto library = makeLibrary(fake_);
    auto& photos = library->photoLibrary();
    // Unforced and without a source, the answer stays notConnected even in the denied and
    // restricted rows.
    photos.refreshAccess(false);
    EXPECT_EQ(photos.access(), Access::notConnected);
    photos.refreshAccess(true);
    EXPECT_EQ(photos.access(), c.withoutSource);

    // The source is recorded before the start, so the start itself finds it. For authorized, this
    // alone turns notConnected into connected.
    testing::permitted(library->index())->findOrCreateSource(SourceKind::photoKit, "iCloud-Fotos");
    startLibrary(*library);
    EXPECT_EQ(photos.access(), c.withSource);
    // A recorded source is not enough: in the denied row the index holds one, yet hasSources is
    // false.
    EXPECT_EQ(library->hasSources(), c.withSource == Access::connected);
    finishSyncs(*library);
  }
}

TEST_F(PhotoLibrarySourceTests, WithoutAPhotoLibraryNothingSyncsAndTheSidebarIsToldWhy) {
  auto library = makeLibrary(PhotoLibrary::system());
  // Recorded beforehand, so the count further down must stay at 1, not 0.
  const auto source = testing::permitted(library->index())->findOrCreateSource(SourceKind::photoKit, "iCloud-Fotos");
  startLibrary(*library);
  auto& photos = library->photoLibrary();
  EXPECT_EQ(photos.access(), Access::restricted);
  EXPECT_FALSE(photos.canConnect());
  EXPECT_EQ(photos.unavailableReason(), "Auf diesem System gibt es keine Fotos-Mediathek, die Pelvaro lesen kann.");
  EXPECT_FALSE(library->hasSources());
  EXPECT_FALSE(library->syncs().isSyncing(*source.id));

  // Asking changes nothing but the answer; no second source, no alert.
  photos.connectPhotos();
  // The condition is never true, so this runs the executor for the full 100 ms and gives a late
  // sync or alert the time to show itself.
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(100));
  library->refreshAllSources();
  EXPECT_EQ(photos.access(), Access::restricted);
  EXPECT_EQ(library->syncs().runningSyncCount(), 0u);
  EXPECT_EQ(photoSources(*library), 1);
  EXPECT_FALSE(library->alert());
}

TEST_F(PhotoLibrarySourceTests, ConnectingRecordsTheSourceSyncsItAndReusesItLater) {
  fake_->add(photo("A", 1));
  fake_->add(photo("B", 2));
  fake_->setAnswerToRequest(Status::denied);
  auto library = makeLibrary(fake_);
  startLibrary(*library);
  auto& photos = library->photoLibrary();
  photos.connectPhotos();
  ASSERT_TRUE(executor_.runUntil([&] { return photos.access() == Access::denied; }));
  // A refused request must leave no source behind in the index.
  EXPECT_EQ(photoSources(*library), 0);
  EXPECT_EQ(photos.unavailableReason(), "Pelvaro darf die Fotos-Mediathek nicht lesen.");

  fake_->setAnswerToRequest(Status::limited);
  photos.connectPhotos();
  ASSERT_TRUE(executor_.runUntil([&] { return photos.access() == Access::connected; }));
  ASSERT_TRUE(photos.photoSourceID());
  EXPECT_EQ(testing::permitted(library->index())->sources()[0].displayName, "iCloud-Fotos");
  finishSyncs(*library);
  EXPECT_EQ(photosOf(*library, *photos.photoSourceID()), 2);
  EXPECT_EQ(library->connector(*photos.photoSourceID()), photos.connector(*photos.photoSourceID()));
  // An id that belongs to no photo source gives null, not the one connector there is.
  EXPECT_EQ(photos.connector(*photos.photoSourceID() + 1), nullptr);

  // Connecting again reads the same source again: a sync starts and ends.
  const int syncsBefore = notifications_[SyncProperty::syncTasks];
  photos.connectPhotos();
  // A sync notifies syncTasks once when it starts and once when it ends, so two more mean one
  // whole sync.
  ASSERT_TRUE(executor_.runUntil([&] { return notifications_[SyncProperty::syncTasks] == syncsBefore + 2; }));
  EXPECT_EQ(photoSources(*library), 1);
}

TEST_F(PhotoLibrarySourceTests, ABurstOfChangesGivesOneSyncTwoSecondsAfterTheLast) {
  fake_->setAuthorization(Status::authorized);
  fake_->add(photo("A", 1));
  {
    // The library lives in an inner block so that it is destroyed before the last check of the
    // observer count.
    auto library = makeLibrary(fake_);
    const auto source = testing::permitted(library->index())->findOrCreateSource(SourceKind::photoKit, "iCloud-Fotos");
    startLibrary(*library);
    finishSyncs(*library);
    // waitForHandOver takes any posted task for a change, so what the start left behind has to run
    // first.
    settle();
    ASSERT_EQ(photosOf(*library, *source.id), 1);
    EXPECT_EQ(fake_->observerCount(), 1u);

    // Starting the watcher again keeps the one there is.
    library->photoLibrary().watch();
    EXPECT_EQ(fake_->observerCount(), 1u);

    const int syncsBefore = notifications_[SyncProperty::syncTasks];
    for (int i = 0; i < 10; ++i) {
      fake_->add(photo("N" + std::to_string(i), 10 + i));
      // The change must reach the main thread before the clock moves; otherwise its two seconds
      // would be counted from a later time.
      waitForHandOver();
      scheduler_.advance(std::chrono::milliseconds(100));
    }
    // 1.9 s after the last change: still waiting.
    scheduler_.advance(std::chrono::milliseconds(1800));
    EXPECT_EQ(notifications_[SyncProperty::syncTasks], syncsBefore);
    // The tenth change comes at 0.9 s and the loop ends at 1.0 s. The advance before brought the
    // clock to 2.8 s, and this one to 2.9 s, exactly two seconds after that change.
    scheduler_.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(library->syncs().isSyncing(*source.id));
    finishSyncs(*library);
    EXPECT_EQ(notifications_[SyncProperty::syncTasks], syncsBefore + 2);
    // The first photo and the ten of the burst, all fetched by the one sync.
    EXPECT_EQ(photosOf(*library, *source.id), 11);
  }
  // The model stopped and joined the watcher's thread and let go of the library.
  EXPECT_EQ(fake_->observerCount(), 0u);
}

}  // namespace
}  // namespace pelvaro
