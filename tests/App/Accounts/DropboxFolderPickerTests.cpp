/*
 * Drives the Dropbox folder picker with clicks and keys against a small folder tree on the mock
 * server. Unlike the cloud picker it works on a path, with "" for the whole Dropbox, so it needs
 * no root lookup and can bind its folder from the start. Opening a folder or going up changes the
 * path at once and the list only after its answer, hence loaded() between a click and a check of
 * the list. A choice reaches the model's folder() after the picker has closed, so the tests wait
 * for it.
 */
#include <gtest/gtest.h>

#include "FolderPickerFixture.h"
#include "Pelvaro/App/Accounts/DropboxFolderPicker.h"

namespace pelvaro {
namespace {

using DropboxFolderPickerTest = testing::FolderPickerTest;
using Area = FolderPickerView::Area;
using Names = std::vector<std::string>;

// Goes two levels down and back up. Path, location and button text are checked both before and
// after an answer where they must not depend on it.
TEST_F(DropboxFolderPickerTest, WalksDownFromTheWholeDropboxAndBackUp) {
  auto& library = signedIn();
  // Maps a folder's path to the names of its subfolders. "/Fotos/2024" needs its empty entry: a
  // path missing from the map is answered as not found and would show a failure instead of "no
  // subfolders".
  serveDropboxFolders({{"", {"Kamera-Uploads", "Fotos"}}, {"/Fotos", {"2024"}}, {"/Fotos/2024", {}}});
  DropboxFolderPicker picker(library.dropbox(), "");
  const auto& view = *picker.view();
  EXPECT_EQ(picker.windowTitle(), "Welcher Dropbox-Ordner soll in die Zeitleiste?");
  EXPECT_EQ(picker.size(), QSize(440, 460));
  EXPECT_EQ(view.area(), Area::loading);
  EXPECT_EQ(view.location(), "Dropbox");
  EXPECT_FALSE(view.backButton()->isEnabled());
  EXPECT_EQ(view.backButton()->toolTip(), "Übergeordneter Ordner");
  EXPECT_EQ(view.chooseButton()->text(), "Ganze Dropbox einbinden");
  EXPECT_TRUE(canChoose(view)) << "never disabled, also while the list loads";
  show(picker);

  loaded(picker);
  // Sorted by name, although the server sent "Kamera-Uploads" first.
  EXPECT_EQ(shownFolders(view), (Names{"Fotos", "Kamera-Uploads"}));
  EXPECT_TRUE(canChoose(view));

  openFolder(view, "Fotos");
  // Already the new path while the area still says loading; only the list waits for the server.
  EXPECT_EQ(picker.path(), "/Fotos");
  EXPECT_EQ(view.location(), "Dropbox › Fotos");
  EXPECT_EQ(view.area(), Area::loading);
  EXPECT_TRUE(view.backButton()->isEnabled());
  EXPECT_EQ(view.chooseButton()->text(), "Diesen Ordner einbinden");
  loaded(picker);
  EXPECT_EQ(shownFolders(view), Names{"2024"});

  openFolder(view, "2024");
  loaded(picker);
  EXPECT_EQ(view.location(), "Dropbox › Fotos › 2024");
  EXPECT_EQ(view.area(), Area::noFolders);
  EXPECT_EQ(view.placeholderTitle(), "Keine Unterordner");
  EXPECT_EQ(view.placeholderText(), "Du kannst diesen Ordner einbinden.");
  EXPECT_TRUE(canChoose(view));

  // Going up cuts the last part off the path: "/Fotos/2024" becomes "/Fotos", then "". At "" the
  // back button is disabled again.
  goUp(view);
  EXPECT_EQ(picker.path(), "/Fotos");
  loaded(picker);
  EXPECT_EQ(shownFolders(view), Names{"2024"});
  goUp(view);
  EXPECT_EQ(picker.path(), "");
  loaded(picker);
  EXPECT_EQ(shownFolders(view), (Names{"Fotos", "Kamera-Uploads"}));
  EXPECT_FALSE(view.backButton()->isEnabled());
}

// The two ways of leaving get a picker each, as either one closes it. A third picker then binds
// the same folder, so the difference lies in the closing alone.
TEST_F(DropboxFolderPickerTest, EscapeAndAbbrechenLeaveTheFolderAndReturnChoosesIt) {
  auto& library = signedIn();
  serveDropboxFolders({{"", {"Fotos"}}, {"/Fotos", {"2024"}}});
  auto& dropbox = library.dropbox();
  // Leaves an open request in the model, which the accepted choice at the end has to clear.
  dropbox.showFolderPicker(AppWindow::settings);
  {
    DropboxFolderPicker picker(library.dropbox(), "/Fotos");
    show(picker);
    loaded(picker);
    QTest::keyClick(&picker, Qt::Key_Escape);
    EXPECT_EQ(picker.result(), QDialog::Rejected);
    EXPECT_FALSE(picker.isVisible());
  }
  {
    DropboxFolderPicker picker(library.dropbox(), "/Fotos");
    show(picker);
    loaded(picker);
    QTest::mouseClick(picker.view()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(picker.result(), QDialog::Rejected);
  }
  // Neither rejected picker may have set the folder. This also makes the later wait meaningful,
  // since folder() starts out empty.
  EXPECT_EQ(dropbox.folder(), std::nullopt);

  // Opened at the chosen folder: its subfolders, and it can be bound as it is.
  DropboxFolderPicker picker(library.dropbox(), "/Fotos");
  show(picker);
  loaded(picker);
  EXPECT_EQ(shownFolders(*picker.view()), Names{"2024"});
  EXPECT_EQ(picker.view()->chooseButton()->text(), "Diesen Ordner einbinden");
  // Return chooses wherever the focus is, "Abbrechen" included.
  picker.view()->cancelButton()->setFocus();
  // The key goes to the focused cancel button itself, where Return could be taken as a press of
  // that button and reject the dialog.
  QTest::keyClick(picker.view()->cancelButton(), Qt::Key_Return);
  EXPECT_EQ(picker.result(), QDialog::Accepted);
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(dropbox.folderPicker(), std::nullopt);
  runUntil([&] { return dropbox.folder().has_value(); });
  EXPECT_EQ(dropbox.folder(), "/Fotos");
}

// "/Weg" is not in the served tree, so listing it gives a not-found error. The picker shows the
// message and still lets the path be bound.
TEST_F(DropboxFolderPickerTest, AFolderThatCannotBeListedShowsWhyAndCanStillBeBound) {
  auto& library = signedIn();
  serveDropboxFolders({{"", {"Fotos"}}});
  {
    DropboxFolderPicker picker(library.dropbox(), "/Weg");
    const auto& view = *picker.view();
    show(picker);
    loaded(picker);
    EXPECT_EQ(view.area(), Area::failure);
    EXPECT_EQ(view.placeholderTitle(), "Ordner nicht lesbar");
    // Guards the dereferences below, which need an error to be present.
    ASSERT_TRUE(picker.error());
    EXPECT_EQ(view.placeholderText().toStdString(), *picker.error());
    EXPECT_EQ(*picker.error(), "Der Ordner oder die Datei liegt nicht mehr in deiner Dropbox.");
    EXPECT_TRUE(canChoose(view));

    // Going up works too.
    EXPECT_TRUE(view.backButton()->isEnabled());
    // The parent of "/Weg" is "", which is served, so the new load clears the error and brings
    // back a list.
    goUp(view);
    loaded(picker);
    EXPECT_EQ(picker.error(), std::nullopt);
    EXPECT_EQ(shownFolders(view), Names{"Fotos"});
  }
  // A fresh picker is needed because the first one has moved up to the root. This one is accepted
  // while its error is still showing.
  DropboxFolderPicker picker(library.dropbox(), "/Weg");
  show(picker);
  loaded(picker);
  ASSERT_TRUE(picker.error());
  QTest::keyClick(&picker, Qt::Key_Return);
  EXPECT_EQ(picker.result(), QDialog::Accepted);
  runUntil([&] { return library.dropbox().folder().has_value(); });
  EXPECT_EQ(library.dropbox().folder(), "/Weg");

  // The model's German words, never the service's own.
  DropboxFolderPicker refused(library.dropbox(), "/Gesperrt");
  // Never shown: the load begins with construction, so the message can be read without a window.
  // The server refuses "/Gesperrt" with a 401 before it looks at the tree.
  loaded(refused);
  EXPECT_EQ(refused.view()->placeholderText(),
            "Die Anmeldung bei Dropbox ist abgelaufen oder wurde widerrufen. Melde dich unter Einstellungen > Quellen "
            "neu an.");
}

// Only "/Langsam" is delayed, so its answer comes in when the picker already stands at "/Schnell"
// and must leave path and list alone.
TEST_F(DropboxFolderPickerTest, TheAnswerForAFolderLeftChangesNothing) {
  auto& library = signedIn();
  serveDropboxFolders({{"", {"Langsam", "Schnell"}}, {"/Langsam", {"Alt"}}, {"/Schnell", {"Neu"}}}, "/Langsam");
  DropboxFolderPicker picker(library.dropbox(), "");
  const auto& view = *picker.view();
  show(picker);
  loaded(picker);
  leaveSlowFolder(picker);
  EXPECT_EQ(picker.path(), "/Schnell");
  EXPECT_EQ(shownFolders(view), Names{"Neu"});

  // A picker closed while its folder loads is never touched by the answer.
  auto* closed = new DropboxFolderPicker(library.dropbox(), "/Langsam");
  // The request for "/Langsam" went out on construction and takes 400 ms, so it is still under way
  // here. The 700 ms of drain() then let its answer arrive without a picker.
  delete closed;
  drain();
}

// Without an index the model refuses the choice with its alert; the picker
// closes all the same.
// Without a sign-in Dropbox answers with no subfolders.
class DropboxFolderPickerWithoutIndexTest : public testing::ModelTest {};

// The picker starts at "/Fotos" and has its empty list without a wait. Return closes it as
// accepted, yet folder() stays empty, because the model could not store the choice.
TEST_F(DropboxFolderPickerWithoutIndexTest, ShowsNoSubfoldersAndClosesOnChoosing) {
  auto env = environment();
  env.openDatabase = []() -> std::shared_ptr<Database> { throw std::runtime_error("kein Index"); };
  auto library = makeLibrary(std::move(env));
  DropboxFolderPicker picker(library->dropbox(), "/Fotos");
  EXPECT_EQ(picker.view()->area(), FolderPickerView::Area::noFolders);
  picker.show();
  QTest::keyClick(&picker, Qt::Key_Return);
  EXPECT_EQ(picker.result(), QDialog::Accepted);
  EXPECT_EQ(library->dropbox().folder(), std::nullopt);
  ASSERT_TRUE(library->alert());
  EXPECT_EQ(library->alert()->title, "Der Dropbox-Ordner ließ sich nicht einbinden");
}

}  // namespace
}  // namespace pelvaro
