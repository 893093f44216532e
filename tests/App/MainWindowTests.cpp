/*
 * Drives a real main window with synthetic keys, clicks and setter calls, then checks that its
 * dialogs, sidebar, title and filter agree with the library's state. The fixture opens a window
 * for each test, and a test that needs other conditions calls open() again with a changed
 * environment. Background work is stepped by hand: a test runs executor_ until a condition holds
 * and advances scheduler_ where delivery waits on the clock. Key presses that must arrive as
 * shortcuts need an active window first.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "LabelFit.h"
#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/App/Map/PhotoMapView.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/NamePromptDialog.h"
#include "Pelvaro/App/Sidebar.h"
#include "Pelvaro/App/Timeline/TimelineView.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "WindowFixture.h"

namespace pelvaro {
namespace {

using S = SidebarSelection;

class MainWindowTests : public testing::WindowFixture {
 protected:
  // Opens in the constructor body because chooser_ is constructed by then, so the environment can
  // carry its address.
  MainWindowTests() { open(environment()); }

  // With the folder chooser answered by the test.
  Library::Environment environment() {
    // The qualified call is required: this method hides the base one of the same name, and an
    // unqualified call would recurse without end.
    auto env = WindowFixture::environment();
    env.folderChooser = &chooser_;
    return env;
  }

  QDialog* shownDialog() const { return window_->modals()->current(); }

  // Null both when nothing is shown and when the current dialog is of another type, such as an
  // alert, so a non-null result proves that a prompt is on top.
  NamePromptDialog* shownPrompt() const { return qobject_cast<NamePromptDialog*>(shownDialog()); }

  // Committing appends to committed_, so a test can check how often a commit happened as well as
  // the name it passed.
  NamePrompt prompt(std::string text = "") {
    return NamePrompt::make("Neue Kategorie", "Anlegen", std::move(text),
                            [this](const std::string& name) { committed_.push_back(name); });
  }

  testing::FakeFolderChooser chooser_;
  std::vector<std::string> committed_;
};

TEST_F(MainWindowTests, WindowIsPelvaroWithItsMinimumContentSize) {
  EXPECT_EQ(window_->windowTitle(), "Pelvaro");
  // The bounds apply to the central widget, so the menu bar's height does not count toward the
  // 600.
  EXPECT_GE(window_->centralWidget()->minimumWidth(), 900);
  EXPECT_GE(window_->centralWidget()->minimumHeight(), 600);
  EXPECT_EQ(window_->selection(), S::timeline());
  EXPECT_EQ(window_->timelineTitle(), "Zeitleiste");
  EXPECT_TRUE(library_->started());
  // This system has no photo library: the invitation to connect a source and
  // the File menu do not offer one.
  for (const auto* label : window_->findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains("Mediathek"));
  EXPECT_EQ(menuAction("Fotos-Mediathek verbinden …"), nullptr);
}

TEST_F(MainWindowTests, AnAlertRaisedBeforeTheWindowShowsAppearsWithIt) {
  auto env = environment();
  // The return type must be spelled out: a body that only throws would deduce void and would not
  // fit a callback that yields a database.
  env.openDatabase = []() -> std::shared_ptr<Database> { throw DatabaseError(26, 26, "file is not a database"); };
  open(std::move(env));
  auto* box = qobject_cast<QMessageBox*>(shownDialog());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Die Datenbank ließ sich nicht öffnen");
  EXPECT_FALSE(box->informativeText().contains("file is not a database")) << "SQLite's own text stays in the log";
}

TEST_F(MainWindowTests, PromptCommittedWithReturnPassesTheUntrimmedText) {
  window_->setPrompt(prompt());
  auto* dialog = shownPrompt();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->field()->placeholderText(), "Name");
  QTest::keyClicks(dialog->field(), "  Urlaub 2024 ");
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  // Comparing with a one-element vector also fails if a single Return commits twice.
  EXPECT_EQ(committed_, (std::vector<std::string>{"  Urlaub 2024 "}));
  EXPECT_FALSE(window_->prompt());
}

TEST_F(MainWindowTests, EscapeCancelAndBlankNamesNeverCommit) {
  // The prompt starts with a usable name, so a missing commit can only be due to Escape and not to
  // a blank field.
  window_->setPrompt(prompt("Alt"));
  QTest::keyClick(shownPrompt()->field(), Qt::Key_Escape);
  EXPECT_FALSE(window_->prompt());

  window_->setPrompt(prompt());
  QTest::keyClicks(shownPrompt()->field(), " \t ");
  // Return on a blank name still closes the prompt; it just commits nothing.
  QTest::keyClick(shownPrompt()->field(), Qt::Key_Return);
  EXPECT_FALSE(window_->prompt());

  window_->setPrompt(prompt("Rom"));
  auto* dialog = shownPrompt();
  // The button is found by its text. If that text changes, nothing is clicked and the prompt stays
  // set, which the next check reports.
  for (auto* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == "Abbrechen") button->click();
  }
  EXPECT_FALSE(window_->prompt());
  // One check at the end covers all three prompts, since committed_ accumulates over the whole
  // test.
  EXPECT_TRUE(committed_.empty());
}

TEST_F(MainWindowTests, ANewPromptReplacesTheShownOne) {
  window_->setPrompt(prompt("erste"));
  auto second = prompt("zweite");
  // The id is read before the move, as second must not be relied on afterwards.
  const auto secondID = second.id;
  window_->setPrompt(std::move(second));
  // Posted events run before the checks, so a late close of the first dialog that also took down
  // the second prompt would show here.
  QCoreApplication::processEvents();
  ASSERT_NE(shownPrompt(), nullptr);
  EXPECT_EQ(shownPrompt()->promptID(), secondID);
  EXPECT_EQ(shownPrompt()->field()->text(), "zweite");
  QTest::keyClick(shownPrompt()->field(), Qt::Key_Return);
  EXPECT_EQ(committed_, (std::vector<std::string>{"zweite"}));
}

TEST_F(MainWindowTests, AnAlertWaitsUntilTheShownPromptClosesAndOkClearsIt) {
  window_->setPrompt(prompt());
  library_->showAlert("Der Ordner ließ sich nicht einbinden", "Keine Berechtigung.");
  // The alert is already raised, yet the prompt must still be the current dialog.
  ASSERT_NE(shownPrompt(), nullptr);

  QTest::keyClick(shownPrompt()->field(), Qt::Key_Escape);
  auto* box = qobject_cast<QMessageBox*>(shownDialog());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Der Ordner ließ sich nicht einbinden");
  EXPECT_EQ(box->informativeText(), "Keine Berechtigung.");
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);

  // A newer alert replaces the shown one instead of queueing behind it.
  library_->showAlert("Die Zeitleiste ließ sich nicht lesen", "kaputt");
  // The old pointer is read again on purpose: the new text must appear in the box already on
  // screen. A second box would leave this one with the first text.
  EXPECT_EQ(box->text(), "Die Zeitleiste ließ sich nicht lesen");
  box->buttons().front()->click();
  EXPECT_FALSE(library_->alert());
  QCoreApplication::processEvents();
  // With events processed and no dialog left, neither the replaced alert nor the earlier prompt
  // was kept in a queue.
  EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(MainWindowTests, ClosingTheAlertWithEscapeAlsoClearsIt) {
  library_->showAlert("Titel", "Text");
  ASSERT_NE(shownDialog(), nullptr);
  QTest::keyClick(shownDialog(), Qt::Key_Escape);
  // Closing the dialog has to reset the library's alert too, or the state would claim an alert
  // that is no longer on screen.
  EXPECT_FALSE(library_->alert());
}

// Covers both directions: a new selection sets the filter, and a filter set from elsewhere moves
// the selection unless the map is selected.
TEST_F(MainWindowTests, SelectionAndFilterStayInStep) {
  window_->setSelection(S::hidden());
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::hidden());
  EXPECT_EQ(window_->timelineTitle(), "Ausgeblendet");
  EXPECT_NE(window_->sidebar()->itemFor(S::hidden()), nullptr);

  // Deselecting keeps the filter.
  window_->setSelection(std::nullopt);
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::hidden());

  // Selects the row again so that the filter change below starts from a real selection and not
  // from none.
  window_->setSelection(S::hidden());
  library_->timeline().setFilter(TimelineFilter::all());
  EXPECT_EQ(window_->selection(), S::timeline());
  // The hidden row goes once it is neither selected nor has photos.
  EXPECT_EQ(window_->sidebar()->itemFor(S::hidden()), nullptr);

  // While the map is selected, neither a region filter nor the full one moves the selection,
  // whereas the same full filter above led from the hidden row back to the timeline.
  window_->setSelection(S::map());
  library_->timeline().setFilter(TimelineFilter::region({1, 2, 3, 4}));
  EXPECT_EQ(window_->selection(), S::map());
  EXPECT_EQ(window_->timelineTitle(), "Karte");
  library_->timeline().setFilter(TimelineFilter::all());
  EXPECT_EQ(window_->selection(), S::map());
}

TEST_F(MainWindowTests, ClickingASidebarRowSelectsIt) {
  auto* sidebar = window_->sidebar();
  auto* map = sidebar->itemFor(S::map());
  ASSERT_NE(map, nullptr);
  const QRect rect = sidebar->visualItemRect(map);
  // The click goes to the viewport because visualItemRect gives viewport coordinates and item
  // views receive their mouse events there.
  QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(window_->selection(), S::map());
}

}  // namespace
}  // namespace pelvaro

namespace pelvaro {
namespace {

TEST_F(MainWindowTests, CtrlRRefreshesOnceWithSourcesAndNotAtAllWithout) {
  window_->activateWindow();
  // Qt delivers window shortcuts only to an active window, so without this wait the key press
  // could be lost and the zero count below would prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  // The executor runs only until the folder's row is stored; from then on every
  // sync thread started stays counted.
  QTest::keyClick(window_.get(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(library_->syncs().runningSyncCount(), 0u);
  ASSERT_FALSE(menuAction("Neu einlesen")->isEnabled());

  library_->localFolders().addLocalFolder(makeFolder("Bilder"));
  ASSERT_TRUE(executor_.runUntil([&] { return !library_->localFolders().folders().empty(); }));
  // Adding a folder may start syncs of its own, so the count is taken as a baseline. If it is 1
  // here, Ctrl+R must make it exactly 2.
  const auto afterAdding = library_->syncs().runningSyncCount();
  ASSERT_TRUE(menuAction("Neu einlesen")->isEnabled());
  QTest::keyClick(window_.get(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(library_->syncs().runningSyncCount(), afterAdding + 1);
}

TEST_F(MainWindowTests, AddingFoldersFromTheMenuAsksTheChooserAndListsTheSource) {
  chooser_.answer = {makeFolder("Sommer")};
  auto* add = menuAction("Ordner hinzufügen …");
  ASSERT_NE(add, nullptr);
  add->trigger();
  EXPECT_EQ(chooser_.calls, 1);
  // The sidebar observation pauses after each delivery; the clock moves it on.
  ASSERT_TRUE(executor_.runUntil([&] {
    scheduler_.advance(std::chrono::milliseconds(500));
    return !library_->sidebar().sourceSummaries().empty();
  }));
  // The id is not known until the source is stored, so it is taken from the delivered summary and
  // then links the row, the selection and the filter.
  const auto id = library_->sidebar().sourceSummaries().front().id;
  auto* row = window_->sidebar()->itemFor(S::source(id));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(0), "Sommer");

  window_->setSelection(S::source(id));
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::source(id));
  EXPECT_EQ(window_->timelineTitle(), "Sommer");
}

TEST_F(MainWindowTests, BeendenClosesTheWindowAndCtrlQIsItsShortcut) {
  auto* quit = menuAction("Beenden");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  quit->trigger();
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(MainWindowTests, CtrlASelectsEveryPhotoFromAnywhereInTheWindowAndTheSubtitleCountsThem) {
  build().photos(build().source(), 3);
  ASSERT_TRUE(executor_.runUntil([&] {
    scheduler_.advance(std::chrono::milliseconds(500));
    return library_->timeline().photoCount() == 3;
  }));
  EXPECT_EQ(window_->timelineSubtitle(), "");

  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  // Focus goes to the sidebar because item views handle select-all themselves. The shortcut must
  // reach the photos from there and leave the sidebar's row alone.
  window_->sidebar()->setFocus();
  QTest::keyClick(window_->sidebar(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(window_->timeline()->selection().ids().size(), 3u);
  EXPECT_EQ(window_->timelineSubtitle(), QString::fromUtf8("3 ausgew\u00e4hlt"));
  EXPECT_EQ(window_->selection(), S::timeline()) << "the sidebar keeps its row";
}

// Every view of an empty library at the window's smallest size and at 1600 x
// 1000, with recognition off and on: the empty states and status texts wrap or
// elide, none is cut off or drawn over another.
TEST_F(MainWindowTests, EveryViewsTextsFitAtTheSmallestSizeAndALargeOne) {
  for (const bool recognizes : {false, true}) {
    // The setting is written before open(), so the new window is built with it already in place.
    settings_.setValue("recognizesFaces", recognizes);
    open(environment());
    // Qt does not make a window smaller than its minimum, so 0 x 0 yields the smallest size
    // allowed.
    for (const QSize size : {QSize(0, 0), QSize(1600, 1000)}) {
      window_->resize(size);
      const std::pair<S, const char*> views[] = {{S::timeline(), "Zeitleiste"},
                                                 {S::map(), "Karte"},
                                                 {S::unknownFaces(), "Unbekannte Gesichter"},
                                                 {S::suggestions(), "Vorschläge"},
                                                 {S::hidden(), "Ausgeblendet"}};
      for (const auto& [selection, name] : views) {
        window_->setSelection(selection);
        // Waits for the map to load, running queued work on each poll; while no map exists the
        // condition holds at once.
        ASSERT_TRUE(QTest::qWaitFor([&] {
          executor_.runPending();
          return !window_->map() || window_->map()->hasLoaded();
        }));
        // Layout changes arrive as posted events, and cutLabels measures the geometry as it
        // stands, so they must be processed first.
        QCoreApplication::processEvents();
        // Reports the actual size and not the requested one, which would read 0x0 for the smallest
        // window.
        SCOPED_TRACE(std::to_string(window_->width()) + "x" + std::to_string(window_->height()) + " " + name +
                     (recognizes ? " on" : " off"));
        // Comparing with an empty vector, instead of testing for emptiness, makes a failure print
        // each finding.
        EXPECT_EQ(testing::cutLabels(*window_), std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
}  // namespace pelvaro
