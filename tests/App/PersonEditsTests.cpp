/*
 * Drives edits of persons through the menus, the name prompt and the confirmation box of a main
 * window, then checks what reaches the model. A triggered action only starts an edit, so the tests
 * wait with deliver() until no edit is running and the sidebar lists the expected persons. Only
 * then do they compare the photo counts and changeCount(), which tells how many edits got through.
 * The wording of the confirmation is also tested by itself, without a window.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "MenuLookup.h"
#include "OrganizingWrites.h"
#include "Pelvaro/App/AlbumSidebar.h"
#include "Pelvaro/App/DissolvePersonConfirmation.h"
#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/NamePromptDialog.h"
#include "Pelvaro/App/Timeline/TimelineView.h"
#include "WindowFixture.h"

namespace pelvaro {
namespace {

using S = SidebarSelection;

// The main window over photos a, b (Anna) and c (Ben).
class PersonEditsTests : public testing::WindowFixture {
 protected:
  // Photos and tags are written before the window is shown. The wait at the end matters because
  // tests dereference person("Anna") or person("Ben") in their first line, which needs both to be
  // in the sidebar already.
  PersonEditsTests() {
    openLibrary(environment());
    ids_ = build().photos(build().source(), 3);
    testing::permitted(library_->index())->tagPerson("Anna", ids_[0]);
    testing::permitted(library_->index())->tagPerson("Anna", ids_[1]);
    testing::permitted(library_->index())->tagPerson("Ben", ids_[2]);
    showWindow();
    deliver([&] { return library_->sidebar().persons().size() == 2; });
  }

  // Searches the sidebar's current list and returns a copy, so a summary taken earlier, such as
  // `anna`, stays usable after the person has left the list. An empty result is how the tests see
  // that a person is gone.
  std::optional<PersonSummary> person(const std::string& name) const {
    for (const auto& listed : library_->sidebar().persons())
      if (listed.name == name) return listed;
    return std::nullopt;
  }

  // The menu's items and submenu items, a submenu's as "<submenu>/<item>".
  static std::vector<std::string> texts(const std::vector<TimelineMenuEntry>& entries, const std::string& prefix = "") {
    // Walks the entries depth first: an entry comes before its submenu items, which carry its full
    // path as their prefix. "Ben" below "Ist jemand anderes" becomes "Ist jemand anderes/Ben".
    // Dividers are dropped, so the lists compare items only.
    std::vector<std::string> result;
    for (const auto& entry : entries) {
      if (entry.command == TimelineMenuEntry::Command::divider) continue;
      result.push_back(prefix + entry.text);
      for (const auto& inner : texts(entry.entries, prefix + entry.text + "/")) result.push_back(inner);
    }
    return result;
  }

  // Gives nullptr both when no dialog is shown and when the current one is not a message box, so
  // the tests assert on it before sending keys.
  QMessageBox* shownBox() const { return qobject_cast<QMessageBox*>(window_->modals()->current()); }

  std::vector<std::int64_t> ids_;
};

TEST_F(PersonEditsTests, ThePersonItemsShowOnlyInAPersonsViewAndReachTheModel) {
  const auto anna = *person("Anna");
  const auto album = *testing::createdAlbum(executor_, library_->organizing(), "Sommer", AlbumKind::category, ids_);
  deliver([&] { return library_->sidebar().albums().size() == 1; });
  struct Case {
    const char* name;
    S selection;
    std::vector<std::string> personItems;
  };
  const std::vector<Case> cases = {
      {"Zeitleiste", S::timeline(), {}},
      {"Ausgeblendet", S::hidden(), {}},
      {"Kategorie", S::album(album), {}},
      {"Person",
       S::person(anna.id),
       {"Ist jemand anderes", "Ist jemand anderes/Ben", "Ist jemand anderes/Neue Person …", "Ist nicht Anna"}},
  };
  for (const auto& c : cases) {
    window_->setSelection(c.selection);
    std::vector<std::string> personItems;
    // Submenu items pass this filter too, since their path begins with the text of their parent.
    for (const auto& text : texts(window_->timeline()->menuEntries(ids_[0])))
      if (text.starts_with("Ist ")) personItems.push_back(text);
    EXPECT_EQ(personItems, c.personItems) << c.name;
  }

  // In Anna's view: a to Ben, b to a new person by name; then c out of Ben.
  ASSERT_EQ(library_->timeline().filter(), TimelineFilter::person(anna.id));
  // Made without a parent, so the test owns the menu and has to delete it.
  std::unique_ptr<QMenu> first(window_->timeline()->makeMenu(ids_[0], nullptr));
  testing::menuAction(first.get(), "Ben")->trigger();
  std::unique_ptr<QMenu> second(window_->timeline()->makeMenu(ids_[1], nullptr));
  testing::menuAction(second.get(), "Neue Person …")->trigger();
  ASSERT_TRUE(window_->prompt());
  EXPECT_EQ(window_->prompt()->title, "Wer ist auf dem Foto?");
  EXPECT_EQ(window_->prompt()->action, "Zuweisen");
  window_->prompt()->commit("Carla");
  // Anna had a and b. With a moved to Ben and b to Carla nothing is left for her, so she drops out
  // of the list, while Ben now counts a and c.
  deliver([&] {
    return library_->recognition().runningEdits() == 0 && person("Carla") && person("Ben")->count == 2 &&
           !person("Anna");
  });
  EXPECT_EQ(person("Carla")->count, 1);

  // "Ist nicht Ben" is offered in Ben's own view, so the window has to go there before the menu is
  // made. Taking c away leaves him with a alone.
  window_->setSelection(S::person(person("Ben")->id));
  std::unique_ptr<QMenu> third(window_->timeline()->makeMenu(ids_[2], nullptr));
  testing::menuAction(third.get(), "Ist nicht Ben")->trigger();
  deliver([&] { return library_->recognition().runningEdits() == 0 && person("Ben")->count == 1; });
  // One change for each menu action: a to Ben, b to Carla, c out of Ben.
  EXPECT_EQ(library_->recognition().changeCount(), 3);
  EXPECT_FALSE(library_->alert());
}

TEST_F(PersonEditsTests, DissolvingAsksFirstAndOnlyTheDestructiveButtonDissolves) {
  const auto ben = *person("Ben");
  window_->setSelection(S::person(ben.id));
  std::unique_ptr<QMenu> menu(window_->albums()->makeMenu(S::person(ben.id), nullptr));
  auto* dissolve = testing::menuAction(menu.get(), "Person auflösen …");
  ASSERT_NE(dissolve, nullptr);
  ASSERT_TRUE(dissolve->isEnabled());

  // Cancelled: nothing changes.
  dissolve->trigger();
  auto* box = shownBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "„Ben“ auflösen?");
  EXPECT_EQ(box->informativeText(),
            "Der Name verschwindet von einem Foto. Die Gesichter landen wieder unter „Unbekannte Gesichter“ und "
            "lassen sich neu benennen. Die Fotos selbst bleiben.");
  // While the box is open, dissolving() holds the person it asks about, and any of the three
  // answers empties it. What tells them apart is changeCount(): still 0 after Escape and Return, 1
  // after the click on "Auflösen".
  EXPECT_EQ(window_->dissolveConfirmation()->dissolving()->id, ben.id);
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_FALSE(window_->dissolveConfirmation()->dissolving());
  EXPECT_EQ(library_->recognition().changeCount(), 0);
  // Return answers "Abbrechen" too: deleting takes a click.
  dissolve->trigger();
  box = shownBox();
  ASSERT_NE(box, nullptr);
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_FALSE(window_->dissolveConfirmation()->dissolving());
  EXPECT_EQ(library_->recognition().changeCount(), 0);

  // Confirmed: the person goes, and the window leaves its view.
  dissolve->trigger();
  box = shownBox();
  ASSERT_NE(box, nullptr);
  button(box, "Auflösen")->click();
  EXPECT_FALSE(window_->dissolveConfirmation()->dissolving());
  // Checked before deliver(): the window leaves Ben's view while handling the click, without
  // waiting for the sidebar to drop him.
  EXPECT_EQ(window_->selection(), S::timeline());
  deliver([&] { return library_->recognition().runningEdits() == 0 && !person("Ben"); });
  EXPECT_EQ(library_->recognition().changeCount(), 1);
  EXPECT_FALSE(library_->alert());
}

// A count of 1 is written out as "einem Foto", while 0 takes the plural and 1500 gets no thousands
// separator. Comparing the start is enough here, as the test of the box covers the full message.
TEST(DissolvePersonConfirmationTexts, CountOneIsWordedAndOthersAreDigits) {
  struct Case {
    std::int64_t count;
    const char* start;
  };
  for (const auto& c :
       {Case{1, "Der Name verschwindet von einem Foto. "}, Case{0, "Der Name verschwindet von 0 Fotos. "},
        Case{12, "Der Name verschwindet von 12 Fotos. "}, Case{1500, "Der Name verschwindet von 1500 Fotos. "}}) {
    const PersonSummary person{1, "Zoë", c.count, 0};
    EXPECT_TRUE(DissolvePersonConfirmation::message(person).startsWith(QString::fromUtf8(c.start))) << c.count;
    EXPECT_EQ(DissolvePersonConfirmation::title(person), QString::fromUtf8("„Zoë“ auflösen?"));
  }
}

}  // namespace
}  // namespace pelvaro
