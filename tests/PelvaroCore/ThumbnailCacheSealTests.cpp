#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCacheSeal.h"
#include "Platform/Cancellation.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

namespace fs = std::filesystem;
using Look = ThumbnailCacheSeal::Look;

// One run of the application on the cache folder: its own cache object, held
// by its seal, and a flush that notes whether the record stood while it ran.
class SealRun {
 public:
  explicit SealRun(const fs::path& folder, bool flushFails = false)
      : cache_(folder), seal_(cache_, {}, [this, flushFails](const fs::path& flushed) {
          ++flushes_;
          if (fs::exists(flushed / ThumbnailCache::cleanEndRecordName)) recordBeforeFlush_ = true;
          if (flushFails) throw std::runtime_error("disk gone");
        }) {}

  ThumbnailCache& cache() { return cache_; }
  ThumbnailCacheSeal& seal() { return seal_; }
  int flushes() const { return flushes_; }
  bool recordBeforeFlush() const { return recordBeforeFlush_; }
  // Both looks at the files, run to their end.
  void look() {
    seal_.lookDone(Look::strayFiles);
    seal_.lookDone(Look::missingFiles);
  }

 private:
  ThumbnailCache cache_;
  int flushes_ = 0;
  bool recordBeforeFlush_ = false;
  ThumbnailCacheSeal seal_;
};

class ThumbnailCacheSealTests : public ::testing::Test {
 protected:
  bool recorded() const { return fs::exists(folder_ / ThumbnailCache::cleanEndRecordName); }
  // A first run that looks at the files and ends cleanly.
  void endCleanly() {
    SealRun run(folder_);
    run.seal().open();
    run.look();
    run.seal().end();
    ASSERT_TRUE(recorded());
  }

  testing::TemporaryDirectory temp_;
  fs::path folder_ = temp_ / "Thumbnails";
};

TEST_F(ThumbnailCacheSealTests, ACleanEndLetsTheNextStartSkipTheLooksOnceAndACrashAfterItDoesNot) {
  {
    SealRun first(folder_);
    EXPECT_FALSE(first.seal().open()) << "no record before the first clean end";
    EXPECT_FALSE(first.seal().wholeAtStart());
    first.cache().store(Blob{1}, 1);
    first.look();
    EXPECT_EQ(first.flushes(), 1) << "the looks' result goes to the disk";
    first.seal().end();
    EXPECT_EQ(first.flushes(), 2) << "a store after the looks: flushed again at the end";
    EXPECT_FALSE(first.recordBeforeFlush());
    EXPECT_TRUE(recorded());
  }
  {
    SealRun second(folder_);
    EXPECT_TRUE(second.seal().open());
    EXPECT_TRUE(second.seal().wholeAtStart());
    EXPECT_FALSE(recorded()) << "taken at the start, before anything is stored";
    second.cache().store(Blob{2}, 2);
    // Ends without `end`: a crash.
  }
  {
    SealRun third(folder_);
    EXPECT_FALSE(third.seal().open()) << "the crash after a clean start is seen";
    // Stopped before its looks ended: no record, nothing flushed.
    third.seal().lookDone(Look::strayFiles);
    third.seal().end();
    EXPECT_EQ(third.flushes(), 0);
    EXPECT_FALSE(recorded());
  }
}

TEST_F(ThumbnailCacheSealTests, AnUnchangedRunEndsWithoutAFlushAndAFailedFlushRecordsNothing) {
  endCleanly();
  {
    SealRun unchanged(folder_);
    ASSERT_TRUE(unchanged.seal().open());
    unchanged.seal().end();
    EXPECT_EQ(unchanged.flushes(), 0) << "nothing changed since the cache was whole on the disk";
    EXPECT_TRUE(recorded());
  }
  {
    SealRun removing(folder_, true);
    ASSERT_TRUE(removing.seal().open());
    removing.cache().remove(1);
    removing.seal().end();
    EXPECT_EQ(removing.flushes(), 1);
    EXPECT_FALSE(recorded()) << "a removal that may not be on the disk: no record";
  }
  {
    SealRun failing(folder_, true);
    EXPECT_FALSE(failing.seal().open());
    failing.look();
    failing.seal().end();
    EXPECT_FALSE(recorded());
  }
}

TEST_F(ThumbnailCacheSealTests, StoresWaitUntilTheRecordIsGone) {
  endCleanly();
  SealRun run(folder_);
  std::promise<void> storing;
  auto stored = std::async(std::launch::async, [&] {
    storing.set_value();
    run.cache().store(Blob{7}, 7);
    return recorded();
  });
  storing.get_future().wait();
  EXPECT_EQ(stored.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_FALSE(run.cache().contains(7));
  EXPECT_TRUE(run.seal().open());
  EXPECT_FALSE(stored.get()) << "stored after the record went";
  EXPECT_TRUE(run.cache().contains(7));
}

// Work that outlives the end (a decode under way when the application quits)
// cannot store behind the record: its store fails and leaves no file, and the
// next start still trusts the record.
TEST_F(ThumbnailCacheSealTests, TheEndClosesTheStoresOfEveryCopy) {
  {
    SealRun run(folder_);
    run.seal().open();
    run.look();
    const ThumbnailCache writer = run.cache();
    writer.store(Blob{1}, 1);
    run.seal().end();
    ASSERT_TRUE(recorded());
    EXPECT_THROW(writer.store(Blob{2}, 2), CancellationError);
    run.seal().end();
    EXPECT_EQ(run.flushes(), 2) << "the looks and the store before the end, once each";
  }
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(folder_), fs::recursive_directory_iterator()),
            3)  // the record, the subfolder "01" and its file
      << "no file of the refused store";
  SealRun next(folder_);
  EXPECT_TRUE(next.seal().open());
}

TEST_F(ThumbnailCacheSealTests, ARecordThatNoLongerSpeaksForTheFilesIsRemovedAndNotTrusted) {
  const ThumbnailCache cache(folder_);
  cache.store(Blob{1}, 1);
  cache.store(Blob{2}, 2);
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"unchanged", [] {}},
      {"empty, as a crash may leave it", [&] { std::ofstream(folder_ / ThumbnailCache::cleanEndRecordName); }},
      {"another text", [&] { std::ofstream(folder_ / ThumbnailCache::cleanEndRecordName) << "whole\n"; }},
      {"a file removed after the clean end", [&] { fs::remove(cache.fileOf(1)); }},
      {"a file stored after it (by an older version)", [&] { ThumbnailCache(folder_).store(Blob{3}, 3); }},
      {"a file replaced after it", [&] { ThumbnailCache(folder_).store(Blob{4}, 2); }},
  };
  for (const auto& c : cases) {
    ThumbnailCache::writeCleanEndRecord(folder_);
    c.change();
    EXPECT_EQ(ThumbnailCache::takeCleanEndRecord(folder_), std::string_view(c.what) == "unchanged") << c.what;
    EXPECT_FALSE(recorded()) << c.what;
  }
  EXPECT_FALSE(ThumbnailCache::takeCleanEndRecord(temp_ / "nowhere"));
}

// What a start does with the files of a run that ended without a record: the
// look finds the empty file a crash left and its photo goes back to "pending".
TEST_F(ThumbnailCacheSealTests, WithoutARecordTheStartFindsEmptyFiles) {
  const AssetIndex index(PelvaroDatabase::inMemory());
  const auto source = *index.addSource(SourceKind::localFolder, "Bilder", "/b", std::nullopt).id;
  std::int64_t whole = 0, emptied = 0;
  index.database().write([&](Connection& c) {
    c.execute("INSERT INTO assets (sourceID, remoteID, state) VALUES (?, 'w', 'thumbnailed')", {source});
    whole = c.lastInsertRowID();
    c.execute("INSERT INTO assets (sourceID, remoteID, state) VALUES (?, 'e', 'thumbnailed')", {source});
    emptied = c.lastInsertRowID();
  });
  SealRun crashed(folder_);
  crashed.seal().open();
  crashed.cache().store(Blob{1, 2}, whole);
  crashed.cache().store(Blob{}, emptied);
  // No end: killed.

  SealRun next(folder_);
  ASSERT_FALSE(next.seal().open());
  index.resetMissingThumbnails(next.cache());
  const auto state = [&](std::int64_t id) {
    return index.database().read(
        [&](Connection& c) { return *c.fetchOne<std::string>("SELECT state FROM assets WHERE id = ?", {id}); });
  };
  EXPECT_EQ(state(whole), "thumbnailed");
  EXPECT_EQ(state(emptied), "pending");
}

}  // namespace
}  // namespace pelvaro
