/*
 * Clicks and types its way through the folder picker for Google Drive and OneDrive and checks the
 * texts shown, the trail of opened folders and the source the model ends up with. The tests over a
 * signed-in model register their routes before they construct the picker, because it starts its
 * root lookup on construction. Answers arrive while the main thread runs, so loaded() comes before
 * a list is read. Choosing closes the picker at once but stores the source later, which is why the
 * tests then wait with runUntil().
 */
#include <gtest/gtest.h>

#include "FolderPickerFixture.h"
#include "OneDriveFixtures.h"
#include "Pelvaro/App/Accounts/CloudFolderPicker.h"

namespace pelvaro {
namespace {

using Area = FolderPickerView::Area;
using testing::MockResponse;
using Names = std::vector<std::string>;

// Adds the routes for the two drive roots to the shared picker fixture. Call them after signedIn()
// and before constructing a picker.
class CloudFolderPickerTest : public testing::FolderPickerTest {
 protected:
  // Google reports its root under its own id and name.
  void serveGoogleRoot(MockResponse answer = MockResponse::json(
                           200,
                           R"({"id":"0Aroot","name":"My Drive","mimeType":"application/vnd.google-apps.folder"})")) {
    server().route("GET", "/drive/v3/files/root", std::move(answer));
  }
  // A OneDrive root "R1" with the folders "Langsam" (answering its subfolders
  // after 400 ms) and "Schnell".
  void serveOneDrive() {
    namespace od = testing::onedrive;
    // The root answers with the id "R1", and the children route below has to carry the same id,
    // since the picker lists the root by the id it was told.
    server().route("GET", "/v1.0/me/drive/root", MockResponse::json(200, od::rootItem("R1")));
    server().route(
        "GET", "/v1.0/me/drive/items/R1/children",
        MockResponse::json(200, od::page({od::folder("L", "Langsam", "R1"), od::folder("S", "Schnell", "R1")})));
    // Only this answer is late: 400 ms leave time to go back and open "Schnell" first, and still
    // fall within the 700 ms that drain() runs.
    auto slow = MockResponse::json(200, od::page({od::folder("A", "Alt", "L")}));
    slow.delay = std::chrono::milliseconds(400);
    server().route("GET", "/v1.0/me/drive/items/L/children", slow);
    server().route("GET", "/v1.0/me/drive/items/S/children",
                   MockResponse::json(200, od::page({od::folder("N", "Neu", "S")})));
  }
};

// Walks the chain 0Aroot, f-fotos, f-2024 and binds its last folder. "Urlaub" is put before
// "Fotos" on purpose: the picker is expected to list them by name, not in the order they were
// added.
TEST_F(CloudFolderPickerTest, GoogleDriveWalksFromMeineAblageAndBindsTheFolderWithItsPath) {
  auto& library = signedIn();
  serveGoogleRoot();
  drive_.putFolder("f-urlaub", "Urlaub", "0Aroot");
  drive_.putFolder("f-fotos", "Fotos", "0Aroot");
  drive_.putFolder("f-2024", "2024", "f-fotos");
  auto& cloud = library.cloudSources();
  // Gives the model an open picker request, so that the std::nullopt check after Return shows that
  // choosing has cleared it.
  cloud.showFolderPicker(SourceKind::googleDrive, AppWindow::main);
  CloudFolderPicker picker(library.cloudSources(), SourceKind::googleDrive);
  const auto& view = *picker.view();
  EXPECT_EQ(picker.windowTitle(), "Welcher Ordner bei Google Drive soll in die Zeitleiste?");
  EXPECT_EQ(picker.size(), QSize(440, 460));
  // While the root is looked up, nothing can be bound.
  EXPECT_EQ(view.area(), Area::loading);
  // With an empty trail there is no root id yet, so the location and the button text come from
  // fixed names for the kind of source.
  EXPECT_TRUE(picker.trail().empty());
  EXPECT_EQ(view.location(), "Meine Ablage");
  EXPECT_EQ(view.chooseButton()->text(), "Meine Ablage ganz einbinden");
  EXPECT_FALSE(canChoose(view));
  EXPECT_FALSE(view.backButton()->isEnabled());
  show(picker);

  loaded(picker);
  // Stops the test here on an empty trail, which the index access below could not survive.
  ASSERT_EQ(picker.trail().size(), 1u);
  EXPECT_EQ(picker.trail()[0].id, "0Aroot");
  EXPECT_EQ(view.location(), "Meine Ablage");
  EXPECT_EQ(shownFolders(view), (Names{"Fotos", "Urlaub"}));
  EXPECT_TRUE(canChoose(view));
  // A trail of one entry is the root itself, with nothing above it. The second entry, added by
  // opening "Fotos", enables the button.
  EXPECT_FALSE(view.backButton()->isEnabled());

  openFolder(view, "Fotos");
  EXPECT_EQ(view.location(), "Meine Ablage › Fotos");
  EXPECT_EQ(view.chooseButton()->text(), "Diesen Ordner einbinden");
  EXPECT_TRUE(canChoose(view)) << "also while its subfolders load";
  EXPECT_TRUE(view.backButton()->isEnabled());
  loaded(picker);
  EXPECT_EQ(shownFolders(view), Names{"2024"});
  goUp(view);
  // The location follows the click at once; the list has to be loaded again before it can be
  // compared.
  EXPECT_EQ(view.location(), "Meine Ablage");
  loaded(picker);
  EXPECT_EQ(shownFolders(view), (Names{"Fotos", "Urlaub"}));

  openFolder(view, "Fotos");
  loaded(picker);
  openFolder(view, "2024");
  loaded(picker);
  // A folder without subfolders is a valid end of the walk: the list gives way to a placeholder,
  // yet Return still binds the folder.
  EXPECT_EQ(view.area(), Area::noFolders);
  EXPECT_EQ(view.location(), "Meine Ablage › Fotos › 2024");
  QTest::keyClick(&picker, Qt::Key_Return);
  EXPECT_EQ(picker.result(), QDialog::Accepted);
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(cloud.folderPicker(), std::nullopt);
  // Bound once the source's row is stored.
  runUntil([&] { return cloud.sources().contains(SourceKind::googleDrive); });
  const auto& source = cloud.sources().at(SourceKind::googleDrive);
  // The id is that of the trail's last entry, while the stored name is the whole breadcrumb, not
  // just "2024".
  EXPECT_EQ(source.folderID, "f-2024");
  EXPECT_EQ(source.folderName, "Meine Ablage › Fotos › 2024");
}

// A failed lookup leaves the trail as empty as during loading, but here choosing is allowed, so a
// drive whose root cannot be read can still be bound.
TEST_F(CloudFolderPickerTest, AFailedRootLookupShowsTheModelsMessageAndBindsTheWholeDrive) {
  auto& library = signedIn();
  serveGoogleRoot(MockResponse::json(401, R"({"error":{"code":401}})"));
  CloudFolderPicker picker(library.cloudSources(), SourceKind::googleDrive);
  const auto& view = *picker.view();
  show(picker);
  // Returns after a failure too, since it waits for isLoading() to become false and not for a
  // list.
  loaded(picker);
  EXPECT_EQ(view.area(), Area::failure);
  EXPECT_EQ(view.placeholderTitle(), "Ordner nicht lesbar");
  EXPECT_EQ(view.placeholderText(),
            "Die Anmeldung bei Google ist abgelaufen oder wurde widerrufen. Melde dich unter Einstellungen > Quellen "
            "neu an.");
  EXPECT_TRUE(picker.trail().empty());
  EXPECT_EQ(view.location(), "Meine Ablage");
  EXPECT_EQ(view.chooseButton()->text(), "Meine Ablage ganz einbinden");
  EXPECT_TRUE(canChoose(view));
  EXPECT_FALSE(view.backButton()->isEnabled());

  QTest::keyClick(&picker, Qt::Key_Return);
  EXPECT_EQ(picker.result(), QDialog::Accepted);
  runUntil([&] { return library.cloudSources().sources().contains(SourceKind::googleDrive); });
  const auto& source = library.cloudSources().sources().at(SourceKind::googleDrive);
  EXPECT_EQ(source.folderID, "root");
  EXPECT_EQ(source.folderName, "Meine Ablage");
}

TEST_F(CloudFolderPickerTest, OneDriveNamesItsRootAndDropsTheAnswerOfAFolderLeft) {
  auto& library = signedIn();
  serveOneDrive();
  CloudFolderPicker picker(library.cloudSources(), SourceKind::oneDrive);
  const auto& view = *picker.view();
  EXPECT_EQ(picker.windowTitle(), "Welcher Ordner bei OneDrive soll in die Zeitleiste?");
  show(picker);
  loaded(picker);
  EXPECT_EQ(view.location(), "OneDrive");
  EXPECT_EQ(view.chooseButton()->text(), "OneDrive ganz einbinden");
  EXPECT_EQ(shownFolders(view), (Names{"Langsam", "Schnell"}));

  // Ends in "Schnell" after the late answer for "Langsam" has had time to arrive. Had it been
  // applied, the list would show "Alt" instead of "Neu".
  leaveSlowFolder(picker);
  EXPECT_EQ(view.location(), "OneDrive › Schnell");
  EXPECT_EQ(shownFolders(view), Names{"Neu"});

  // A picker closed while its folder loads is never touched by the answer.
  {
    // Allocated on the heap so that it can be destroyed in the middle of a load, while the outer
    // picker stays open in "Schnell".
    auto* closed = new CloudFolderPicker(library.cloudSources(), SourceKind::oneDrive);
    show(*closed);
    loaded(*closed);
    openFolder(*closed->view(), "Langsam");
    delete closed;
    // Keeps the main thread running past the 400 ms delay, so the answer comes in when its picker
    // is already gone.
    drain();
  }

  goUp(view);
  loaded(picker);
  QTest::mouseClick(view.chooseButton(), Qt::LeftButton);
  EXPECT_EQ(picker.result(), QDialog::Accepted);
  runUntil([&] { return library.cloudSources().sources().contains(SourceKind::oneDrive); });
  const auto& source = library.cloudSources().sources().at(SourceKind::oneDrive);
  // Here the lookup succeeded, so the whole drive is bound under its real id and not under "root".
  EXPECT_EQ(source.folderID, "R1");
  EXPECT_EQ(source.folderName, "OneDrive");
}

// Without a sign-in the drive has no root to report and no folders; without
// an index the model refuses the choice with its alert. The picker closes all
// the same.
class CloudFolderPickerWithoutIndexTest : public testing::ModelTest {};

TEST_F(CloudFolderPickerWithoutIndexTest, StandsAtAPlaceholderRootAndClosesOnChoosing) {
  auto env = environment();
  // Makes opening the index fail, so the model has nowhere to store a source.
  env.openDatabase = []() -> std::shared_ptr<Database> { throw std::runtime_error("kein Index"); };
  auto library = makeLibrary(std::move(env));
  CloudFolderPicker picker(library->cloudSources(), SourceKind::googleDrive);
  const auto& view = *picker.view();
  // Checked without running the main thread first: with no sign-in the placeholder root and the
  // empty list are there once the constructor returns.
  ASSERT_EQ(picker.trail().size(), 1u);
  EXPECT_EQ(picker.trail()[0].id, "root");
  EXPECT_EQ(view.area(), Area::noFolders);
  EXPECT_EQ(view.placeholderTitle(), "Keine Unterordner");
  EXPECT_EQ(view.chooseButton()->text(), "Meine Ablage ganz einbinden");
  picker.show();
  QTest::keyClick(&picker, Qt::Key_Return);
  EXPECT_EQ(picker.result(), QDialog::Accepted);
  // Accepted describes the dialog alone. The refusal shows in the model, as a missing source and
  // an alert.
  EXPECT_TRUE(library->cloudSources().sources().empty());
  ASSERT_TRUE(library->alert());
  EXPECT_EQ(library->alert()->title, "Der Ordner bei Google Drive ließ sich nicht einbinden");
}

}  // namespace
}  // namespace pelvaro
