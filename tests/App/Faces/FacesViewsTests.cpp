/*
 * Exercises the face views from their texts up to the main window, on a library whose faces,
 * persons and suggestions are written as rows. The views take effects at once, for instance by
 * dropping a named group, while the edit and the reload run in the background; tests therefore
 * check the screen first, call finishReads, and then query the database. Sheets go through one
 * modal presenter shared by the fixture. Views must be gone before the library closes, which the
 * teardown order ensures.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "LibraryFixture.h"
#include "Pelvaro/App/Faces/FaceCropView.h"
#include "Pelvaro/App/Faces/FaceReviewSheet.h"
#include "Pelvaro/App/Faces/FacesContent.h"
#include "Pelvaro/App/Faces/NameField.h"
#include "Pelvaro/App/Faces/ReviewBanner.h"
#include "Pelvaro/App/Faces/SuggestionsSheet.h"
#include "Pelvaro/App/Faces/UnknownFacesView.h"
#include "Pelvaro/App/LibraryViews.h"
#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/Timeline/TimelineView.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Needs no library; the calls are pure functions, so edge values can be listed directly.
TEST(FacesContentTests, NamesCountsAndHelpTexts) {
  // Trimming covers tabs and the wide Unicode spaces as well as plain ones; a name with nothing
  // left becomes no name instead of an empty one.
  EXPECT_EQ(committedName("  Anna Maria \t"), "Anna Maria");
  EXPECT_EQ(committedName("\u00a0Anna\u2003"), "Anna");
  EXPECT_EQ(committedName(" \t\u00a0"), std::nullopt);
  EXPECT_EQ(committedName(""), std::nullopt);
  // Line breaks are the model's to trim (and refuse).
  EXPECT_EQ(committedName(" \n "), "\n");

  EXPECT_EQ(groupsSubtitle(0), "");
  EXPECT_EQ(groupsSubtitle(3), "3 Gruppen");
  EXPECT_EQ(groupCountText(1), "1 Foto");
  EXPECT_EQ(groupCountText(12), "12 Fotos");
  // The singular is for exactly one, so zero takes the plural. The locale adds the group
  // separator: 1234 becomes "1.234".
  EXPECT_EQ(singlesText(1, "de_DE"), "1 Gesicht in keiner Gruppe");
  EXPECT_EQ(singlesText(1234, "de_DE"), "1.234 Gesichter in keiner Gruppe");
  EXPECT_EQ(singlesText(0, "de_DE"), "0 Gesichter in keiner Gruppe");
  EXPECT_EQ(remainingText(1), "1 Gesicht übrig");
  EXPECT_EQ(remainingText(0), "0 Gesichter übrig");
  EXPECT_EQ(confirmText(1), "1 Gesicht bestätigen");
  EXPECT_EQ(confirmText(0), "0 Gesichter bestätigen");
  EXPECT_EQ(reviewTitle(FaceReview::group(3)), "Gruppe durchsehen");
  EXPECT_EQ(reviewTitle(FaceReview::singles()), "Einzelne Gesichter");
  EXPECT_NE(FaceReview::group(3), FaceReview::group(4));

  // Recognition being off outranks the search still running, since no search result would appear
  // until it is switched on.
  EXPECT_EQ(unknownFacesEmptyText(false, true, false),
            "Schalte in den Einstellungen unter „Gesichter“ das Wiedererkennen ein.");
  EXPECT_EQ(unknownFacesEmptyText(true, true, false),
            "Pelvaro sucht noch Gesichter. Gruppen erscheinen, sobald ein Gesicht mehrmals vorkommt.");
  EXPECT_EQ(unknownFacesEmptyText(true, false, false), "Alle häufigen Gesichter haben einen Namen.");
  EXPECT_EQ(unknownFacesEmptyText(true, false, true), "Die Liste der unbekannten Gesichter ließ sich nicht lesen.");

  // The percentage is cut, not rounded: 0.876 gives 87 where rounding would give 88, and 0.999
  // stays at 99, so 100 is kept for a full match. A missing, non-finite or huge score gives no
  // text; converting such a value to an integer would be undefined.
  const std::pair<std::optional<double>, std::string> help[] = {
      {0.876, "Ähnlichkeit 87 %"},
      {0.999, "Ähnlichkeit 99 %"},
      {1.0, "Ähnlichkeit 100 %"},
      {0.5, "Ähnlichkeit 50 %"},
      {std::nullopt, ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {std::numeric_limits<double>::infinity(), ""},
      {1e300, ""},
  };
  // A missing score is printed as -1 in a failure message.
  for (const auto& [score, text] : help) EXPECT_EQ(similarityHelp(score), text) << score.value_or(-1);

  // The last number is the count of open suggestions. Anna has none and id 9 is not in the list,
  // so neither yields a person to review, just like a filter that names no person.
  const std::vector<PersonSummary> persons{{1, "Anna", 4, 0}, {2, "Bruno", 3, 1}, {3, "Clara", 2, 5}};
  EXPECT_EQ(reviewedPerson(TimelineFilter::person(1), persons), std::nullopt);
  EXPECT_EQ(reviewedPerson(TimelineFilter::all(), persons), std::nullopt);
  EXPECT_EQ(reviewedPerson(TimelineFilter::person(9), persons), std::nullopt);
  ASSERT_EQ(reviewedPerson(TimelineFilter::person(2), persons), persons[1]);
  EXPECT_EQ(reviewBannerText(persons[1]), "Pelvaro vermutet Bruno auf einem weiteren Foto.");
  EXPECT_EQ(reviewBannerText(persons[2]), "Pelvaro vermutet Clara auf 5 weiteren Fotos.");
}

// The name field inside a sheet whose default button is "Fertig".
TEST(NameFieldTests, CommitsTypedNamesTrimmedAndMenuNamesAsListed) {
  // Parent of both widgets created below, which are deleted with it.
  QDialog sheet;
  auto* field = new NameField(&sheet);
  auto* done = new QPushButton(QStringLiteral("Fertig"), &sheet);
  // A dialog normally presses its default button on Return; the counter shows whether the name
  // field keeps that key to itself.
  done->setDefault(true);
  int closed = 0;
  QObject::connect(done, &QPushButton::clicked, [&] { ++closed; });
  std::vector<std::string> committed;
  QObject::connect(field, &NameField::committed, [&](const std::string& name) { committed.push_back(name); });
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

  // With no suggestions there is nothing to open, so the menu button stays hidden until
  // setSuggestions supplies names.
  EXPECT_TRUE(field->menuButton()->isHidden());
  EXPECT_FALSE(field->nameButton()->isEnabled());
  field->field()->setFocus();
  QTest::keyClicks(field->field(), "  \t ");
  EXPECT_FALSE(field->nameButton()->isEnabled());
  QTest::keyClick(field->field(), Qt::Key_Return);
  EXPECT_THAT(committed, IsEmpty());

  // Clears the blanks typed before, so that the next text starts from an empty field.
  field->setText({});
  QTest::keyClicks(field->field(), "  Anna Maria ");
  EXPECT_TRUE(field->nameButton()->isEnabled());
  QTest::keyClick(field->field(), Qt::Key_Return);
  QTest::mouseClick(field->nameButton(), Qt::LeftButton);
  EXPECT_THAT(committed, ElementsAre("Anna Maria", "Anna Maria"));
  // Return names; it does not also press the sheet's default button.
  EXPECT_EQ(closed, 0);
  // Committing leaves the text as typed, untrimmed; clearing it is up to the receiver, as the
  // review sheet does after naming.
  EXPECT_EQ(field->text(), "  Anna Maria ");

  // The leading space is deliberate: a menu entry stands for a listed name and must be committed
  // exactly so, or it would no longer match.
  field->setSuggestions({" Bruno", "Clara"});
  EXPECT_FALSE(field->menuButton()->isHidden());
  const auto items = field->menuButton()->menu()->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), " Bruno");
  items[0]->trigger();
  EXPECT_EQ(committed.back(), " Bruno");
  EXPECT_EQ(field->text(), "  Anna Maria ");
}

// A model in test mode whose index holds two groups of unknown faces (ids 10 of
// four faces, 20 of three), two single faces (8 and 9), the persons Anna (1)
// and Bruno (2), and two faces suggested as Bruno (12 with a score, 13 without).
class FacesViewsTest : public testing::LibraryFixture {
 protected:
  // Test mode has to be set in the environment before the library opens with it.
  FacesViewsTest() {
    auto env = environment();
    env.testMode = true;
    openLibrary(std::move(env));
    // Photos 1 to 10; the faces and their assignments are the states the views
    // show, written as rows.
    build().photos(build().source(), 10);
    testing::permitted(library_->index())->database().write([](Connection& c) {
      c.execute("INSERT INTO persons (id, name) VALUES (1, 'Anna'), (2, 'Bruno')");
      // Inserts one face with a fixed box and an empty embedding. A null cluster leaves the face
      // outside the groups; whether it counts as single then depends on its assignments.
      const auto face = [&](std::int64_t id, std::int64_t asset, double quality, std::optional<std::int64_t> cluster) {
        c.execute(
            "INSERT INTO faces (id, assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding, clusterID) "
            "VALUES (?, ?, 0.1, 0.1, 0.2, 0.2, ?, x'', ?)",
            {id, asset, quality, cluster});
      };
      // Quality falls from 0.9 for face 1 to 0.6 for face 4, which fixes their order as 1, 2, 3,
      // 4; the double click on the third tile relies on it. Face and photo share their number
      // here.
      for (std::int64_t id = 1; id <= 4; ++id) face(id, id, 1.0 - 0.1 * static_cast<double>(id), 10);
      for (std::int64_t id = 5; id <= 7; ++id) face(id, id, 0.9, 20);
      // Face 9 is better than face 8, so the review of single faces has to list 9 first, against
      // the order of the ids.
      face(8, 8, 0.5, std::nullopt);
      face(9, 9, 0.6, std::nullopt);
      // These four have no group either, but the assignments below tie them to persons, so the
      // count of single faces stays at two.
      face(10, 10, 0.9, std::nullopt);
      face(11, 10, 0.9, std::nullopt);
      face(12, 1, 0.9, std::nullopt);
      face(13, 2, 0.9, std::nullopt);
      c.execute(
          "INSERT INTO face_assignments (faceID, personID, origin, score) VALUES "
          "(10, 1, 'manual', NULL), (11, 2, 'manual', NULL), (12, 2, 'suggested', 0.876), (13, 2, 'suggested', NULL)");
    });
    // A child of the window, so the teardown below deletes it along with the other children.
    modals_ = new ModalPresenter(&window_);
    window_.show();
  }

  // The person a face is given by hand, or the origin of its row for `personID`.
  std::optional<std::string> nameOf(std::int64_t faceID) {
    // Empty when the face has no assignment made by hand; a mere suggestion does not count as a
    // name here.
    return testing::permitted(library_->index())->database().read([&](Connection& c) {
      return c.fetchOne<std::string>(
          "SELECT p.name FROM face_assignments a JOIN persons p ON p.id = a.personID "
          "WHERE a.faceID = ? AND a.origin = 'manual'",
          {faceID});
    });
  }
  // Asks for one pair of face and person, so a rejected suggestion can be told from a missing row.
  std::optional<std::string> originOf(std::int64_t faceID, std::int64_t personID) {
    return testing::permitted(library_->index())->database().read([&](Connection& c) {
      return c.fetchOne<std::string>("SELECT origin FROM face_assignments WHERE faceID = ? AND personID = ?",
                                     {faceID, personID});
    });
  }
  std::vector<std::int64_t> groupIDs(const UnknownFacesView& view) {
    std::vector<std::int64_t> ids;
    for (const auto& group : view.groups()) ids.push_back(group.id);
    return ids;
  }
  // Loads the sidebar's persons, which the name fields offer.
  void loadPersons() {
    // Needed before name menus or the review banner are used, as both draw on this list. The two
    // persons are those written by the constructor.
    library_->sidebar().start();
    ASSERT_TRUE(executor_.runUntil([&] { return library_->sidebar().persons().size() == 2; }));
  }
  QDialog* shownSheet() const { return modals_->current(); }

  // The views go before the models they show.
  void TearDown() override {
    // Direct children alone: a recursive list would include grandchildren that their parents had
    // already deleted, and delete them again. Views on a test's stack are gone by now and have
    // left the window's children.
    qDeleteAll(window_.findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly));
    LibraryFixture::TearDown();
  }

  // Runs the main thread until every read of the faces views has answered.
  void finishReads() {
    // Waits for edits as well as reads, because an edit can be followed by a reload. It has
    // nothing to wait for unless the work has already been started.
    ASSERT_TRUE(executor_.runUntil([&] {
      return library_->recognition().runningEdits() == 0 && library_->recognition().runningViewReads() == 0;
    }));
  }

  QWidget window_;
  ModalPresenter* modals_;
};

// Makes a plain-coloured crop. It writes the three colour bytes of each pixel and leaves the
// fourth as the image's constructor set it.
RgbaImage filled(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = image.pixel(x, y);
      p[0] = red;
      p[1] = green;
      p[2] = blue;
    }
  return image;
}

TEST_F(FacesViewsTest, CropTilesShowRememberedCropsAtOnceAndLoadTheOthersFilled) {
  auto* crops = library_->faceCrops();
  ASSERT_NE(crops, nullptr);
  // A wide crop on disk, a remembered one in memory.
  FaceCropCache(dir_ / "Faces").store(filled(40, 20, 255, 0, 0), 1);
  // Face 2 is in memory and face 1 just on disk, so the same tile can show both the immediate and
  // the delayed way.
  crops->memory().insert(2, std::make_shared<RgbaImage>(filled(8, 8, 0, 0, 255)));

  FaceCropView tile(crops, 2, 72, &window_);
  EXPECT_TRUE(tile.showsCrop());
  // Handed a face without a crop, it shows the silhouette at once, never the
  // previous face.
  tile.setFaceID(99);
  EXPECT_FALSE(tile.showsCrop());
  // The crop exists on disk, yet switching to it must not read the file on the spot, so the
  // silhouette comes first.
  tile.setFaceID(1);
  EXPECT_FALSE(tile.showsCrop());
  // The crop is asked for when the tile is first drawn.
  tile.grab();
  ASSERT_TRUE(executor_.runUntil([&] { return tile.showsCrop(); }));

  // A 40 by 20 crop fitted inside the 72-pixel square would be 36 high, leaving bands of 18 above
  // and below; red at rows 2 and 69 therefore proves that it is scaled to cover.
  const QImage drawn = tile.grab().toImage();
  // The crop covers the square (no bands above and below); its corners are round.
  // (A JPEG's red.)
  EXPECT_GT(drawn.pixelColor(36, 2).red(), 240);
  EXPECT_GT(drawn.pixelColor(36, 69).red(), 240);
  EXPECT_NE(drawn.pixelColor(0, 0), drawn.pixelColor(36, 36));
}

// Takes one group by typing and the other from the menu, with a reload in between that must not
// lose typed text.
TEST_F(FacesViewsTest, GroupsAreNamedByTypingOrFromTheMenuAndKeepTheirTypedNames) {
  loadPersons();
  UnknownFacesView view(facesFeatures(*library_), *modals_, &window_);
  // The view has begun its first load on construction, so the groups are there before it is shown.
  finishReads();
  view.show();
  EXPECT_THAT(groupIDs(view), ElementsAre(10, 20));
  EXPECT_EQ(view.subtitle(), "2 Gruppen");
  // Faces 8 and 9; the others without a group are assigned to or suggested for a person.
  EXPECT_EQ(view.singles(), 2);
  EXPECT_EQ(view.singlesLabel()->text(), "2 Gesichter in keiner Gruppe");
  auto* first = view.row(10);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tileCount(), 4u);
  EXPECT_EQ(first->countLabel()->text(), "4 Fotos");

  // Typed text stays with its row through a reload.
  auto* second = view.row(20);
  second->nameField()->field()->setFocus();
  QTest::keyClicks(second->nameField()->field(), "Clara");
  view.load();
  finishReads();
  // The row is looked up again instead of using the earlier pointer, since the claim is about the
  // text and not about the widget.
  EXPECT_EQ(view.row(20)->nameField()->text(), "Clara");
  EXPECT_EQ(view.names().at(20), "Clara");

  first->nameField()->field()->setFocus();
  QTest::keyClicks(first->nameField()->field(), "  Dora ");
  QTest::keyClick(first->nameField()->field(), Qt::Key_Return);
  // Checked before finishReads: the group leaves the list with the key press, and the names reach
  // the database later.
  EXPECT_THAT(groupIDs(view), ElementsAre(20));
  EXPECT_EQ(view.row(10), nullptr);
  EXPECT_EQ(view.subtitle(), "1 Gruppen");
  finishReads();
  for (std::int64_t face = 1; face <= 4; ++face) EXPECT_EQ(nameOf(face), "Dora") << face;
  EXPECT_EQ(view.row(20)->nameField()->text(), "Clara");

  // A known person from the menu, whatever the field holds.
  const auto items = view.row(20)->nameField()->menuButton()->menu()->actions();
  ASSERT_EQ(items.size(), 2);
  // The first entry is Anna while the field still holds "Clara"; the faces must get the menu's
  // name.
  items[0]->trigger();
  EXPECT_THAT(groupIDs(view), IsEmpty());
  EXPECT_EQ(view.subtitle(), "");
  finishReads();
  for (std::int64_t face = 5; face <= 7; ++face) EXPECT_EQ(nameOf(face), "Anna") << face;
  // The single faces keep the list (and its footer) on screen.
  EXPECT_FALSE(view.showsEmptyState());
  EXPECT_FALSE(library_->alert());
}

TEST_F(FacesViewsTest, HidingFailuresAndTheEmptyStates) {
  UnknownFacesView view(facesFeatures(*library_), *modals_, &window_);
  finishReads();
  // A name the model refuses: its alert, and the group back with the reload.
  view.nameGroup(10, "\n");
  finishReads();
  ASSERT_TRUE(library_->alert());
  EXPECT_EQ(library_->alert()->title, "Der Name ließ sich nicht speichern");
  EXPECT_THAT(groupIDs(view), ElementsAre(10, 20));

  // A double click on the third tile opens the third face's photo.
  std::vector<std::int64_t> opened;
  // Records the ids of photos being opened, so the double click can be checked without a viewer.
  library_->originals().addObserver([&](OriginalsProperty) {
    for (const auto id : library_->originals().opening()) opened.push_back(id);
  });
  // In a group row the tile is addressed by position from zero, so 2 is the third face; the sheets
  // below address tiles by face id.
  QTest::mouseDClick(view.row(10)->tile(2), Qt::LeftButton);
  EXPECT_THAT(opened, ElementsAre(3));

  // Both groups are hidden and a reload is requested at once, before the edits have been waited
  // for; the reload must not bring the groups back.
  QTest::mouseClick(view.row(10)->hideButton(), Qt::LeftButton);
  QTest::mouseClick(view.row(20)->hideButton(), Qt::LeftButton);
  view.load();
  finishReads();
  EXPECT_THAT(groupIDs(view), IsEmpty());
  // The two single faces still need the list, so the empty state waits until these are hidden as
  // well.
  EXPECT_FALSE(view.showsEmptyState());

  library_->recognition().hideFaces({8, 9});
  finishReads();
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_EQ(view.emptyText(), "Schalte in den Einstellungen unter „Gesichter“ das Wiedererkennen ein.");
  library_->setRecognizesFaces(true);
  view.refreshEmptyState();  // as the window does when the setting changes
  EXPECT_EQ(view.emptyText(), "Alle häufigen Gesichter haben einen Namen.");

  // A failed read is no empty list: the alert, and no claim that all have names.
  library_->setAlert(std::nullopt);
  testing::permitted(library_->index())->database().write([](Connection& c) {
    c.execute("ALTER TABLE faces RENAME TO gone");
  });
  view.load();
  finishReads();
  ASSERT_TRUE(library_->alert());
  EXPECT_EQ(library_->alert()->title, "Die Gesichter ließen sich nicht lesen");
  EXPECT_EQ(view.emptyText(), "Die Liste der unbekannten Gesichter ließ sich nicht lesen.");
}

// Goes through group 10 in two steps, two faces by typing and the rest from the menu, and follows
// which controls are enabled on the way.
TEST_F(FacesViewsTest, ReviewSheetMarksNamesAndClosesOnceEveryFaceIsDone) {
  loadPersons();
  UnknownFacesView view(facesFeatures(*library_), *modals_, &window_);
  finishReads();
  QTest::mouseClick(view.row(10)->reviewButton(), Qt::LeftButton);
  finishReads();
  auto* sheet = view.reviewSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(shownSheet(), sheet);
  EXPECT_EQ(sheet->countLabel()->text(), "4 Gesichter übrig");
  // Without a marked face, naming, hiding and unmarking have nothing to act on; marking all and
  // finishing remain possible.
  EXPECT_FALSE(sheet->noneButton()->isEnabled());
  EXPECT_FALSE(sheet->nameField()->isEnabled());
  EXPECT_FALSE(sheet->hideButton()->isEnabled());
  EXPECT_TRUE(sheet->allButton()->isEnabled());
  EXPECT_TRUE(sheet->doneButton()->isEnabled());

  // A second click unmarks the face; its photo stays focused.
  QTest::mouseClick(sheet->tile(1), Qt::LeftButton);
  EXPECT_THAT(sheet->chosen(), ElementsAre(1));
  EXPECT_EQ(sheet->tile(1)->badge(), FaceCropView::Badge::chosen);
  QTest::mouseClick(sheet->tile(1), Qt::LeftButton);
  EXPECT_THAT(sheet->chosen(), IsEmpty());
  // Marking and focus are kept apart: the face is no longer chosen, but its photo is still the one
  // to show.
  ASSERT_TRUE(sheet->focus());
  EXPECT_EQ(sheet->focus()->id, 1);
  // No thumbnail in memory and no source to fetch the photo from.
  executor_.runUntil([] { return false; }, std::chrono::milliseconds(50));
  // The wait above has a condition that stays false, so it simply gives a photo 50 milliseconds in
  // which it could have arrived.
  EXPECT_FALSE(sheet->showsPhoto());

  QTest::mouseClick(sheet->tile(1), Qt::LeftButton);
  QTest::mouseClick(sheet->tile(2), Qt::LeftButton);
  EXPECT_TRUE(sheet->nameField()->isEnabled());
  sheet->nameField()->field()->setFocus();
  QTest::keyClicks(sheet->nameField()->field(), "Eva");
  QTest::keyClick(sheet->nameField()->field(), Qt::Key_Return);
  // The named faces leave the sheet before the write is finished. Their marks, the typed name and
  // the focus on one of them go too, so the next name starts afresh.
  EXPECT_EQ(sheet->tile(1), nullptr);
  EXPECT_NE(sheet->tile(3), nullptr);
  EXPECT_EQ(sheet->countLabel()->text(), "2 Gesichter übrig");
  EXPECT_THAT(sheet->chosen(), IsEmpty());
  EXPECT_EQ(sheet->nameField()->text(), "");
  EXPECT_FALSE(sheet->focus());
  EXPECT_TRUE(sheet->isVisible());
  finishReads();
  EXPECT_EQ(nameOf(1), "Eva");
  EXPECT_EQ(nameOf(2), "Eva");

  // Everything left, named from the menu: the sheet closes by itself, and the
  // view reads its list again.
  QTest::mouseClick(sheet->allButton(), Qt::LeftButton);
  EXPECT_THAT(sheet->chosen(), ElementsAre(3, 4));
  const auto items = sheet->nameField()->menuButton()->menu()->actions();
  ASSERT_EQ(items.size(), 2);
  // The second entry is Bruno. With no face left, the sheet closes within this call, before the
  // write has been waited for.
  items[1]->trigger();
  EXPECT_EQ(view.reviewSheet(), nullptr);
  EXPECT_EQ(shownSheet(), nullptr);
  finishReads();
  EXPECT_EQ(nameOf(3), "Bruno");
  EXPECT_EQ(nameOf(4), "Bruno");
  // Group 10 is gone after the reload because its four faces now have names.
  EXPECT_THAT(groupIDs(view), ElementsAre(20));
}

// Contrasts a sheet that still holds a face and is closed by hand with one that had no faces from
// the start.
TEST_F(FacesViewsTest, SingleFacesAreReviewedAndAnEmptyReviewStaysOpen) {
  UnknownFacesView view(facesFeatures(*library_), *modals_, &window_);
  finishReads();
  QTest::mouseClick(view.reviewSinglesButton(), Qt::LeftButton);
  finishReads();
  auto* sheet = view.reviewSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->faces().size(), 2u);
  EXPECT_EQ(sheet->faces()[0].id, 9);  // best quality first
  QTest::mouseClick(sheet->tile(9), Qt::LeftButton);
  QTest::mouseClick(sheet->hideButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->countLabel()->text(), "1 Gesicht übrig");
  // Return outside the name field is "Fertig".
  QTest::keyClick(sheet, Qt::Key_Return);
  EXPECT_EQ(view.reviewSheet(), nullptr);
  finishReads();
  // The hidden face 9 no longer counts; face 8 was left untouched by finishing early.
  EXPECT_EQ(view.singles(), 1);

  // No such group exists. A sheet must close when its last face is done, not when it starts out
  // empty; its result is still the value a dialog begins with, and no alert is raised.
  FaceReviewSheet empty(facesFeatures(*library_), FaceReview::group(999));
  finishReads();
  EXPECT_THAT(empty.faces(), IsEmpty());
  EXPECT_EQ(empty.countLabel()->text(), "0 Gesichter übrig");
  EXPECT_EQ(empty.result(), QDialog::Rejected);
  EXPECT_FALSE(library_->alert());
}

// Opens the same two suggestions twice, first leaving without a decision and then confirming, and
// finally once more when none are left.
TEST_F(FacesViewsTest, SuggestionsAreConfirmedAndRejectedOnlyByTheConfirmButton) {
  // Id, name, one photo by hand and two suggestions, matching the rows for faces 12 and 13.
  const PersonSummary bruno{2, "Bruno", 1, 2};
  auto* later = new SuggestionsSheet(facesFeatures(*library_), bruno);
  modals_->present(later);
  finishReads();
  ASSERT_EQ(later->faces().size(), 2u);
  EXPECT_EQ(later->tile(12)->toolTip(), "Ähnlichkeit 87 %");
  EXPECT_EQ(later->tile(13)->toolTip(), "");
  // Suggestions start out as confirmed, so the button counts both before any click.
  EXPECT_EQ(later->confirmButton()->text(), "2 Gesichter bestätigen");
  EXPECT_TRUE(later->rejectedLabel()->isHidden());
  // The mark is made and then left behind: "later" must write nothing, which the unchanged origin
  // shows.
  QTest::mouseClick(later->tile(13), Qt::LeftButton);
  QTest::mouseClick(later->laterButton(), Qt::LeftButton);
  finishReads();
  EXPECT_EQ(originOf(13, 2), "suggested");
  EXPECT_EQ(shownSheet(), nullptr);

  auto* sheet = new SuggestionsSheet(facesFeatures(*library_), bruno);
  modals_->present(sheet);
  finishReads();
  QTest::mouseClick(sheet->tile(13), Qt::LeftButton);
  EXPECT_EQ(sheet->tile(13)->badge(), FaceCropView::Badge::rejected);
  EXPECT_EQ(sheet->tile(12)->badge(), FaceCropView::Badge::confirmed);
  EXPECT_EQ(sheet->rejectedLabel()->text(), "1 abgelehnt");
  EXPECT_EQ(sheet->confirmButton()->text(), "1 Gesicht bestätigen");
  // Two clicks reject the face and take that back, so face 12 ends up confirmed.
  QTest::mouseClick(sheet->tile(12), Qt::LeftButton);
  QTest::mouseClick(sheet->tile(12), Qt::LeftButton);
  EXPECT_EQ(sheet->tile(12)->badge(), FaceCropView::Badge::confirmed);
  // Return is the confirm button.
  QTest::keyClick(sheet, Qt::Key_Return);
  finishReads();
  // One press stores both decisions: the confirmed face counts as assigned by hand, and the
  // rejected one keeps its row with a new origin.
  EXPECT_EQ(originOf(12, 2), "manual");
  EXPECT_EQ(originOf(13, 2), "rejected");
  EXPECT_EQ(shownSheet(), nullptr);

  // Neither face is a suggestion any more, so there is nothing to confirm and the button is off;
  // Escape still closes the sheet.
  auto* nothing = new SuggestionsSheet(facesFeatures(*library_), bruno);
  modals_->present(nothing);
  finishReads();
  EXPECT_EQ(nothing->confirmButton()->text(), "0 Gesichter bestätigen");
  EXPECT_FALSE(nothing->confirmButton()->isEnabled());
  QTest::keyClick(nothing, Qt::Key_Escape);
  EXPECT_EQ(shownSheet(), nullptr);
}

TEST_F(FacesViewsTest, TheBannerOffersTheShownPersonsSuggestionsAndTakesItsSheetAlong) {
  loadPersons();
  // The banner joins the timeline's filter with the sidebar's persons, which is why these are
  // loaded beforehand.
  ReviewBanner banner(library_->timeline(), library_->sidebar(), &window_);
  // The first function opens a sheet and returns it, the second takes that same sheet away. Reads
  // are finished inside the first, so the sheet is filled when the click returns.
  banner.setSheets({[this](const PersonSummary& person) -> QDialog* {
                      auto* sheet = new SuggestionsSheet(facesFeatures(*library_), person);
                      modals_->present(sheet);
                      finishReads();
                      return sheet;
                    },
                    [this](QDialog* sheet) { modals_->withdraw(sheet); }});
  EXPECT_TRUE(banner.isHidden());
  // Anna has no suggestions, so showing her is not enough to bring up the banner.
  library_->timeline().setFilter(TimelineFilter::person(1));
  EXPECT_TRUE(banner.isHidden());
  library_->timeline().setFilter(TimelineFilter::person(2));
  EXPECT_FALSE(banner.isHidden());
  EXPECT_EQ(banner.textLabel()->text(), "Pelvaro vermutet Bruno auf 2 weiteren Fotos.");

  QTest::mouseClick(banner.reviewButton(), Qt::LeftButton);
  auto* sheet = qobject_cast<SuggestionsSheet*>(shownSheet());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->person().name, "Bruno");
  // Leaving the person hides the banner and also withdraws the sheet it opened, which would
  // otherwise ask about someone no longer shown.
  library_->timeline().setFilter(TimelineFilter::all());
  EXPECT_TRUE(banner.isHidden());
  EXPECT_EQ(shownSheet(), nullptr);
}

TEST_F(FacesViewsTest, TheWindowShowsTheUnknownFacesWhileTheirRowIsChosen) {
  loadPersons();
  // A complete window on the same library, held by pointer so that the test can close it while a
  // sheet is open.
  auto window = std::make_unique<MainWindow>(*library_);
  window->show();
  // The pane exists just while its row is chosen: it is created on selection and is gone again
  // after switching to the timeline.
  EXPECT_EQ(window->unknownFacesView(), nullptr);
  window->setSelection(SidebarSelection::unknownFaces());
  ASSERT_NE(window->unknownFacesView(), nullptr);
  finishReads();
  EXPECT_TRUE(window->unknownFacesView()->isVisible());
  EXPECT_THAT(groupIDs(*window->unknownFacesView()), ElementsAre(10, 20));
  // The window tells the pane when recognition is switched on.
  library_->setRecognizesFaces(true);
  EXPECT_EQ(window->unknownFacesView()->emptyText(), "Alle häufigen Gesichter haben einen Namen.");
  window->setSelection(SidebarSelection::timeline());
  EXPECT_EQ(window->unknownFacesView(), nullptr);

  // Closing the window with a sheet open (of the pane, then of the banner)
  // takes the sheet along.
  window->setSelection(SidebarSelection::unknownFaces());
  QTest::mouseClick(window->unknownFacesView()->reviewSinglesButton(), Qt::LeftButton);
  EXPECT_NE(window->unknownFacesView()->reviewSheet(), nullptr);
  // The new window is built before the assignment destroys the old one, so for a moment both use
  // the library. The old one goes with its review sheet still open.
  window = std::make_unique<MainWindow>(*library_);
  window->show();
  library_->timeline().setFilter(TimelineFilter::person(2));
  // Called directly on the banner, which has a person to review since the filter above names
  // Bruno.
  window->timeline()->reviewBanner().review();
  EXPECT_NE(qobject_cast<SuggestionsSheet*>(window->modals()->current()), nullptr);
  // Destroys the window with the suggestions sheet open, while the library and its models still
  // exist.
  window.reset();
}

}  // namespace
}  // namespace pelvaro
