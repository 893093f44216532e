/*
 * Checks what the timeline pane shows and when: the invitation to add a source, the reading state,
 * the grid or an empty state. Two tests call the plain functions for texts and states with tables
 * of cases; the others build a TimelineView on a fixture library and look at its content, toolbar,
 * labels and slider. The library is opened by the fixture but started by each test that needs it,
 * which leaves room to look at the view before that. Reading happens through the executor, so
 * results are checked after running it until a condition holds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QSlider>
#include <QToolBar>

#include <QTest>

#include "LibraryFixture.h"
#include "Pelvaro/App/Timeline/TimelineGrid.h"
#include "Pelvaro/App/Timeline/TimelineTexts.h"
#include "Pelvaro/App/Timeline/TimelineView.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;

// The text needs three things at once: the feature on, a running scan and a total above zero. The
// numbers are grouped in the German way, 12345 as 12.345, and a scan that hasn't done a photo yet
// still shows its 0.
TEST(TimelineContentTests, FaceScanPartOnlyWhileAScanWithWorkRuns) {
  struct Case {
    FaceScanner::Progress progress;
    bool on;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {{1234, 12345, true}, true, "Gesichter: 1.234 von 12.345 Fotos"},
      {{0, 1, true}, true, "Gesichter: 0 von 1 Fotos"},
      {{1234, 12345, true}, false, std::nullopt},
      {{5, 5, false}, true, std::nullopt},
      {{0, 0, true}, true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TimelineTexts::faceScanText(c.progress, c.on, "de_DE"), c.text);
}

// Sections already there win over a reading or a sync still under way. Without them only the whole
// timeline waits in the reading state, until it has loaded and no sync runs; the source and hidden
// filters go straight to their empty state.
TEST(TimelineContentTests, StatesAndEmptyTexts) {
  struct Case {
    bool hasSections;
    TimelineFilter filter;
    bool hasLoaded;
    bool syncRuns;
    TimelineContent content;
  };
  const std::vector<Case> cases{
      {true, TimelineFilter::all(), false, true, TimelineContent::grid},
      {false, TimelineFilter::all(), false, false, TimelineContent::reading},
      {false, TimelineFilter::all(), true, true, TimelineContent::reading},
      {false, TimelineFilter::all(), true, false, TimelineContent::empty},
      {false, TimelineFilter::source(1), false, true,
       TimelineContent::empty},  // a source syncing shows its empty state
      {false, TimelineFilter::hidden(), false, false, TimelineContent::empty},
  };
  for (const auto& c : cases)
    EXPECT_EQ(timelineContent(true, c.hasSections, c.filter, c.hasLoaded, c.syncRuns), c.content);
  // Without any source the invitation comes first, whatever else holds.
  EXPECT_EQ(timelineContent(false, true, TimelineFilter::all(), true, true), TimelineContent::connect);

  // The filter carries only the album's id, so the kind comes separately. When it is unknown, the
  // wording for a category is used.
  EXPECT_EQ(emptyStateText(TimelineFilter::album(3), AlbumKind::gallery).title, "Die Galerie ist leer");
  EXPECT_EQ(emptyStateText(TimelineFilter::album(3), AlbumKind::category).symbol, "tag");
  EXPECT_EQ(emptyStateText(TimelineFilter::album(3), std::nullopt).title, "Die Kategorie ist leer");
  EXPECT_EQ(emptyStateText(TimelineFilter::person(1), std::nullopt).symbol, "person.crop.circle");
  EXPECT_EQ(emptyStateText(TimelineFilter::region({}), std::nullopt).description,
            "An diesem Ort liegen keine sichtbaren Fotos.");
  EXPECT_EQ(emptyStateText(TimelineFilter::hidden(), std::nullopt).title, "Nichts ausgeblendet");
  // Compares the whole value, title, symbol and description, where the lines above pick a single
  // field.
  EXPECT_EQ(
      emptyStateText(TimelineFilter::all(), std::nullopt),
      (EmptyStateText{"Noch keine Fotos", "photo", "Sobald in deinen Quellen Fotos liegen, erscheinen sie hier."}));
}

// Opens the library without starting it, and gives the views their own thumbnail loader on a
// folder of the test.
class TimelineViewTests : public testing::LibraryFixture {
 protected:
  TimelineViewTests() { openLibrary(); }

  // Leaves out the optional models for organizing and originals that the menu tests pass. The view
  // asks hasSources whenever it needs the answer, so a source added later is seen without making
  // the view anew.
  TimelineView::Features features() {
    TimelineView::Features features{library_->timeline(), library_->sidebar(), library_->syncs(),
                                    library_->localFolders(), library_->recognition()};
    features.hasSources = [this] { return library_->hasSources(); };
    return features;
  }

  void addPhotos(int count, SourceKind kind = SourceKind::localFolder) { build().photos(build().source(kind), count); }

  // Declared before the loader, which is built from it: members are made in this order and
  // destroyed in the reverse one.
  ThumbnailCache thumbnails_{dir_ / "Thumbnails"};
  ThumbnailLoader loader_{thumbnails_, executor_};
};

// Follows one view through its life: invitation, reading, grid, selection, viewer and a change of
// filter.
TEST_F(TimelineViewTests, ReadsUntilLoadedThenShowsTheGridWithItsStatusLine) {
  addPhotos(3);
  TimelineView view(features(), loader_, settings_);
  view.resize(800, 600);
  view.show();
  // The window tells the view when the model starts and when its sources have
  // their rows (read off the main thread): before, it knows of none and invites
  // to add one; while they are read, it reads.
  library_->addObserver([&](LibraryProperty) { view.sourcesChanged(); });
  // The three photos are already in the index, yet the library knows of no source until it has
  // started.
  EXPECT_EQ(view.content(), TimelineContent::connect);
  library_->start();
  EXPECT_EQ(view.content(), TimelineContent::reading);
  EXPECT_EQ(view.statusText(), "") << "no count before the whole timeline is read";
  ASSERT_TRUE(executor_.runUntil([&] { return !library_->timeline().sections().empty(); }));
  EXPECT_EQ(view.content(), TimelineContent::grid);
  EXPECT_EQ(view.statusText(), "3 Fotos");
  EXPECT_EQ(view.grid().layout().itemCount(), 3u);

  // Clicking two photos selects them and the subtitle counts them.
  QString subtitle;
  // Connected only after the grid is filled, so the variable holds just what the clicks announce.
  QObject::connect(&view, &TimelineView::subtitleChanged, [&](const QString& text) { subtitle = text; });
  auto& grid = view.grid();
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.itemRect(0).center().toPoint());
  // A single photo isn't counted; the subtitle starts at two.
  EXPECT_EQ(subtitle, "");
  // Shift selects from the anchor, set by the plain click on cell 0, up to cell 1.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, grid.itemRect(1).center().toPoint());
  EXPECT_EQ(subtitle, QString::fromUtf8("2 ausgew\u00e4hlt"));

  // The viewer selects what it shows; a filter change closes it and clears all.
  view.setViewing(library_->timeline().sections()[0].items[2].id);
  // The viewer's photo is the third, outside the two selected above, so a size of one shows that
  // it replaced them.
  EXPECT_EQ(view.selection().ids().size(), 1u);
  EXPECT_EQ(view.selection().anchor(), view.viewing());
  // No album with this id is made here; the change of filter alone must clear the viewer, the
  // selection and the anchor, and at once, as nothing is waited for in between.
  library_->timeline().setFilter(TimelineFilter::album(5));
  EXPECT_EQ(view.viewing(), std::nullopt);
  EXPECT_TRUE(view.selection().ids().empty());
  EXPECT_EQ(view.selection().anchor(), std::nullopt);
}

// Compares the button's pixels in both states, since a checked action alone doesn't prove that the
// user can see it.
TEST_F(TimelineViewTests, ToolbarButtonsShowTheirTitlesAndCollapsingLooksPressedWhileOn) {
  TimelineView view(features(), loader_, settings_);
  view.resize(900, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QAction* collapse = nullptr;
  for (auto* action : view.toolBar().actions())
    if (action->text() == QString::fromUtf8("\u00c4hnliche zusammenfassen")) collapse = action;
  ASSERT_NE(collapse, nullptr);
  EXPECT_FALSE(collapse->icon().isNull());
  EXPECT_EQ(view.toolBar().toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << "\"Neu einlesen\" shows its title";
  auto* button = view.toolBar().widgetForAction(collapse);
  ASSERT_NE(button, nullptr);
  // Set explicitly, so that the first picture shows the off state whatever the action started
  // with.
  collapse->setChecked(false);
  const QImage off = button->grab().toImage();
  collapse->setChecked(true);
  EXPECT_NE(button->grab().toImage(), off) << "on looks different from off";
}

// The refresh button is off without a source and comes on once a folder has been synced.
TEST_F(TimelineViewTests, RefreshNeedsASourceAndNoRunningSync) {
  TimelineView view(features(), loader_, settings_);
  QAction* refresh = nullptr;
  for (auto* action : view.toolBar().actions())
    if (action->text() == "Neu einlesen") refresh = action;
  ASSERT_NE(refresh, nullptr);
  EXPECT_EQ(refresh->toolTip(), "Alle Quellen neu einlesen");
  EXPECT_FALSE(refresh->isEnabled()) << "no source yet";

  library_->start();
  std::filesystem::create_directories(dir_ / "Bilder");
  library_->localFolders().addLocalFolder(dir_ / "Bilder");
  // No running sync is also true before the first one begins. Progress for a source shows that one
  // took place, and the idle phase that it is over.
  ASSERT_TRUE(executor_.runUntil([&] {
    return library_->syncs().runningSyncCount() == 0 && !library_->syncs().progressBySource().empty() &&
           library_->syncs().combinedProgress().phase == SyncEngine::Phase::idle;
  }));
  EXPECT_TRUE(refresh->isEnabled());
  // The view only announces the wish; the test connects it to the library, as the owner of both
  // has to.
  QObject::connect(&view, &TimelineView::refreshRequested, [&] { library_->refreshAllSources(); });
  refresh->trigger();
  EXPECT_EQ(library_->syncs().runningSyncCount(), 1u);
  // Lets the sync finish before the view and the library go.
  executor_.runUntil([&] { return library_->syncs().runningSyncCount() == 0; });
}

// No local folder exists here, so a view that looked only at those would still invite to add a
// source.
TEST_F(TimelineViewTests, ACloudSourceAloneShowsTheTimeline) {
  addPhotos(2, SourceKind::googleDrive);
  TimelineView view(features(), loader_, settings_);
  library_->start();
  ASSERT_TRUE(executor_.runUntil([&] { return !library_->timeline().sections().empty(); }));
  EXPECT_EQ(view.content(), TimelineContent::grid);
  for (auto* action : view.toolBar().actions())
    if (action->text() == "Neu einlesen") {
      EXPECT_TRUE(action->isEnabled());
    }
}

// The wording for an album depends on the kind listed in the sidebar, so the test first waits
// until the gallery appears there.
TEST_F(TimelineViewTests, EmptyStatesFollowTheFilterAndTheListedAlbumKinds) {
  const auto gallery = testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Auswahl");
  library_->start();
  TimelineView view(features(), loader_, settings_);
  // A large font, so that the longer descriptions wrap whatever the test's fonts.
  auto font = view.font();
  font.setPixelSize(28);
  view.setFont(font);
  ASSERT_TRUE(executor_.runUntil([&] {
    scheduler_.advance(std::chrono::seconds(1));
    return !library_->sidebar().albums().empty();
  }));
  const struct {
    TimelineFilter filter;
    std::string title;
  } cases[] = {
      {TimelineFilter::album(gallery), "Die Galerie ist leer"},
      {TimelineFilter::album(gallery + 1), "Die Kategorie ist leer"},  // not listed
      {TimelineFilter::hidden(), "Nichts ausgeblendet"},
  };
  for (const auto& c : cases) {
    library_->timeline().setFilter(c.filter);
    EXPECT_EQ(view.emptyState().title, c.title);
    // The description claims the room of all its lines, not of the first.
    for (const auto* label : view.findChildren<QLabel*>()) {
      // The label has no name to look for, so it is found by the text it shows.
      if (label->text() != QString::fromStdString(view.emptyState().description)) continue;
      if (c.title == "Die Kategorie ist leer") {
        // Taller than one line at its present width, so the text really wraps and the height
        // checks below have something to measure.
        EXPECT_GT(label->heightForWidth(label->width()), label->fontMetrics().height()) << "it wraps";
      }
      // At most a comfortable line wide, narrower in a narrow pane, and as high
      // as its lines at every width.
      EXPECT_LE(label->sizeHint().width(), 460) << c.title;
      // Measures the text anew at the label's own width and at 300, in a rectangle high enough not
      // to limit it. One pixel of rounding is allowed.
      for (const int width : {label->sizeHint().width(), 300})
        EXPECT_GE(
            label->heightForWidth(width) + 1,
            label->fontMetrics().boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, label->text()).height())
            << c.title << " at " << width;
      EXPECT_EQ(label->sizeHint().height(), label->heightForWidth(label->sizeHint().width())) << c.title;
    }
  }
}

// Moving the slider passes through many values, and only the one it rests on is worth a write. The
// store is the test's own, so its count starts at zero.
TEST_F(TimelineViewTests, TheThumbnailSizeIsStoredOnceTheSliderRestsAndWhenTheViewGoes) {
  MemorySettingsStore settings;
  auto view = std::make_unique<TimelineView>(features(), loader_, settings);
  auto* slider = view->findChild<QSlider*>();
  ASSERT_NE(slider, nullptr);
  // Eleven values in one go, with no event loop running between them.
  for (int value = 100; value <= 200; value += 10) slider->setValue(value);
  EXPECT_EQ(settings.writes(), 0) << "nothing is written while the slider moves";
  // Runs the event loop for up to five seconds until the delayed write arrives. Exactly one is
  // expected for all eleven steps, holding the last value.
  QTRY_COMPARE_WITH_TIMEOUT(settings.writes(), 1, 5000);
  EXPECT_EQ(settings.value("thumbnailSize"), nlohmann::json(200.0));

  // A size chosen just before the view closes is not lost.
  slider->setValue(250);
  // Destroying the view writes the pending size at once, without waiting for the delay.
  view.reset();
  EXPECT_EQ(settings.writes(), 2);
  EXPECT_EQ(settings.value("thumbnailSize"), nlohmann::json(250.0));
}

// Numbers are held between 90 and 320: 1000 becomes 320, while 10 and -5 become 90. A missing
// value or one that is no number gives 160.
TEST_F(TimelineViewTests, AStoredThumbnailSizeIsKeptBetweenTheSlidersEnds) {
  const struct {
    std::optional<nlohmann::json> stored;
    int size;
  } cases[] = {{std::nullopt, 160},      {nlohmann::json(1000), 320},        {nlohmann::json(10), 90},
               {nlohmann::json(-5), 90}, {nlohmann::json("gro\u00df"), 160}, {nlohmann::json(200.0), 200}};
  for (const auto& c : cases) {
    MemorySettingsStore settings;
    // Stored before the view is made, which takes its size from the settings. Without a stored
    // value the key stays absent, which is a case of its own.
    if (c.stored) settings.setValue("thumbnailSize", *c.stored);
    TimelineView view(features(), loader_, settings);
    EXPECT_EQ(view.findChild<QSlider*>()->value(), c.size) << (c.stored ? c.stored->dump() : "absent");
  }
}

}  // namespace
}  // namespace pelvaro
