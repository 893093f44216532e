/*
 * Checks how clicks, keys and menus change the set of selected photo ids and the anchor from which
 * a shift range starts. A selection stores ids only and is handed the current sections with each
 * call that needs display order, so the same selection can meet a timeline that has changed since
 * the last click. The last test covers the free function that picks what the delete key does under
 * a given filter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Pelvaro/Model/TimelineSelection.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Modifiers = TimelineSelection::Modifiers;

// The first flag is control, the second shift.
constexpr Modifiers kPlain{};
constexpr Modifiers kControl{true, false};
constexpr Modifiers kShift{false, true};
constexpr Modifiers kControlShift{true, true};

// Two days: 1 2 3 | 4 5 (ids equal their display position + 1).
std::vector<TimelineSection> timeline(std::vector<std::vector<std::int64_t>> days) {
  std::vector<TimelineSection> sections;
  for (const auto& day : days) {
    TimelineSection section;
    for (const auto id : day) section.items.emplace_back(id, std::nullopt, 1, 1, AnalysisState::thumbnailed, 0);
    sections.push_back(section);
  }
  return sections;
}

const std::vector<TimelineSection> kDays = timeline({{1, 2, 3}, {4, 5}});

TEST(TimelineSelectionTests, Clicks) {
  struct Click {
    std::int64_t id;
    Modifiers modifiers;
  };
  struct Case {
    const char* name;
    std::vector<Click> clicks;
    std::set<std::int64_t> selected;
    std::optional<std::int64_t> anchor;
  };
  // In "ranges only add" the click on 1 sets the anchor, shift on 5 selects 1 to 5, and shift on 3
  // adds 1 to 3, which are already in. Nothing is taken away and the anchor is still 1, because a
  // shift range leaves it where it was. A control click moves the anchor even when it deselects,
  // as the case ending in {4} with anchor 1 shows.
  const std::vector<Case> cases{
      {"plain click selects one", {{2, kPlain}}, {2}, 2},
      {"plain click replaces", {{2, kPlain}, {4, kPlain}}, {4}, 4},
      {"shift without anchor acts as a plain click", {{3, kShift}}, {3}, 3},
      {"shift ranges forward across days", {{2, kPlain}, {4, kShift}}, {2, 3, 4}, 2},
      {"shift ranges backward", {{5, kPlain}, {2, kShift}}, {2, 3, 4, 5}, 5},
      {"ranges only add", {{1, kPlain}, {5, kShift}, {3, kShift}}, {1, 2, 3, 4, 5}, 1},
      {"range keeps the earlier selection", {{5, kPlain}, {1, kControl}, {2, kShift}}, {1, 2, 5}, 1},
      {"ctrl adds", {{1, kPlain}, {4, kControl}}, {1, 4}, 4},
      {"ctrl removes and still anchors", {{1, kPlain}, {4, kControl}, {1, kControl}}, {4}, 1},
      {"ctrl with shift toggles", {{1, kPlain}, {3, kControlShift}}, {1, 3}, 3},
      {"shift to an id not shown acts as a plain click", {{1, kPlain}, {99, kShift}}, {99}, 99},
  };
  for (const auto& c : cases) {
    TimelineSelection selection;
    for (const auto& click : c.clicks) selection.click(click.id, click.modifiers, kDays);
    EXPECT_EQ(selection.ids(), c.selected) << c.name;
    EXPECT_EQ(selection.anchor(), c.anchor) << c.name;
  }
}

TEST(TimelineSelectionTests, EscapeKeepsTheAnchorForTheNextRange) {
  TimelineSelection selection;
  selection.click(2, kPlain, kDays);
  // Clearing empties the ids but leaves 2 as the anchor, so the shift click on 4 selects 2 to 4
  // instead of 4 alone.
  selection.clear();
  EXPECT_THAT(selection.ids(), IsEmpty());
  selection.click(4, kShift, kDays);
  EXPECT_EQ(selection.ids(), (std::set<std::int64_t>{2, 3, 4}));
}

TEST(TimelineSelectionTests, AnchorThatLeftTheTimelineMakesShiftAPlainClick) {
  TimelineSelection selection;
  selection.click(2, kPlain, kDays);
  const auto later = timeline({{1, 3}, {4, 5}});
  // With 2 gone from the sections the range has no start. Only 5 is selected, and it becomes the
  // new anchor.
  selection.click(5, kShift, later);
  EXPECT_EQ(selection.ids(), (std::set<std::int64_t>{5}));
  EXPECT_EQ(selection.anchor(), 5);
}

TEST(TimelineSelectionTests, SelectAllKeepsAnchorAndResetClearsIt) {
  TimelineSelection selection;
  selection.click(3, kPlain, kDays);
  selection.selectAll(kDays);
  EXPECT_EQ(selection.ids(), (std::set<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(selection.anchor(), 3);
  selection.reset();
  EXPECT_THAT(selection.ids(), IsEmpty());
  EXPECT_EQ(selection.anchor(), std::nullopt);
}

TEST(TimelineSelectionTests, KeysAndMenuFollowDisplayOrderAndSkipIdsThatLeft) {
  TimelineSelection selection;
  selection.click(4, kPlain, kDays);
  selection.click(2, kControl, kDays);
  selection.click(77, kControl, kDays);  // no longer in the timeline
  // The selection holds 2, 4 and 77. The first shown id follows display order, not click order,
  // hence 2 although 4 was clicked first. Three ids are no single one, and the menu leaves out 77,
  // which has no place on screen.
  EXPECT_EQ(selection.firstShown(kDays), 2);
  EXPECT_EQ(selection.single(), std::nullopt);
  EXPECT_THAT(selection.menuTargets(4, kDays), ElementsAre(2, 4));
  // An unselected photo is the only target and the selection stays.
  EXPECT_THAT(selection.menuTargets(5, kDays), ElementsAre(5));
  EXPECT_EQ(selection.ids().size(), 3u);
  // The count includes 77, unlike the menu targets above.
  EXPECT_EQ(selection.subtitle(), "3 ausgew\u00e4hlt");

  TimelineSelection gone;
  gone.click(77, kPlain, kDays);
  EXPECT_EQ(gone.firstShown(kDays), std::nullopt);
  // The single id is found without the sections, so it is returned even though the photo is not
  // shown.
  EXPECT_EQ(gone.single(), 77);  // Return still opens it
  EXPECT_EQ(gone.subtitle(), "");
}

TEST(TimelineSelectionTests, DeleteActionByFilter) {
  // The second argument is the id of the current album, if there is one. Only then are photos
  // removed from the album; otherwise deleting hides them, and under the hidden filter it brings
  // them back.
  EXPECT_EQ(deleteAction(TimelineFilter::album(7), 7), DeleteAction(RemoveFromAlbum{7}));
  // An album that is not listed is no current album: its photos are hidden.
  EXPECT_EQ(deleteAction(TimelineFilter::album(7), std::nullopt), DeleteAction(SetHidden{true}));
  EXPECT_EQ(deleteAction(TimelineFilter::person(3), std::nullopt), DeleteAction(SetHidden{true}));
  EXPECT_EQ(deleteAction(TimelineFilter::all(), std::nullopt), DeleteAction(SetHidden{true}));
  EXPECT_EQ(deleteAction(TimelineFilter::hidden(), std::nullopt), DeleteAction(SetHidden{false}));
}

}  // namespace
}  // namespace pelvaro
