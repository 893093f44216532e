/*
 * Checks the functions that turn a picker's position into its texts, using tables of cases and
 * neither window nor server. The cloud functions take the source kind and the trail of opened
 * folders, the Dropbox ones a path. Both kinds of position name the whole drive at the top and
 * join the folders below it with the same separator.
 */
#include <gtest/gtest.h>

#include "Pelvaro/App/Accounts/FolderPickerContent.h"

namespace pelvaro {
namespace {

using Trail = std::vector<CloudSupport::Folder>;

// Covers trails of zero to three folders. The last folder is the current one; an empty trail falls
// back to the id "root".
TEST(FolderPickerContentTests, CloudTrailGivesBreadcrumbChooseTextAndFolderShown) {
  const CloudSupport::Folder root{"0Aroot", "My Drive"};
  const CloudSupport::Folder fotos{"f-fotos", "Fotos"};
  const CloudSupport::Folder year{"f-2024", "2024"};
  struct Case {
    SourceKind kind;
    Trail trail;
    std::string breadcrumb;
    std::string choose;
    std::string currentID;
  };
  const Case cases[] = {
      // The root is still being looked up.
      {SourceKind::googleDrive, {}, "Meine Ablage", "Meine Ablage ganz einbinden", "root"},
      {SourceKind::oneDrive, {}, "OneDrive", "OneDrive ganz einbinden", "root"},
      // The service's own name of the root never shows.
      {SourceKind::googleDrive, {root}, "Meine Ablage", "Meine Ablage ganz einbinden", "0Aroot"},
      {SourceKind::oneDrive, {{"R1", "root"}}, "OneDrive", "OneDrive ganz einbinden", "R1"},
      {SourceKind::googleDrive, {root, fotos}, "Meine Ablage \u203a Fotos", "Diesen Ordner einbinden", "f-fotos"},
      {SourceKind::googleDrive,
       {root, fotos, year},
       "Meine Ablage \u203a Fotos \u203a 2024",
       "Diesen Ordner einbinden",
       "f-2024"},
  };
  // The trace names the breadcrumb and the id, because the breadcrumb alone is the same for an
  // empty trail and for one holding just the root.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.breadcrumb + " / " + c.currentID);
    EXPECT_EQ(cloudBreadcrumb(c.kind, c.trail), c.breadcrumb);
    // Takes only the trail's length: 0 and 1 both mean the whole drive, and from 2 on it is a
    // single folder.
    EXPECT_EQ(cloudChooseText(c.kind, c.trail.size()), c.choose);
    EXPECT_EQ(cloudCurrentFolder(c.kind, c.trail).id, c.currentID);
  }
  EXPECT_EQ(cloudCurrentFolder(SourceKind::googleDrive, {}).name, "Meine Ablage");
  EXPECT_EQ(cloudPickerTitle("OneDrive"), "Welcher Ordner bei OneDrive soll in die Zeitleiste?");
}

// The parent is what stands before the last "/": "/Fotos/2024" gives "/Fotos", and "/Fotos" gives
// "". The root is its own parent, so going up from it stays there.
TEST(FolderPickerContentTests, DropboxPathGivesItsTextParentAndChooseText) {
  struct Case {
    std::string path;
    std::string text;
    std::string parent;
    std::string choose;
  };
  const Case cases[] = {
      {"", "Dropbox", "", "Ganze Dropbox einbinden"},
      {"/Fotos", "Dropbox \u203a Fotos", "", "Diesen Ordner einbinden"},
      {"/Fotos/2024", "Dropbox \u203a Fotos \u203a 2024", "/Fotos", "Diesen Ordner einbinden"},
      {"/Kamera-Uploads/2024/Juli", "Dropbox \u203a Kamera-Uploads \u203a 2024 \u203a Juli", "/Kamera-Uploads/2024",
       "Diesen Ordner einbinden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dropboxPathText(c.path), c.text);
    EXPECT_EQ(dropboxParentPath(c.path), c.parent);
    EXPECT_EQ(dropboxChooseText(c.path), c.choose);
  }
  // A path without any "/" goes up to the whole Dropbox.
  EXPECT_EQ(dropboxParentPath("Fotos"), "");
  // Two steps up from two levels down reach the root.
  EXPECT_EQ(dropboxParentPath(dropboxParentPath("/Fotos/2024")), "");
}

}  // namespace
}  // namespace pelvaro
