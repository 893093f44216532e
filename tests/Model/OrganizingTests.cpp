/*
 * Tests the feature that creates, renames, deletes and fills albums, hides photos and names
 * persons. A call returns before its write has landed; the write runs off the main thread, and its
 * effects on the change count, the alerts and the timeline's filter follow once the main thread
 * runs. A test therefore asks for writes, calls finish() and only then looks at the index or the
 * counters, except where it checks what holds before the write. Two hooks, for recognising faces
 * and for regrouping photos, are replaced by counters.
 */
#include <gtest/gtest.h>

#include "OrganizingFixture.h"
#include "OrganizingWrites.h"

namespace pelvaro {
namespace {

class OrganizingTests : public testing::OrganizingTest {
 protected:
  // With `withIndex` false the feature gets null stores, as when the index could not be opened,
  // but still has the library's timeline and sidebar.
  Organizing make(bool withIndex = true) {
    return Organizing(context(), {stores(withIndex), stores(withIndex)},
                      Organizing::Dependencies{library_->timeline(), library_->sidebar(), [this] { ++recognitions_; },
                                               [this] { ++regroupings_; }});
  }

  // Reads the gallery back from the index, not from the timeline, so it shows the order that was
  // stored.
  std::vector<std::int64_t> galleryOrder(std::int64_t galleryID) {
    std::vector<std::int64_t> ids;
    for (const auto& asset : testing::permitted(library_->index())->albumAssets(galleryID)) ids.push_back(*asset.id);
    return ids;
  }

  // Needed before checking any result of a write, since the calls themselves do not wait.
  void finish(Organizing& organizing) { testing::finishWrites(executor_, organizing); }

  // Waits for the outcome and gives the album's id, or nothing if the creation failed, even when
  // the album itself was stored.
  std::optional<std::int64_t> create(Organizing& organizing, const std::string& name, AlbumKind kind,
                                     const std::vector<std::int64_t>& assetIDs = {}) {
    return testing::createdAlbum(executor_, organizing, name, kind, assetIDs);
  }

  // Sorted by name, so the expected lists do not depend on the order in which persons were added.
  std::vector<std::string> personNames() {
    return testing::permitted(library_->index())->database().read([](Connection& c) {
      return c.fetchAll<std::string>("SELECT name FROM persons ORDER BY name");
    });
  }

  // Both counters belong to the fixture, so they run on across all the Organizing objects one test
  // makes.
  std::atomic<int> regroupings_ = 0;
  int recognitions_ = 0;
};

TEST_F(OrganizingTests, CreatingReusesAnAlbumOfTheKindWithTheSameNameAndListsTheKindsApart) {
  auto organizing = make();
  const auto urlaub = create(organizing, "Urlaub", AlbumKind::category);
  ASSERT_TRUE(urlaub);
  // Names are compared without outer spaces and without regard to case, so this and the next call
  // give back the first album.
  EXPECT_EQ(create(organizing, "  urlaub ", AlbumKind::category), urlaub);
  EXPECT_EQ(create(organizing, "URLAUB", AlbumKind::category), urlaub);
  // The kind is part of the match: the same name as a gallery makes a second album.
  const auto gallery = create(organizing, "Urlaub", AlbumKind::gallery);
  ASSERT_TRUE(gallery);
  EXPECT_NE(gallery, urlaub);
  // Reusing an album counts as a change too: four calls, four changes, though only two albums
  // exist.
  EXPECT_EQ(organizing.changeCount(), 4);
  EXPECT_TRUE(testing::permitted(library_->index())->albumAssets(*urlaub).empty());

  library_->start();
  // The kinds are checked once the sidebar of the started library lists both albums.
  ASSERT_TRUE(executor_.runUntil([&] { return library_->sidebar().albums().size() == 2; }));
  ASSERT_EQ(organizing.categories().size(), 1u);
  EXPECT_EQ(organizing.categories()[0].id, *urlaub);
  ASSERT_EQ(organizing.galleries().size(), 1u);
  EXPECT_EQ(organizing.galleries()[0].id, *gallery);
}

TEST_F(OrganizingTests, FailedCreationsShowTheKindsTitleAndCountNothing) {
  auto organizing = make();
  // A name of nothing but white space is empty once trimmed and is refused.
  EXPECT_FALSE(create(organizing, " \t", AlbumKind::category));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0], std::make_pair(std::string("Die Kategorie ließ sich nicht anlegen"),
                                       std::string("Der Name darf nicht leer sein.")));

  // The album stays when its photos cannot be added.
  EXPECT_FALSE(create(organizing, "Reise", AlbumKind::gallery, {999}));
  ASSERT_EQ(alerts_.size(), 2u);
  EXPECT_EQ(alerts_[1].first, "Die Galerie ließ sich nicht anlegen");
  EXPECT_EQ(organizing.changeCount(), 0);
  const auto albums = testing::permitted(library_->index())->database().read([](Connection& c) {
    return c.fetchOne<std::int64_t>("SELECT count(*) FROM albums");
  });
  // The one album is "Reise": it was stored although photo 999 does not exist, and the caller got
  // no id for it.
  EXPECT_EQ(albums, std::optional<std::int64_t>(1));

  auto withoutIndex = make(false);
  EXPECT_FALSE(create(withoutIndex, "Reise", AlbumKind::category));
  // Without an index these calls pass silently: no change is counted, no alert is added to the two
  // above and no regrouping is asked for.
  withoutIndex.renameAlbum(1, "x");
  withoutIndex.setHidden(true, {1});
  finish(withoutIndex);
  EXPECT_EQ(withoutIndex.changeCount(), 0);
  EXPECT_EQ(alerts_.size(), 2u);
  EXPECT_EQ(regroupings_, 0);
}

TEST_F(OrganizingTests, AFailedRenameStillCountsAChange) {
  auto organizing = make();
  const auto album = *create(organizing, "Urlaub", AlbumKind::category);
  organizing.renameAlbum(album, "  ");
  finish(organizing);
  // One for the creation and one for the refused rename, unlike a failed creation, which counts
  // nothing.
  EXPECT_EQ(organizing.changeCount(), 2);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].first, "Umbenennen hat nicht geklappt");
  EXPECT_EQ(alerts_[0].second, "Der Name darf nicht leer sein.");
}

TEST_F(OrganizingTests, RenamingTheShownPersonOntoAnotherNameShowsTheMergedPerson) {
  auto organizing = make();
  const auto photo = addPhoto("a.jpg");
  organizing.addPerson("Anna", photo);
  organizing.addPerson("Ben", photo);
  finish(organizing);
  // Dereferences the result, so a person of exactly this spelling must exist when it is called.
  const auto idOf = [&](const std::string& name) {
    return *testing::permitted(library_->index())->database().read([&](Connection& c) {
      return c.fetchOne<std::int64_t>("SELECT id FROM persons WHERE name = ?", {name});
    });
  };
  const auto anna = idOf("Anna"), ben = idOf("Ben");
  library_->timeline().setFilter(TimelineFilter::person(ben));
  // "Benno" is free, so the person keeps its id and the filter stays valid.
  organizing.renamePerson(ben, "Benno");
  finish(organizing);
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::person(ben));
  // "anna" matches "Anna" despite its case, so Ben is merged into her and his id goes. The filter
  // has to move to the surviving id, but not before the write has landed.
  organizing.renamePerson(ben, "anna");
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::person(ben)) << "not yet written";
  finish(organizing);
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::person(anna));
}

TEST_F(OrganizingTests, RenamingTheShownAlbumOntoAnotherNameShowsTheMergedAlbum) {
  for (const auto kind : {AlbumKind::gallery, AlbumKind::category}) {
    SCOPED_TRACE(kind == AlbumKind::gallery ? "gallery" : "category");
    auto organizing = make();
    // The albums of the first pass stay in the library, and the prefix keeps the names of the
    // second pass apart from them.
    const auto prefix = std::string(kind == AlbumKind::gallery ? "G " : "K ");
    const auto shown = *create(organizing, prefix + "Reise", kind);
    const auto survivor = *create(organizing, prefix + "Urlaub", kind);
    library_->timeline().setFilter(TimelineFilter::album(shown));
    organizing.renameAlbum(shown, prefix + "Ausflug");
    finish(organizing);
    EXPECT_EQ(library_->timeline().filter(), TimelineFilter::album(shown));
    // Differs from the other album's name only in case, which is enough to merge the shown album
    // into it; the id that survives is that of the album already holding the name.
    organizing.renameAlbum(shown, prefix + "urlaub");
    EXPECT_EQ(library_->timeline().filter(), TimelineFilter::album(shown)) << "not yet written";
    finish(organizing);
    EXPECT_EQ(library_->timeline().filter(), TimelineFilter::album(survivor));
  }
}

TEST_F(OrganizingTests, DeletingTheAlbumShownTakesTheTimelineBackToAll) {
  auto organizing = make();
  const auto shown = *create(organizing, "A", AlbumKind::category);
  const auto other = *create(organizing, "B", AlbumKind::category);
  library_->timeline().setFilter(TimelineFilter::album(shown));
  // Deleting an album that is not shown must leave the filter alone.
  organizing.deleteAlbum(other);
  finish(organizing);
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::album(shown));
  // The filter is reset within the call itself, so no finish() comes before the check.
  organizing.deleteAlbum(shown);
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::all()) << "at once, before the write";

  // Also without an index, where nothing is deleted.
  library_->timeline().setFilter(TimelineFilter::album(other));
  make(false).deleteAlbum(other);
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::all());
}

TEST_F(OrganizingTests, MovedOrderPutsTheMovedBlockBeforeTheTarget) {
  const std::vector<std::int64_t> order{1, 2, 3, 4};
  struct Case {
    std::vector<std::int64_t> moved;
    std::optional<std::int64_t> before;
    std::vector<std::int64_t> expected;
  };
  // The moved ids are taken out and put back as one block before the target, or at the end if
  // there is no target left to stand before. For {4, 2} before 1, the rest is 1, 3 and the block
  // is 2, 4, which gives 2, 4, 1, 3. In the last case 9 is not in the gallery, so 3 goes to the
  // end.
  const std::vector<Case> cases{
      {{4, 2}, 1, {2, 4, 1, 3}},  // moved ids keep the gallery's order
      {{1}, std::nullopt, {2, 3, 4, 1}},
      {{2}, 2, {1, 3, 4, 2}},  // a target that moves itself: to the end
      {{4}, 2, {1, 4, 2, 3}},
      {{2}, 4, {1, 3, 2, 4}},
      {{9}, 1, {1, 2, 3, 4}},  // not in the gallery: nothing moves
      {{3}, 9, {1, 2, 4, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(Organizing::movedOrder(order, c.moved, c.before), c.expected);
}

TEST_F(OrganizingTests, ReorderingWorksOnTheStoredOrderSoQuickMovesAddUp) {
  auto organizing = make();
  const auto a = addPhoto("a.jpg"), b = addPhoto("b.jpg"), c = addPhoto("c.jpg"), d = addPhoto("d.jpg");
  const auto gallery = *create(organizing, "G", AlbumKind::gallery, {a, b, c, d});
  // No timeline has been read: the order comes from the index.
  organizing.reorderGallery({d}, b, gallery);
  finish(organizing);
  EXPECT_EQ(galleryOrder(gallery), (std::vector<std::int64_t>{a, d, b, c}));
  // Builds on the stored result of the first move: a, d, b, c becomes d, b, c, a. Starting from
  // the original order it would have been b, c, d, a.
  organizing.reorderGallery({a}, std::nullopt, gallery);
  finish(organizing);
  EXPECT_EQ(galleryOrder(gallery), (std::vector<std::int64_t>{d, b, c, a}));
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(OrganizingTests, HidingShowingAndAddingRegroupRemovingDoesNot) {
  auto organizing = make();
  const auto a = addPhoto("a.jpg");
  const auto album = *create(organizing, "A", AlbumKind::category);
  organizing.setHidden(true, {a});
  finish(organizing);
  // The count is 1 after two writes, so creating the empty album asked for no regrouping.
  EXPECT_EQ(regroupings_, 1);
  EXPECT_TRUE(testing::permitted(library_->index())->asset(a)->hidden);
  organizing.setHidden(false, {a});
  finish(organizing);
  EXPECT_EQ(regroupings_, 2);
  organizing.addToAlbum({a}, album);
  finish(organizing);
  EXPECT_EQ(regroupings_, 3);
  organizing.removeFromAlbum({a}, album);
  finish(organizing);
  EXPECT_EQ(regroupings_, 3);
  // The creation, hiding, showing, adding and removing each count once.
  EXPECT_EQ(organizing.changeCount(), 5);

  // A failed write regroups too.
  organizing.addToAlbum({999}, album);
  finish(organizing);
  EXPECT_EQ(regroupings_, 4);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].first, "Die Fotos ließen sich nicht hinzufügen");
}

TEST_F(OrganizingTests, WritesWaitForAnotherProcessOffTheMainThreadAndLandInTheOrderAsked) {
  auto organizing = make();
  const auto a = addPhoto("a.jpg"), b = addPhoto("b.jpg");
  const auto category = *create(organizing, "Urlaub", AlbumKind::category);
  const auto gallery = *create(organizing, "G", AlbumKind::gallery, {a, b});
  const auto spare = *create(organizing, "Weg", AlbumKind::gallery);
  // Saves an unnamed face on photo a, to be named and unnamed below.
  const auto face =
      testing::permitted(library_->index())->saveFaces(a, {FaceBox{0.1, 0.1, 0.2, 0.2, 0.9, std::nullopt}})[0];
  organizing.addPerson("Anna", b);
  finish(organizing);
  const auto anna = *testing::permitted(library_->index())->database().read([](Connection& c) {
    return c.fetchOne<std::int64_t>("SELECT id FROM persons WHERE name = 'Anna'");
  });
  // The setup has already counted changes of its own, so the totals below are taken relative to
  // this.
  const auto countBefore = organizing.changeCount();
  // Filled by the callback of createAlbum; it has to outlive the writes, as it is checked both
  // before and after they land.
  std::optional<std::int64_t> created;

  // Each write is asked while the one before it has not landed; pairs whose
  // outcome depends on their order show that they land in it.
  struct Write {
    const char* what;
    std::function<void()> ask;
    std::function<void()> check;
  };
  const auto albumNamed = [&](std::int64_t id) {
    return testing::permitted(library_->index())->database().read([&](Connection& c) {
      return c.fetchOne<std::string>("SELECT name FROM albums WHERE id = ?", {id});
    });
  };
  const std::vector<Write> writes{
      {"rename an album twice",
       [&] {
         // In the other order the album would end as "Sommer".
         organizing.renameAlbum(category, "Sommer");
         organizing.renameAlbum(category, "Herbst");
       },
       [&] { EXPECT_EQ(albumNamed(category), std::optional<std::string>("Herbst")); }},
      {"add to and remove from an album",
       [&] {
         // Photo b alone is left; if the removal came first, the addition would leave both.
         organizing.addToAlbum({a, b}, category);
         organizing.removeFromAlbum({a}, category);
       },
       [&] { EXPECT_EQ(testing::permitted(library_->index())->albumAssets(category).size(), 1u); }},
      {"reorder a gallery", [&] { organizing.reorderGallery({b}, a, gallery); },
       [&] {
         EXPECT_EQ(galleryOrder(gallery), (std::vector<std::int64_t>{b, a}));
       }},
      {"hide and show again",
       [&] {
         // In the other order the photo would end up hidden.
         organizing.setHidden(true, {a});
         organizing.setHidden(false, {a});
       },
       [&] { EXPECT_FALSE(testing::permitted(library_->index())->asset(a)->hidden); }},
      {"name a face and remove the name",
       [&] {
         // In the other order the face would keep its name and one assignment would be found.
         organizing.nameFace(face, "Ben");
         organizing.removeFaceName(face);
       },
       [&] {
         // Counts the assignments of this face alone, since persons can also be attached to a
         // photo without a face.
         const auto named = testing::permitted(library_->index())->database().read([&](Connection& c) {
           return c.fetchOne<std::int64_t>("SELECT count(*) FROM face_assignments WHERE faceID = ?", {face});
         });
         EXPECT_EQ(named, std::optional<std::int64_t>(0));
       }},
      {"add a person and rename another onto it",
       [&] {
         organizing.addPerson("Clara", a);
         // Finds "Clara" only if she has been added by then. Her spelling survives the merge, and
         // Ben, who lost his only face above, is no longer listed either.
         organizing.renamePerson(anna, "clara");
       },
       [&] { EXPECT_EQ(personNames(), (std::vector<std::string>{"Clara"})) << "merged into the person added"; }},
      {"create an album",
       [&] { organizing.createAlbum("Neu", AlbumKind::category, {b}, [&](auto id) { created = id; }); },
       [&] {
         ASSERT_TRUE(created);
         EXPECT_EQ(testing::permitted(library_->index())->albumAssets(*created).size(), 1u);
       }},
      {"delete an album", [&] { organizing.deleteAlbum(spare); }, [&] { EXPECT_FALSE(albumNamed(spare)); }},
  };

  // Another process holds the index for writing.
  Connection other(dir_.path() / "Index.sqlite", Connection::Mode::readWrite);
  // In SQLite this takes the write lock at once, without changing anything, so the writes asked
  // below have to wait until the COMMIT.
  other.executeScript("BEGIN IMMEDIATE");
  for (const auto& write : writes) write.ask();
  // Each call returned at once, with nothing written, counted or shown yet.
  executor_.runPending();
  EXPECT_EQ(organizing.changeCount(), countBefore);
  EXPECT_FALSE(created);
  EXPECT_EQ(recognitions_, 0);
  other.executeScript("COMMIT");
  finish(organizing);
  for (const auto& write : writes) {
    SCOPED_TRACE(write.what);
    write.check();
  }
  // Ten of the thirteen come from the five entries that ask for two writes each, and three from
  // the reordering, the creation and the deletion.
  EXPECT_EQ(organizing.changeCount(), countBefore + 13);
  // Naming the face and removing its name ask for one pass each; adding and renaming persons ask
  // for none.
  EXPECT_EQ(recognitions_, 2);
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(OrganizingTests, PersonsOfPhotosAndTheRecognitionPass) {
  auto organizing = make();
  const auto a = addPhoto("a.jpg");
  organizing.addPerson("Anna", a);
  finish(organizing);
  // Attaching a person to a whole photo gives the recognition no face to learn from, and no pass
  // is asked for.
  EXPECT_EQ(recognitions_, 0);
  const auto faces =
      testing::permitted(library_->index())->saveFaces(a, {FaceBox{0.1, 0.1, 0.2, 0.2, 0.9, std::nullopt}});
  organizing.nameFace(faces[0], "Ben");
  finish(organizing);
  EXPECT_EQ(recognitions_, 1);
  organizing.removeFaceName(faces[0]);
  finish(organizing);
  EXPECT_EQ(recognitions_, 2);
  // A blank name is refused with an alert, yet the pass is still asked for.
  organizing.nameFace(faces[0], " ");
  finish(organizing);
  EXPECT_EQ(recognitions_, 3) << "also after a failure";
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].first, "Der Name ließ sich nicht speichern");
  // Ben went with the name of his only face, while Anna stays because she is attached to the
  // photo.
  EXPECT_EQ(personNames(), (std::vector<std::string>{"Anna"}));

  // Without an index the pass still runs.
  make(false).nameFace(faces[0], "Ben");
  // Checked without finish(): with no write to wait for, the pass is asked for within the call.
  EXPECT_EQ(recognitions_, 4);
}

}  // namespace
}  // namespace pelvaro
