/*
 * Checks the photo context menu from its plain data up to the files an export writes. The first
 * tests call timelineMenu and droppedMove directly, with hand-made contexts and no library behind
 * them. The fixtures after them open a library, put a TimelineView on its models and drive it with
 * clicks, keys, menu actions and drops. Writes and reads finish later on the executor, so these
 * tests wait for a condition and then compare what the index, the selection or the disk holds.
 * Name prompts and desktop services are replaced by recorders, which lets a test answer them
 * itself.
 */
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolBar>

#include <QPushButton>

#include "ImageFixtures.h"
#include "LibraryFixture.h"
#include "MenuLookup.h"
#include "OrganizingWrites.h"
#include "Pelvaro/App/Timeline/TimelineGrid.h"
#include "Pelvaro/App/Timeline/TimelineMenu.h"
#include "Pelvaro/App/Timeline/TimelineView.h"

namespace pelvaro {
namespace {

using Command = TimelineMenuEntry::Command;

// The menu as lines of text: "-" for dividers, "> " before a submenu's title
// and two blanks before its entries.
std::vector<std::string> lines(const std::vector<TimelineMenuEntry>& entries, const std::string& indent = "") {
  // Nested calls get the indent plus two blanks, so a divider inside a first-level submenu reads "
  // -" and can't be mistaken for a top-level "-".
  std::vector<std::string> result;
  for (const auto& entry : entries) {
    if (entry.command == Command::divider) {
      result.push_back(indent + "-");
    } else if (entry.command == Command::submenu) {
      result.push_back(indent + "> " + entry.text);
      for (auto& line : lines(entry.entries, indent + "  ")) result.push_back(std::move(line));
    } else {
      result.push_back(indent + entry.text);
    }
  }
  return result;
}

// With one target the entries carry no count, and view, open and information are offered. The only
// album is a category, so the gallery submenu holds nothing but its "new" entry, without a divider
// before it.
TEST(TimelineMenuTests, OnePhotoInTheTimeline) {
  TimelineMenuContext context;
  context.targets = {5};
  context.categories = {AlbumSummary{1, AlbumKind::category, "Urlaub", 3}};
  EXPECT_EQ(lines(timelineMenu(context)),
            (std::vector<std::string>{"Ansehen", "Original öffnen", "Informationen", "-", "Original exportieren …", "-",
                                      "Nach links drehen", "Nach rechts drehen", "-", "> Zu Kategorie hinzufügen",
                                      "  Urlaub", "  -", "  Neue Kategorie …", "> Zu Galerie hinzufügen",
                                      "  Neue Galerie …", "-", "Ausblenden"}));
}

// With two targets the three single-photo entries at the top disappear and the count moves into
// the texts. Anna is the person shown and the only one known, so the submenu for somebody else
// offers just a new person.
TEST(TimelineMenuTests, SeveralPhotosOfAPersonAndOfTheHiddenOnes) {
  TimelineMenuContext context;
  context.targets = {5, 6};
  context.filter = TimelineFilter::person(9);
  context.currentPerson = PersonSummary{9, "Anna", 2, 0};
  context.persons = {*context.currentPerson};
  context.editsPersons = true;
  EXPECT_EQ(lines(timelineMenu(context)),
            (std::vector<std::string>{"2 Originale exportieren …", "-", "Nach links drehen", "Nach rechts drehen", "-",
                                      "> Zu Kategorie hinzufügen", "  Neue Kategorie …", "> Zu Galerie hinzufügen",
                                      "  Neue Galerie …", "> Ist jemand anderes", "  Neue Person …",
                                      "2 Fotos: ist nicht Anna", "-", "2 Fotos ausblenden"}));
  context.persons.push_back(PersonSummary{10, "Ben", 1, 0});
  // Index 7 counts top-level entries only, dividers included: export, divider, two rotations,
  // divider, two album submenus, then this one. Anna is still in persons but must not be offered
  // as somebody else.
  const auto others = timelineMenu(context)[7];
  EXPECT_EQ(lines(others.entries), (std::vector<std::string>{"Ben", "-", "Neue Person …"}));
  EXPECT_EQ(others.entries[0].name, "Ben");
  // Without the face edits neither person item is offered.
  context.editsPersons = false;
  // Eleven top-level entries before, less the submenu and the "ist nicht" item, leave nine.
  EXPECT_EQ(timelineMenu(context).size(), 9u);

  TimelineMenuContext hidden;
  hidden.targets = {5};
  hidden.filter = TimelineFilter::hidden();
  EXPECT_EQ(lines(timelineMenu(hidden)).back(), "Wieder einblenden");
  hidden.targets = {5, 6, 7};
  // The last entry follows the filter and the number of targets: "Ausblenden" in the timeline, its
  // reverse among the hidden, with a count from two photos on.
  EXPECT_EQ(lines(timelineMenu(hidden)).back(), "3 Fotos wieder einblenden");

  TimelineMenuContext album;
  album.targets = {5};
  album.filter = TimelineFilter::album(4);
  album.currentAlbum = AlbumSummary{4, AlbumKind::gallery, "Rom", 1};
  // One target gives nine entries up to the divider after the rotations (0 to 8), then the two
  // album submenus at 9 and 10, so removal from the shown album stands at 11. Its id must be the
  // album's, 4, not the photo's, 5.
  const auto remove = timelineMenu(album)[11];
  EXPECT_EQ(remove.text, "Aus „Rom“ entfernen");
  EXPECT_EQ(remove.command, Command::removeFromAlbum);
  EXPECT_EQ(remove.id, 4);
}

// A dragged id that belongs to the selection brings the whole selection along; one outside it
// moves alone and leaves the selection out. With {2, 3} selected, dragging 3 moves both, dragging
// 5 moves only 5. Text that is no whole number, or one too large for 64 bits, moves nothing.
TEST(TimelineMenuTests, DropsMoveTheDraggedPhotosOrTheirSelection) {
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::int64_t> selected;
    std::vector<std::int64_t> moved;
  };
  const std::vector<Case> cases{
      {{"4"}, {}, {4}},
      {{"+4"}, {}, {4}},
      {{"3"}, {2, 3}, {2, 3}},  // the selection it belongs to
      {{"5"}, {2, 3}, {5}},
      {{"x", "4x", "", "+-4"}, {}, {}},  // no ids: the order stays
      {{"99999999999999999999"}, {}, {}},
      {{"2"}, {}, {2}},  // on its own cell: to the end
      {{"2"}, {2, 3}, {2, 3}},
  };
  // The failure message uses the first text, so each case needs at least one, even if it is an
  // empty string.
  for (const auto& c : cases) EXPECT_EQ(droppedMove(c.texts, c.selected), c.moved) << c.texts.front();
}

// Fixture with four photos and a visible view that has all its features, so menu commands, keys
// and drops go through to the library's index.
class TimelineMenuViewTests : public testing::LibraryFixture {
 protected:
  TimelineMenuViewTests() {
    // The library has to be open before the view is made, because the view is handed the library's
    // models. The photos are in place before start, so the first reading finds them.
    openLibrary();
    ids_ = build().photos(build().source(), 4);
    view_ = std::make_unique<TimelineView>(
        TimelineView::Features{library_->timeline(), library_->sidebar(), library_->syncs(), library_->localFolders(),
                               library_->recognition(), &library_->organizing(), &library_->images(),
                               &library_->originals(), &library_->originalExport()},
        library_->thumbnails(), settings_);
    // Prompts are kept instead of shown; a test plays the user by calling commit with a name.
    view_->setPromptHandler([this](NamePrompt prompt) { prompts_.push_back(std::move(prompt)); });
    view_->resize(800, 600);
    view_->show();
    library_->start();
  }

  // Each check first moves the scheduler on by a second, so that work put off until later comes
  // due without real waiting. If the condition never holds, the ASSERT leaves only this helper;
  // the calling test goes on with a failure recorded.
  void settle(const std::function<bool()>& done) {
    ASSERT_TRUE(executor_.runUntil([&] {
      scheduler_.advance(std::chrono::seconds(1));
      return done();
    }));
  }

  std::vector<std::int64_t> shown() { return displayOrder(library_->timeline().sections()); }
  // Reads the count from the database itself, so it doesn't depend on what the timeline currently
  // shows.
  std::int64_t hiddenCount() {
    return testing::permitted(library_->index())->database().read([](Connection& c) {
      return AssetIndex::hiddenCount(c);
    });
  }

  void TearDown() override {
    // The view works on the library's models and therefore goes before the fixture takes down the
    // rest.
    view_.reset();
    LibraryFixture::TearDown();
  }

  std::unique_ptr<TimelineView> view_;
  // In the order the photos were made. The timeline shows them the other way round, newest first,
  // while a gallery filled with this list keeps it as it is.
  std::vector<std::int64_t> ids_;
  std::vector<NamePrompt> prompts_;
};

TEST_F(TimelineMenuViewTests, MenuCommandsReachTheModelAndKeepTheTimelinesOrder) {
  settle([&] { return shown().size() == 4; });
  // Newest first: the selection's targets follow that order.
  const auto order = shown();
  // Clicked as 0, 3, 1 on purpose: that is neither the order of making nor the display order, so
  // the gallery checked below can't come out right by accident. Control adds each photo to the
  // selection instead of replacing it.
  for (const auto id : {ids_[0], ids_[3], ids_[1]}) {
    const auto index = static_cast<std::size_t>(std::find(order.begin(), order.end(), id) - order.begin());
    QTest::mouseClick(view_->grid().viewport(), Qt::LeftButton, Qt::ControlModifier,
                      view_->grid().itemRect(index).center().toPoint());
  }
  ASSERT_EQ(view_->selection().ids().size(), 3u);
  // The photo asked for is part of the selection, so the menu acts on all three. It gets no
  // parent, which leaves the unique_ptr as its only owner.
  std::unique_ptr<QMenu> menu(view_->makeMenu(ids_[1], nullptr));
  ASSERT_NE(menu, nullptr);
  // Viewing is for a single photo, so its absence shows that the menu took the whole selection.
  EXPECT_EQ(testing::menuAction(menu.get(), "Ansehen"), nullptr);
  testing::menuAction(menu.get(), "Neue Galerie …")->trigger();
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_EQ(prompts_[0].title, "Neue Galerie");
  prompts_[0].commit("Rom");
  // Takes the galleries from the organizing model but their photos from the index, so it is
  // complete only when the gallery is listed and its photos are written.
  const auto members = [&] {
    std::vector<std::int64_t> ids;
    for (const auto& gallery : library_->organizing().galleries())
      for (const auto& asset : testing::permitted(library_->index())->albumAssets(gallery.id)) ids.push_back(*asset.id);
    return ids;
  };
  // The gallery is made and then filled by two writes: the sidebar may list it empty first.
  settle([&] { return members().size() == 3; });
  ASSERT_EQ(library_->organizing().galleries().size(), 1u);
  // Newest first, not in the order of the clicks.
  EXPECT_EQ(members(), (std::vector<std::int64_t>{ids_[3], ids_[1], ids_[0]}));

  // The menu made before the gallery still works: it keeps its three targets.
  testing::menuAction(menu.get(), "3 Fotos ausblenden")->trigger();
  settle([&] { return testing::permitted(library_->index())->asset(ids_[3])->hidden; });  // written off the main thread
  EXPECT_TRUE(view_->selection().ids().empty()) << "hidden photos leave the selection";

  // The selection is empty by now, so this menu is for the one photo it was asked for.
  std::unique_ptr<QMenu> single(view_->makeMenu(ids_[2], nullptr));
  testing::menuAction(single.get(), "Nach rechts drehen")->trigger();
  settle([&] { return testing::permitted(library_->index())->asset(ids_[2])->rotation == 90; });
  testing::menuAction(single.get(), "Informationen")->trigger();
  // Nothing was selected before, so the information command itself must select its photo, and it
  // also turns the inspector on in the settings.
  EXPECT_EQ(view_->selection().ids(), std::set<std::int64_t>{ids_[2]});
  EXPECT_EQ(settings_.boolValue("showsInspector", false), true);
}

// The same key means three things depending on the filter: out of the album, hidden, or shown
// again. Backspace is used once to show that it works like Delete.
TEST_F(TimelineMenuViewTests, DeleteLeavesTheAlbumShownElseHidesAndAmongTheHiddenShowsAgain) {
  const auto category =
      *testing::createdAlbum(executor_, library_->organizing(), "K", AlbumKind::category, {ids_[0], ids_[1]});
  settle([&] { return library_->sidebar().albums().size() == 1; });
  auto& grid = view_->grid();
  const auto pressOnFirst = [&](Qt::Key key) {
    // Lets the grid lay out for the filter just set; otherwise itemRect(0) could still describe
    // the former cells.
    QCoreApplication::processEvents();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.itemRect(0).center().toPoint());
    ASSERT_EQ(view_->selection().ids().size(), 1u);
    // Copied before the key is pressed, because the key empties the selection. The anchor stays on
    // the photo, although it is no longer selected.
    const auto id = *view_->selection().ids().begin();
    QTest::keyClick(&grid, key);
    EXPECT_TRUE(view_->selection().ids().empty());
    EXPECT_EQ(view_->selection().anchor(), id);
  };

  library_->timeline().setFilter(TimelineFilter::album(category));
  settle([&] { return shown().size() == 2; });
  pressOnFirst(Qt::Key_Delete);
  testing::finishWrites(executor_, library_->organizing());
  // One of the two members is left, and the hidden count stays at zero: leaving an album doesn't
  // hide a photo.
  EXPECT_EQ(testing::permitted(library_->index())->albumAssets(category).size(), 1u);
  EXPECT_EQ(hiddenCount(), 0) << "only out of the album";

  library_->timeline().setFilter(TimelineFilter::all());
  settle([&] { return shown().size() == 4; });
  pressOnFirst(Qt::Key_Backspace);
  settle([&] { return shown().size() == 3; });

  library_->timeline().setFilter(TimelineFilter::hidden());
  settle([&] { return shown().size() == 1; });
  pressOnFirst(Qt::Key_Delete);
  settle([&] { return shown().empty(); });
  // The photo hidden by the Backspace above was the only one, so the database must be back at
  // zero.
  EXPECT_EQ(hiddenCount(), 0);
}

// A category refuses drops, a gallery takes them. The same ids fill both albums, so only the kind
// makes the difference.
TEST_F(TimelineMenuViewTests, DropsReorderGalleriesOnlyAndOnlyFromWithinTheApplication) {
  const auto category = *testing::createdAlbum(executor_, library_->organizing(), "K", AlbumKind::category, ids_);
  const auto gallery = *testing::createdAlbum(executor_, library_->organizing(), "G", AlbumKind::gallery, ids_);
  settle([&] { return library_->sidebar().albums().size() == 2; });
  const auto [a, b, c, d] = std::tuple{ids_[0], ids_[1], ids_[2], ids_[3]};

  library_->timeline().setFilter(TimelineFilter::album(category));
  settle([&] { return shown().size() == 4; });
  EXPECT_FALSE(view_->drop(b, {std::to_string(d)}));

  library_->timeline().setFilter(TimelineFilter::album(gallery));
  // A gallery shows its own order, here that of ids_, which is the starting point a, b, c, d for
  // the drops below.
  settle([&] { return shown() == ids_; });
  auto order = [&] {
    std::vector<std::int64_t> result;
    for (const auto& asset : testing::permitted(library_->index())->albumAssets(gallery)) result.push_back(*asset.id);
    return result;
  };
  // Two quick drops before the timeline is read again both count.
  EXPECT_TRUE(view_->drop(b, {std::to_string(d)}));
  EXPECT_TRUE(view_->drop(d, {std::to_string(b)}));
  testing::finishWrites(executor_, library_->organizing());
  EXPECT_EQ(order(), (std::vector<std::int64_t>{a, b, d, c}));
  EXPECT_TRUE(view_->drop(b, {std::to_string(b)}));
  testing::finishWrites(executor_, library_->organizing());
  EXPECT_EQ(order(), (std::vector<std::int64_t>{a, d, c, b})) << "on its own cell: to the end";

  // Text dragged in from another program is not taken.
  settle([&] { return shown() == order(); });
  // The text is the id of a photo in this gallery, so it can't be refused for being unreadable. An
  // event built by hand has no source widget, which is how Qt reports a drag from outside the
  // application.
  QMimeData data;
  data.setText(QString::number(c));
  auto* viewport = view_->grid().viewport();
  const auto point = view_->grid().itemRect(0).center();
  QDragEnterEvent enter(point.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  EXPECT_FALSE(enter.isAccepted());
  QDropEvent drop(point, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  EXPECT_FALSE(drop.isAccepted());
  EXPECT_EQ(order(), (std::vector<std::int64_t>{a, d, c, b}));
}

// Fixture for exports, with a desktop that answers the folder question at once and notes which
// folders were to be opened. The library isn't started here, so that each test can first lay out
// its own files or photos.
class ExportFromTheMenuTests : public testing::LibraryFixture {
 protected:
  // Stands in for the real desktop, so no dialog or file manager opens. The answer stays empty
  // until a test sets it; revealed grows by one folder per call, the latest last.
  struct Desktop final : DesktopServices {
    void openFile(const std::filesystem::path&) override {}
    void revealFolder(const std::filesystem::path& folder) override { revealed.push_back(folder); }
    std::optional<std::filesystem::path> chooseExportFolder(const std::string&, const std::string&) override {
      return answer;
    }
    std::optional<std::filesystem::path> answer;
    std::vector<std::filesystem::path> revealed;
  };

  ExportFromTheMenuTests() {
    auto env = environment();
    // Has to be set before the library opens, since the environment is moved into it. It is a
    // pointer, so an answer set later in a test still counts.
    env.desktop = &desktop_;
    openLibrary(std::move(env));
    view_ = std::make_unique<TimelineView>(
        TimelineView::Features{library_->timeline(), library_->sidebar(), library_->syncs(), library_->localFolders(),
                               library_->recognition(), &library_->organizing(), &library_->images(),
                               &library_->originals(), &library_->originalExport()},
        library_->thumbnails(), settings_);
    view_->resize(800, 600);
    view_->show();
  }

  void TearDown() override {
    view_.reset();
    LibraryFixture::TearDown();
  }

  Desktop desktop_;
  std::unique_ptr<TimelineView> view_;
};

// Runs the same menu action twice: once to its end, comparing the copies with their sources, and
// once with a cancel right after the start.
TEST_F(ExportFromTheMenuTests, TheSelectedOriginalsAreCopiedByteForByteWithProgressAndCancel) {
  const auto photos = dir_ / "Urlaub";
  std::filesystem::create_directories(photos);
  for (const auto* name : {"a.jpg", "b.jpg"})
    testing::writeFile(photos / name, testing::makePatternJPEG(48, 32, static_cast<unsigned>(name[0])));
  const auto target = dir_ / "Ziel";
  std::filesystem::create_directories(target);
  desktop_.answer = target;
  library_->start();
  library_->localFolders().addLocalFolder(photos);
  // Both conditions are needed: the sync count is also zero before a sync begins, and the timeline
  // may list photos while one still runs.
  ASSERT_TRUE(executor_.runUntil([&] {
    scheduler_.advance(std::chrono::seconds(1));
    return library_->syncs().runningSyncCount() == 0 && displayOrder(library_->timeline().sections()).size() == 2;
  }));
  // The grid page has just come up: let it lay out.
  QCoreApplication::processEvents();
  const auto shown = displayOrder(library_->timeline().sections());
  for (std::size_t index = 0; index < shown.size(); ++index)
    QTest::mouseClick(view_->grid().viewport(), Qt::LeftButton, Qt::ControlModifier,
                      view_->grid().itemRect(index).center().toPoint());
  ASSERT_EQ(view_->selection().ids().size(), 2u);
  std::unique_ptr<QMenu> menu(view_->makeMenu(shown[0], nullptr));
  QAction* exportAction = nullptr;
  for (auto* action : menu->actions())
    if (action->text() == "2 Originale exportieren …") exportAction = action;
  ASSERT_NE(exportAction, nullptr);
  // The export starts once its photos are read off the main thread.
  std::vector<std::string> activities;
  // Notes each text as it is announced, because the first may be replaced before the test looks
  // again.
  const int token = library_->originalExport().addObserver([&](OriginalExportProperty) {
    if (const auto text = library_->originalExport().activity()) activities.push_back(*text);
  });
  exportAction->trigger();
  // No activity is also the state before the export starts, so at least one text must have been
  // heard before its absence means the end.
  ASSERT_TRUE(executor_.runUntil([&] { return !activities.empty() && !library_->originalExport().activity(); }));
  // The observer writes into a local vector, and the second run below must not add to it.
  library_->originalExport().removeObserver(token);
  EXPECT_EQ(activities.front(), "Export wird vorbereitet …");
  EXPECT_TRUE(view_->exportText().isEmpty());
  ASSERT_EQ(desktop_.revealed.size(), 1u);
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(desktop_.revealed[0])) {
    const auto name = entry.path().filename().string();
    copies.push_back(name);
    // A copy's name has a prefix and a blank before the original name. For "1 a.jpg" the blank is
    // at 1, so the rest from 2 on is "a.jpg". Without a blank, npos + 1 wraps to 0 and the whole
    // name is used.
    EXPECT_EQ(testing::readFile(entry.path()), testing::readFile(photos / name.substr(name.find(' ') + 1))) << name;
  }
  EXPECT_EQ(copies.size(), 2u);

  // Cancelled as soon as it starts: the run ends without showing its folder.
  // Two small copies may be done before the main thread looks again, so the
  // start is heard, not polled for.
  bool started = false;
  const int startToken = library_->originalExport().addObserver(
      [&](OriginalExportProperty) { started = started || library_->originalExport().activity().has_value(); });
  exportAction->trigger();
  ASSERT_TRUE(executor_.runUntil([&] { return started; }));
  library_->originalExport().removeObserver(startToken);
  // The run may already be over at this point; then there is nothing left to cancel, and the test
  // only checks how it ended.
  if (library_->originalExport().activity()) {
    QPushButton* cancel = nullptr;
    for (auto* button : view_->findChildren<QPushButton*>())
      if (button->text() == "Abbrechen") cancel = button;
    ASSERT_TRUE(cancel && cancel->isVisible());
    cancel->click();
  }
  ASSERT_TRUE(executor_.runUntil([&] { return !library_->originalExport().activity(); }));
  // One folder from the first run, and a second only if the copies were finished before the click
  // on cancel.
  EXPECT_LE(desktop_.revealed.size(), 2u);
}

// The toolbar offers its export only while a gallery or a person is shown, and names the folder
// after what it exports.
TEST_F(ExportFromTheMenuTests, TheToolbarExportsTheGalleryOrThePersonShown) {
  const auto ids = build().photos(build().source(), 2);
  library_->start();
  const auto gallery = *testing::createdAlbum(executor_, library_->organizing(), "Rom", AlbumKind::gallery, ids);
  library_->organizing().addPerson("Anna", ids[0]);
  ASSERT_TRUE(executor_.runUntil([&] {
    scheduler_.advance(std::chrono::seconds(1));
    return library_->sidebar().albums().size() == 1 && library_->sidebar().persons().size() == 1;
  }));
  // Looks the action up afresh after each filter change and counts it only while visible. The
  // return type is written out because the two returns, an action and nullptr, have different
  // types.
  const auto exportButton = [&]() -> QAction* {
    for (auto* action : view_->toolBar().actions())
      if (action->text() == "Exportieren …" && action->isVisible()) return action;
    return nullptr;
  };
  EXPECT_EQ(exportButton(), nullptr) << "the whole timeline has none";
  const auto target = dir_ / "Ziel";
  std::filesystem::create_directories(target);
  desktop_.answer = target;
  // Remembers how many folders were shown before, so that the folder of the earlier export can't
  // pass for the new one. The name is empty if none was shown at all, which fails the comparison
  // instead of reading from an empty vector.
  const auto exportedFolder = [&](QAction* button) {
    const auto shownBefore = desktop_.revealed.size();
    button->trigger();
    EXPECT_TRUE(executor_.runUntil(
        [&] { return desktop_.revealed.size() > shownBefore && !library_->originalExport().activity(); }));
    return desktop_.revealed.empty() ? std::string() : desktop_.revealed.back().filename().string();
  };

  library_->timeline().setFilter(TimelineFilter::album(gallery));
  auto* button = exportButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip(), "Originale in Reihenfolge in einen Ordner laden, etwa für Ausdrucke");
  EXPECT_EQ(exportedFolder(button), "Rom");

  library_->timeline().setFilter(TimelineFilter::person(library_->sidebar().persons()[0].id));
  button = exportButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip(), "Alle Fotos von Anna im Original in einen Ordner laden");
  EXPECT_EQ(exportedFolder(button), "Anna");
}

}  // namespace
}  // namespace pelvaro
