/*
 * Checks how the sidebar follows commits to the index: what it reads again, how often it applies
 * results and what happens when a read fails. Tests write straight to the database, let the
 * observation deliver through executor_, and then compare the sidebar's values and the number of
 * notifications. The pause between results runs on scheduler_, so it ends only when a test
 * advances it.
 */
#include <gtest/gtest.h>

#include "ModelFixture.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;

class SidebarModelTests : public testing::ModelTest {};

TEST_F(SidebarModelTests, SidebarFailureEndsTheObservationWithOneAlert) {
  auto library = makeLibrary();
  // "b" is created first, so finding "A" at index 0 shows that the list is not in order of
  // creation.
  testing::permitted(library->index())->createAlbum(AlbumKind::category, "b");
  testing::permitted(library->index())->createAlbum(AlbumKind::gallery, "A");
  startLibrary(*library);
  settle();
  ASSERT_EQ(library->sidebar().albums().size(), 2u);
  EXPECT_EQ(library->sidebar().albums()[0].name, "A");

  // The sidebar's next read fails because a table it needs has lost its name.
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("ALTER TABLE persons RENAME TO persons_gone");
  });
  ASSERT_TRUE(executor_.runUntil([&] { return library->alert().has_value(); }));
  EXPECT_EQ(library->alert()->title, "Die Seitenleiste ließ sich nicht lesen");
  EXPECT_EQ(library->alert()->message,
            "Pelvaro konnte seine Datenbank nicht lesen oder schreiben. Versuche es erneut; hilft das nicht, starte "
            "Pelvaro neu.")
      << "SQLite's own text goes to the log";
  settle();
  // Counted after settling, so a second alert from the same failure would have been seen.
  EXPECT_EQ(notifications_[LibraryProperty::alert], 1);
  EXPECT_EQ(library->sidebar().albums().size(), 2u) << "the last values stay";
}

// Stored thumbnails read again only the counts of photos waiting for one.
TEST_F(SidebarModelTests, ThumbnailCommitsReadOnlyThePendingCountsAgain) {
  auto library = makeLibrary();
  addPhotos(*library, 3);
  startLibrary(*library);
  settle();
  ASSERT_EQ(library->sidebar().sourceSummaries().size(), 1u);
  EXPECT_EQ(library->sidebar().sourceSummaries()[0].pending, 3);
  // Changes a row without the sidebar hearing of it. The old values seen below then prove which
  // counts were not read again.
  writeBehindTheIndex(*library, "UPDATE assets SET hidden = 1 WHERE id = 1");

  const std::int64_t stored = 2;
  testing::permitted(library->index())->setState(AnalysisState::thumbnailed, std::span(&stored, 1));
  settle();
  // Of three photos, 1 is now hidden and 2 has its thumbnail, so only photo 3 is pending.
  EXPECT_EQ(library->sidebar().sourceSummaries()[0].pending, 1);
  EXPECT_EQ(library->sidebar().sourceSummaries()[0].count, 3) << "the other counts were not read again";
  EXPECT_EQ(library->sidebar().hiddenCount(), 0);

  // An ordinary commit reads everything again and so also finds photo 1 hidden earlier: two
  // hidden, one left.
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("UPDATE assets SET hidden = 1 WHERE id = 3");
  });
  settle();
  EXPECT_EQ(library->sidebar().sourceSummaries()[0].count, 1);
  EXPECT_EQ(library->sidebar().hiddenCount(), 2);
}

TEST_F(SidebarModelTests, ABurstOfCommitsIsAppliedAtMostTwiceASecond) {
  auto library = makeLibrary();
  startLibrary(*library);
  settle();
  const int before = notifications_[SidebarProperty::hiddenCount];
  testing::permitted(library->index())->database().write([](Connection& c) {
    c.execute("INSERT INTO sources (id, kind, displayName) VALUES (7, 'localFolder', 'x')");
  });
  for (int i = 0; i < 100; ++i) {
    testing::permitted(library->index())->database().write([i](Connection& c) {
      Asset asset = Asset::make(7, "p" + std::to_string(i), std::nullopt, std::nullopt);
      asset.insert(c);
      c.execute("UPDATE assets SET hidden = 1 WHERE id = ?", {asset.id.value()});
    });
    // Results may arrive between the commits, but scheduler_ stands still, so the pause after the
    // first one does not end.
    executor_.runPending();
  }
  // Waits in real time for reads on other threads to deliver; the model's own clock does not move.
  executor_.runUntil([] { return false; }, 200ms);
  EXPECT_LE(notifications_[SidebarProperty::hiddenCount] - before, 1) << "only the first result before the pause";
  // The first half second releases what was held back, the wait lets a further read arrive, and
  // the second half second releases that. With the one before the pause, this makes at most three
  // notifications.
  scheduler_.advance(500ms);
  executor_.runUntil([] { return false; }, 200ms);
  scheduler_.advance(500ms);
  EXPECT_EQ(library->sidebar().hiddenCount(), 100);
  EXPECT_LE(notifications_[SidebarProperty::hiddenCount] - before, 3);
}

}  // namespace
}  // namespace pelvaro
