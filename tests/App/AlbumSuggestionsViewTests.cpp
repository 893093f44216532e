/*
 * Checks the suggested albums in two layers: plain functions that pick preview photos, word the
 * rows and choose the pane, then the real view on a library of three photo folders. In the view
 * tests the model loads in the background and the executor must run until loading ends before rows
 * exist. Typed titles are kept by suggestion id, apart from the model's own list, and leave
 * together with an adopted row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Dates.h"
#include "LibraryFixture.h"
#include "Pelvaro/App/Suggestions/AlbumSuggestionsView.h"
#include "Pelvaro/App/Suggestions/SuggestionsContent.h"

namespace pelvaro {
namespace {

using testing::at;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Covers the pure functions, which need neither a library nor a window.
TEST(SuggestionsContentTests, StripTitlesAndSubtitles) {
  std::vector<std::int64_t> ids(100);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i);
  // The results match index i * (n - 1) / (k - 1), rounded down, so first and last are included.
  // For 100 ids and 8 places, i = 1 gives 99 / 7 = 14 and i = 7 gives 99. For 10 ids, i = 4 gives
  // 36 / 7 = 5, which is why 4 is skipped below.
  EXPECT_THAT(evenlySpaced(ids, 8), ElementsAre(0, 14, 28, 42, 56, 70, 84, 99));
  EXPECT_THAT(evenlySpaced({0, 1, 2, 3, 4, 5, 6, 7, 8}, 8), ElementsAre(0, 1, 2, 3, 4, 5, 6, 8));
  EXPECT_THAT(evenlySpaced({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 8), ElementsAre(0, 1, 2, 3, 5, 6, 7, 9));
  // Fewer ids than places come back unchanged. One place takes the first id, a case where k - 1
  // would be zero as a divisor.
  EXPECT_THAT(evenlySpaced({5, 6}, 8), ElementsAre(5, 6));
  EXPECT_THAT(evenlySpaced(ids, 1), ElementsAre(0));
  EXPECT_TRUE(evenlySpaced(ids, 0).empty());
  // The same word for this machine as everywhere else.
  EXPECT_THAT(sectionTexts(SuggestionKind::folder).footer, HasSubstr("auf diesem Computer"));
  // The system photo library is named only where there is one.
  EXPECT_THAT(emptySuggestionsText(true), HasSubstr("Fotos-Mediathek"));
  EXPECT_THAT(emptySuggestionsText(false), Not(HasSubstr("Mediathek")));

  const Calendar berlin("Europe/Berlin");
  AlbumSuggestion trip{"trip:2023-12-30",         SuggestionKind::trip,      "2023/24",     {1},
                       at("2023-12-30 10:00:00"), at("2024-01-02 10:00:00"), {{41.9, 12.5}}};
  // A typed title stored under the suggestion's id wins over the generated one, even when it is
  // empty; otherwise the field would refill itself while the user clears it.
  EXPECT_EQ(displayTitle(trip, {}), "Reise 2023/24");
  EXPECT_EQ(displayTitle(trip, {{"trip:2023-12-30", ""}}), "");
  // This trip has a coordinate but no place name yet, hence the searching note at the end; the
  // folder below has no coordinate and gets no such note.
  EXPECT_EQ(subtitle(trip, "de_DE", berlin), "1 Foto · 30.12.2023 – 2.1.2024 · Ortsname wird gesucht …");
  // 1234 ids that are all zero: the subtitle needs just their number. Start and end fall on one
  // day, so a single date is shown.
  AlbumSuggestion folder{"folder:1:/Rom",           SuggestionKind::folder,    "Rom", std::vector<std::int64_t>(1234),
                         at("2019-06-01 10:00:00"), at("2019-06-01 18:00:00"), {}};
  EXPECT_EQ(subtitle(folder, "de_DE", berlin), "1.234 Fotos · 1.6.2019");
  folder.assetIDs.clear();
  folder.end.reset();
  // The start date is still set here, but with neither photos nor an end the subtitle stops after
  // the count.
  EXPECT_EQ(subtitle(folder, "de_DE", berlin), "0 Fotos");

  // The two checks treat a line break differently: the button check trims spaces and tabs and lets
  // "\n" through, while the title used for adopting trims it too and comes out as nothing. An
  // enabled button therefore does not guarantee a title.
  EXPECT_FALSE(canAdoptAsCategory(" \t "));
  EXPECT_TRUE(canAdoptAsCategory("\n"));
  EXPECT_EQ(adoptionTitle("\n"), std::nullopt);
  EXPECT_EQ(adoptionTitle("  Rom "), "Rom");

  // Existing suggestions win over both a running load and a failure, so a reload does not blank
  // the list. With none, a running load comes before the empty text, and a failure has its own
  // pane.
  EXPECT_EQ(paneFor(true, true, true), SuggestionsPane::list);
  EXPECT_EQ(paneFor(false, true, false), SuggestionsPane::searching);
  EXPECT_EQ(paneFor(false, false, true), SuggestionsPane::failed);
  EXPECT_EQ(paneFor(false, false, false), SuggestionsPane::empty);
}

// Owns the view and the photos behind it; the view is made by showView, so a test can alter the
// index first.
class AlbumSuggestionsViewTests : public testing::LibraryFixture {
 protected:
  AlbumSuggestionsViewTests() {
    openLibrary();
    const auto source = build().source();
    std::vector<Asset> photos;
    // Ten photos per folder, in a different year each. The day is 1 + i % 9, so it stays a single
    // digit behind the fixed "0": i = 8 gives 09 and i = 9 starts again at 01. Each date thus
    // parses, as the dereference below requires.
    for (const auto& [folder, year] : {std::pair{"Rom", "2019"}, {"Paris", "2018"}, {"Oslo", "2017"}})
      for (int i = 0; i < 10; ++i)
        photos.push_back(
            Asset::make(source, std::string(folder) + std::to_string(i), std::string(folder) + "/" + std::to_string(i),
                        *parseDatabaseDate(std::string(year) + "-06-0" + std::to_string(1 + i % 9) + " 12:00:00")));
    build().insert(std::move(photos));
  }

  // Loading is checked before the wait, since a load that had not begun would satisfy the wait at
  // once and leave the tests looking at an empty list.
  void showView() {
    view_ = std::make_unique<AlbumSuggestionsView>(library_->albumSuggestions(), library_->thumbnails(), false);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    EXPECT_TRUE(library_->albumSuggestions().albumSuggestionsLoading());
    ASSERT_TRUE(executor_.runUntil([&] { return !library_->albumSuggestions().albumSuggestionsLoading(); }));
  }

  // Reads the model, not the widgets, so it shows what is suggested rather than what was typed.
  std::vector<std::string> titles() {
    std::vector<std::string> result;
    for (const auto& s : library_->albumSuggestions().albumSuggestions()) result.push_back(s.title);
    return result;
  }

  std::unique_ptr<AlbumSuggestionsView> view_;

  void TearDown() override {
    // The view refers to models of the library, so it goes before the base class tears that down.
    view_.reset();
    LibraryFixture::TearDown();
  }
};

TEST_F(AlbumSuggestionsViewTests, TypedTitlesStayWhileTheListChangesAndAreAdopted) {
  showView();
  ASSERT_EQ(view_->pane(), SuggestionsPane::list);
  ASSERT_THAT(titles(), ElementsAre("Rom 2019", "Paris 2018", "Oslo 2017"));
  // The pointer is kept on purpose: comparing it later shows that the row was not rebuilt.
  auto* rom = view_->row("folder:1:/Rom");
  ASSERT_TRUE(rom);
  EXPECT_EQ(rom->field()->text(), "Rom 2019");
  // Nine characters cover "10 Fotos " and leave the dates after it out of the comparison.
  EXPECT_EQ(rom->subtitleLabel()->text().toStdString().substr(0, 9), "10 Fotos ");

  rom->field()->setFocus();
  rom->field()->selectAll();
  QTest::keyClicks(rom->field(), "Roma");
  EXPECT_EQ(view_->titles().at("folder:1:/Rom"), "Roma");

  // Dismissing another row leaves this one, the same widget with its typed title.
  QTest::mouseClick(view_->row("folder:1:/Oslo")->dismissButton(), Qt::LeftButton);
  EXPECT_EQ(view_->row("folder:1:/Oslo"), nullptr);
  EXPECT_EQ(view_->row("folder:1:/Rom"), rom);
  EXPECT_EQ(rom->field()->text(), "Roma");

  // Blanks only: "Als Kategorie" is off, and a gallery does nothing.
  rom->field()->selectAll();
  QTest::keyClicks(rom->field(), "  ");
  EXPECT_FALSE(rom->adoptButton()->isEnabled());
  // Called directly, because the button is disabled and adopts as a category anyway; both
  // suggestions left must survive it.
  view_->adopt(rom->suggestion(), AlbumKind::gallery);
  EXPECT_EQ(titles().size(), 2u);

  rom->field()->selectAll();
  QTest::keyClicks(rom->field(), " Roma ");
  QTest::mouseClick(rom->adoptButton(), Qt::LeftButton);
  // The row leaves once the album is stored.
  ASSERT_TRUE(executor_.runUntil([&] { return titles().size() == 1; }));
  EXPECT_THAT(titles(), ElementsAre("Paris 2018"));
  EXPECT_FALSE(view_->titles().contains("folder:1:/Rom"));
  // Asks the database itself: the filter on kind shows that the button made a category, and the
  // name has lost the spaces typed around it.
  const auto named = testing::permitted(library_->index())->database().read([](Connection& c) {
    return c.fetchAll<std::string>("SELECT name FROM albums WHERE kind = 'category'");
  });
  EXPECT_THAT(named, ElementsAre("Roma"));
}

TEST_F(AlbumSuggestionsViewTests, WithoutSuggestionsThePaneSaysWhy) {
  // Without its source the library has no photos to suggest albums from. This must precede
  // showView, which starts the load.
  testing::permitted(library_->index())->removeSource(1);
  showView();
  EXPECT_EQ(view_->pane(), SuggestionsPane::empty);
  // With the table renamed the next load fails, which has to look different from a load that finds
  // nothing.
  testing::permitted(library_->index())->database().write([](Connection& c) {
    c.execute("ALTER TABLE album_suggestions RENAME TO kaputt");
  });
  library_->albumSuggestions().loadAlbumSuggestions();
  EXPECT_EQ(view_->pane(), SuggestionsPane::searching);
  ASSERT_TRUE(executor_.runUntil([&] { return !library_->albumSuggestions().albumSuggestionsLoading(); }));
  EXPECT_EQ(view_->pane(), SuggestionsPane::failed);
}

}  // namespace
}  // namespace pelvaro
