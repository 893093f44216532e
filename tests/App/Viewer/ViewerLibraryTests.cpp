// The viewer and the presentation window over the model's real pictures.
#include <gtest/gtest.h>

#include <QAction>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "../../Model/OrganizingFixture.h"
#include "Pelvaro/App/Inspector/PhotoInspector.h"
#include "Pelvaro/App/LibraryViews.h"
#include "Pelvaro/App/Timeline/TimelineGrid.h"
#include "Pelvaro/App/Timeline/TimelineView.h"
#include "Pelvaro/App/Viewer/PhotoViewer.h"
#include "Pelvaro/App/Viewer/PictureView.h"
#include "Pelvaro/App/Viewer/PresentationView.h"

namespace pelvaro {
namespace {

// Drives real picture loading through images_, while the base fixture supplies the library, the
// executor and a clock that the test moves by hand. Timed work waits until scheduler_ is advanced,
// so the tests alternate between advancing it and running executor_ until a condition holds.
// images_ belongs to the derived class and is therefore destroyed before the base members it was
// built from.
class ViewerLibraryTests : public testing::OrganizingTest {
 protected:
  PhotoImages images_{context(),
                      {stores(), stores(), stores(), stores()},
                      PhotoImages::Dependencies{connectors(), [] {}, nullptr, nullptr}};

  // Returns the ids in the order added, each photo one minute newer than the one before, so
  // ids.front() is the oldest. With 40 photos the last is 39 * 60'000 ms, or 39 minutes, newer
  // than the first.
  std::vector<std::int64_t> addPhotos(int count) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i)
      ids.push_back(addPhoto("p" + std::to_string(i) + ".jpg", dateFromMilliseconds(1'700'000'000'000 + i * 60'000)));
    return ids;
  }

  // Each pass of the wait moves the clock on by a second and looks again. All three lists must be
  // non-empty, so a test has to add a photo and an album before calling this; tests with no use
  // for an album still create "Leer" first.
  void showTimeline() {
    library_->start();
    ASSERT_TRUE(executor_.runUntil([&] {
      scheduler_.advance(std::chrono::seconds(1));
      // The folder's row too: a view shows the grid only once it knows the
      // library's sources, which the model reads on its tasks after the start.
      return !library_->timeline().sections().empty() && !library_->sidebar().albums().empty() &&
             !library_->localFolders().folders().empty();
    }));
  }
};

TEST_F(ViewerLibraryTests, CachesStayBoundedAcrossAGalleryOfThreeHundred) {
  const auto ids = addPhotos(300);
  const auto album = testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Reise");
  testing::permitted(library_->index())->addToAlbum(ids, album);

  PhotoViewer::Services services;
  services.image = [this](std::int64_t id, bool full, auto done) { images_.viewerImage(id, full, std::move(done)); };
  services.scheduler = &scheduler_;
  std::vector<TimelineItem> items;
  for (const auto id : ids)
    items.emplace_back(id, std::nullopt, std::nullopt, std::nullopt, AnalysisState::thumbnailed, 0);
  QWidget host;
  // The viewer hands the photo it wants next to this callback, which sets it straight back as the
  // current one. The lambda refers to viewer while that is still being constructed, so it may be
  // called only once the constructor has returned. viewer is declared after its parent host, so it
  // is destroyed first and host does not delete it as a child.
  PhotoViewer viewer(
      std::move(services), [&](std::optional<std::int64_t> id) { viewer.setCurrent(id); }, &host);
  viewer.setItems(items);
  viewer.setCurrent(ids.front());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The first picture has to be there before the clock passes kSharpDelay and the sharp one is
    // awaited. Waiting for runningTasks() to reach 0 as well means the cache is measured when no
    // load is still under way.
    ASSERT_TRUE(executor_.runUntil([&] { return viewer.picture().state() == PictureView::State::picture; }));
    scheduler_.advance(PhotoViewer::kSharpDelay);
    ASSERT_TRUE(executor_.runUntil([&] { return viewer.isSharp() && images_.runningTasks() == 0; }));
    ASSERT_LE(images_.viewerCacheSize(), PhotoImages::kViewerCacheLimit);
    viewer.step(1);
  }
  // The bound checked in the loop would also hold for an empty cache; equality shows that the
  // photos really filled it to the limit.
  EXPECT_EQ(images_.viewerCacheSize(), PhotoImages::kViewerCacheLimit);

  PresentationView::Services presentation;
  presentation.assets = [this, album](auto done) { images_.galleryPhotos(album, std::move(done)); };
  presentation.image = [this](const Asset& asset, auto done) { images_.presentationImage(asset, std::move(done)); };
  presentation.forgetImages = [this] { images_.forgetPresentationImages(); };
  presentation.scheduler = &scheduler_;
  presentation.settings = &settings_;
  auto* view = new PresentationView(album, std::move(presentation));
  view->show();
  // The gallery's photos arrive through the assets callback, so stepping has to wait until all 300
  // are there.
  ASSERT_TRUE(executor_.runUntil([&] { return view->assets().size() == 300u; }));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(executor_.runUntil(
        [&] { return view->picture().state() == PictureView::State::picture && images_.runningTasks() == 0; }));
    ASSERT_LE(images_.presentationCacheSize(), PhotoImages::kPresentationCacheLimit);
    view->step(1);
  }
  EXPECT_EQ(images_.presentationCacheSize(), PhotoImages::kPresentationCacheLimit);
  // Closing has to call the forgetImages service wired above. The executor does not run between
  // the close and the check, so the cache must go from its limit to 0 within close() itself.
  view->close();
  EXPECT_EQ(images_.presentationCacheSize(), 0u);
}

TEST_F(ViewerLibraryTests, TimelineLaysTheViewerOverItsContentAndClosesBackToTheCell) {
  const auto ids = addPhotos(40);
  testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Leer");
  showTimeline();
  TimelineView view({library_->timeline(), library_->sidebar(), library_->syncs(), library_->localFolders(),
                     library_->recognition(), nullptr, &images_, nullptr, nullptr, &scheduler_},
                    library_->thumbnails(), settings_);
  view.resize(800, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  auto& grid = view.grid();
  grid.scrollTo(ids.front());  // the oldest photo, far down
  // The grid lists the newest photo first, so the last index, 39, is ids[0]. The rectangle is read
  // after scrollTo because the click needs the cell's place in the viewport as it is scrolled now.
  const auto cell = grid.itemRect(grid.layout().itemCount() - 1).center().toPoint();
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell);
  auto* viewer = view.viewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->current(), ids.front());
  EXPECT_EQ(viewer->counter(), "40 von 40");
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_GE(viewer->height(), grid.height()) << "over the grid and the status bar";
  EXPECT_TRUE(viewer->hasFocus());

  // Paging selects the photo shown; the grid is scrolled away meanwhile.
  QTest::keyClick(viewer, Qt::Key_Left);
  // Left goes one item back in the list, which is one photo newer: from position 40 (ids[0]) to
  // position 39 (ids[1]).
  EXPECT_EQ(view.viewing(), ids[1]);
  EXPECT_EQ(view.selection().ids(), std::set<std::int64_t>{ids[1]});
  // ids[1] lies near the bottom, so after this jump to the top closing has to scroll back to it.
  grid.verticalScrollBar()->setValue(0);
  const QPointer<PhotoViewer> closing = viewer;
  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_EQ(view.viewing(), std::nullopt);
  EXPECT_EQ(view.viewer(), nullptr);
  // A widget given to deleteLater lives on until its DeferredDelete event is delivered. Sending
  // those events here lets the QPointer show that the viewer is really destroyed and not just
  // dropped by the view.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closing.isNull());
  EXPECT_TRUE(grid.shownRect(ids[1]).has_value()) << "back at the photo's cell";
  EXPECT_TRUE(grid.hasFocus());
  // What the closed viewer had asked for arrives into nothing.
  scheduler_.advance(std::chrono::seconds(1));
  // Drains the loads while view and images_ still exist, since the viewer that asked for them is
  // already gone.
  executor_.runUntil([&] { return images_.runningTasks() == 0; });
}

TEST_F(ViewerLibraryTests, TheViewersInfoButtonShowsAndHidesTheInformationColumn) {
  const auto ids = addPhotos(2);
  testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Leer");
  showTimeline();
  TimelineView view({library_->timeline(), library_->sidebar(), library_->syncs(), library_->localFolders(),
                     library_->recognition(), nullptr, &images_, nullptr, nullptr, &scheduler_},
                    library_->thumbnails(), settings_);
  view.setInspector(new PhotoInspector(inspectorContext(*library_, [](NamePrompt) {})));
  view.resize(900, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_FALSE(view.showsInspector());
  view.setViewing(ids.front());
  QToolButton* info = nullptr;
  // The button is known by its tooltip alone, so changing that text, shortcut included, leaves
  // info null and stops the test at the assertion below.
  for (auto* button : view.viewer()->findChildren<QToolButton*>())
    if (button->toolTip() == "Info-Leiste (Strg+I)") info = button;
  ASSERT_NE(info, nullptr);
  info->click();
  EXPECT_TRUE(view.showsInspector());
  // The default passed is the opposite of the value expected, here and after the second click, so
  // a setting that was never written fails the check.
  EXPECT_EQ(settings_.boolValue("showsInspector", false), true);
  info->click();
  EXPECT_FALSE(view.showsInspector());
  EXPECT_EQ(settings_.boolValue("showsInspector", true), false);
  view.setViewing(std::nullopt);
  scheduler_.advance(std::chrono::seconds(1));
  executor_.runUntil([&] { return images_.runningTasks() == 0; });
}

// A gallery with photos offers the button, an empty one shows it disabled, and a category or the
// unfiltered timeline hides it although both have photos.
TEST_F(ViewerLibraryTests, PresentButtonOnlyForGalleriesWithPhotos) {
  const auto ids = addPhotos(2);
  const auto full = testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Voll");
  testing::permitted(library_->index())->addToAlbum(ids, full);
  const auto empty = testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Leer");
  const auto category = testing::permitted(library_->index())->createAlbum(AlbumKind::category, "Kategorie");
  testing::permitted(library_->index())->addToAlbum(ids, category);
  showTimeline();
  // This view is not shown: visible and enabled are properties of the QAction itself and can be
  // read without a window on the screen.
  TimelineView view(
      {library_->timeline(), library_->sidebar(), library_->syncs(), library_->localFolders(), library_->recognition()},
      library_->thumbnails(), settings_);
  QAction* present = nullptr;
  for (auto* action : view.toolBar().actions())
    if (action->text() == QString::fromUtf8("Pr\u00e4sentieren")) present = action;
  ASSERT_NE(present, nullptr);
  EXPECT_EQ(present->toolTip(), QString::fromUtf8("Galerie bildschirmf\u00fcllend zeigen"));
  QSignalSpy requested(&view, &TimelineView::presentRequested);
  const struct {
    TimelineFilter filter;
    bool visible;
    bool enabled;
  } cases[] = {
      {TimelineFilter::album(full), true, true},
      {TimelineFilter::album(empty), true, false},
      {TimelineFilter::album(category), false, false},
      {TimelineFilter::all(), false, false},
  };
  for (const auto& c : cases) {
    // Nothing runs between the filter change and the checks, so the action has to follow the
    // filter within setFilter.
    library_->timeline().setFilter(c.filter);
    EXPECT_EQ(present->isVisible(), c.visible);
    EXPECT_EQ(present->isEnabled(), c.enabled);
  }
  // The table ended on all photos, where the button is off, so the full gallery is set again
  // before triggering. Exactly one recorded signal also shows that the filter changes above
  // requested nothing.
  library_->timeline().setFilter(TimelineFilter::album(full));
  present->trigger();
  ASSERT_EQ(requested.size(), 1);
  EXPECT_EQ(requested.front().front().toLongLong(), full);
}

}  // namespace
}  // namespace pelvaro
