/*
 * Drives the album and person part of the sidebar through a real window: plus button, name prompt,
 * context menus and presentation windows. A test acts on the interface or writes straight into the
 * index, then has to let the background write finish and the models deliver their new lists before
 * it looks up a row or builds a menu. The fixture's window, library and executor are shared by the
 * helpers and the test bodies, and one test adds a second sidebar on the same library to show that
 * prompts and selections stay with their own owner.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "MenuLookup.h"
#include "OrganizingWrites.h"
#include "Pelvaro/App/AlbumSidebar.h"
#include "Pelvaro/App/LibraryViews.h"
#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/NamePromptDialog.h"
#include "Pelvaro/App/Sidebar.h"
#include "Pelvaro/App/Viewer/PresentationWindows.h"
#include "WindowFixture.h"

namespace pelvaro {
namespace {

using S = SidebarSelection;

class AlbumSidebarTests : public testing::WindowFixture {
 protected:
  // The window is opened here, so window_ and library_ are ready when a test body starts.
  AlbumSidebarTests() { open(); }

  // Gives null both when no modal is up and when the current one is of another kind, so a non-null
  // result proves that a name prompt is on screen.
  NamePromptDialog* shownPrompt() const { return qobject_cast<NamePromptDialog*>(window_->modals()->current()); }

  // Selecting the old text first makes the typed text replace it; a rename prompt opens with the
  // current name filled in. The ASSERT leaves just this helper, so the calling test runs on after
  // a missing prompt.
  void answerPrompt(const QString& text) {
    auto* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);
    prompt->field()->selectAll();
    QTest::keyClicks(prompt->field(), text);
    QTest::keyClick(prompt->field(), Qt::Key_Return);
  }
};

// Follows one name from the button to the stored gallery: the click opens the prompt, Return
// commits it, the write yields the id, and the selection, the timeline's filter and the sidebar
// row then agree on that id.
TEST_F(AlbumSidebarTests, ThePlusButtonAsksForANameCreatesTheAlbumAndSelectsIt) {
  auto* add = window_->sidebar()->findChild<QToolButton*>(QStringLiteral("addGallery"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->toolTip(), "Neue Galerie");
  add->click();
  ASSERT_NE(shownPrompt(), nullptr);
  EXPECT_EQ(window_->prompt()->title, "Neue Galerie");
  answerPrompt("Reise");
  // The sidebar selects the gallery once its write has handed back the id.
  testing::finishWrites(executor_, library_->organizing());
  deliver([&] { return library_->organizing().galleries().size() == 1; });
  ASSERT_EQ(library_->organizing().galleries().size(), 1u);
  // A copy, so the id stays usable after later writes have replaced the list.
  const auto gallery = library_->organizing().galleries()[0];
  EXPECT_EQ(window_->selection(), S::album(gallery.id));
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::album(gallery.id));
  auto* row = window_->sidebar()->itemFor(S::album(gallery.id));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(0), "Reise");

  // The same name in other letters selects the existing gallery; blanks create nothing.
  window_->setSelection(S::timeline());
  // Starting from the timeline, the selection can reach the gallery again just through this call,
  // although the name differs from the stored one in case.
  window_->albums()->createAlbum("REISE", AlbumKind::gallery);
  testing::finishWrites(executor_, library_->organizing());
  EXPECT_EQ(window_->selection(), S::album(gallery.id));
  // Back to the timeline once more, so that a selection caused by the blank name would show.
  window_->setSelection(S::timeline());
  window_->albums()->newAlbum(AlbumKind::category);
  answerPrompt("   ");
  EXPECT_EQ(window_->selection(), S::timeline());
  // The count runs over the whole test: "Reise", "REISE" and the blanks were submitted, and the
  // total is two.
  EXPECT_EQ(library_->organizing().changeCount(), 2);
}

TEST_F(AlbumSidebarTests, AsksThroughItsPromptHandlerAndRequestsTheNewAlbumsSelection) {
  // A sidebar of its own, apart from the window: it reaches no owner.
  Sidebar sidebar;
  // Built on the local sidebar but on the features of the shared library, so its writes are real
  // while its prompts and selections have to go through the hooks set below. Declared after the
  // sidebar it refers to, it is destroyed first.
  AlbumSidebar albums(sidebar, albumSidebarFeatures(*library_));
  albums.newAlbum(AlbumKind::category);
  EXPECT_FALSE(window_->prompt().has_value()) << "without a handler the prompt goes nowhere";

  std::vector<NamePrompt> prompts;
  // Collects the prompts instead of showing them; the test then answers one by calling its commit
  // function, with no dialog involved.
  albums.setPromptHandler([&](NamePrompt prompt) { prompts.push_back(std::move(prompt)); });
  std::vector<SidebarSelection> requested;
  QObject::connect(&albums, &AlbumSidebar::selectionRequested,
                   [&](const SidebarSelection& selection) { requested.push_back(selection); });
  // Remembered before the album is made, to prove afterwards that the window did not follow the
  // other sidebar's request.
  const auto shown = window_->selection();
  albums.newAlbum(AlbumKind::category);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].title, "Neue Kategorie");
  EXPECT_EQ(prompts[0].action, "Anlegen");
  prompts[0].commit("Urlaub");
  testing::finishWrites(executor_, library_->organizing());
  // The first category is read right below, so the list must have arrived by then.
  deliver([&] { return library_->organizing().categories().size() == 1; });
  const auto category = library_->organizing().categories()[0].id;
  EXPECT_EQ(requested, std::vector{S::album(category)});
  EXPECT_EQ(window_->selection(), shown) << "the window's sidebar is not this one";

  // The sidebar's album list is filled apart from the organizing lists waited for above, so it
  // needs a wait of its own before the menu is built.
  deliver([&] { return library_->sidebar().albums().size() == 1; });
  // The menu has no parent widget, so the caller owns it and the unique_ptr deletes it.
  std::unique_ptr<QMenu> menu(albums.makeMenu(S::album(category), nullptr));
  ASSERT_NE(menu, nullptr);
  testing::menuAction(menu.get(), "Umbenennen …")->trigger();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].title, "Kategorie umbenennen");
  EXPECT_EQ(prompts[1].text, "Urlaub");
  EXPECT_FALSE(window_->prompt().has_value());
}

TEST_F(AlbumSidebarTests, AlbumMenusRenameAndDeleteWithoutAQuestion) {
  // Both albums are written directly to the index, past the interface; the views learn of them
  // just through the delivery waited for below.
  const auto category = testing::permitted(library_->index())->createAlbum(AlbumKind::category, "Sommer");
  const auto gallery = testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Leer");
  deliver([&] { return library_->sidebar().albums().size() == 2; });

  std::unique_ptr<QMenu> galleryMenu(window_->albums()->makeMenu(S::album(gallery), nullptr));
  ASSERT_NE(galleryMenu, nullptr);
  ASSERT_NE(testing::menuAction(galleryMenu.get(), "Präsentieren"), nullptr);
  // An empty gallery keeps both entries in its menu but greys them out, whereas a category's menu
  // below has no entry for presenting at all.
  EXPECT_FALSE(testing::menuAction(galleryMenu.get(), "Präsentieren")->isEnabled());
  EXPECT_FALSE(testing::menuAction(galleryMenu.get(), "Exportieren …")->isEnabled()) << "no photos";

  std::unique_ptr<QMenu> menu(window_->albums()->makeMenu(S::album(category), nullptr));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(testing::menuAction(menu.get(), "Präsentieren"), nullptr);
  testing::menuAction(menu.get(), "Umbenennen …")->trigger();
  EXPECT_EQ(window_->prompt()->title, "Kategorie umbenennen");
  EXPECT_EQ(window_->prompt()->text, "Sommer");
  answerPrompt("Winter");
  // The old name leaves the list in the same delivery; the renamed album is expected in second
  // place, behind "Leer".
  deliver([&] { return library_->sidebar().albums().size() == 2 && library_->sidebar().albums()[1].name == "Winter"; });
  EXPECT_EQ(window_->sidebar()->itemFor(S::album(category))->text(0), "Winter");

  // Selected so that the deletion hits the album on show, the case in which the window must move
  // elsewhere.
  window_->setSelection(S::album(category));
  // This menu was built before the rename and still reaches the same album. The selection is
  // checked before anything is delivered, so leaving the album does not wait for the deletion to
  // come back.
  testing::menuAction(menu.get(), "Löschen")->trigger();
  EXPECT_EQ(window_->selection(), S::timeline()) << "the shown album is left first";
  deliver([&] { return library_->sidebar().albums().size() == 1; });
  EXPECT_EQ(window_->sidebar()->itemFor(S::album(category)), nullptr);
  // A row without album or person actions yields null instead of an empty menu, so callers have to
  // check before showing it.
  EXPECT_EQ(window_->albums()->makeMenu(S::timeline(), nullptr), nullptr);
}

TEST_F(AlbumSidebarTests, PresentingOpensOneWindowPerGallery) {
  build().photos(build().source(), 1);
  const auto first = testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Eins");
  const auto second = testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Zwei");
  testing::permitted(library_->index())->addToAlbum({1}, first);
  testing::permitted(library_->index())->addToAlbum({1}, second);
  // Presenting is disabled for an empty gallery, so the wait covers the photo counts and not just
  // the two rows.
  deliver([&] {
    const auto& albums = library_->sidebar().albums();
    return albums.size() == 2 && albums[0].count == 1 && albums[1].count == 1;
  });

  // Builds a fresh menu for each call, as a right click would. It captures by reference and its
  // ASSERT returns from the lambda alone, which is why the window is checked again after the call.
  const auto present = [&](std::int64_t album) {
    std::unique_ptr<QMenu> menu(window_->albums()->makeMenu(S::album(album), nullptr));
    auto* action = testing::menuAction(menu.get(), "Präsentieren");
    ASSERT_TRUE(action && action->isEnabled());
    action->trigger();
  };
  present(first);
  auto* shown = window_->presentations()->window(first);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isWindow());
  // The gallery is read off the main thread.
  deliver([&] { return shown->assets().size() == 1u; });
  present(first);
  EXPECT_EQ(window_->presentations()->window(first), shown) << "brought forward, not opened twice";
  present(second);
  auto* other = window_->presentations()->window(second);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, shown);
  EXPECT_EQ(other->albumID(), second);
}

TEST_F(AlbumSidebarTests, PersonsShowWithTheirMenu) {
  EXPECT_EQ(window_->sidebar()->sections().size(), 3u) << "Mediathek, Kategorien, Galerien";
  build().photos(build().source(), 1);
  testing::permitted(library_->index())->tagPerson("Anna", 1);
  deliver([&] { return library_->sidebar().persons().size() == 1; });
  // Copied, because the rename at the end replaces the list this entry comes from.
  const auto anna = library_->sidebar().persons()[0];
  auto* row = window_->sidebar()->itemFor(S::person(anna.id));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->toolTip(0), "1 Fotos");
  // The row for unknown faces depends on recognition: absent while it is off, and present right
  // after the switch without waiting for a delivery.
  EXPECT_EQ(window_->sidebar()->itemFor(S::unknownFaces()), nullptr);
  library_->setRecognizesFaces(true);
  EXPECT_NE(window_->sidebar()->itemFor(S::unknownFaces()), nullptr);

  std::unique_ptr<QMenu> menu(window_->albums()->makeMenu(S::person(anna.id), nullptr));
  ASSERT_NE(menu, nullptr);
  testing::menuAction(menu.get(), "Umbenennen …")->trigger();
  EXPECT_EQ(window_->prompt()->title, "Person umbenennen");
  EXPECT_EQ(window_->prompt()->text, "Anna");
  answerPrompt("Anna B.");
  deliver([&] { return library_->sidebar().persons()[0].name == "Anna B."; });
}

}  // namespace
}  // namespace pelvaro
